#include "tools/machine_runner.h"

#include "base/list.h"
#include "core/machine.h"
#include "core/z80.h"
#include "host/headless_host.h"
#include "platform/signals.h"

namespace {

bool break_armed = false;
uint16_t break_address = 0;

uint32_t queue_head_time() {
    return event_queue ? static_cast<event_record *>(event_queue->element)->time : 0xFFFFFFFF;
}

// One slice with the breakpoint: the processor loop is held to one instruction at a time by
// moving the time it runs to just past now; the real next event is put back after each
// instruction (an instruction may have scheduled an earlier one).
bool slice_with_break() {
    while (tstates < queue_head_time()) {
        if (z80.pc == break_address && !z80.halted) {
            event_next_time = queue_head_time();
            return true;
        }
        event_next_time = tstates + 1;
        z80_run();
        event_next_time = queue_head_time();
    }
    event_run_due();
    return false;
}

// True when the breakpoint was reached.
bool slice() {
    if (break_armed) return slice_with_break();
    z80_run();
    event_run_due();
    return false;
}

// Whether a close signal came and a frame has ended since `frames_before`.
bool signalled_at_frame_end(long frames_before) {
    return headless.frames != frames_before && close_signalled();
}

} // namespace

void runner_set_break(uint16_t address) {
    break_armed = true;
    break_address = address;
}

void runner_clear_break() {
    break_armed = false;
}

bool runner_break_armed() {
    return break_armed;
}

run_stop run_frames(long frames) {
    const long until = headless.frames + frames;
    while (headless.frames < until) {
        const long before = headless.frames;
        if (slice()) return run_stop::breakpoint;
        if (signalled_at_frame_end(before)) return run_stop::signalled;
    }
    return run_stop::done;
}

run_stop run_until(long limit_frames, const std::function<bool()> &done) {
    const long start = headless.frames;
    for (;;) {
        const long before = headless.frames;
        if (slice()) return run_stop::breakpoint;
        if (done()) return run_stop::done;
        if (signalled_at_frame_end(before)) return run_stop::signalled;
        if (headless.frames - start >= limit_frames) return run_stop::frame_limit;
    }
}
