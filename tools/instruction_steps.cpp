#include "tools/instruction_steps.h"

#include "core/machine.h"
#include "core/recording.h"
#include "core/z80.h"

namespace {

// Runs the events due now, telling whether the frame's end was among them.
slice_end run_events_due(machine &zx) {
    uint32_t frame_end_at = 0;
    const bool frame_ends =
        event_pending(zx, EV_FRAME_END, &frame_end_at) && frame_end_at <= zx.tstates;
    event_run_due(zx);
    return frame_ends ? slice_end::frame_end : slice_end::events_run;
}

// While a recording plays or is made, its frames' ends are the slices' ends.
slice_end recording_slice_end(run_end end) {
    return end == run_end::frame_end ? slice_end::frame_end : slice_end::events_run;
}

} // namespace

slice_end run_slice(machine &zx) {
    if (zx.recording) return recording_slice_end(recording_run(zx));
    z80_run(zx, RUN_NO_LIMIT);
    return run_events_due(zx);
}

// Each run of the processor is held to one instruction by its limit of just past now; the
// next event is looked at again after each (an instruction may have scheduled an earlier one).
slice_end run_slice_by_instruction(machine &zx, const std::function<bool()> &stop,
                                   const std::function<void()> &after) {
    if (zx.recording) {
        for (;;) {
            if (stop && stop()) return slice_end::stopped;
            const run_end end = recording_step(zx);
            if (after) after();
            if (end == run_end::frame_end) return slice_end::frame_end;
        }
    }
    while (zx.tstates < zx.events.next_time) {
        if (stop && stop()) return slice_end::stopped;
        z80_run(zx, zx.tstates + 1);
        if (after) after();
    }
    return run_events_due(zx);
}
