// The steps vexil-run takes on the machine, written as options or as the lines of a script:
// running, typing, waiting, checking, poking and writing what came out.
#pragma once

#include "tools/key_typing.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct machine;
class run_control;

enum class step_kind {
    // what the machine starts from
    machine,
    load,
    tape,
    wav,
    arm_break, // from the command line: running stops for good at the address
    break_at,  // from a script: the running step that gets there ends, and the script goes on
    poke,
    // running
    frames,
    keys,
    hold,
    until_text,
    until_pc,
    // settings for the steps that follow
    timeout_frames,
    key_limit,
    picture_only,
    joystick,
    no_traps,
    ay, // an AY interface on a model without an AY of its own
    // checks
    expect_text,
    expect_screen,
    expect_border,
    expect_memory,
    // outputs
    peek,
    dump_ram,
    registers,
    screenshot,
    save,
    store_tape,
    screen_text,
    // what the machine starts from, after any snapshot: a POKE file's trainer applied
    pok,
    // devices (settings for the whole run)
    mouse,      // the Kempston mouse attached
    mouse_move, // the mouse moved at a frame
    ulaplus,    // the ULAplus palette attached
    ay_stereo,  // where the AY's channels are heard (an ay_stereo_mode)
    // input recordings (set up with the machine: after the snapshot and the tape)
    record, // the run from here is recorded, written when the steps end
    play,   // the recording plays from here
};

struct step {
    step_kind kind = step_kind::frames;
    std::string name;     // as written, without dashes: "expect-text"
    std::string argument; // as written
    std::string where;    // "test.vxs:7" for a script line; empty for an option
    long number = 0;      // frames, a colour, a model, a length
    uint16_t address = 0;
    std::vector<uint8_t> bytes; // poke, expect-memory
    std::vector<key_chord> keys;
    uint8_t directions = 0;    // hold: joystick directions, as the Kempston port's bits
    std::string path;          // pok: the POKE file; `number` the trainer (from 1)
    int asked_value = -1;      // pok: the value of the pokes that ask for one, or -1
    int right = 0, down = 0;   // mouse-move: the host mouse's move
    uint8_t mouse_buttons = 0; // mouse-move: the buttons held from then on
};

// The steps a script line or an option may name, with what each takes.
struct step_name {
    const char *name;
    step_kind kind;
    bool takes_argument;
};
// Null when no step has that name.
const step_name *find_step(const std::string &name);

// Reads a step's argument by the step's rules. Empty on success, else what is wrong, for a
// person ("--peek wants ADDR or ADDR:LEN, not 'x'"; `prefix` is what goes before the name).
std::string parse_step(const step_name &name, const std::string &argument, step &out,
                       const std::string &prefix = "--");

// Parses an option or script value that is a count of frames (0 to 100,000,000).
bool parse_frames(const std::string &text, long &value);

struct run_settings {
    bool json = false;         // report every step as a JSON line on standard output
    long timeout_frames = 500; // how long a wait may take, unless a step says otherwise
    long key_limit = 250;      // frames to wait for the Spectrum to read each key
    bool picture_only = false; // screenshots of the 256x192 picture, not the whole frame
    int joystick = 0;          // what held directions move (a JoystickType): Kempston first
    bool verbose = false;      // say which ROM files ran even when they are the free ones
    bool no_traps = false;     // tapes load through the ROM's loader as a signal
    std::string program_name;  // replaces {name} in file names (the batch's program)
    std::string profile_path;  // a callgrind profile of the run is written there
    std::string symbols_path;  // the symbol file that names the profile's functions
    std::string command;       // the command line, for the profile
    FILE *out = stdout;        // what the run shows: the report, registers, peeks, the screen
    FILE *err = stderr;        // its messages, and the machine's notices
};

// Exit statuses.
constexpr int RUN_OK = 0;
constexpr int RUN_FAILED = 1;
constexpr int RUN_BAD_ARGUMENTS = 2;
constexpr int RUN_BREAK_NOT_REACHED = 3;
// Stopped by a signal: 128 + its number, as a shell reports it (130 SIGINT, 143 SIGTERM).
constexpr int RUN_SIGNALLED_BASE = 128;

// Starts the machine, takes the steps in order and stops it. A failed check is reported and
// the steps go on; a failed wait, key, breakpoint or load ends the running there, but the
// outputs asked for are still written. A request to stop from `control` (a close signal, the
// batch, a deadline) ends the running at the end of its frame in the same way. Returns RUN_OK,
// RUN_FAILED, or RUN_BREAK_NOT_REACHED when the only failure was a breakpoint never reached,
// or RUN_SIGNALLED_BASE + the signal's number when a signal stopped it (SIGTERM's for a
// deadline). Everything the run prints goes to the settings' streams, the machine's notices
// too, so that runs on threads of one process keep their outputs apart.
int run_steps(machine &zx, const std::vector<step> &steps, const run_settings &settings,
              run_control &control);
