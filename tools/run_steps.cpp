// Taking the steps on the machine and reporting each one.
#include "tools/run_steps.h"
#include "host/machine_files.h"

#include "base/shown_text.h"
#include "core/display.h"
#include "core/joystick.h"
#include "core/keyboard.h"
#include "core/machine.h"
#include "core/model_choice.h"
#include "core/pokes.h"
#include "core/recording.h"
#include "core/snapshot.h"
#include "core/sound.h"
#include "core/spec48.h"
#include "core/tape.h"
#include "core/ulaplus.h"
#include "core/z80.h"
#include "host/headless_host.h"
#include "host/profile.h"
#include "platform/atomic_file.h"
#include "platform/wav_file.h"
#include "platform/whole_file.h"
#include "tools/frame_image.h"
#include "tools/machine_runner.h"
#include "tools/screen_check.h"
#include "tools/screen_text.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

using json = nlohmann::ordered_json;

// What a step did: a failure's message for a person, what it shows on standard output, and
// the same as fields of its JSON report line.
struct outcome {
    bool ok = true;
    bool ends_run = false; // the machine is not where the next steps expect it
    int status = RUN_FAILED;
    std::string message;
    std::string output;
    json data = json::object();
};

outcome failure(const std::string &message, bool ends_run = false) {
    outcome o;
    o.ok = false;
    o.ends_run = ends_run;
    o.message = message;
    return o;
}

// One run of the steps on one machine: everything the steps keep between them.
struct session {
    session(machine &zx, const run_settings &settings, run_control &control)
        : zx(zx), settings(settings), control(control) {}
    machine &zx;
    run_settings settings;
    run_control &control;
    runner_break brk;
    wav_stream wav;
    std::string wav_path;
    bool wav_full_told = false;
    bool signal_told = false;
    bool model_ran[MODEL_COUNT] = {}; // by model type: the models the steps ran on
    bool break_ends_run = false;      // an option's breakpoint: nothing runs once it is reached
    bool stopped_at_break = false;
    const step *break_step = nullptr; // the step that armed the breakpoint
    size_t break_index = 0;
    size_t notices_seen = 0;
    std::unique_ptr<instruction_profile> profile;
    libzxf_symbols symbols;
    bool has_symbols = false;
    // The model is the one each file asks for (--machine auto, the default), until a snapshot
    // loaded names its own.
    bool machine_automatic = true;
    bool snapshot_loaded = false;
    std::string record_path; // where the recording the run makes is written at its end
};

void wav_keep(session &run, const uint8_t *samples, size_t bytes) {
    machine &zx = run.zx;
    if (run.wav.write(samples, bytes) || !run.wav.full() || run.wav_full_told) return;
    run.wav_full_told = true;
    std::fprintf(run.settings.err,
                 "vexil-run: %s is full in frame %ld: a WAV file holds at most 4 GiB of sound "
                 "(%.0f hours), so the sound from here on is not in it\n",
                 run.wav_path.c_str(), headless_of(zx).frames,
                 static_cast<double>(WAV_DATA_LIMIT) / run.wav.channels() /
                     headless_of(zx).audio_rate / 3600);
}

// The file keeps the sound as it was opened (stereo when the run's sound was): a mono frame in
// a stereo file is heard the same on both sides, a stereo frame in a mono file is mixed down.
void wav_sink(void *context, const uint8_t *samples, int count) {
    session &run = *static_cast<session *>(context);
    if (run.wav.channels() == 1) return wav_keep(run, samples, static_cast<size_t>(count));
    uint8_t pairs[2 * SOUND_MAX_FRAME_SAMPLES];
    for (int done = 0; done < count;) {
        const int n = std::min(count - done, SOUND_MAX_FRAME_SAMPLES);
        for (int i = 0; i < n; i++) pairs[2 * i] = pairs[2 * i + 1] = samples[done + i];
        wav_keep(run, pairs, 2 * static_cast<size_t>(n));
        done += n;
    }
}

void wav_stereo_sink(void *context, const uint8_t *left_right, int frames) {
    session &run = *static_cast<session *>(context);
    if (run.wav.channels() == 2) return wav_keep(run, left_right, 2 * static_cast<size_t>(frames));
    uint8_t mono[SOUND_MAX_FRAME_SAMPLES];
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, SOUND_MAX_FRAME_SAMPLES);
        for (int i = 0; i < n; i++) {
            const uint8_t *pair = left_right + 2 * (done + i);
            mono[i] = static_cast<uint8_t>((pair[0] + pair[1] + 1) / 2);
        }
        wav_keep(run, mono, static_cast<size_t>(n));
        done += n;
    }
}

std::string file_name(const session &run, const std::string &argument) {
    std::string name = argument;
    const std::string key = "{name}";
    for (size_t at; (at = name.find(key)) != std::string::npos;)
        name.replace(at, key.size(), run.settings.program_name);
    return name;
}

// Reads the symbol file that names the profile's functions: empty, or why it cannot be used.
std::string read_symbols(session &run) {
    std::string path = file_name(run, run.settings.symbols_path);
    const std::string shown = path;
    std::vector<uint8_t> data;
    int error = 0;
    if (file_read_result r = file_read_whole(path.data(), data, &error); r != FILE_READ_OK)
        return file_read_message("vexil-run", shown.c_str(), r, error);
    libzxf_detail detail{};
    if (libzxf_symbols_read(data.data(), data.size(), &run.symbols, &detail) != ZXF_OK)
        return "vexil-run: " + error_quote(shown) + " is not a symbol file vexil-run reads" +
               (detail.text[0] ? std::string(": ") + detail.text : std::string());
    run.has_symbols = true;
    return {};
}

// Writes the profile of the run: false (said on standard error) when it could not be.
bool write_profile(session &run) {
    const std::string err = run.profile->write(
        file_name(run, run.settings.profile_path), run.has_symbols ? &run.symbols : nullptr,
        run.has_symbols ? run.settings.symbols_path : "", run.settings.command);
    if (err.empty()) return true;
    std::fprintf(stderr, "vexil-run: %s\n", err.c_str());
    return false;
}

// The core's own error lines since the step began, to add to its message.
std::string new_notices(session &run, machine &zx) {
    std::string text;
    for (; run.notices_seen < headless_of(zx).notices.size(); run.notices_seen++)
        text += (text.empty() ? "" : "; ") + headless_of(zx).notices[run.notices_seen];
    return text;
}

std::string hex(unsigned value, int digits) {
    char text[8];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

json registers_json(machine &zx) {
    return {{"af", zx.z80.af},      {"bc", zx.z80.bc},
            {"de", zx.z80.de},      {"hl", zx.z80.hl},
            {"af'", zx.z80.af_alt}, {"bc'", zx.z80.bc_alt},
            {"de'", zx.z80.de_alt}, {"hl'", zx.z80.hl_alt},
            {"ix", zx.z80.ix},      {"iy", zx.z80.iy},
            {"sp", zx.z80.sp},      {"pc", zx.z80.pc},
            {"i", zx.z80.i},        {"r", (zx.z80.r & 0x7F) | (zx.z80.r7 & 0x80)},
            {"im", zx.z80.im},      {"iff1", zx.z80.iff1},
            {"iff2", zx.z80.iff2},  {"halted", zx.z80.halted != 0},
            {"tstates", zx.tstates}};
}

std::string registers_text(machine &zx) {
    const int r = (zx.z80.r & 0x7F) | (zx.z80.r7 & 0x80);
    return "PC=" + hex(zx.z80.pc, 4) + " SP=" + hex(zx.z80.sp, 4) + " AF=" + hex(zx.z80.af, 4) +
           " BC=" + hex(zx.z80.bc, 4) + " DE=" + hex(zx.z80.de, 4) + " HL=" + hex(zx.z80.hl, 4) +
           " IX=" + hex(zx.z80.ix, 4) + " IY=" + hex(zx.z80.iy, 4) +
           "\nAF'=" + hex(zx.z80.af_alt, 4) + " BC'=" + hex(zx.z80.bc_alt, 4) +
           " DE'=" + hex(zx.z80.de_alt, 4) + " HL'=" + hex(zx.z80.hl_alt, 4) +
           " I=" + hex(zx.z80.i, 2) + " R=" + hex(r, 2) + " IM=" + std::to_string(zx.z80.im) +
           " IFF1=" + std::to_string(zx.z80.iff1) + " IFF2=" + std::to_string(zx.z80.iff2) +
           " T=" + std::to_string(zx.tstates) + (zx.z80.halted ? " halted" : "") + "\n";
}

const char *signal_name(int number) {
    if (number == SIGINT) return "SIGINT";
    if (number == SIGTERM) return "SIGTERM";
    return "a signal";
}

// What stopped the running from outside, for a message.
std::string stop_cause(const run_control &control) {
    return control.past_deadline() ? std::string("its time limit")
                                   : signal_name(control.signal_number());
}

// The running was stopped from outside at a frame's end; what follows is skipped but for the
// outputs.
outcome stopped_by_signal(session &run, machine &zx) {
    run.signal_told = true;
    outcome o = failure("stopped by " + stop_cause(run.control) + " at the end of frame " +
                            std::to_string(headless_of(zx).frames),
                        true);
    o.status = RUN_SIGNALLED_BASE + run.control.signal_number();
    return o;
}

// What a running step does when the running stopped before its end.
outcome stopped(session &run, machine &zx, run_stop why);

outcome at_breakpoint(session &run, machine &zx) {
    run.brk.clear();
    if (run.break_ends_run) run.stopped_at_break = true;
    outcome o;
    o.output = "break at " + hex(zx.z80.pc, 4) + " in frame " +
               std::to_string(headless_of(zx).frames) + "\n" + registers_text(zx);
    o.data["breakpoint"] = zx.z80.pc;
    o.data["registers"] = registers_json(zx);
    return o;
}

outcome stopped(session &run, machine &zx, run_stop why) {
    return why == run_stop::signalled ? stopped_by_signal(run, zx) : at_breakpoint(run, zx);
}

bool interrupted(run_stop why) {
    return why == run_stop::breakpoint || why == run_stop::signalled;
}

// --- the machine and its files -------------------------------------------------------------

outcome do_machine(session &run, machine &zx, const step &s) {
    run.machine_automatic = s.number == MACHINE_AUTOMATIC;
    if (run.machine_automatic || s.number == zx.model->type) return {};
    if (machine_switch(zx, static_cast<int>(s.number)) != 0)
        return failure(
            "the " + std::string(MODEL_ROWS[s.number].name) + " model could not be started", true);
    return {};
}

outcome do_load(session &run, machine &zx, const step &s) {
    const int model_before = zx.model->type;
    std::string path = file_name(run, s.argument); // the core rewrites separators in place
    if (snapshot_load(zx, path.data()) != 0) {
        std::string why = new_notices(run, zx);
        return failure("cannot load the snapshot " + error_quote(s.argument) +
                           (why.empty() ? "" : ": " + why),
                       true);
    }
    display_redraw_all(zx);
    outcome o;
    if (run.machine_automatic) {
        const std::string chosen = model_choice_text({zx.model->type, model_reason::snapshot, -1});
        if (zx.model->type != model_before && !run.snapshot_loaded)
            std::fprintf(run.settings.err, "vexil-run: %s\n", chosen.c_str());
        o.data["model"] = chosen;
    }
    run.snapshot_loaded = true;
    return o;
}

// The model an inserted tape asks for, with --machine auto and no snapshot loaded: started when
// it is not the one running, and then said on the error stream; always in the step's report.
outcome choose_tape_model(session &run, machine &zx) {
    outcome o;
    if (!run.machine_automatic || run.snapshot_loaded) return o;
    const model_choice choice =
        model_for_tape(zx.deck.held->tape, models_available(zx), -1, MODEL_48K);
    const std::string chosen = model_choice_text(choice);
    o.data["model"] = chosen;
    if (choice.model == zx.model->type) return o;
    std::fprintf(run.settings.err, "vexil-run: %s\n", chosen.c_str());
    if (machine_switch(zx, choice.model) != 0)
        return failure("the " + std::string(MODEL_ROWS[choice.model].name) +
                           " model the tape asks for could not be started",
                       true);
    return o;
}

outcome do_tape(session &run, machine &zx, const step &s) {
    std::string path = file_name(run, s.argument);
    zx.settings.traps_enabled = run.settings.no_traps ? 0 : 1;
    if (tape_insert(zx, path.data()) != 0) {
        std::string why = new_notices(run, zx);
        return failure("cannot insert the tape " + error_quote(s.argument) +
                           (why.empty() ? "" : ": " + why),
                       true);
    }
    return choose_tape_model(run, zx);
}

outcome do_pok(session &run, machine &zx, const step &s) {
    std::string path = file_name(run, s.path);
    libzxf_pokes pokes;
    if (pok_load(zx, path.data(), pokes) != 0) {
        std::string why = new_notices(run, zx);
        return failure("cannot use the POKE file " + error_quote(s.path) +
                       (why.empty() ? "" : ": " + why));
    }
    const size_t count = pokes.trainers.size();
    if (static_cast<size_t>(s.number) > count)
        return failure(error_quote(s.path) + " has " + std::to_string(count) + " trainer" +
                       (count == 1 ? "" : "s") + ": --pok wants one of 1-" + std::to_string(count));
    const libzxf_trainer &trainer = pokes.trainers[static_cast<size_t>(s.number) - 1];
    std::string why;
    if (!pokes_apply(zx, trainer, s.asked_value, why))
        return failure("trainer " + std::to_string(s.number) + " (" + error_quote(trainer.name) +
                       ") of " + error_quote(s.path) + " was not applied: " + why +
                       (libzxf_trainer_asks(trainer) && s.asked_value < 0
                            ? " (give it as FILE:N=VALUE)"
                            : ""));
    outcome o;
    o.data["trainer"] = trainer.name;
    o.data["pokes"] = trainer.pokes.size();
    return o;
}

outcome do_wav(session &run, machine &zx, const step &s) {
    if (run.wav.is_open()) return failure("only one WAV file can be written in a run");
    run.wav_path = file_name(run, s.argument);
    const int channels = sound_stereo(zx) ? 2 : 1;
    if (std::string err = run.wav.open(run.wav_path, 44100, WAV_DATA_LIMIT, channels); !err.empty())
        return failure(err);
    headless_of(zx).audio_sink = wav_sink;
    headless_of(zx).audio_stereo_sink = wav_stereo_sink;
    headless_of(zx).audio_sink_context = &run;
    return {};
}

// --- input recordings -----------------------------------------------------------------------

outcome do_record(session &run, machine &zx, const step &s) {
    if (zx.recording) return failure("only one recording can be played or made in a run", true);
    run.record_path = file_name(run, s.argument);
    if (recording_start(zx, run.record_path.c_str()) != 0)
        return failure("cannot start recording " + error_quote(s.argument), true);
    return {};
}

outcome do_play(session &run, machine &zx, const step &s) {
    if (zx.recording) return failure("only one recording can be played or made in a run", true);
    std::string path = file_name(run, s.argument);
    std::vector<uint8_t> data;
    if (file_load_reported(zx, path.data(), data) != 0 ||
        recording_play(zx, path.c_str(), data.data(), data.size()) != 0) {
        std::string why = new_notices(run, zx);
        return failure("cannot play the recording " + error_quote(s.argument) +
                           (why.empty() ? "" : ": " + why),
                       true);
    }
    display_redraw_all(zx);
    outcome o;
    o.data["recording_frames"] = zx.recording->total_frames;
    return o;
}

// The recording the run made, written: false (said) when it could not be.
bool write_recording(session &run, machine &zx) {
    uint8_t *buffer = nullptr;
    size_t length = 0;
    if (int e = recording_finish(zx, &buffer, &length)) {
        std::fprintf(run.settings.err, "vexil-run: the recording %s could not be made: %s\n",
                     error_quote(run.record_path).c_str(), libzxf_error_message(e));
        return false;
    }
    const int failed = file_save_reported(zx, run.record_path.c_str(), buffer, length);
    libzxf_free(buffer);
    return failed == 0;
}

// How the recording played, at the run's end: false when it went out of step.
bool playback_in_step(session &run, machine &zx) {
    const recording_state &rec = *zx.recording;
    if (rec.out_of_step.empty()) return true;
    std::fprintf(run.settings.err, "vexil-run: the recording went out of step in %s\n",
                 rec.out_of_step.c_str());
    return false;
}

outcome do_poke(machine &zx, const step &s) {
    if (s.address < 0x4000) return failure("cannot poke the ROM at " + std::to_string(s.address));
    mem_write(zx, s.address, s.bytes[0]);
    return {};
}

// --- running -------------------------------------------------------------------------------

outcome do_frames(session &run, machine &zx, const step &s) {
    long frames = s.number;
    if (frames < 0) // as many as the recording playing has left
        frames = recording_playing(zx) ? zx.recording->total_frames - zx.recording->frame : 0;
    if (run_stop why = run_frames(zx, run.brk, run.control, frames); interrupted(why))
        return stopped(run, zx, why);
    return {};
}

outcome do_keys(session &run, machine &zx, const step &s) {
    run_stop why = run_stop::done;
    const typing_runner run_keys = [&run, &zx, &why](long limit_frames,
                                                     const std::function<bool()> &done,
                                                     const instruction_watch &watch) {
        why = run_until(zx, run.brk, run.control, limit_frames, done, &watch);
        if (interrupted(why)) return typing_run::stopped;
        return why == run_stop::frame_limit ? typing_run::frame_limit : typing_run::done;
    };
    for (const key_chord &chord : s.keys) {
        const chord_typed typed = type_chord_with(zx, run_keys, chord, run.settings.key_limit);
        if (typed.ended == typing_run::stopped) return stopped(run, zx, why);
        // A key that starts something (ENTER running a line) may be read only a few times;
        // a keyboard never read at all means the keys go nowhere.
        if (typed.ended == typing_run::frame_limit && typed.reads_held == 0)
            return failure("the Spectrum did not read the keyboard within " +
                               std::to_string(run.settings.key_limit) + " frames while a key of '" +
                               error_quote(s.argument) + "' was held",
                           true);
    }
    return {};
}

// The keys and the joystick directions held down for the step's frames, then let go.
outcome do_hold(session &run, machine &zx, const step &s) {
    const int joystick = run.settings.joystick;
    const key_chord &chord = s.keys.front();
    for (int key : chord) spectrum_key_down(zx, key);
    const uint8_t on_keys = joystick_move(zx, joystick, s.directions, 0);
    const run_stop why = run_frames(zx, run.brk, run.control, s.number);
    for (int key : chord) spectrum_key_up(zx, key);
    joystick_move(zx, joystick, 0, on_keys);
    if (joystick == JOYSTICK_KEMPSTON) zx.keys.kempston &= static_cast<uint8_t>(~s.directions);
    if (interrupted(why)) return stopped(run, zx, why);
    return {};
}

outcome do_until_text(session &run, machine &zx, const step &s) {
    const long start = headless_of(zx).frames;
    while (!screen_contains(zx, s.argument)) {
        if (headless_of(zx).frames - start >= run.settings.timeout_frames)
            return failure("\"" + error_quote(s.argument) +
                               "\" did not appear on the screen within " +
                               std::to_string(run.settings.timeout_frames) +
                               " frames; the screen shows:\n" + screen_text_joined(zx),
                           true);
        if (run_stop why = run_frames(zx, run.brk, run.control, 1); interrupted(why))
            return stopped(run, zx, why);
    }
    outcome o;
    o.data["waited_frames"] = headless_of(zx).frames - start;
    return o;
}

outcome do_until_pc(session &run, machine &zx, const step &s) {
    run.brk.set(s.address);
    const long limit = run.settings.timeout_frames;
    if (run_stop why = run_frames(zx, run.brk, run.control, limit); why == run_stop::breakpoint) {
        return at_breakpoint(run, zx);
    } else if (why == run_stop::signalled) {
        run.brk.clear();
        return stopped_by_signal(run, zx);
    }
    run.brk.clear();
    outcome o = failure("the PC did not reach " + std::to_string(s.address) + " (0x" +
                            hex(s.address, 4) + ") within " + std::to_string(limit) + " frames",
                        true);
    o.status = RUN_BREAK_NOT_REACHED;
    return o;
}

// --- checks --------------------------------------------------------------------------------

outcome do_expect_text(machine &zx, const step &s) {
    if (screen_contains(zx, s.argument)) return {};
    return failure("the screen does not show \"" + error_quote(s.argument) + "\"; it shows:\n" +
                   screen_text_joined(zx));
}

outcome do_expect_screen(session &run, machine &zx, const step &s) {
    display_update(zx);
    std::string message = compare_screen(zx, file_name(run, s.argument));
    return message.empty() ? outcome{} : failure(message);
}

outcome do_expect_border(machine &zx, const step &s) {
    if (zx.display.border == s.number) return {};
    return failure("the border is " + std::to_string(zx.display.border) + ", not " +
                   std::to_string(s.number));
}

outcome do_expect_memory(machine &zx, const step &s) {
    std::string found;
    int first_bad = -1;
    for (size_t i = 0; i < s.bytes.size(); i++) {
        uint8_t b = mem_read(zx, static_cast<uint16_t>(s.address + i));
        found += hex(b, 2);
        if (b != s.bytes[i] && first_bad < 0) first_bad = static_cast<int>(i);
    }
    if (first_bad < 0) return {};
    const unsigned at = s.address + first_bad;
    outcome o = failure("memory at " + std::to_string(at) + " (0x" + hex(at, 4) + ") is " +
                        hex(mem_read(zx, static_cast<uint16_t>(at)), 2) + ", not " +
                        hex(s.bytes[first_bad], 2) + " (from " + std::to_string(s.address) + ": " +
                        found + ")");
    o.data["found"] = found;
    return o;
}

// --- outputs -------------------------------------------------------------------------------

outcome do_peek(machine &zx, const step &s) {
    outcome o;
    std::string all;
    for (long row = 0; row < s.number; row += 16) {
        std::string bytes, chars;
        for (long i = row; i < row + 16 && i < s.number; i++) {
            uint8_t b = mem_read(zx, static_cast<uint16_t>(s.address + i));
            bytes += hex(b, 2) + " ";
            chars += (b >= 32 && b < 127) ? static_cast<char>(b) : '.';
            all += hex(b, 2);
        }
        bytes.resize(48, ' ');
        o.output +=
            hex(static_cast<unsigned>(s.address + row), 4) + ": " + bytes + " " + chars + "\n";
    }
    o.data["address"] = s.address;
    o.data["bytes"] = all;
    return o;
}

// A model without paging (the 48K): the 48 KB from 16384 as the processor sees them; one with
// paging (the 128K): the eight banks in order.
outcome do_dump_ram(session &run, machine &zx, const step &s) {
    const std::string path = file_name(run, s.argument);
    atomic_file out;
    if (std::string err = out.open(path); !err.empty()) return failure(err);
    bool ok = true;
    if (zx.model->row->paging == paging_device::none) {
        for (uint32_t a = 0x4000; a < 0x10000 && ok; a++) {
            uint8_t b = mem_read(zx, static_cast<uint16_t>(a));
            ok = out.write(&b, 1);
        }
    } else {
        for (int page = 0; page < RAM_PAGE_COUNT && ok; page++)
            ok = out.write(zx.ram[page], RAM_PAGE_SIZE);
    }
    if (!ok) return failure("cannot write " + error_quote(path));
    if (std::string err = out.commit(); !err.empty()) return failure(err);
    return {};
}

outcome do_registers(machine &zx, const step &) {
    outcome o;
    o.output = registers_text(zx);
    o.data["registers"] = registers_json(zx);
    return o;
}

outcome do_screenshot(session &run, machine &zx, const step &s) {
    display_update(zx);
    std::string err = write_screenshot(zx, file_name(run, s.argument), !run.settings.picture_only);
    return err.empty() ? outcome{} : failure(err);
}

outcome do_save(session &run, machine &zx, const step &s) {
    if (snapshot_save(zx, file_name(run, s.argument).c_str()) != 0)
        return failure("cannot save the snapshot " + error_quote(s.argument));
    return {};
}

outcome do_store_tape(session &run, machine &zx, const step &s) {
    // An empty deck has nothing to store: no file (an empty TZX) said to be the tape.
    if (!zx.deck.held->tape.blocks)
        return failure("cannot store the tape " + error_quote(s.argument) +
                       ": there is no tape in the deck");
    if (tape_store(zx, file_name(run, s.argument).c_str()) != 0)
        return failure("cannot store the tape " + error_quote(s.argument));
    return {};
}

outcome do_screen_text(machine &zx, const step &) {
    outcome o;
    o.output = screen_text_joined(zx);
    o.data["text"] = o.output;
    return o;
}

// Which ROM files the models of the run ran on: always when they are the user's own, with
// --verbose also when they are the free ones the machine takes by default.
void tell_roms(machine &zx, const session &run) {
    for (int i = 0; i < zx.models->count; i++) {
        const machine_model *m = zx.models->list[i];
        if (!run.model_ran[m->type] || (machine_runs_free_rom(m) && !run.settings.verbose))
            continue;
        char line[3 * ROM_PATH_SIZE];
        machine_describe_roms(m, line, sizeof line);
        std::fprintf(run.settings.err, "vexil-run: %s\n", line);
    }
}

bool is_output(step_kind kind) {
    return kind >= step_kind::peek && kind <= step_kind::screen_text;
}

outcome take(session &run, machine &zx, const step &s) {
    switch (s.kind) {
    case step_kind::machine: return do_machine(run, zx, s);
    case step_kind::load: return do_load(run, zx, s);
    case step_kind::tape: return do_tape(run, zx, s);
    case step_kind::wav: return do_wav(run, zx, s);
    case step_kind::arm_break:
    case step_kind::break_at:
        run.break_ends_run = s.kind == step_kind::arm_break;
        run.break_step = &s;
        run.brk.set(s.address);
        return {};
    case step_kind::poke: return do_poke(zx, s);
    case step_kind::pok: return do_pok(run, zx, s);
    case step_kind::frames: return do_frames(run, zx, s);
    case step_kind::keys: return do_keys(run, zx, s);
    case step_kind::hold: return do_hold(run, zx, s);
    case step_kind::until_text: return do_until_text(run, zx, s);
    case step_kind::until_pc: return do_until_pc(run, zx, s);
    case step_kind::timeout_frames: run.settings.timeout_frames = s.number; return {};
    case step_kind::key_limit: run.settings.key_limit = s.number; return {};
    case step_kind::picture_only: run.settings.picture_only = true; return {};
    case step_kind::joystick: run.settings.joystick = static_cast<int>(s.number); return {};
    case step_kind::no_traps:
        run.settings.no_traps = true;
        zx.settings.traps_enabled = 0;
        return {};
    case step_kind::ay: zx.settings.ay_on_48k = 1; return {};
    case step_kind::ay_stereo: zx.settings.ay_stereo = static_cast<int>(s.number); return {};
    case step_kind::expect_text: return do_expect_text(zx, s);
    case step_kind::expect_screen: return do_expect_screen(run, zx, s);
    case step_kind::expect_border: return do_expect_border(zx, s);
    case step_kind::expect_memory: return do_expect_memory(zx, s);
    case step_kind::peek: return do_peek(zx, s);
    case step_kind::dump_ram: return do_dump_ram(run, zx, s);
    case step_kind::registers: return do_registers(zx, s);
    case step_kind::screenshot: return do_screenshot(run, zx, s);
    case step_kind::save: return do_save(run, zx, s);
    case step_kind::store_tape: return do_store_tape(run, zx, s);
    case step_kind::screen_text: return do_screen_text(zx, s);
    case step_kind::mouse: zx.settings.kempston_mouse = 1; return {};
    case step_kind::mouse_move:
        zx.settings.kempston_mouse = 1;
        headless_schedule_mouse_move(zx, {s.number, s.right, s.down, s.mouse_buttons});
        return {};
    case step_kind::ulaplus: ulaplus_attach(zx, true); return {};
    case step_kind::record: return do_record(run, zx, s);
    case step_kind::play: return do_play(run, zx, s);
    }
    return failure("unknown step");
}

void report(session &run, machine &zx, size_t index, const step &s, const outcome &o,
            bool skipped) {
    if (run.settings.json) {
        json line = {{"step", index + 1}, {"name", s.name}, {"argument", s.argument}};
        if (!s.where.empty()) line["where"] = s.where;
        line["result"] = skipped ? "skipped" : (o.ok ? "ok" : "failed");
        line["frames"] = headless_of(zx).frames;
        if (!o.ok) line["message"] = o.message;
        line.update(o.data);
        std::fprintf(run.settings.out, "%s\n",
                     line.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
        std::fflush(run.settings.out);
    } else {
        std::fputs(o.output.c_str(), run.settings.out);
    }
    if (!o.ok)
        std::fprintf(run.settings.err, "vexil-run: %s%s\n",
                     s.where.empty() ? "" : (s.where + ": ").c_str(), o.message.c_str());
}

// The run taking steps on this thread, whose error stream shows its machine's notices (the
// host's notice function is given only the host record).
thread_local session *noticed_run = nullptr;

// As the headless host takes a notice: kept, for the step's message, and shown, here on the
// run's own error stream.
void run_notice(void *, const char *text) {
    headless_of(noticed_run->zx).notices.emplace_back(text);
    std::fprintf(noticed_run->settings.err, "%s\n", text);
}

// The machine's notices go to the run's error stream while it takes its steps.
class notices_to_run {
  public:
    explicit notices_to_run(session &run) : zx_(run.zx), before_(run.zx.host.notice) {
        noticed_run = &run;
        zx_.host.notice = run_notice;
    }
    ~notices_to_run() {
        zx_.host.notice = before_;
        noticed_run = nullptr;
    }
    notices_to_run(const notices_to_run &) = delete;
    notices_to_run &operator=(const notices_to_run &) = delete;

  private:
    machine &zx_;
    decltype(machine_host::notice) before_;
};

} // namespace

int run_steps(machine &zx, const std::vector<step> &steps, const run_settings &settings,
              run_control &control) {
    headless_reset(zx);
    session run(zx, settings, control);
    const notices_to_run notices(run);
    if (headless_core_start(zx) != 0) {
        std::fprintf(run.settings.err, "vexil-run: the machine could not be started (see above)\n");
        return RUN_FAILED;
    }
    if (!settings.profile_path.empty()) {
        if (!settings.symbols_path.empty())
            if (std::string err = read_symbols(run); !err.empty()) {
                std::fprintf(run.settings.err, "%s\n", err.c_str());
                headless_core_stop(zx);
                return RUN_FAILED;
            }
        run.profile = std::make_unique<instruction_profile>();
        run.brk.profile = run.profile.get();
    }
    headless_of(zx).keep_audio = false; // samples go only to a WAV file, as they come
    headless_take_stereo(zx, true);     // a stereo AY is heard (and written) in stereo
    zx.settings.kempston = 1;           // the Kempston interface is attached, as on the desktop

    int status = RUN_OK;
    int failures = 0;
    bool ended = false; // a failure left the machine where later steps cannot use it
    for (size_t i = 0; i < steps.size(); i++) {
        const step &s = steps[i];
        run.notices_seen = headless_of(zx).notices.size();
        const bool runs_machine = s.kind >= step_kind::frames && s.kind <= step_kind::until_pc;
        if (control.stop_due()) ended = true; // it came between two running steps
        const bool skip = (ended && !is_output(s.kind)) || (runs_machine && run.stopped_at_break);
        if (s.kind == step_kind::arm_break || s.kind == step_kind::break_at) run.break_index = i;
        outcome o = skip ? outcome{} : take(run, zx, s);
        if (runs_machine && !skip) run.model_ran[zx.model->type] = true;
        if (!o.ok) {
            failures++;
            if (status == RUN_OK || o.status == RUN_FAILED) status = o.status;
            if (o.ends_run) ended = true;
        }
        report(run, zx, i, s, o, skip);
    }
    if (run.brk.armed && run.break_step && !control.stop_due()) {
        outcome o = failure("the PC did not reach the breakpoint at " +
                            std::to_string(run.break_step->address) + " (0x" +
                            hex(run.break_step->address, 4) + ") in " +
                            std::to_string(headless_of(zx).frames) + " frames");
        report(run, zx, run.break_index, *run.break_step, o, false);
        failures++;
        if (status == RUN_OK) status = RUN_BREAK_NOT_REACHED;
    }
    run.brk.clear();
    if (recording_recording(zx) && !write_recording(run, zx)) {
        failures++;
        status = RUN_FAILED;
    }
    if (zx.recording && !playback_in_step(run, zx)) {
        failures++;
        status = RUN_FAILED;
    }
    recording_stop(zx);
    const int signal_number = control.signal_number();
    if (signal_number) {
        status = RUN_SIGNALLED_BASE + signal_number;
        if (!run.signal_told)
            std::fprintf(run.settings.err, "vexil-run: stopped by %s after frame %ld\n",
                         stop_cause(control).c_str(), headless_of(zx).frames);
    }
    if (run.wav.is_open()) {
        headless_of(zx).audio_sink = nullptr;
        headless_of(zx).audio_stereo_sink = nullptr;
        if (std::string err = run.wav.commit(); !err.empty()) {
            std::fprintf(run.settings.err, "vexil-run: %s\n", err.c_str());
            failures++;
            if (!signal_number) status = RUN_FAILED;
        }
    }
    if (run.profile && !write_profile(run)) {
        failures++;
        if (!signal_number) status = RUN_FAILED;
    }
    run.model_ran[zx.model->type] = true;
    tell_roms(zx, run);
    const char *model = zx.model->row->name;
    if (run.settings.json) {
        json end = {{"end", true},
                    {"status", status},
                    {"failures", failures},
                    {"frames", headless_of(zx).frames},
                    {"machine", model}};
        if (signal_number) end["signal"] = signal_name(signal_number);
        std::fprintf(run.settings.out, "%s\n", end.dump().c_str());
    } else {
        std::fprintf(run.settings.out, "ran %ld frames on the %s\n", headless_of(zx).frames, model);
    }
    std::fflush(run.settings.out);
    std::fflush(run.settings.err);
    headless_core_stop(zx);
    return status;
}
