// The application: start-up, the main loop with its paused and running states, frame pacing,
// the named load and save operations, and the automatic save at exit.
#pragma once

#include "core/machine.h"
#include "core/model_choice.h"
#include "libzxf/pok.h"
#include "platform/platform.h"
#include "platform/ui.h"
#include "shell/audio.h"
#include "shell/debugger_window.h"
#include "shell/desktop_layout.h"
#include "shell/info_window.h"
#include "shell/recent_files.h"
#include "shell/screen.h"
#include "shell/speed.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The services the shell runs on, from one backend.
struct Platform {
    Surface &surface;
    MessageQueue &messages;
    Clock &clock;
    WaveOut &wave;
    SettingsStore &settings;
};

constexpr int KEY_MAP_SIZE = 23;
constexpr const char *SETTINGS_KEY = "Software\\Vexilmo";
constexpr const char *AUTOSAVE_NAME = "AUTOSAVE.Z80";

// The default key assignment: the joystick on 9 8 6 7 0 (Sinclair), the soft keys on 1 and 2.
constexpr int DEFAULT_KEY_MAP[KEY_MAP_SIZE] = {'9', '8', '6', '7', '0', '1', '2', '3',
                                               '4', '5', ' ', 256, '1', '2', '3', '4',
                                               '5', '6', '7', '8', '9', '0', 258};
// Registry names of the key profile values, in key_map order.
constexpr const char *KEY_NAMES[KEY_MAP_SIZE] = {
    "Up",    "Down",  "Left", "Right",  "Action", "SoftLeft", "SoftRight", "VolDown",
    "VolUp", "Power", "Talk", "Hangup", "1",      "2",        "3",         "4",
    "5",     "6",     "7",    "8",      "9",      "0",        "*"};

// What paused the running machine, counted for the statistics.
enum PauseCause {
    PAUSE_FOCUS_LOST,
    PAUSE_BACK_KEY,
    PAUSE_HOME_KEY,
    PAUSE_PAUSE_KEY,
    PAUSE_OTHER,
    PAUSE_CAUSES
};
constexpr const char *PAUSE_CAUSE_NAMES[PAUSE_CAUSES] = {"the window lost the focus",
                                                         "the Back key (Escape)", "the Home key",
                                                         "the Pause key", "a command"};
// A frame longer than this is counted as a stall (the machine stood still without pausing).
constexpr uint32_t STALL_MS = 100;
// How long a notice stays in the window's title.
constexpr uint32_t STATUS_MS = 4000;

class instruction_profile;

class ShellApp {
  public:
    explicit ShellApp(Platform &platform);
    ~ShellApp();

    // The whole program after the single-instance check: 0, or 1 when start-up failed.
    int run();

    void set_paused(bool paused, PauseCause cause = PAUSE_OTHER);
    void show_info_window(bool show);
    // Shows the debugger window, or hides it (the Spectrum then stands or runs as it did in it).
    void toggle_debugger();
    // A frame of the running Spectrum in the main loop: the frame, the keys held, and LOAD ""
    // typed when a tape opened asks for it.
    void run_running_frame();
    bool debugger_shown() const { return debugger_window && debugger_window->shown; }
    uint32_t mark_frame_time();
    uint32_t ms_since_frame();
    // The shell's part at the end of each emulated frame, after the run that ended it: the
    // picture, the messages, fast-forward and rewind, and the pacing.
    int frame_end();
    // Runs the machine on to its frame's end (never further), then does frame_end.
    void run_frame();
    void pump_messages();
    void dispatch(const Message &message);

    // Settings (settings.cpp).
    void load_settings();
    void save_settings();
    void load_key_profile(const std::string &name);
    void save_key_profile(const std::string &name);
    void apply_options(unsigned screen, unsigned machine, int speed, unsigned sound,
                       bool full_keyboard);
    void apply_picture_and_tape_sound(bool border, bool tape_sound);
    // The Tape traps option as the Options dialog hands it back (saved with the next options).
    void apply_tape_traps(bool on);
    // The AY sound chip option: an AY interface on the models without one of their own.
    void apply_ay_sound(bool on);
    // The Kempston mouse and ULAplus options: the interfaces attached.
    void apply_kempston_mouse(bool on);
    void apply_ulaplus(bool on);
    // The AY stereo option (an ay_stereo_mode), for good: a --ay-stereo of this run gives way.
    void apply_ay_stereo(int mode);
    // Where the AY is heard now: --ay-stereo's mode for this run, else the option.
    int ay_stereo_in_force() const {
        return ay_stereo_this_run >= 0 ? ay_stereo_this_run : ay_stereo;
    }
    bool tape_traps_in_force() const { return tape_traps && !no_traps_this_run; }

    // Each false when the file could not be loaded or saved; the reason has gone to
    // machine_notice, and nothing else changed.
    bool load_snapshot(const std::string &name);
    // `name` becomes the file name written in Roms/ (see snapshot_file_name).
    bool save_snapshot(std::string &name);
    // Save Snapshot's name as typed: refused with a message when it would leave Roms/, and
    // asked about before an existing file is replaced. The key profile follows a saved one.
    bool save_snapshot_as(const std::string &typed);
    bool load_tape(const std::string &name, bool autoload);
    void reset_machine();
    void refresh_screen();
    void set_volume(unsigned choice);
    // A file given on the command line or dropped on the window: snapshots load, tapes auto-load,
    // a POKE file is taken for the POKEs window. A game with a POKE file of its name beside it
    // (game.pok, in any case) takes that too, and says so.
    bool open_file(const std::string &path);

    // The Machine option: a model's row, or MACHINE_AUTOMATIC (the model each file asks for).
    unsigned machine_choice() const { return machine_automatic ? MACHINE_AUTOMATIC : machine; }
    // Takes a choice of the Options list or the Machine menu: a fixed model starts at once
    // (and is kept as what the file opened last ran on); automatic waits for the next file.
    void choose_machine(unsigned choice);
    // What the status line (or the information window) says of the model running: the choice
    // and why ("128K — the tape's hardware block asks for it"), or its name alone.
    std::string model_shown() const;

    // Reads a POKE file for the POKEs window: false (and why, in a notice) when it cannot be
    // used; the trainers held before stay then.
    bool load_pokes(const std::string &path);
    // Writes trainer `index` of the POKE file held into the machine (`asked`: the value of the
    // pokes that ask for one, or POKE_NO_ASKED_VALUE); false with the reason in `why`.
    bool apply_trainer(size_t index, int asked, std::string &why);

    // A message for the user, shown in a message box at the next safe point (and already
    // written to the error stream by the machine's notice).
    void notice_later(const std::string &text);
    // Shows the waiting messages, then repaints what was in front.
    void show_notices();
    // A file dropped or handed over while the Spectrum ran, or while a dialog, the menu or a
    // box was up: opened by the main loop between runs, once that is closed, never lost.
    void open_later(const std::string &path) { files_later_.push_back(path); }
    const std::vector<std::string> &files_later() const { return files_later_; }
    // A command a key on the running screen asked for (F5 Open, F10 the tape browser): carried
    // out by the main loop once the machine has paused and the information window is in front,
    // never from inside a frame. With `resume` the Spectrum runs on after it, unless the
    // command itself decided otherwise.
    void command_later(int command, bool resume);

    // Page Up held: one step back through the rewind snapshots, shown (speed.cpp).
    void rewind_step();
    // Print Screen: the 320x240 frame as a PNG in Screenshots/ of the program folder; says
    // where (screenshot.cpp). The path written, or empty when it failed (and says why).
    std::string save_screenshot();
    // Input recordings (recording.cpp). An .rzx file opened plays: the machine takes its
    // snapshot and its frames; false (said) when it cannot be read.
    bool play_recording(const std::string &path);
    // Starts recording the machine as it runs, or stops and saves the recording in
    // Recordings/ of the program folder (saying where).
    void toggle_recording();
    void bookmark_recording();
    void roll_back_recording();

    // A short notice in the window's title (a screenshot saved), cleared after STATUS_MS.
    void show_status(const std::string &text);
    // Clears the notice once its time is over.
    void expire_status();
    // The next message for the paused program. While a notice is in the title it waits in
    // steps of a frame, so that the notice is cleared on time even when no message comes.
    bool next_message(Message &message);

    // The desktop layout instead of the phone's: the display must be DESKTOP_WIDTH x
    // DESKTOP_HEIGHT (desktop_layout.h).
    void use_desktop_layout();

    bool run_until_keyboard_polled(uint32_t limit_ms);
    bool type_key(int key, uint32_t limit_ms);
    void type_autoload();

    Platform &platform;
    // The Spectrum the program runs (held on the heap: it is large), and the name the code that
    // works on it uses. Its host functions are this application's.
    std::unique_ptr<::machine> spectrum;
    ::machine &zx;
    std::unique_ptr<Ui> ui;
    std::unique_ptr<InfoWindow> info_window;
    std::unique_ptr<ScreenWindow> screen_window;
    std::unique_ptr<DebuggerWindow> debugger_window;
    // Set in the desktop layout; the phone layout (information window, soft keys) without it.
    std::unique_ptr<DesktopLayout> desktop_layout;
    // View > Phone layout: the layout the next start takes when no option names one (the
    // PhoneLayout setting).
    bool phone_layout_next_start = false;
    // What the window can do, set by the program that owns it (nothing headless).
    std::function<void()> toggle_fullscreen;
    std::function<void(const std::string &)> set_title;
    std::function<void(int zoom)> set_zoom;
    // View > Zoom in the desktop layout: window pixels to a display pixel (the DesktopZoom
    // setting, taken by the next start unless --zoom says otherwise).
    int desktop_zoom = 1;
    unsigned machine = 0;
    int speed = 1;
    unsigned screen = 0;
    unsigned sound = 0;
    unsigned kempston_mode = 0;
    bool directions_on_num_keys = false;
    bool full_keyboard = false;
    // The full keyboard's setting when the store has none (on for the desktop program).
    bool full_keyboard_default = false;
    int arrow_keys = 0;   // ArrowKeys: cursor keys or the Kempston joystick
    int joystick = 0;     // the key profile's Joystick, which the game pads drive
    uint8_t pad_bits = 0; // the game pads now, in Kempston order
    FastForward fast_forward;
    RewindBuffer rewind;
    bool rewind_held = false; // Page Up
    int ear_reads_seen = 0;   // keyboard_read_count at the last frame end
    // The border round the picture where the display has room for it.
    bool border = true;
    // The tape's signal heard while it plays.
    bool tape_sound = true;
    // Standard blocks loaded at once by the ROM loading trap (the TapeTraps setting), and off
    // for this run only (--no-traps) until the option is changed.
    bool tape_traps = true;
    bool no_traps_this_run = false;
    // An AY interface on the 16K and the 48K (the AySoundChip setting).
    bool ay_sound = false;
    bool kempston_mouse = false;
    bool ulaplus = false;
    // Where the 128K family's AY is heard (the AyStereo setting, an ay_stereo_mode), and
    // --ay-stereo's mode for this run only until the option is changed (-1: none).
    int ay_stereo = AY_STEREO_ABC;
    int ay_stereo_this_run = -1;
    std::string current_name;
    std::atomic<bool> paused{true};
    bool info_shown = true;
    bool quit_requested = false;
    bool autoload_pending = false;
    uint32_t last_frame_time = 0;
    int key_map[KEY_MAP_SIZE]{};
    int frame_skip_count = 0;
    AudioOutput audio;
    // Frames ended since start (for the headless driver and the statistics).
    long frames = 0;
    // Why and how long the machine stood still: pauses by cause, time spent paused, and
    // frames that took longer than STALL_MS. With log_pauses each pause is also reported on
    // the error stream as it happens.
    long pause_counts[PAUSE_CAUSES]{};
    uint64_t paused_ms = 0;
    long stalls = 0;
    uint32_t longest_frame_ms = 0;
    bool log_pauses = false;
    // Message boxes also print their text on the standard output (headless runs).
    bool echo_messages = false;
    // The files opened last (by the Open dialog, the command line, a drop or a hand-over).
    RecentFiles recent;
    // A file named on the command line, opened once the program has started.
    std::string initial_file;
    bool initial_file_failed = false;
    // The model asked for on the command line (its row in MODEL_ROWS, or MACHINE_AUTOMATIC), or
    // -1.
    int machine_override = -1;
    // "Machine: automatic" (the MachineAutomatic setting): each tape opened with Auto-load
    // starts on the model it asks for, a snapshot on its own.
    bool machine_automatic = true;
    // Why the model running was chosen, while it runs (model_shown).
    model_choice last_choice{};
    bool last_choice_shown = false;
    // The file opened last (its path as given), whose recent entry keeps its model.
    std::string current_path;
    // The POKE file held for the POKEs window (no trainers: none), its path, and a count that
    // grows with each file taken, so the window knows it changed.
    libzxf_pokes pokes;
    std::string pokes_path;
    int pokes_generation = 0;
    // The POKE file held was found beside the game opened last (so it goes when another opens).
    bool pokes_beside_game = false;
    // Called after every frame end (the headless driver's step).
    std::function<void()> on_frame;
    // Set by a program that runs the machine itself (vexilmo --dap): called after start-up in
    // place of the main loop, its result the program's exit status. The machine is then neither
    // restored from nor saved as the automatic save (a debugging session is not the user's
    // game), and the debugger window stays closed (the editor is the debugger).
    std::function<int()> drive;
    // Every machine notice, as it comes (after it is written to the error stream).
    std::function<void(const char *)> on_notice;
    // Frames keep the Spectrum's speed (at least 20 ms each); off, they run flat out.
    bool pacing = true;
    // Debug > Profile: while set, every instruction the frames run is counted here.
    instruction_profile *profile = nullptr;
    // The original ROM enters keywords from single keys (J is LOAD).
    bool rom_takes_keywords() const;

  private:
    std::vector<std::string> notices_;
    std::vector<std::string> files_later_;
    struct LaterCommand {
        int command;
        bool resume;
    };
    std::vector<LaterCommand> commands_later_;
    // Carries out the commands asked for while the machine ran; false when there were none.
    bool run_commands_later();
    uint32_t paused_at_ = 0;
    bool status_shown_ = false;
    uint32_t status_since_ = 0;
    // A path of the program folder, or empty when it does not fit.
    std::string folder_path(const char *folder, const std::string &name) const;
    // A file to load: a name in the program folder's `folder`, or a path as given (a file on
    // the command line or dropped on the window).
    std::string load_path(const char *folder, const std::string &name) const;
    // The model a tape just inserted asks for, chosen and shown when Machine is automatic.
    void choose_tape_model(const std::string &path);
    // A POKE file of the game's name beside it, taken when there is one.
    void find_pokes_beside(const std::string &game);
    int run_desktop();
    // The automatic save and the core's end, after the main loop.
    int finish();
};

// Takes a final extension of a Spectrum file type (.z80 .sna .szx .tap .tzx .pzx .csw, in any
// case) off a name; other dots are part of the name.
std::string strip_extension(const std::string &name);
// The file name Save Snapshot writes for a typed name: the name without a final snapshot
// extension, then ".szx" when that was the one typed, else ".z80". Empty, with the reason in `why`,
// for a name that is empty or would leave the Roms folder ('/' or '\\' in it, or a leading '.').
std::string snapshot_file_name(const std::string &typed, std::string &why);
