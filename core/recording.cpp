#include "core/recording.h"

#include "core/display.h"
#include "core/file_notice.h"
#include "core/snapshot.h"
#include "core/z80.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// The shortest opcode fetch takes 4 T-states: a stretch of this many T-states holds fewer than
// 256 fetches (the last instruction's few included), so R's 8 bits count it without doubt.
constexpr uint32_t COUNTED_STRETCH = 4 * 240;
// The fetches one instruction may make beyond its first (DD CB d op: two; a run of prefixes
// more): within this many of a frame's end the playback goes one instruction at a time.
constexpr uint32_t FETCHES_PAST_START = 4;
// The most T-states an instruction (or the acknowledge after it) runs past the frame end the
// machine times itself: an instruction of 23, waiting for the ULA at each of its accesses.
constexpr uint32_t FRAME_OVERSHOOT = 64;
constexpr const char *CREATOR = "Vexilmo";
constexpr uint16_t CREATOR_MAJOR = 1;
constexpr uint16_t CREATOR_MINOR = 0;
constexpr const char *SNAPSHOT_NAME = "recording.szx";

uint8_t fetch_byte(const machine &zx) {
    return static_cast<uint8_t>(zx.z80.r - zx.r_moved);
}

// The fetches since the counter was last looked at.
void count_fetches(machine &zx, recording_state &rec) {
    const uint8_t now = fetch_byte(zx);
    rec.fetches += static_cast<uint8_t>(now - rec.fetch_seen);
    rec.fetch_seen = now;
}

// The counter looked at without counting: after an interrupt acknowledge, whose fetch is not
// a fetch of the frame.
void skip_fetches(machine &zx, recording_state &rec) {
    rec.fetch_seen = fetch_byte(zx);
}

// The next step is the interrupt's acknowledge: the line is up and the processor takes it at
// this boundary (as the processor loop decides it).
bool acknowledge_next(const machine &zx) {
    return zx.int_pending && zx.tstates < zx.int_end && zx.z80.iff1 && !zx.z80.ei_delay;
}

void notice(machine &zx, const std::string &text) {
    machine_notice(zx, text.c_str());
}

// The machine's own frame ends come back (after a playback).
void restore_frame_end(machine &zx) {
    uint32_t at = 0;
    if (event_pending(zx, EV_FRAME_END, &at)) return;
    const uint32_t frame = zx.model->frame_t;
    event_schedule(zx, zx.tstates < frame ? frame : zx.tstates + 1, EV_FRAME_END);
}

void end_session(machine &zx) {
    recording_state &rec = *zx.recording;
    zx.settings.traps_enabled = rec.traps_before;
    const bool played = rec.mode == recording_mode::playing;
    rec.mode = recording_mode::off;
    if (played) restore_frame_end(zx);
}

// Takes an embedded snapshot (its format told by its extension); the frame's interrupt line
// starts low, as the format's frames begin at an interrupt.
int take_snapshot(machine &zx, const std::string &heading, const libzxf_rzx_snapshot &snap) {
    if (snap.external) {
        notice(zx, heading + ": its snapshot is the separate file '" + snap.path +
                       "', which is not read; only recordings with their snapshot inside play");
        return 1;
    }
    const std::string path = heading + ", its snapshot." + snap.extension;
    if (snapshot_load_data(zx, path.c_str(), snap.data.data(), snap.data.size()) != 0) return 1;
    zx.int_pending = 0;
    display_redraw_all(zx);
    return 0;
}

// --- playing --------------------------------------------------------------------------------

const libzxf_rzx_block &play_block(const recording_state &rec) {
    return rec.file.blocks[rec.block];
}

const libzxf_rzx_input &play_input(const recording_state &rec) {
    return rec.file.inputs[play_block(rec).index];
}

const libzxf_rzx_frame &play_frame(const recording_state &rec) {
    return play_input(rec).frames[rec.frame_in_block];
}

void went_out_of_step(machine &zx, recording_state &rec, const std::string &why) {
    char where[80];
    std::snprintf(where, sizeof where, "frame %ld of %ld", rec.frame + 1, rec.total_frames);
    rec.out_of_step = std::string(where) + ": " + why;
    end_session(zx);
    notice(zx, rec.name + ": the playback went out of step in " + rec.out_of_step +
                   "; the machine runs on from there");
}

// Moves to the next frame to play, taking the snapshots on the way; false at the end (or when
// a snapshot could not be taken, which ends the playback).
bool next_playable(machine &zx, recording_state &rec) {
    for (; rec.block < rec.file.blocks.size(); rec.block++, rec.frame_in_block = 0) {
        const libzxf_rzx_block &b = play_block(rec);
        if (b.id == RZX_BLOCK_SNAPSHOT && b.index >= 0) {
            if (take_snapshot(zx, rec.name, rec.file.snapshots[b.index]) != 0) {
                end_session(zx);
                notice(zx, rec.name + ": the playback stops at frame " +
                               std::to_string(rec.frame + 1) + ": its snapshot could not be taken");
                return false;
            }
            event_cancel(zx, EV_FRAME_END);
            skip_fetches(zx, rec);
            rec.fetches = 0;
        } else if (b.id == RZX_BLOCK_INPUT && b.index >= 0 &&
                   rec.frame_in_block < rec.file.inputs[b.index].frames.size()) {
            return true;
        }
    }
    return false;
}

void playback_finished(machine &zx, recording_state &rec) {
    rec.finished = true;
    end_session(zx);
    notice(zx, rec.name + ": the recording ended after " + std::to_string(rec.frame) +
                   " frames; the machine runs on");
}

// The played frame's fetches are all made: it ends here, if its port reads were all taken.
run_end end_played_frame(machine &zx, recording_state &rec) {
    const libzxf_rzx_frame &f = play_frame(rec);
    if (rec.ins_taken < f.in_count) {
        went_out_of_step(zx, rec,
                         "the program read the ports " + std::to_string(rec.ins_taken) +
                             " times, the recording " + std::to_string(f.in_count));
        return run_end::t_state;
    }
    // A recording made here ends its frames at the first instruction boundary at or past the
    // machine's own frame end, carrying what is past it into the next frame, and so does its
    // playback. A frame of another machine that ends much earlier or later ends where it
    // ends, the next frame starting there.
    const uint32_t frame = zx.model->frame_t;
    const bool as_timed = zx.tstates >= frame && zx.tstates - frame < FRAME_OVERSHOOT;
    machine_end_frame_now(zx, as_timed ? frame : zx.tstates);
    event_cancel(zx, EV_FRAME_END);
    skip_fetches(zx, rec); // the acknowledge, if the interrupt was taken at once
    rec.fetches = 0;
    rec.ins_taken = 0;
    rec.frame++;
    rec.frame_in_block++;
    if (!next_playable(zx, rec) && rec.mode == recording_mode::playing) playback_finished(zx, rec);
    return run_end::frame_end;
}

// One stretch of a played frame: up to its end by the fetch count, or `until`.
run_end play_run(machine &zx, recording_state &rec, uint32_t until, bool one_step) {
    for (;;) {
        if (rec.mode != recording_mode::playing) return run_end::t_state;
        const libzxf_rzx_frame &f = play_frame(rec);
        if (rec.fetches >= f.fetches) {
            if (rec.fetches == f.fetches) return end_played_frame(zx, rec);
            went_out_of_step(zx, rec,
                             "an instruction ran past the recording's " +
                                 std::to_string(f.fetches) + " fetches to " +
                                 std::to_string(rec.fetches));
            return run_end::t_state;
        }
        const uint32_t left = f.fetches - rec.fetches;
        run_end end;
        if (acknowledge_next(zx)) {
            end = machine_step(zx);
            skip_fetches(zx, rec);
        } else if (one_step || zx.int_pending || left <= FETCHES_PAST_START) {
            end = machine_step(zx);
            count_fetches(zx, rec);
        } else {
            const uint32_t stretch = std::min(4 * (left - FETCHES_PAST_START), COUNTED_STRETCH);
            end = machine_run(zx, std::min(until, zx.tstates + stretch));
            count_fetches(zx, rec);
        }
        if (end == run_end::breakpoint) return end;
        if (one_step || zx.tstates >= until) {
            // A step that made the frame's last fetch ends the frame with it.
            if (rec.mode == recording_mode::playing && rec.fetches == play_frame(rec).fetches)
                return end_played_frame(zx, rec);
            return run_end::t_state;
        }
    }
}

// --- recording ------------------------------------------------------------------------------

libzxf_rzx_input &made_input(recording_state &rec) {
    return rec.made.inputs.back();
}

// A snapshot block of the machine as it is, and a new input block after it. The machine takes
// its own snapshot back, so that the playback, which starts from it, starts from the same.
int begin_made_block(machine &zx, recording_state &rec) {
    uint8_t *buffer = nullptr;
    size_t length = 0;
    if (snapshot_encode(zx, SNAPSHOT_NAME, &buffer, &length) != 0) return 1;
    libzxf_rzx_snapshot snap;
    snap.extension = "szx";
    snap.data.assign(buffer, buffer + length);
    libzxf_free(buffer);
    if (take_snapshot(zx, rec.name, snap) != 0) return 1;
    rec.made.blocks.push_back(
        {RZX_BLOCK_SNAPSHOT, 0, 0, static_cast<int>(rec.made.snapshots.size()), true});
    rec.made.snapshots.push_back(std::move(snap));
    libzxf_rzx_input input;
    input.tstates = zx.tstates;
    rec.made.blocks.push_back(
        {RZX_BLOCK_INPUT, 0, 0, static_cast<int>(rec.made.inputs.size()), true});
    rec.made.inputs.push_back(std::move(input));
    skip_fetches(zx, rec);
    rec.fetches = 0;
    rec.frame_ins.clear();
    return 0;
}

// The frame just ended, kept. False when it cannot be written (more fetches or reads than a
// frame holds), which ends the recording.
bool keep_frame(machine &zx, recording_state &rec) {
    if (rec.fetches > 0xFFFF || rec.frame_ins.size() >= RZX_REPEAT_INPUTS) {
        notice(zx, rec.name + ": frame " + std::to_string(rec.frame + 1) +
                       " has more fetches or port reads than a recording's frame holds; "
                       "the recording stops there");
        rec.mode = recording_mode::off;
        zx.settings.traps_enabled = rec.traps_before;
        return false;
    }
    libzxf_rzx_input &input = made_input(rec);
    libzxf_rzx_frame f;
    f.fetches = static_cast<uint16_t>(rec.fetches);
    f.in_count = static_cast<uint16_t>(rec.frame_ins.size());
    f.in_start = static_cast<uint32_t>(input.inputs.size());
    input.inputs.insert(input.inputs.end(), rec.frame_ins.begin(), rec.frame_ins.end());
    input.frames.push_back(f);
    rec.frame_ins.clear();
    rec.fetches = 0;
    rec.frame++;
    return true;
}

run_end record_run(machine &zx, recording_state &rec, uint32_t until, bool one_step) {
    for (;;) {
        run_end end;
        if (acknowledge_next(zx)) {
            end = machine_step(zx);
            skip_fetches(zx, rec);
        } else if (one_step || zx.int_pending) {
            end = machine_step(zx);
            count_fetches(zx, rec);
        } else {
            end = machine_run(zx, std::min(until, zx.tstates + COUNTED_STRETCH));
            count_fetches(zx, rec);
        }
        if (end == run_end::frame_end) {
            // The frame's end raised the interrupt; taken at once, its acknowledge is in the
            // count and is not a fetch of the frame.
            if (!zx.int_pending) rec.fetches--;
            skip_fetches(zx, rec);
            if (keep_frame(zx, rec) && rec.bookmark_asked) {
                rec.bookmark_asked = false;
                if (begin_made_block(zx, rec) != 0)
                    notice(zx, rec.name + ": the bookmark could not be made");
            }
            return end;
        }
        if (end == run_end::breakpoint || one_step || zx.tstates >= until) return end;
    }
}

recording_state *active(machine &zx) {
    recording_state *rec = zx.recording.get();
    return rec && rec->mode != recording_mode::off ? rec : nullptr;
}

} // namespace

int recording_play(machine &zx, const char *name, const uint8_t *data, size_t size) {
    auto rec = std::make_shared<recording_state>();
    rec->name = name;
    libzxf_detail detail{};
    if (libzxf_error e = libzxf_rzx_read(data, size, &rec->file, &detail)) {
        file_error_notice(zx, name, libzxf_error_message(e), detail.text);
        return 1;
    }
    for (const std::string &text : rec->file.notices) notice(zx, std::string(name) + ": " + text);
    for (const libzxf_rzx_input &input : rec->file.inputs)
        rec->total_frames += static_cast<long>(input.frames.size());
    if (active(zx)) recording_stop(zx);
    rec->traps_before = zx.settings.traps_enabled;
    rec->mode = recording_mode::playing;
    zx.recording = rec;
    zx.settings.traps_enabled = 0;
    event_cancel(zx, EV_FRAME_END);
    skip_fetches(zx, *rec);
    if (!next_playable(zx, *rec)) {
        if (rec->mode == recording_mode::playing) {
            notice(zx, std::string(name) + ": the recording holds no frames");
            end_session(zx);
        }
        zx.recording.reset();
        return 1;
    }
    // The frames begin at an interrupt: the line of the machine's own frame is not up.
    zx.int_pending = 0;
    // The T-state counter at the recording's start, as its input block gives it.
    const uint32_t start = play_input(*rec).tstates;
    if (start != zx.tstates && start < zx.model->frame_t) {
        zx.tstates = start;
        display_beam_moved(zx);
    }
    return 0;
}

int recording_start(machine &zx, const char *name) {
    if (active(zx)) recording_stop(zx);
    auto rec = std::make_shared<recording_state>();
    rec->name = name;
    rec->made.creator = CREATOR;
    rec->made.creator_major = CREATOR_MAJOR;
    rec->made.creator_minor = CREATOR_MINOR;
    if (begin_made_block(zx, *rec) != 0) return 1;
    rec->traps_before = zx.settings.traps_enabled;
    rec->mode = recording_mode::recording;
    zx.settings.traps_enabled = 0;
    zx.recording = rec;
    return 0;
}

bool recording_bookmark(machine &zx) {
    recording_state *rec = active(zx);
    if (!rec || rec->mode != recording_mode::recording) return false;
    rec->bookmark_asked = true;
    return true;
}

int recording_rollback(machine &zx) {
    recording_state *rec = active(zx);
    if (!rec || rec->mode != recording_mode::recording) return 1;
    libzxf_rzx_input &input = made_input(*rec);
    const libzxf_rzx_snapshot &snap = rec->made.snapshots.back();
    if (take_snapshot(zx, rec->name, snap) != 0) return 1;
    rec->frame -= static_cast<long>(input.frames.size());
    input.frames.clear();
    input.inputs.clear();
    input.tstates = zx.tstates;
    rec->frame_ins.clear();
    rec->fetches = 0;
    rec->bookmark_asked = false;
    skip_fetches(zx, *rec);
    return 0;
}

int recording_finish(machine &zx, uint8_t **buffer, size_t *length) {
    recording_state *rec = active(zx);
    if (!rec || rec->mode != recording_mode::recording) return ZXF_ERR_LOGIC;
    end_session(zx);
    const int e = libzxf_rzx_write(rec->made, buffer, length);
    zx.recording.reset();
    return e;
}

void recording_stop(machine &zx) {
    if (active(zx)) end_session(zx);
    zx.recording.reset();
}

void recording_machine_replaced(machine &zx) {
    recording_state *rec = active(zx);
    if (!rec) return;
    if (rec->mode == recording_mode::recording) {
        if (begin_made_block(zx, *rec) != 0) {
            notice(zx, rec->name + ": the recording stops: the machine's new state could not "
                                   "be taken into it");
            end_session(zx);
        }
        return;
    }
    end_session(zx);
    notice(zx, rec->name + ": the playback stops at frame " + std::to_string(rec->frame + 1) +
                   ": the machine was given another state");
}

run_end recording_run(machine &zx, uint32_t until) {
    recording_state *rec = active(zx);
    if (!rec) return machine_run(zx, until);
    if (rec->mode == recording_mode::playing) {
        const run_end end = play_run(zx, *rec, until, false);
        // A playback that stopped inside goes on as the machine itself to the same place.
        if (end == run_end::t_state && !active(zx) && zx.tstates < until)
            return machine_run(zx, until);
        return end;
    }
    return record_run(zx, *rec, until, false);
}

run_end recording_step(machine &zx) {
    recording_state *rec = active(zx);
    if (!rec) return machine_step(zx);
    if (rec->mode == recording_mode::playing) return play_run(zx, *rec, RUN_NO_LIMIT, true);
    return record_run(zx, *rec, RUN_NO_LIMIT, true);
}

uint8_t recording_port_in(machine &zx, uint8_t value) {
    recording_state &rec = *zx.recording;
    if (rec.mode == recording_mode::recording) {
        rec.frame_ins.push_back(value);
        return value;
    }
    if (rec.mode != recording_mode::playing) return value;
    const libzxf_rzx_frame &f = play_frame(rec);
    if (rec.ins_taken < f.in_count)
        return libzxf_rzx_frame_inputs(play_input(rec), f)[rec.ins_taken++];
    went_out_of_step(zx, rec,
                     "the program read the ports more often than the recording's " +
                         std::to_string(f.in_count) + " times");
    return value;
}

bool recording_playing(const machine &zx) {
    return zx.recording && zx.recording->mode == recording_mode::playing;
}

bool recording_recording(const machine &zx) {
    return zx.recording && zx.recording->mode == recording_mode::recording;
}

std::string recording_status(const machine &zx) {
    if (recording_recording(zx)) return "Recording " + std::to_string(zx.recording->frame);
    if (recording_playing(zx))
        return "Playing " + std::to_string(zx.recording->frame) + "/" +
               std::to_string(zx.recording->total_frames);
    return "";
}
