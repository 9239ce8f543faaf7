#include "tools/machine_runner.h"

#include "core/machine.h"
#include "host/headless_host.h"
#include "host/profile.h"
#include "platform/signals.h"

#include <csignal>

namespace {

// One slice: to the next event, one instruction at a time when a breakpoint is armed or the
// instructions are watched, with the host's part done when the frame ends. True when the
// breakpoint was reached.
bool slice(machine &zx, const runner_break &brk, const instruction_watch *watch = nullptr) {
    const bool watching = watch && watch->watching();
    slice_end end;
    if (brk.profile) {
        instruction_profile &profile = *brk.profile;
        const auto before = [&zx, &brk, &profile] {
            if (brk.armed && zx.z80.pc == brk.address && !zx.z80.halted) return true;
            profile.before(zx);
            return false;
        };
        const auto after = [&zx, &profile, watching, watch] {
            profile.after(zx);
            if (watching) watch->after();
        };
        end = run_slice_by_instruction(zx, before, after);
    } else if (brk.armed || watching) {
        const auto at_break = [&zx, &brk] { return zx.z80.pc == brk.address && !zx.z80.halted; };
        end = run_slice_by_instruction(zx, brk.armed ? at_break : std::function<bool()>{},
                                       watching ? watch->after : std::function<void()>{});
    } else {
        end = run_slice(zx);
    }
    if (end == slice_end::frame_end) headless_frame_end(zx);
    return end == slice_end::stopped;
}

// Whether a stop was asked for and a frame has ended since `frames_before`.
bool stopped_at_frame_end(machine &zx, run_control &control, long frames_before) {
    return headless_of(zx).frames != frames_before && control.stop_due();
}

} // namespace

bool run_control::stop_due() {
    if (stopped_for_) return true;
    if (process_signals_ && close_signalled())
        stopped_for_ = close_signal_number();
    else if (const int asked = asked_.load())
        stopped_for_ = asked;
    else if (deadline_ && clock::now() >= *deadline_) {
        past_deadline_ = true;
        stopped_for_ = SIGTERM;
    }
    return stopped_for_ != 0;
}

run_stop run_frames(machine &zx, const runner_break &brk, run_control &control, long frames) {
    const long until = headless_of(zx).frames + frames;
    while (headless_of(zx).frames < until) {
        const long before = headless_of(zx).frames;
        if (slice(zx, brk)) return run_stop::breakpoint;
        if (stopped_at_frame_end(zx, control, before)) return run_stop::signalled;
    }
    return run_stop::done;
}

run_stop run_until(machine &zx, const runner_break &brk, run_control &control, long limit_frames,
                   const std::function<bool()> &done, const instruction_watch *watch) {
    const long start = headless_of(zx).frames;
    for (;;) {
        const long before = headless_of(zx).frames;
        if (slice(zx, brk, watch)) return run_stop::breakpoint;
        if (done()) return run_stop::done;
        if (stopped_at_frame_end(zx, control, before)) return run_stop::signalled;
        if (headless_of(zx).frames - start >= limit_frames) return run_stop::frame_limit;
    }
}
