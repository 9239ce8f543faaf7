#include "tools/key_typing.h"

#include "core/keyboard.h"
#include "core/machine.h"
#include "core/z80.h"
#include "host/headless_host.h"

namespace {

constexpr int KEY_READS = 40;

} // namespace

bool run_until_keyboard_polled(long limit_frames) {
    keyboard_read_count = 0;
    long start = headless.frames;
    for (;;) {
        z80_run();
        event_run_due();
        if (keyboard_read_count >= KEY_READS) return true;
        if (headless.frames - start >= limit_frames) return false;
    }
}

bool type_chord(const key_chord &chord, long limit_frames) {
    for (int key : chord) spectrum_key_down(key);
    bool seen = run_until_keyboard_polled(limit_frames);
    for (int key : chord) spectrum_key_up(key);
    if (seen) run_until_keyboard_polled(limit_frames);
    return seen;
}
