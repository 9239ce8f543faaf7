// vexilmo: the desktop program, in a window or headless.
#include "base/shown_text.h"
#include "core/palette.h"
#include "host/machine_files.h"
#include "platform/headless/headless_platform.h"
#include "platform/png_file.h"
#include "platform/program_folder.h"
#include "platform/sdl/sdl_platform.h"
#include "platform/signals.h"
#include "platform/single_instance.h"
#include "platform/sqlite_settings.h"
#include "platform/wav_file.h"
#include "shell/app.h"
#include "shell/dap_window.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// parse writes this with fputs as it stands, so the line breaks and columns typed here are what
// the user sees. The options are matched one by one in parse, and nothing ties the two together: a
// new option needs both.
constexpr const char *USAGE = R"(usage: vexilmo [options] [FILE]

A ZX Spectrum emulator (16K, 48K, 128K, +2, Pentagon 128) with the controls of a phone. FILE, a snapshot (.z80, .sna, .szx)
or a tape (.tap, .tzx, .pzx, .csw; .wav, .flac, .ogg, .mp3 for a cassette recorded as sound),
is loaded at start; a file dropped on the window is loaded too.

  --display WxH     the phone's display: 176x220, 240x240, 240x320, 320x240 (default, the
                    picture with its border), or larger such as 640x480
  --zoom N          window pixels per display pixel (default 3; 1 in the desktop layout)
  --phone           the phone layout (information window, soft keys, phone dialogs): the
                    layout of --display and of --headless; the window's default is the
                    desktop layout (menu bar, status line, tool windows), View > Phone layout
                    keeps the phone layout for the next starts
  --desktop         the desktop layout, also headless or after View > Phone layout
  --home DIR        program folder with Roms/ and Tapes/ (default: beside the program when it
                    has them, else ~/.local/share/vexilmo)
  --config FILE     settings file (default ~/.config/vexilmo/registry.sqlite3); a folder or a
                    file that is not a settings database is refused
  --machine NAME    the Spectrum to start as: 16, 48, 128, plus2 (the grey +2) or pentagon
                    (the Pentagon 128); a snapshot given or restored keeps its own; auto:
                    each tape opened starts on the model it asks for (Options: Machine)
  --no-traps        tape traps off for this run: every block loads through the Spectrum's
                    own loader as a signal, at the tape's speed (Options: Tape traps)
  --ay-stereo MODE  where the 128K family's AY is heard for this run: abc (A left, B in
                    the middle, C right), acb (C in the middle, B right) or mono
                    (Options: AY stereo; ABC unless chosen there)
  --headless        run without a window, for tests and batch work:
    --frames N      steps to run (a frame while running, an idle wait while paused), then exit
    --press KEY@N   press a phone key at step N and release it at step N+1; KEY is a code or
                    one of F1 F2 F3 F4 F6 F7 F8 F9 F12 ENTER ESC HOME UP DOWN LEFT RIGHT 0-9
    --tap KEY@N     press and release a key within step N (a press shorter than a frame)
    --hold KEY@N-M  press a key at step N and release it at step M (PGDN fast-forwards,
                    PGUP rewinds)
    --type TEXT@N   type the characters of TEXT at step N (edit boxes, or the Spectrum's
                    keyboard while it runs with the full keyboard on)
    --png FILE      write the phone display as PNG at the end
    --wav FILE      write what the wave output played
  --dap             a Debug Adapter Protocol server on standard input and output (as
                    vexil-run --dap) with the Spectrum in the window: an editor launches a
                    tape or snapshot, sets breakpoints, steps and reads the machine
  --status-log FILE write each new text of the desktop layout's status line to FILE, a line
                    each (for scripts and tests)
  --stats           print frame pacing, audio underruns and processor use at exit
  --help, --version

Phone keys: arrows = pad, Enter = action, Escape = Back, Home = Home, F1/F2 = soft keys,
F3 = Talk, F4 = Hang-up, F6/F7 = volume up/down, F8 = '*', F9 = '#', F12 = power,
digits = keypad. F11 toggles full screen.

Full keyboard (the default): Shift = CAPS SHIFT, Ctrl and Alt Gr = SYMBOL SHIFT, punctuation
types the Spectrum's own symbol, Backspace = DELETE, Left Alt + digit = CAPS SHIFT + digit
(1 EDIT, 2 CAPS LOCK, 3 TRUE VIDEO, 4 INV VIDEO, 9 GRAPHICS). Headless, ALT names Left Alt.
)";

// What parse has read from the command line. -1 in frames, machine and ay_stereo and 0 in zoom
// stand for an option not given, which is why parse lets no such value through.
struct options {
    int width = 320, height = 240;
    int zoom = 0; // 0: the layout's own
    bool display_given = false;
    bool phone = false, desktop = false;
    std::string home;
    std::string config;
    bool headless = false;
    long frames = -1;
    std::vector<std::pair<long, int>> presses; // step, key
    std::vector<std::pair<long, int>> taps;    // step, key
    struct hold {
        long from, to;
        int key;
    };
    std::vector<hold> holds;
    std::vector<std::pair<long, std::string>> typed; // step, text
    std::string png;
    std::string wav;
    std::string file;
    bool stats = false;
    int machine = -1;
    bool no_traps = false;
    int ay_stereo = -1; // an ay_stereo_mode, -1: the option's
    bool dap = false;
    std::string status_log;
};

// Exit status 2 marks a wrong command line. Being noreturn, it lets callers go on below a failed
// check as if the value were good, without a return of their own.
[[noreturn]] void bad(const std::string &why) {
    std::fprintf(stderr, "vexilmo: %s\nTry 'vexilmo --help'.\n", why.c_str());
    std::exit(2);
}

// Names come first, then a single digit, then a decimal code. So 5 is the phone key '5', code 53,
// while 13 is the code of ENTER and 256 is refused. Names are matched in capitals as listed, and 0
// means unknown, so code 0 cannot be given.
int key_code(const std::string &name) {
    static const std::map<std::string, int> names = {
        {"F1", 112},   {"F2", 113},   {"F3", 114},  {"F4", 115},   {"F6", 117},
        {"F7", 118},   {"F8", 119},   {"F9", 120},  {"F12", 196},  {"ENTER", 13},
        {"ESC", 27},   {"HOME", 91},  {"UP", 38},   {"DOWN", 40},  {"LEFT", 37},
        {"RIGHT", 39}, {"SHIFT", 16}, {"CTRL", 17}, {"PGUP", 33},  {"PGDN", 34},
        {"PRTSC", 44}, {"F10", 121},  {"F5", 116},  {"PAUSE", 19}, {"ALT", 164}};
    if (auto it = names.find(name); it != names.end()) return it->second;
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return name[0];
    char *end = nullptr;
    long v = std::strtol(name.c_str(), &end, 10);
    if (!name.empty() && !*end && v > 0 && v < 256) return static_cast<int>(v);
    return 0;
}

// The largest step or frame count an option takes (over 23 days of frames).
constexpr long MAX_STEPS = 100000000;

// Returns a value from 0 to max or does not return. strtol would take a leading sign or space and
// stop at the first character it cannot use, so '+5', ' 5' and '5x' are turned down here.
long number(const std::string &option, const std::string &text, long max = MAX_STEPS) {
    char *end = nullptr;
    // Set first, because strtol sets errno on overflow but does not clear it on success.
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || (errno && errno != ERANGE) || v < 0 || text[0] == '-' ||
        text[0] == '+' || text[0] == ' ')
        bad(option + " wants a whole number, not '" + error_quote(text) + "'");
    // A number too big for long comes back as the largest long with ERANGE; the check above lets
    // it pass so that it gets the message that names the limit.
    if (errno == ERANGE || v > max)
        bad(option + " is at most " + std::to_string(max) + ", not '" + error_quote(text) + "'");
    return v;
}

// KEY@STEP, the value of `option`: the step and the key's code; `unknown` starts the error for
// a key without a name.
std::pair<long, int> key_at_step(const std::string &option, const std::string &p,
                                 const std::string &unknown) {
    // F1@10 gives step 10 and code 112. The split is at the first @, so a second one lands in the
    // step text and number refuses it.
    size_t at = p.find('@');
    if (at == std::string::npos) bad(option + " wants KEY@STEP, not '" + error_quote(p) + "'");
    int key = key_code(p.substr(0, at));
    if (!key) bad(unknown + " '" + error_quote(p.substr(0, at)) + "'");
    return {number(option, p.substr(at + 1)), key};
}

// Returns the options or ends the program. A repeated option with a single value replaces the
// earlier one, while --press, --tap, --hold and --type add to their lists.
options parse(int argc, char **argv) {
    options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read it as an option.
        // It is taken whatever it looks like, even when it starts with a dash.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) bad(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        } else if (a == "--version") {
            std::printf("vexilmo %s (emulation core %s %s)\n", PROGRAM_VERSION, CORE_NAME,
                        CORE_VERSION);
            std::exit(0);
        } else if (a == "--display") {
            std::string d = value();
            // Both sizes are at most 4096, so width times height times 3, at most 50331648, stays
            // within int in write_display_png.
            if (std::sscanf(d.c_str(), "%dx%d", &o.width, &o.height) != 2 || o.width <= 0 ||
                o.height <= 0 || o.width > 4096 || o.height > 4096)
                bad("--display wants WIDTHxHEIGHT, not '" + error_quote(d) + "'");
            o.display_given = true;
        } else if (a == "--phone") {
            o.phone = true;
        } else if (a == "--desktop") {
            o.desktop = true;
        } else if (a == "--zoom") {
            o.zoom = static_cast<int>(number(a, value(), 8));
            if (o.zoom < 1 || o.zoom > 8) bad("--zoom is 1 to 8");
        } else if (a == "--home") {
            o.home = value();
        } else if (a == "--config") {
            o.config = value();
        } else if (a == "--machine") {
            std::string m = value();
            // auto shares the variable with the models, so MACHINE_AUTOMATIC must not be negative
            // or the check below would refuse it.
            o.machine = m == "auto" ? MACHINE_AUTOMATIC : model_by_option_name(m);
            if (o.machine < 0)
                bad(std::string("--machine is ") + MODEL_OPTION_LIST + ", not '" + error_quote(m) +
                    "' (or auto: the model each file asks for)");
        } else if (a == "--no-traps") {
            o.no_traps = true;
        } else if (a == "--ay-stereo") {
            const std::string mode = value();
            // The index of the matching name is the mode itself, so AY_STEREO_NAMES has to keep
            // the order of the ay_stereo_mode values.
            for (int m = 0; m < AY_STEREO_MODES; m++)
                if (mode == AY_STEREO_NAMES[m]) o.ay_stereo = m;
            if (o.ay_stereo < 0)
                bad("--ay-stereo is abc, acb or mono, not '" + error_quote(mode) + "'");
        } else if (a == "--status-log") {
            o.status_log = value();
        } else if (a == "--dap") {
            o.dap = true;
        } else if (a == "--stats") {
            o.stats = true;
        } else if (a == "--headless") {
            o.headless = true;
        } else if (a == "--frames") {
            o.frames = number(a, value());
        } else if (a == "--press") {
            o.presses.push_back(key_at_step(a, value(), "unknown phone key"));
        } else if (a == "--tap") {
            o.taps.push_back(key_at_step(a, value(), "unknown key"));
        } else if (a == "--hold") {
            std::string p = value();
            // The dash is looked for after the @, so that one in the key's name is not mistaken
            // for the range. PGDN@5-20 has at 4 and dash 6, which gives from 5 and to 20.
            size_t at = p.find('@'), dash = p.find('-', at == std::string::npos ? 0 : at);
            if (at == std::string::npos || dash == std::string::npos)
                bad("--hold wants KEY@FROM-TO, not '" + error_quote(p) + "'");
            int key = key_code(p.substr(0, at));
            if (!key) bad("unknown key '" + error_quote(p.substr(0, at)) + "'");
            long from = number(a, p.substr(at + 1, dash - at - 1));
            long to = number(a, p.substr(dash + 1));
            // An end before the start would post the release first and leave the key down for the
            // rest of the run; a press and release within one step is what --tap is for.
            if (to <= from) bad("--hold ends after it starts, not '" + error_quote(p) + "'");
            o.holds.push_back({from, to, key});
        } else if (a == "--type") {
            std::string t = value();
            // The last @ splits, so the text may hold others: a@b@7 types a@b at step 7.
            size_t at = t.rfind('@');
            if (at == std::string::npos)
                bad("--type wants TEXT@STEP, not '" + error_quote(t) + "'");
            o.typed.emplace_back(number(a, t.substr(at + 1)), t.substr(0, at));
        } else if (a == "--png") {
            o.png = value();
        } else if (a == "--wav") {
            o.wav = value();
        } else if (!a.empty() && a[0] == '-') {
            bad("unknown option '" + error_quote(a) + "'");
        } else if (o.file.empty()) {
            o.file = a;
        } else {
            bad("only one file can be given");
        }
    }
    // Checked after the loop, so the options may come in any order: --png before --headless is as
    // good as after it.
    if (!o.headless && (o.frames >= 0 || !o.presses.empty() || !o.taps.empty() ||
                        !o.holds.empty() || !o.typed.empty() || !o.png.empty() || !o.wav.empty()))
        bad("--frames, --press, --tap, --hold, --type, --png and --wav go with --headless");
    if (o.dap && (o.headless || o.phone || o.display_given || !o.file.empty()))
        bad("--dap runs in the desktop layout's window, with the program the editor launches: "
            "not with --headless, --phone, --display or a file");
    if (o.phone && o.desktop) bad("--phone and --desktop cannot both be given");
    if (o.desktop && o.display_given) bad("--display sets the phone's display: not with --desktop");
    return o;
}

// A file named on the command line is a path from the current folder; made absolute, it means
// the same to a running copy it is handed to.
std::string command_line_path(const std::string &file) {
    if (file.empty() || file[0] == '/') return file;
    // getcwd fails when the path does not fit the 4096 bytes or the folder is gone; the file then
    // stays a relative path.
    std::vector<char> cwd(4096);
    if (!getcwd(cwd.data(), cwd.size())) return "./" + file;
    return std::string(cwd.data()) + "/" + file;
}

// The status line's log of --status-log: closed when the program ends.
struct status_log_file {
    FILE *file = nullptr;
    ~status_log_file() {
        if (file) std::fclose(file);
    }
};

// Global, so it outlives the ShellApp whose desktop layout is given the bare FILE pointer; the
// file is closed after main has returned.
status_log_file status_log;

// Opens --status-log's file; false (said) when it cannot be written.
bool open_status_log(const options &o) {
    if (o.status_log.empty()) return true;
    status_log.file = std::fopen(o.status_log.c_str(), "w");
    if (status_log.file) return true;
    std::fprintf(stderr, "vexilmo: cannot write the status log %s: %s\n", o.status_log.c_str(),
                 std::strerror(errno));
    return false;
}

// Call it after use_desktop_layout: with no desktop_layout there is nothing to hand the file to,
// and the log stays empty. Without --status-log the pointer passed on is null.
void log_status_of(ShellApp &app) {
    if (app.desktop_layout) app.desktop_layout->status_log = status_log.file;
}

// The recent files live beside the settings file.
std::string recent_files_path(const std::string &settings_path) {
    // A settings path of conf/set.db gives conf/recent-files; a bare set.db has no slash and gives
    // recent-files in the current folder.
    const size_t slash = settings_path.rfind('/');
    return slash == std::string::npos ? "recent-files"
                                      : settings_path.substr(0, slash) + "/recent-files";
}

// The settings store, from --config (refused with exit status 2 when it names no settings
// file) or the default place.
SqliteSettings::Origin settings_origin(const options &o) {
    return o.config.empty() ? SqliteSettings::Origin::DEFAULT : SqliteSettings::Origin::GIVEN;
}

bool set_program_folder(const options &o) {
    std::string error;
    std::string folder = find_program_folder(o.home, error);
    if (folder.empty()) {
        std::fprintf(stderr, "vexilmo: %s\n", error.c_str());
        return false;
    }
    // Leaves room behind the path in the fixed program_folder buffer: a buffer of 260 bytes would
    // take at most 243 characters. A longer path is refused, so snprintf below does not cut one
    // short.
    if (folder.size() + 16 >= sizeof program_folder) {
        std::fprintf(stderr, "vexilmo: the program folder's path is too long: %s\n",
                     folder.c_str());
        return false;
    }
    std::snprintf(program_folder, sizeof program_folder, "%s", folder.c_str());
    return true;
}

void say_program_folder() {
    std::fprintf(stderr, "vexilmo: program folder %s\n", program_folder);
}

// Returns png_write's error text, which is empty on success. The surface is read as one run of
// width times height RGB565 pixels, with no gap between rows, and each pixel becomes three bytes.
std::string write_display_png(const Surface &surface, const std::string &path) {
    rgb_image image;
    image.width = surface.width();
    image.height = surface.height();
    image.pixels.resize(static_cast<size_t>(image.width) * image.height * 3);
    for (int i = 0; i < image.width * image.height; i++) {
        rgb888 c = rgb565_to_888(surface.pixels()[i]);
        image.pixels[i * 3] = c.r;
        image.pixels[i * 3 + 1] = c.g;
        image.pixels[i * 3 + 2] = c.b;
    }
    return png_write(path, image);
}

// What made the machine stand still: each cause of a pause with its count, the time paused,
// and frames that took far longer than 20 ms.
void print_standstills(const ShellApp &app) {
    // The line reads like 'stats: paused 2 by X, 1 by Y', with a comma before each cause but the
    // first. pause_counts and PAUSE_CAUSE_NAMES are read with the same index, so they have to keep
    // one order.
    std::printf("stats: paused");
    for (int c = 0; c < PAUSE_CAUSES; c++)
        std::printf("%s %ld by %s", c ? "," : "", app.pause_counts[c], PAUSE_CAUSE_NAMES[c]);
    std::printf("; %.1f s paused in all; %ld frames over %u ms, the longest %u ms\n",
                static_cast<double>(app.paused_ms) / 1000.0, app.stalls, STALL_MS,
                app.longest_frame_ms);
}

// Runs the app in virtual time, so the speed of the host does not decide at which step a key
// arrives or a sound buffer ends. An emulated frame, or an idle wait while paused, is one step,
// and advance posts the input of that step. The device objects are declared before app, so they
// outlive it.
int run_headless(const options &o) {
    HeadlessSurface surface(o.desktop ? DESKTOP_WIDTH : o.width,
                            o.desktop ? DESKTOP_HEIGHT : o.height);
    HeadlessQueue queue;
    HeadlessClock clock;
    HeadlessWaveOut wave;
    say_program_folder();
    // Without --config the settings live in an SQLite database in memory, so a test run neither
    // reads nor changes the user's own.
    SqliteSettings store(o.config.empty() ? ":memory:" : o.config, settings_origin(o));
    if (!store.notice().empty()) std::fprintf(stderr, "%s\n", store.notice().c_str());
    if (store.outcome() == SqliteSettings::Outcome::REFUSED) return 2;
    store.on_notice = [](const std::string &text) { std::fprintf(stderr, "%s\n", text.c_str()); };
    Platform platform{surface, queue, clock, wave, store};
    ShellApp app(platform);
    if (o.desktop) app.use_desktop_layout();
    log_status_of(app);
    app.full_keyboard_default = true;
    app.initial_file = o.file;
    app.machine_override = o.machine;
    app.no_traps_this_run = o.no_traps;
    app.ay_stereo_this_run = o.ay_stereo;
    if (!o.config.empty()) app.recent.load(recent_files_path(o.config));
    if (!app.recent.notice().empty())
        std::fprintf(stderr, "vexilmo: %s\n", app.recent.notice().c_str());
    app.echo_messages = true; // what a person would read in a message box
    app.log_pauses = o.stats;
    // The device plays one buffer every 20 ms of virtual time and the feeder refills it at
    // once, so N steps give N buffers whatever the host's load.
    app.audio.set_threaded(false);

    long step = 0;
    auto advance = [&] {
        // Counted up first, so the steps go from 1 and --frames 1 ends within the first.
        step++;
        // --press F1@10 posts the key-down at step 10 and the key-up at step 11.
        for (auto [at, key] : o.presses) {
            if (at == step) queue.post(Message{MSG_KEY_DOWN, key});
            if (at + 1 == step) queue.post(Message{MSG_KEY_UP, key});
        }
        for (const auto &h : o.holds) {
            if (h.from == step) queue.post(Message{MSG_KEY_DOWN, h.key});
            if (h.to == step) queue.post(Message{MSG_KEY_UP, h.key});
        }
        // Both messages go into the queue in one step, so the key comes down and up with no frame
        // between them.
        for (auto [at, key] : o.taps) {
            if (at != step) continue;
            queue.post(Message{MSG_KEY_DOWN, key});
            queue.post(Message{MSG_KEY_UP, key});
        }
        for (const auto &[at, text] : o.typed) {
            if (at != step) continue;
            Message m(MSG_CHAR);
            m.text = text;
            queue.post(m);
        }
        if (o.frames >= 0 && step == o.frames) {
            // The run ends here, not a frame later when the message would be read.
            app.quit_requested = true;
            queue.post(Message{MSG_CLOSE});
        }
    };
    // The device plays one buffer every 20 ms of virtual time.
    clock.on_tick = [&] {
        // The refill is made when tick returns true, in the same virtual millisecond and on this
        // thread, as the feeder was set unthreaded above.
        if (clock.now_ms() % 20 == 0 && wave.tick()) app.audio.refill_done_buffers();
    };
    // The same function counts steps for frames here and for idle waits below, so the input of a
    // given step still arrives when the Spectrum is paused.
    app.on_frame = advance;
    queue.on_idle = [&] {
        // Twenty yields make an idle wait as long as a frame's 20 ms, so virtual time keeps one
        // pace per step, running or paused.
        for (int ms = 0; ms < 20; ms++) clock.yield();
        advance();
    };
    int status = app.run();
    // The PNG and the WAV are written whatever status the run returned, and a failed write turns
    // the exit status into 1 without stopping the rest.
    if (!o.png.empty()) {
        if (std::string e = write_display_png(surface, o.png); !e.empty()) {
            std::fprintf(stderr, "vexilmo: %s\n", e.c_str());
            status = 1;
        }
    }
    if (!o.wav.empty()) {
        if (std::string e = wav_write(o.wav, wave.played, 44100); !e.empty()) {
            std::fprintf(stderr, "vexilmo: %s\n", e.c_str());
            status = 1;
        }
    }
    if (app.initial_file_failed) {
        std::fprintf(stderr, "vexilmo: %s could not be loaded\n", o.file.c_str());
        status = 1;
    }
    std::printf("vexilmo: %ld frames, %ld steps\n", app.frames, step);
    if (app.fast_forward.fast_frames() > 0)
        std::printf("vexilmo: %s\n", app.fast_forward.report().c_str());
    std::printf("vexilmo: rewind: %d machine copies in %.1f MiB (at most %.1f MiB)\n",
                app.rewind.count(), app.rewind.bytes() / 1048576.0,
                RewindBuffer::max_bytes() / 1048576.0);
    if (o.stats) print_standstills(app);
    return status;
}

// View > Phone layout, as the last run left it.
bool phone_layout_kept(SqliteSettings &store) {
    // An entry that cannot be read counts as 0, the desktop layout.
    uint32_t v = 0;
    return store.read(SETTINGS_KEY, "PhoneLayout", v) && v != 0;
}

// The protocol's output under --dap: standard output as the program started, which nothing
// else writes to (what the program prints there goes to the error stream instead).
int protocol_out = -1;

// View > Zoom, as the last run left it (1 when none was chosen).
int desktop_zoom_kept(SqliteSettings &store) {
    // A stored value outside 1 to DESKTOP_ZOOM_MAX counts as none, so a spoilt entry cannot open
    // an oversized window.
    uint32_t v = 0;
    return store.read(SETTINGS_KEY, "DesktopZoom", v) && v >= 1 && v <= DESKTOP_ZOOM_MAX
               ? static_cast<int>(v)
               : 1;
}

// Opens the real window and runs the app in it. The exit status is 0 when a running copy took
// over, 1 when that failed or no window could be opened, 2 when the settings file is refused, and
// otherwise what app.run returns.
int run_window(const options &o) {
    // Lives to the end of the function, since the queue below is given a pointer to it.
    SingleInstance instance;
    // A debugging session has a window of its own, beside a copy already running.
    const SingleInstance::Role role =
        o.dap ? SingleInstance::Role::FIRST : instance.acquire("vexilmo", "", o.file);
    if (role == SingleInstance::Role::SECOND) {
        // A second copy never opens a window: it ends here whether the hand-over worked or not,
        // and the file name decides which message it prints.
        if (!instance.handed_over()) {
            if (o.file.empty())
                std::fprintf(stderr, "vexilmo: already running, but it could not be reached: %s\n",
                             instance.notice().c_str());
            else
                std::fprintf(stderr,
                             "vexilmo: already running, but %s could not be handed to it: %s\n",
                             o.file.c_str(), instance.notice().c_str());
            return 1;
        }
        if (o.file.empty())
            std::fprintf(stderr, "vexilmo: already running; brought it to the front\n");
        else
            std::fprintf(stderr, "vexilmo: already running; handed %s to it\n", o.file.c_str());
        return 0;
    }
    // UNGUARDED does not stop the start: the notice goes to the error stream here and into the
    // window further down.
    if (role == SingleInstance::Role::UNGUARDED)
        std::fprintf(stderr, "%s\n", instance.notice().c_str());
    if (std::string e = sdl_start(); !e.empty()) {
        std::fprintf(stderr,
                     "vexilmo: cannot open a window (%s); use --headless to run without one\n",
                     e.c_str());
        return 1;
    }
    // Declared outside the block below, which ends before the final sdl_stop so that the window,
    // queue, sound and app made in it are destroyed while SDL still runs.
    int status;
    {
        SqliteSettings store(o.config.empty() ? SqliteSettings::default_path() : o.config,
                             settings_origin(o));
        if (!store.notice().empty()) std::fprintf(stderr, "%s\n", store.notice().c_str());
        if (store.outcome() == SqliteSettings::Outcome::REFUSED) {
            sdl_stop();
            return 2;
        }
        // --desktop and --dap decide first, then --phone or --display bring the phone layout; the
        // kept choice counts when none of them is given.
        const bool desktop =
            o.desktop || o.dap || (!o.phone && !o.display_given && !phone_layout_kept(store));
        // The zoom comes from --zoom, then in the desktop layout from the kept choice, and is 3
        // for the phone layout: a 320x240 display then makes a picture of 960 by 720.
        SdlSurface surface(desktop ? DESKTOP_WIDTH : o.width, desktop ? DESKTOP_HEIGHT : o.height,
                           o.zoom    ? o.zoom
                           : desktop ? desktop_zoom_kept(store)
                                     : 3);
        if (!surface.error().empty()) {
            std::fprintf(stderr,
                         "vexilmo: cannot open a window (%s); use --headless to run without one\n",
                         surface.error().c_str());
            sdl_stop();
            return 1;
        }
        say_program_folder();
        SdlQueue queue(surface, o.dap ? nullptr : &instance);
        SteadyClock clock;
        SdlWaveOut wave;
        Platform platform{surface, queue, clock, wave, store};
        ShellApp app(platform);
        if (desktop) {
            app.use_desktop_layout();
            // The three hooks keep a reference to surface, which is declared before app and so
            // outlives it. They are not set here for the phone layout.
            app.toggle_fullscreen = [&surface] { surface.toggle_fullscreen(); };
            app.set_title = [&surface](const std::string &title) { surface.set_title(title); };
            app.set_zoom = [&surface](int zoom) { surface.set_zoom(zoom); };
        }
        log_status_of(app);
        app.full_keyboard_default = true;
        app.initial_file = o.file;
        app.machine_override = o.machine;
        app.no_traps_this_run = o.no_traps;
        app.ay_stereo_this_run = o.ay_stereo;
        app.recent.load(
            recent_files_path(o.config.empty() ? SqliteSettings::default_path() : o.config));
        if (!app.recent.notice().empty()) {
            std::fprintf(stderr, "vexilmo: %s\n", app.recent.notice().c_str());
            app.notice_later(app.recent.notice());
        }
        // A settings file set aside or left alone is said in the window too, at start or when
        // it stops taking writes.
        if (!store.notice().empty()) app.notice_later(store.notice());
        store.on_notice = [&app](const std::string &text) {
            std::fprintf(stderr, "%s\n", text.c_str());
            app.notice_later(text);
        };
        if (role == SingleInstance::Role::UNGUARDED) app.notice_later(instance.notice());
        app.log_pauses = o.stats;
        // The session is given standard input and protocol_out, the copy main made before it
        // turned standard output away.
        if (o.dap)
            app.drive = [&app] { return dap_serve_in_window(app, STDIN_FILENO, protocol_out); };
        // Steady state starts after the first two seconds of running.
        long settled_frame = -1, settled_underruns = 0;
        uint32_t settled_ms = 0;
        uint64_t settled_paused_ms = 0;
        app.on_frame = [&] {
            // Keeps the counters as they stood at frame 100, so that the start is left out of the
            // means. In a shorter run settled_frame stays -1, and the period and the steady-state
            // underruns print as 0.
            if (app.frames == 100) {
                settled_frame = app.frames;
                settled_underruns = wave.underruns();
                settled_ms = clock.now_ms();
                settled_paused_ms = app.paused_ms;
            }
        };
        const auto wall_start = std::chrono::steady_clock::now();
        status = app.run();
        if (o.stats) {
            rusage use{};
            getrusage(RUSAGE_SELF, &use);
            double cpu = use.ru_utime.tv_sec + use.ru_stime.tv_sec +
                         (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
            double wall =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start)
                    .count();
            // Time spent paused is not frame time: the period is of running time only.
            double period = settled_frame > 0 && app.frames > settled_frame
                                ? static_cast<double>(app.last_frame_time - settled_ms -
                                                      (app.paused_ms - settled_paused_ms)) /
                                      (app.frames - settled_frame)
                                : 0;
            // Say frame 100 came at 2000 ms and frame 600 at 13000 ms, with 1000 ms paused
            // between: 10000 ms over 500 frames is a mean period of 20 ms.
            std::printf("stats: %ld frames; mean frame period %.3f ms over the last %ld; audio "
                        "underruns in steady "
                        "state %ld; processor %.1f%% of one core over %.1f s\n",
                        app.frames, period, app.frames - settled_frame,
                        settled_frame > 0 ? wave.underruns() - settled_underruns : 0,
                        100.0 * cpu / wall, wall);
            std::printf("stats: %ld presents (%s renderer)\n", surface.presents(),
                        surface.renderer_name().c_str());
            if (app.fast_forward.fast_frames() > 0)
                std::printf("stats: %s\n", app.fast_forward.report().c_str());
            std::printf("stats: rewind: %d machine copies in %.1f MiB (at most %.1f MiB)\n",
                        app.rewind.count(), app.rewind.bytes() / 1048576.0,
                        RewindBuffer::max_bytes() / 1048576.0);
            print_standstills(app);
        }
    }
    sdl_stop();
    return status;
}

} // namespace

// The order matters. The file is made absolute before it can be handed to another copy, and the
// settings file is checked before the status log is opened and emptied. Status 2 here means a
// wrong command line or a refused settings file, 1 another failure.
int main(int argc, char **argv) {
    ignore_file_size_signal();
    options o = parse(argc, argv);
    o.file = command_line_path(o.file);
    // A --config that cannot be a settings file is refused before anything is made or changed.
    if (!o.config.empty()) {
        if (std::string why = SqliteSettings::refusal(o.config); !why.empty()) {
            std::fprintf(stderr, "vexilmo: %s\n", why.c_str());
            return 2;
        }
    }
    install_close_signals();
    if (!open_status_log(o)) return 1;
    if (o.dap) {
        // The real standard output is duplicated before dup2 puts the error stream in its place;
        // the other way round it would be lost. From then on printf text such as the stats goes to
        // the error stream and cannot mix with the protocol.
        protocol_out = dup(STDOUT_FILENO);
        if (protocol_out < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            std::fprintf(stderr, "vexilmo: %s\n", std::strerror(errno));
            return 1;
        }
    }
    if (!set_program_folder(o)) return 1;
    return o.headless ? run_headless(o) : run_window(o);
}
