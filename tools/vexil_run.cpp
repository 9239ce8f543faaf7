// vexil-run: the emulator without a window, for batch work and tests.
#include "base/shown_text.h"
#include "host/headless_host.h"
#include "host/machine_files.h"
#include "platform/program_folder.h"
#include "platform/signals.h"
#include "tools/dap_server.h"
#include "tools/machine_runner.h"
#include "tools/run_batch.h"
#include "tools/run_script.h"
#include "tools/run_steps.h"
#include "tools/rzx_info.h"
#include "tools/tape_info.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr const char *USAGE = R"(usage: vexil-run [options]
       vexil-run --batch DIR|LIST [-j N] [--processes] [--junit FILE] [--time-limit S]
                 [options]

Runs the Spectrum without a window.

The machine and what it starts from:
  --machine MODEL       model to run: auto (the default), 16, 48, 128, plus2 (the grey
                        +2) or pentagon (the Pentagon 128). auto: a snapshot's own model,
                        or the one a tape asks for (a TZX hardware block, or archive
                        information naming one), else the 48K; a model the file changes
                        to is said on standard error with the reason ("128K — the tape's
                        hardware block asks for it"), and --report json gives every
                        file's choice as "model"
  --ay                  an AY sound chip interface on the 16K or 48K (ports 0xFFFD and
                        0xBFFD, as the 128K answers them)
  --load FILE           load a snapshot first (.sna files as SNA, .szx as SZX,
                        others as Z80)
  --tape FILE           insert a TAP, TZX, PZX or CSW tape before running, or a cassette
                        recorded as sound (WAV, FLAC, OGG, MP3)
  --no-traps            tape traps off: every block loads through the ROM's own loader as
                        a signal, at the tape's speed (standard blocks load at once otherwise)
  --poke ADDR=VAL       store a byte before running (repeatable)
  --pok FILE:N[=V]      apply trainer N (from 1) of a POKE file (.pok) before running,
                        after any snapshot is loaded; V is the value (0-255) of the pokes
                        that ask for one (repeatable)
  --wav FILE            write the sound of the whole run (8-bit 44100 Hz, mono or as
                        --ay-stereo says), also
                        when a script names it; a WAV file holds at most 4 GiB (27 hours):
                        past that the sound is left out, and the tool says so
  --ay-stereo MODE      where the AY's channels are heard: abc (A left, B in the middle, C
                        right; the default), acb (C in the middle, B right) or mono. The
                        128K family's own AY is heard so; an AY interface on the 48K is
                        mono. With a stereo AY, --wav writes a stereo file (left, right)
  --play FILE           play an RZX input recording: the machine takes its snapshot, and
                        every port read its recorded byte (the keys are not read); with no
                        --frames, as many frames as it holds. A recording that goes out of
                        step (its fetch counts or port reads not met) names the frame, and
                        the run fails (exit status 1)
  --record FILE         record the run (its keys, tapes and frames) as an RZX input
                        recording from where the machine stands after --load and --tape,
                        written when the run ends; the tape traps are off while recording
  --joystick TYPE       what --hold's directions move: kempston (the default), sinclair1
                        (keys 6-0), sinclair2 (keys 1-5) or cursor (5-8, 0 to fire); the
                        Kempston interface (port 0x1F) is attached whichever is chosen
  --mouse               a Kempston mouse interface (ports 0xFBDF X, 0xFFDF Y, 0xFADF
                        buttons)
  --mouse-move FRAME:RIGHT:DOWN[:BUTTONS]
                        move the mouse when FRAME frames have run (0: at once), RIGHT and
                        DOWN steps as a desktop mouse moves (negative: left, up; the
                        interface's Y counts upwards), with the buttons held from then on
                        (left, right, middle joined by +; none when left out); repeatable,
                        and it attaches the mouse
  --ulaplus             the ULAplus 64-colour palette (ports 0xBF3B and 0xFF3B)

Running, in this order:
  --frames N            frames to run before typing keys (default 150, 0 with --script)
  --keys "KEYS"         keys to type, separated by spaces: ENTER, SPACE, CS (caps
                        shift), SS (symbol shift), a chord such as SS+P or CS+0, or
                        letters and digits typed one by one (e.g. "beep SPACE 1 SS+n 0
                        ENTER")
  --key-limit N         frames to wait for the Spectrum to read each key (default 250)
  --hold KEY:FRAMES     hold a key down for FRAMES frames, then let it go: a key name,
                        a chord (CS+SPACE), or the joystick's up, down, left, right and
                        fire, joined by + (e.g. up+fire:50)
  --after N             frames to run after typing (default 0)
  --until-text TEXT     run until the screen shows TEXT
  --until-pc ADDR       run until the PC reaches ADDR (exit status 3 when it does not)
  --timeout-frames N    frames a wait may take (default 500)
  --break ADDR          stop running when the PC reaches ADDR and print the registers
                        (exit status 3 when it never does)
  --script FILE         then the steps of a script, one a line (see below)

Checks, after running (each failing with exit status 1 and the reason):
  --expect-text TEXT    the screen shows TEXT
  --expect-screen PNG   the screen matches a 256x192 picture, or 320x240 with the border
  --expect-border N     the border colour is N (0-7)
  --expect-memory ADDR=HEX  memory from ADDR holds these bytes (e.g. 32768=3E02D3FE)

Outputs:
  --store-tape FILE     write the tape in the deck as TZX (with what SAVE added to it); a
                        name ending in .wav writes its sound (44.1 kHz, 16-bit mono)
  --save FILE           save the machine as a snapshot (SZX when the name ends in .szx,
                        else Z80)
  --screenshot FILE     write the 320x240 frame (the picture and its border) as PNG
  --picture-only        screenshots of the 256x192 picture alone
  --dump-ram FILE       write the RAM: 48K from address 16384, 128K its eight banks in order
  --peek ADDR[:LEN]     print LEN bytes from ADDR (default 1) as a hex dump
  --registers           print the processor's registers
  --screen-text         print the screen read back as text (24 lines)
  --report json         report every step as a line of JSON on standard output
  --profile FILE        write a profile of the run in callgrind's format: each
                        instruction's address, how often it ran, its T-states and the
                        part of them the ULA's contention added (events Instructions,
                        Tstates, Contended); read it with callgrind_annotate FILE or
                        KCachegrind. The run goes instruction by instruction, so slower
  --symbols SYMFILE     name the profile's functions from a symbol file: pasmo's
                        (pasmo --name ... prog.sym), sjasmplus' --sym or --sld output,
                        or z88dk's .map

Other:
  --dap                 serve the Debug Adapter Protocol on standard input and output, for
                        an editor's debugger (VS Code's launch.json: see the README); the
                        client's launch request names the program, and only --home is
                        taken with it
  --tape-info FILE      list the blocks of a tape file (as --tape takes) and exit
  --rzx-info FILE       list the blocks of an RZX input recording and exit
  --batch DIR|LIST      run these options (usually --script) over every tape and snapshot
                        in DIR, or every file named in LIST (one a line), and print a table
  -j N                  programs run at once in a batch (default 1), each on a thread of
                        its own in this process
  --processes           run each program of a batch in a process of its own instead, so
                        that a program that crashes the emulator fails only itself
  --junit FILE          write the batch's results as a JUnit XML report
  --time-limit S        seconds a program of a batch may run before it is stopped at the
                        end of a frame, its outputs written (an error in the table and
                        the report)
  --name NAME           what {name} stands for (a batch gives each program its own)
  --home DIR            program folder (default: as the desktop program finds it)
  --verbose             name the ROM files the run used also when they are the free ones
                        (your own ROM files are always named, on standard error)
  --help                show this text

The options that set something for the whole run (--machine, --load, --tape, --wav,
--joystick, --break, --timeout-frames, --key-limit, --script, --home, --report, --batch,
-j, --junit, --time-limit, --name, --tape-info, --profile, --symbols, --ay-stereo, --play,
--record, --rzx-info) may be given once; a second is refused.
The others may be repeated and are each taken, in the order given: --keys a --keys b types
a, then b.

Addresses and values are decimal, or hex written 0x8000, $8000 or #8000. In file names,
{name} stands for the program's name (the tape or snapshot without its folder and extension).
In a batch, programs whose names would be the same keep their extension (game.tap and
game.z80 give game.tap and game.z80); a batch whose file names use {name} but would still
give two programs one (the same file name in two folders) does not start.

A script holds the same steps by their option names without the dashes, one a line, taken in
order; lines starting with # are comments. In a script, `break ADDR` ends the running step
that brings the PC to ADDR (the registers are printed) and the script goes on; `frames N`
runs N frames.

Exit status: 0 done, 1 a step or check failed, 2 bad arguments, 3 a breakpoint never reached,
130 or 143 stopped by SIGINT or SIGTERM (at the end of a frame, the outputs asked for written).
A batch exits with the number of programs that failed (at most 125). Ctrl-C (SIGINT),
SIGTERM or SIGHUP stops a batch: the running programs stop at the end of their frame (with
--processes they get the signal), the table and the report hold what finished (the rest as
errors), and the batch exits 128 + the signal's number.
)";

// Options that cannot be taken, with the reason: the run exits with RUN_BAD_ARGUMENTS. Thrown,
// not exited on, as a batch on threads reads each program's options in a thread of its own.
struct bad_arguments_error {
    std::string why;
};

[[noreturn]] void bad_arguments(const std::string &why) {
    throw bad_arguments_error{why};
}

int report_bad_arguments(FILE *err, const bad_arguments_error &e) {
    std::fprintf(err, "vexil-run: %s\nTry 'vexil-run --help'.\n", e.why.c_str());
    return RUN_BAD_ARGUMENTS;
}

// The options' steps, gathered by when they are taken.
struct command_line {
    std::vector<step> settings, setup, pokes, script, run, checks, outputs;
    bool frames_given = false;
    run_settings run_options;
    std::string script_path;
    std::string tape_info;
    std::string rzx_info;
    bool plays = false; // --play: the frames default to the recording's
    bool dap = false;
    std::string home;
    std::string program; // the last --load or --tape, for {name}
    std::string name;    // --name, which {name} stands for instead
    batch_options batch;
    std::vector<std::string> forwarded; // the options a batch hands to each program's run
};

// Options that set one thing for the whole run: given twice, the run is refused rather than
// one of them dropped. Every other option does something, and is taken each time it is given,
// in the order given (among the options of its name: see order_steps).
constexpr const char *ONCE_ONLY_OPTIONS[] = {
    "--machine",   "--load",      "--tape",   "--wav",        "--break",    "--timeout-frames",
    "--key-limit", "--joystick",  "--script", "--home",       "--report",   "--tape-info",
    "--batch",     "--jobs",      "--junit",  "--time-limit", "--name",     "--profile",
    "--symbols",   "--ay-stereo", "--play",   "--record",     "--rzx-info",
};

bool once_only(const std::string &option) {
    for (const char *name : ONCE_ONLY_OPTIONS)
        if (option == name) return true;
    return false;
}

std::vector<step> &bucket_of(command_line &c, step_kind kind) {
    switch (kind) {
    case step_kind::timeout_frames:
    case step_kind::key_limit:
    case step_kind::picture_only:
    case step_kind::joystick: return c.settings;
    case step_kind::no_traps:
    case step_kind::ay:
    case step_kind::ay_stereo:
    case step_kind::mouse:
    case step_kind::mouse_move:
    case step_kind::ulaplus: return c.settings;
    case step_kind::machine:
    case step_kind::load:
    case step_kind::tape:
    case step_kind::wav:
    case step_kind::arm_break:
    case step_kind::record:
    case step_kind::play: return c.setup;
    case step_kind::poke:
    case step_kind::pok: return c.pokes;
    case step_kind::frames:
    case step_kind::keys:
    case step_kind::hold:
    case step_kind::until_text:
    case step_kind::until_pc: return c.run;
    case step_kind::expect_text:
    case step_kind::expect_screen:
    case step_kind::expect_border:
    case step_kind::expect_memory: return c.checks;
    default: return c.outputs;
    }
}

void add_option_step(command_line &c, step s) {
    if (s.kind == step_kind::break_at) s.kind = step_kind::arm_break;
    bucket_of(c, s.kind).push_back(s);
}

// The setup in a fixed order (the model first), running as the help lists it.
void order_steps(command_line &c) {
    constexpr step_kind SETUP_ORDER[] = {
        step_kind::machine,   step_kind::load,   step_kind::tape, step_kind::wav,
        step_kind::arm_break, step_kind::record, step_kind::play};
    std::vector<step> setup;
    for (step_kind k : SETUP_ORDER)
        for (const step &s : c.setup)
            if (s.kind == k) setup.push_back(s);
    c.setup = setup;
    constexpr const char *RUN_ORDER[] = {"frames", "keys",       "hold",
                                         "after",  "until-text", "until-pc"};
    std::vector<step> run;
    for (const char *name : RUN_ORDER)
        for (const step &s : c.run)
            if (s.name == name) run.push_back(s);
    c.run = run;
    constexpr step_kind OUTPUT_ORDER[] = {
        step_kind::store_tape, step_kind::save,      step_kind::screenshot, step_kind::dump_ram,
        step_kind::peek,       step_kind::registers, step_kind::screen_text};
    std::vector<step> outputs;
    for (step_kind k : OUTPUT_ORDER)
        for (const step &s : c.outputs)
            if (s.kind == k) outputs.push_back(s);
    c.outputs = outputs;
}

std::string base_name(const std::string &path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

command_line parse_options(const std::vector<std::string> &argv) {
    const size_t argc = argv.size();
    command_line c;
    std::set<std::string> given;
    for (size_t i = 0; i < argc; i++) {
        std::string arg = argv[i];
        const std::string option = arg == "-j" ? "--jobs" : arg;
        if (once_only(option) && !given.insert(option).second)
            bad_arguments(arg + " is given twice; it may be given once");
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) bad_arguments(arg + " needs a value");
            return argv[++i];
        };
        auto forward = [&](const std::string &v) {
            c.forwarded.push_back(arg);
            c.forwarded.push_back(v);
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        } else if (arg == "--dap") {
            c.dap = true;
        } else if (arg == "--tape-info") {
            c.tape_info = value();
        } else if (arg == "--rzx-info") {
            c.rzx_info = value();
        } else if (arg == "--home") {
            c.home = value();
            forward(c.home);
        } else if (arg == "--script") {
            c.script_path = value();
            forward(c.script_path);
        } else if (arg == "--report") {
            std::string v = value();
            if (v != "json" && v != "text")
                bad_arguments("--report is json or text, not '" + error_quote(v) + "'");
            c.run_options.json = v == "json";
        } else if (arg == "--batch") {
            c.batch.source = value();
        } else if (arg == "-j" || arg == "--jobs") {
            std::string v = value();
            long jobs;
            if (!parse_frames(v, jobs) || jobs < 1 || jobs > 256)
                bad_arguments(arg + " wants a number of programs 1-256, not '" + error_quote(v) +
                              "'");
            c.batch.jobs = static_cast<int>(jobs);
        } else if (arg == "--processes") {
            c.batch.processes = true;
        } else if (arg == "--junit") {
            c.batch.junit = value();
        } else if (arg == "--time-limit") {
            std::string v = value();
            char *end = nullptr;
            const double seconds = std::strtod(v.c_str(), &end);
            if (v.empty() || *end || !(seconds > 0 && seconds <= 1e6))
                bad_arguments("--time-limit wants seconds (more than 0), not '" + v + "'");
            c.batch.time_limit = seconds;
        } else if (arg == "--profile") {
            c.run_options.profile_path = value();
            forward(c.run_options.profile_path);
        } else if (arg == "--symbols") {
            c.run_options.symbols_path = value();
            forward(c.run_options.symbols_path);
        } else if (arg == "--name") {
            c.name = value();
        } else if (arg == "--verbose") {
            c.run_options.verbose = true;
            c.forwarded.push_back(arg);
        } else if (arg.rfind("--", 0) == 0 && find_step(arg.substr(2))) {
            const step_name &name = *find_step(arg.substr(2));
            std::string v = name.takes_argument ? value() : "";
            step s;
            if (std::string err = parse_step(name, v, s); !err.empty()) bad_arguments(err);
            if (s.kind == step_kind::frames && s.name == "frames") c.frames_given = true;
            if (s.kind == step_kind::load || s.kind == step_kind::tape) c.program = base_name(v);
            if (s.kind == step_kind::play) c.plays = true;
            if (name.takes_argument)
                forward(v);
            else
                c.forwarded.push_back(arg);
            add_option_step(c, s);
        } else {
            bad_arguments("unknown option '" + error_quote(arg) + "'");
        }
    }
    return c;
}

std::vector<step> all_steps(command_line &c) {
    if (!c.script_path.empty())
        if (std::string err = read_script(c.script_path, c.script); !err.empty())
            bad_arguments(err);
    // A WAV file holds the sound of the whole run, wherever the script names it.
    for (const step &s : c.script)
        if (s.kind == step_kind::wav) c.setup.push_back(s);
    std::erase_if(c.script, [](const step &s) { return s.kind == step_kind::wav; });
    if (!c.frames_given && c.script_path.empty()) {
        step frames;
        parse_step(*find_step("frames"), "150", frames);
        if (c.plays) frames.number = -1; // the recording's own frames
        c.run.push_back(frames);
    }
    order_steps(c);
    std::vector<step> steps;
    for (auto *part : {&c.settings, &c.setup, &c.pokes, &c.run, &c.script, &c.checks, &c.outputs})
        steps.insert(steps.end(), part->begin(), part->end());
    return steps;
}

// The folder of the ROMs and the program's files, for the whole process. Empty on success,
// else why it cannot be used.
std::string set_program_folder(const std::string &home) {
    std::string error;
    const std::string folder = find_program_folder(home, error);
    if (folder.empty()) return error;
    if (folder.size() >= sizeof program_folder)
        return "program folder path too long: " + error_quote(folder);
    std::snprintf(program_folder, sizeof program_folder, "%s", folder.c_str());
    return "";
}

// A program of a batch, run on the calling thread: its options as its own process would get
// them, what it prints in `out` and `err`. The program folder was set before the batch began
// (`folder_error` when it could not be).
int run_batch_program(const std::vector<std::string> &arguments, FILE *out, FILE *err,
                      run_control &control, const std::string &folder_error) {
    try {
        command_line c = parse_options(arguments);
        std::vector<step> steps = all_steps(c);
        if (!folder_error.empty()) {
            std::fprintf(err, "vexil-run: %s\n", folder_error.c_str());
            return RUN_FAILED;
        }
        c.run_options.program_name = c.name.empty() ? c.program : c.name;
        c.run_options.out = out;
        c.run_options.err = err;
        const auto spectrum = std::make_unique<headless_machine>();
        return run_steps(spectrum->zx, steps, c.run_options, control);
    } catch (const bad_arguments_error &e) {
        return report_bad_arguments(err, e);
    }
}

// Runs the batch; on threads the program folder is the process's, so it is found first.
int start_batch(const command_line &c) {
    if (!c.name.empty()) bad_arguments("--name is given to each program by the batch");
    if (c.batch.processes) return run_batch(c.batch, c.forwarded, {});
    const std::string folder_error = set_program_folder(c.home);
    return run_batch(c.batch, c.forwarded,
                     [&folder_error](const std::vector<std::string> &arguments, FILE *out,
                                     FILE *err, run_control &control) {
                         return run_batch_program(arguments, out, err, control, folder_error);
                     });
}

int run_one(command_line &c, int argc, char **argv) {
    if (c.batch.time_limit > 0) bad_arguments("--time-limit is for a batch (--batch)");
    if (c.batch.processes) bad_arguments("--processes is for a batch (--batch)");
    if (!c.run_options.symbols_path.empty() && c.run_options.profile_path.empty())
        bad_arguments("--symbols names the functions of a profile: give --profile FILE too");
    for (int i = 0; i < argc; i++) c.run_options.command += (i ? " " : "") + std::string(argv[i]);
    std::vector<step> steps = all_steps(c);
    if (std::string error = set_program_folder(c.home); !error.empty()) {
        std::fprintf(stderr, "vexil-run: %s\n", error.c_str());
        return RUN_FAILED;
    }
    c.run_options.program_name = c.name.empty() ? c.program : c.name;
    install_close_signals();
    run_control control;
    // The machine the program runs (kept off the stack: it holds the Spectrum's memory).
    const auto spectrum = std::make_unique<headless_machine>();
    return run_steps(spectrum->zx, steps, c.run_options, control);
}

// The protocol takes standard output for itself: the program and its options come from the
// client's launch request.
int serve_dap(const command_line &c, int argc) {
    const int home_arguments = c.home.empty() ? 0 : 2;
    if (argc != 2 + home_arguments)
        bad_arguments("--dap takes only --home: the client's launch request says the rest");
    if (std::string error = set_program_folder(c.home); !error.empty()) {
        std::fprintf(stderr, "vexil-run: %s\n", error.c_str());
        return RUN_FAILED;
    }
    return dap_serve(0, 1);
}

} // namespace

int main(int argc, char **argv) {
    ignore_file_size_signal();
    try {
        command_line c = parse_options(std::vector<std::string>(argv + 1, argv + argc));
        if (!c.tape_info.empty()) {
            const auto spectrum = std::make_unique<headless_machine>();
            return print_tape_info(spectrum->zx, c.tape_info);
        }
        if (!c.rzx_info.empty()) {
            const auto spectrum = std::make_unique<headless_machine>();
            return print_rzx_info(spectrum->zx, c.rzx_info);
        }
        if (c.dap) return serve_dap(c, argc);
        if (!c.batch.source.empty()) return start_batch(c);
        return run_one(c, argc, argv);
    } catch (const bad_arguments_error &e) {
        return report_bad_arguments(stderr, e);
    }
}
