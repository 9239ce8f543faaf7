// Input recordings (RZX): a machine playing one takes every port read's byte from it (the
// keyboard and joysticks are not read) and ends each frame where the recording's fetch count
// says; a machine making one keeps each frame's fetch count and the bytes its port reads
// returned, from a snapshot of where it started.
//
// A frame's fetch count is the opcode fetches from one frame interrupt to the next, prefixes
// counted: R's increments, without the interrupt acknowledge's own. R counts in 8 bits and
// LD R,A sets it, so the count is kept by looking at R (less what LD R,A moved it by:
// machine_state::r_moved) at least every 255 fetches; the processor loop itself does no extra
// work. While a recording plays or is made the machine runs through recording_run and
// recording_step in place of machine_run and machine_step.
//
// The tape traps are off while a recording plays or is made (a trap loads without port reads,
// which a recording cannot hold); a tape loads through the ROM's loader, its signal recorded as
// the port reads' EAR bit.
#pragma once

#include "core/machine.h"
#include "libzxf/rzx.h"

#include <cstdint>
#include <string>
#include <vector>

enum class recording_mode { off, playing, recording };

struct recording_state {
    recording_mode mode = recording_mode::off;
    uint8_t fetch_seen = 0; // the fetch counter's low byte when last looked at
    uint32_t fetches = 0;   // opcode fetches of this frame so far
    long frame = 0;         // frames played or recorded so far
    int traps_before = 1;   // the machine's tape trap setting, given back at the end
    std::string name;       // the recording's file, for messages

    // Playing: the file, the block (of file.blocks) and frame in play, the frame's port reads
    // taken, and how the playback ended.
    libzxf_rzx file;
    size_t block = 0;
    size_t frame_in_block = 0;
    uint32_t ins_taken = 0;
    long total_frames = 0;
    bool finished = false;   // every frame played
    std::string out_of_step; // why the playback stopped early ("frame 57 of 900: ..."), if it did

    // Recording: the blocks made so far (a snapshot, then its input block, for the start and
    // each bookmark), the frame's port reads, and a bookmark asked for (made at the next frame's
    // end, where the format's blocks begin).
    libzxf_rzx made;
    std::vector<uint8_t> frame_ins;
    bool bookmark_asked = false;
};

// Starts playing the recording (its file's bytes; `name` heads messages). The machine takes
// the recording's first snapshot (a recording that starts with its input plays from the machine
// as it is). 0, or 1 with the reason shown through machine_notice; the machine is left as it
// was when the file cannot be read.
int recording_play(machine &zx, const char *name, const uint8_t *data, size_t size);
// Starts recording from the machine as it is: its state is taken as an SZX snapshot, which
// the machine then takes back, so that the recording's start and the machine agree exactly.
// 0, or 1 with the reason shown.
int recording_start(machine &zx, const char *name);
// Asks for a bookmark: at the end of this frame, a snapshot block and a new input block begin.
// False when nothing is being recorded.
bool recording_bookmark(machine &zx);
// Returns the machine to the last bookmark (or the recording's start), the frames since then
// dropped. 0, or 1 when nothing is being recorded or the snapshot could not be taken back.
int recording_rollback(machine &zx);
// Ends the recording: the file's bytes (the frames recorded whole; a frame cut by the stop is
// left out). 0 with a new block the caller frees with libzxf_free, or a libzxf_error. The
// machine runs on as it is.
int recording_finish(machine &zx, uint8_t **buffer, size_t *length);
// Ends a playback or a recording without keeping anything; the machine runs on as it is.
void recording_stop(machine &zx);
// The machine was given a new state from outside (a snapshot loaded, a reset, another model):
// a recording goes on from it in a new snapshot block (the frame under way left out), and a
// playback, which can no longer be followed, stops and says so.
void recording_machine_replaced(machine &zx);

// What runs the machine while a recording plays or is made: as machine_run and machine_step
// (the same with no recording). A played frame ends where its fetch count says, with the
// interrupt raised there (run_end::frame_end); a playback that goes out of step or plays its
// last frame stops (said through machine_notice) and the machine runs on as itself.
run_end recording_run(machine &zx, uint32_t until = RUN_NO_LIMIT);
run_end recording_step(machine &zx);

// The byte a port read returns (from port_read, with what the devices answered): while
// playing, the recording's next byte; while recording, `value`, kept.
uint8_t recording_port_in(machine &zx, uint8_t value);

// Whether a recording plays or is being made on the machine.
bool recording_playing(const machine &zx);
bool recording_recording(const machine &zx);
// One line for the status bar: "Recording 1234", "Playing 56/900"; empty with neither.
std::string recording_status(const machine &zx);
