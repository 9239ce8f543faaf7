/*
 * Handlers only record the signal's number, and the program polls for it in its own time, so that
 * no closing work runs inside a handler.
 */
#include "platform/signals.h"

#include <csignal>

namespace {

// Never set back to 0 here.
volatile std::sig_atomic_t signalled = 0;

void on_signal(int number) {
    signalled = number;
}

} // namespace

void install_close_signals() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool close_signalled() {
    return signalled != 0;
}

int close_signal_number() {
    return static_cast<int>(signalled);
}

void ignore_file_size_signal() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXFSZ, &action, nullptr);
}
