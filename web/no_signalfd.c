// emscripten's C library declares eventfd and signalfd but has neither: a page and node have
// no signals to take and no second thread to wake. Both fail as Linux fails an unsupported
// call, and vexil-run's batch mode says so instead of running.
#include <errno.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>

int eventfd(unsigned int count, int flags) {
    (void)count;
    (void)flags;
    errno = ENOSYS;
    return -1;
}

int signalfd(int fd, const sigset_t *mask, int flags) {
    (void)fd;
    (void)mask;
    (void)flags;
    errno = ENOSYS;
    return -1;
}
