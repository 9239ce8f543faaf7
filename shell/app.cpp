#include "shell/app.h"

#include "core/display.h"
#include "core/keyboard.h"
#include "core/machine.h"
#include "core/pokes.h"
#include "core/recording.h"
#include "core/snapshot.h"
#include "core/sound.h"
#include "core/tape.h"
#include "core/z80.h"
#include "host/machine_files.h"
#include "host/profile.h"
#include "libzxf/file_types.h"

#include "platform/whole_file.h"
#include "shell/dialogs.h"
#include "shell/file_chooser.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

char program_folder[HOST_PATH_SIZE] = ".";

namespace {

// What the machine needs from its host, answered by the application that owns it.
ShellApp &app_of(void *user) {
    return *static_cast<ShellApp *>(user);
}

void picture(void *user, int x, int y, int count, const uint8_t *pixels) {
    ShellApp &app = app_of(user);
    if (app.screen_window) app.screen_window->output(x, y, count, pixels);
}

void audio_write_stereo(void *user, const uint8_t *left_right, int frames) {
    app_of(user).audio.write_stereo(left_right, frames);
}

int audio_open(void *user, int *rate) {
    ShellApp &app = app_of(user);
    const int r = app.audio.open(rate);
    // The machine renders stereo frames only for a device that plays them, else its mono mix.
    app.zx.host.audio_write_stereo = app.audio.stereo() ? audio_write_stereo : nullptr;
    return r;
}

void audio_write(void *user, const uint8_t *samples, int bytes) {
    app_of(user).audio.write(samples, bytes);
}

void audio_close(void *user) {
    app_of(user).audio.close();
}

void notice(void *user, const char *text) {
    std::fprintf(stderr, "%s\n", text);
    app_of(user).notice_later(text);
    if (app_of(user).on_notice) app_of(user).on_notice(text);
}

// The name without its final snapshot or tape extension, if it has one.
std::string without_final(const std::string &name, size_t extension) {
    return name.substr(0, name.size() - extension);
}

} // namespace

std::string strip_extension(const std::string &name) {
    const size_t n = extension_length(name, SNAPSHOT_EXTENSIONS);
    return without_final(name, n ? n : extension_length(name, TAPE_EXTENSIONS));
}

std::string snapshot_file_name(const std::string &typed, std::string &why) {
    const std::string name = without_final(typed, extension_length(typed, SNAPSHOT_EXTENSIONS));
    if (name.empty()) {
        why = "Please enter a name for the snapshot.";
        return "";
    }
    if (name.find_first_of("/\\") != std::string::npos || name[0] == '.') {
        why = "A snapshot's name cannot contain '/' or '\\' or begin with '.': it is saved in "
              "the Roms folder.";
        return "";
    }
    // A name typed with ".szx" is saved as SZX (which keeps the processor's inner state too);
    // every other name as Z80.
    const bool szx = typed.size() > 4 && strcasecmp(typed.c_str() + typed.size() - 4, ".szx") == 0;
    return name + (szx ? ".szx" : ".z80");
}

ShellApp::ShellApp(Platform &p)
    : platform(p), spectrum(std::make_unique<::machine>()), zx(*spectrum), rewind(zx),
      audio(p.wave, paused) {
    zx.host.user = this;
    zx.host.picture = picture;
    zx.host.audio_open = audio_open;
    zx.host.audio_write = audio_write;
    zx.host.audio_close = audio_close;
    zx.host.notice = notice;
    paused_at_ = p.clock.now_ms();
    ui = std::make_unique<Ui>(p.surface);
    info_window = std::make_unique<InfoWindow>(*this, p.surface);
    screen_window = std::make_unique<ScreenWindow>(*this, p.surface);
    debugger_window = std::make_unique<DebuggerWindow>(*this);
}

ShellApp::~ShellApp() {
    // The machine outlives the windows its picture goes to: it says nothing more to them.
    zx.host = machine_host{};
}

void ShellApp::set_paused(bool pause, PauseCause cause) {
    const uint32_t now = platform.clock.now_ms();
    if (pause && !paused) {
        pause_counts[cause]++;
        paused_at_ = now;
        if (log_pauses)
            std::fprintf(stderr, "vexilmo: paused after %ld frames: %s\n", frames,
                         PAUSE_CAUSE_NAMES[cause]);
    } else if (!pause && paused) {
        paused_ms += now - paused_at_;
    }
    if (!pause) audio.fill_silence();
    paused = pause;
}

void ShellApp::show_info_window(bool show) {
    if (show) {
        info_shown = true;
        screen_window->set_active(false);
        info_window->on_paint();
    } else {
        info_shown = false;
        screen_window->set_active(true); // the screen window takes the focus and the display
        platform.surface.present();
    }
}

void ShellApp::toggle_debugger() {
    if (!debugger_window->shown && drive) {
        show_status("The editor is the debugger here (vexilmo --dap)");
        return;
    }
    if (!debugger_window->shown) {
        screen_window->set_active(false);
        info_shown = false;
        debugger_window->shown = true;
    } else {
        debugger_window->shown = false;
        if (desktop_layout)
            screen_window->set_active(true); // the desktop layout draws at the next frame
        else
            show_info_window(paused);
    }
}

uint32_t ShellApp::mark_frame_time() {
    return last_frame_time = platform.clock.now_ms();
}

uint32_t ShellApp::ms_since_frame() {
    return platform.clock.now_ms() - last_frame_time;
}

int ShellApp::frame_end() {
    frames++;
    rewind.frame_end();
    const bool fast = fast_forward.active();
    if (fast ? fast_forward.draw_due() : ++frame_skip_count >= speed) {
        // The window is shown again only when the picture changed.
        if (debugger_shown()) {
            display_update(zx); // the debugger window draws itself
        } else if (desktop_layout) {
            display_update(zx);
            desktop_layout->draw();
        } else if (display_update(zx) > 0 && !info_shown) {
            screen_window->show_held_picture();
            platform.surface.present();
        }
        frame_skip_count = 0;
    }
    pump_messages();
    expire_status();
    // The tape waits on the program when it reads the EAR port as a loader does.
    const int reads = zx.keys.read_count >= ear_reads_seen ? zx.keys.read_count - ear_reads_seen
                                                           : zx.keys.read_count;
    ear_reads_seen = zx.keys.read_count;
    const bool tape_waited = zx.deck.running && reads >= FastForward::LOADING_READS_PER_FRAME;
    audio.set_muted(fast_forward.frame_end(tape_waited));
    // Fast-forward shows a frame now and then: the others are not drawn into the display.
    screen_window->hold_picture(fast_forward.active());
    if (fast && !fast_forward.active() && !info_shown && !desktop_layout)
        platform.surface.present();
    // 20 ms a frame; none while flat out. A wake-up a little late is taken from the next
    // frame's wait, so that the frames keep the Spectrum's rate on a busy host; a slow frame,
    // half a frame late or more, is not caught up.
    constexpr uint32_t CATCH_UP_MS = 10;
    const bool paced = !fast_forward.active() && pacing;
    const uint32_t due = last_frame_time + 20;
    if (paced) platform.clock.sleep_until(due);
    const uint32_t took = ms_since_frame();
    if (took > STALL_MS) stalls++;
    if (took > longest_frame_ms) longest_frame_ms = took;
    if (mark_frame_time() - due < CATCH_UP_MS && paced) last_frame_time = due;
    if (on_frame) on_frame();
    return 0;
}

void ShellApp::run_frame() {
    if (profile) {
        // Instruction by instruction, each counted, to the frame's end: each run of the
        // processor is held to one instruction by its limit of just past now, and the events
        // fall due between instructions (the frame's end among them), outside what is counted.
        for (bool ended = false; !ended;) {
            while (zx.tstates < zx.events.next_time) {
                profile->before(zx);
                z80_run(zx, zx.tstates + 1);
                profile->after(zx);
            }
            uint32_t frame_end_at = 0;
            ended = event_pending(zx, EV_FRAME_END, &frame_end_at) && frame_end_at <= zx.tstates;
            event_run_due(zx);
        }
        frame_end();
        return;
    }
    if ((zx.recording ? recording_run(zx) : machine_run(zx)) == run_end::frame_end) frame_end();
}

void ShellApp::pump_messages() {
    Message m;
    while (platform.messages.peek(m)) dispatch(m);
}

void ShellApp::dispatch(const Message &m) {
    switch (m.type) {
    case MSG_CLOSE: quit_requested = true; return;
    // Opened by the main loop between runs: never inside a frame or a typed command.
    case MSG_DROP_FILE: open_later(m.text); return;
    case MSG_PAD: pad_bits = static_cast<uint8_t>(m.param); return;
    default: break;
    }
    if (debugger_shown()) {
        debugger_window->handle(m);
        return;
    }
    if ((m.type == MSG_KEY_UP || m.type == MSG_KEY_DOWN) && m.param == DEBUGGER_KEY) {
        if (m.type == MSG_KEY_UP) toggle_debugger();
        return;
    }
    if (desktop_layout) {
        desktop_layout->on_message(m);
        return;
    }
    if (info_shown) {
        // A key held on the running Spectrum when the focus went away is let go there too when
        // its release comes, or it would still be pressed when the machine runs again.
        if (m.type == MSG_KEY_UP)
            screen_window->key_released_while_paused(m.param & 0xFFFF, m.scan);
        info_window->on_message(m);
    } else {
        screen_window->on_message(m);
    }
}

std::string ShellApp::folder_path(const char *folder, const std::string &name) const {
    std::string path = std::string(program_folder) + "/" + folder + "/" + name;
    if (path.size() >= HOST_PATH_SIZE) {
        std::fprintf(stderr, "vexilmo: path too long: %s\n", path.c_str());
        return "";
    }
    return path;
}

std::string ShellApp::load_path(const char *folder, const std::string &name) const {
    return name.find('/') != std::string::npos ? name : folder_path(folder, name);
}

namespace {

std::string base_name(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

bool ShellApp::load_snapshot(const std::string &name) {
    std::string path = load_path("Roms", name);
    const bool loaded = !path.empty() && snapshot_load(zx, path.data()) == 0;
    machine = static_cast<unsigned>(zx.model->type);
    if (loaded) {
        current_name = base_name(name);
        load_key_profile(current_name);
        // A snapshot runs on its own model, whatever the option says; the one the machine
        // carries on from at start is no file the user opened.
        last_choice = {zx.model->type, model_reason::snapshot, -1};
        last_choice_shown = name != AUTOSAVE_NAME;
        recording_machine_replaced(zx);
    }
    refresh_screen();
    save_settings();
    return loaded;
}

bool ShellApp::save_snapshot(std::string &name) {
    std::string why;
    std::string file = snapshot_file_name(name, why);
    if (file.empty()) {
        notice_later(why);
        return false;
    }
    name = file;
    std::string path = folder_path("Roms", name);
    if (path.empty() || snapshot_save(zx, path.c_str()) != 0) return false;
    current_name = name;
    save_key_profile(current_name);
    return true;
}

bool ShellApp::save_snapshot_as(const std::string &typed) {
    std::string why;
    std::string file = snapshot_file_name(typed, why);
    if (file.empty()) {
        message_box(*this, why);
        return false;
    }
    std::string path = folder_path("Roms", file);
    if (path.empty()) return false;
    // The file system of the phone ignores case: a name differing only in case is the same file.
    std::vector<char> resolved(path.begin(), path.end());
    resolved.push_back('\0');
    file_resolve_path(resolved.data());
    struct stat st;
    if (stat(resolved.data(), &st) == 0) {
        const char *slash = std::strrchr(resolved.data(), '/');
        const std::string existing = slash ? slash + 1 : resolved.data();
        if (!ask_yes_no(*this, existing + " already exists. Replace it?")) return false;
    }
    return save_snapshot(file);
}

bool ShellApp::load_tape(const std::string &name, bool autoload) {
    std::string path = load_path("Tapes", name);
    // A tape that cannot be inserted changes nothing: no reset, no typing.
    if (path.empty() || tape_insert(zx, path.data()) != 0) return false;
    if (!autoload) {
        display_redraw_all(zx);
        return true;
    }
    choose_tape_model(path);
    reset_machine();
    display_redraw_all(zx);
    set_paused(false);
    autoload_pending = true;
    current_name = strip_extension(base_name(name)) + ".z80";
    load_key_profile(current_name);
    return true;
}

void ShellApp::choose_tape_model(const std::string &path) {
    if (!machine_automatic) {
        last_choice_shown = false;
        return;
    }
    last_choice =
        model_for_tape(zx.deck.held->tape, models_available(zx), recent.model_of(path), MODEL_48K);
    last_choice_shown = true;
    machine = static_cast<unsigned>(last_choice.model);
}

std::string ShellApp::model_shown() const {
    if (last_choice_shown && last_choice.model == zx.model->type)
        return model_choice_text(last_choice);
    return MODEL_ROWS[zx.model->type].name;
}

void ShellApp::choose_machine(unsigned choice) {
    if (choice == MACHINE_AUTOMATIC) {
        machine_automatic = true;
        save_settings();
        return;
    }
    if (choice >= MODEL_COUNT) return;
    machine_automatic = false;
    if (choice != machine) {
        machine = choice;
        reset_machine();
    }
    last_choice_shown = false;
    // The file opened last runs on this model from now on: its next run takes it again.
    if (!current_path.empty())
        recent.set_model(current_path, choice == MODEL_48K ? -1 : static_cast<int>(choice));
    save_settings();
}

bool ShellApp::load_pokes(const std::string &path) {
    std::string p = path;
    libzxf_pokes read;
    if (pok_load(zx, p.data(), read) != 0) return false;
    pokes = std::move(read);
    pokes_path = p;
    pokes_generation++;
    return true;
}

void ShellApp::find_pokes_beside(const std::string &game) {
    // Another game's trainers would write into this one: they go with it. A file the user
    // opened by itself stays.
    if (pokes_beside_game) {
        pokes = {};
        pokes_path.clear();
        pokes_generation++;
        pokes_beside_game = false;
    }
    const size_t dot = game.rfind('.');
    const size_t slash = game.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return;
    std::string candidate = game.substr(0, dot) + ".pok";
    std::vector<char> resolved(candidate.begin(), candidate.end());
    resolved.push_back('\0');
    file_resolve_path(resolved.data());
    struct stat st;
    if (stat(resolved.data(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (!load_pokes(resolved.data())) return;
    pokes_beside_game = true;
    const size_t count = pokes.trainers.size();
    show_status(base_name(pokes_path) + ": " + std::to_string(count) +
                (count == 1 ? " trainer" : " trainers") +
                (desktop_layout ? " (Machine > POKEs...)" : ""));
}

bool ShellApp::apply_trainer(size_t index, int asked, std::string &why) {
    if (index >= pokes.trainers.size()) {
        why = "there is no such trainer";
        return false;
    }
    if (!pokes_apply(zx, pokes.trainers[index], asked, why)) return false;
    display_update(zx);
    return true;
}

bool ShellApp::open_file(const std::string &path) {
    if (is_pok_name(path)) {
        if (!load_pokes(path)) return false;
        pokes_beside_game = false;
        if (desktop_layout) desktop_layout->ask(ACT_POKES, 1);
        const size_t count = pokes.trainers.size();
        show_status(base_name(pokes_path) + ": " + std::to_string(count) +
                    (count == 1 ? " trainer" : " trainers"));
        return true;
    }
    if (is_recording_name(path)) {
        if (!play_recording(path)) return false;
    } else if (is_tape_file(path)) {
        if (!load_tape(path, true)) return false;
    } else {
        if (!load_snapshot(path)) return false;
        set_paused(false);
    }
    current_path = path;
    if (!path.empty() && path[0] == '/') {
        recent.add(path);
        const int model = zx.model->type;
        recent.set_model(path, model == MODEL_48K ? -1 : model);
    }
    find_pokes_beside(path);
    return true;
}

void ShellApp::command_later(int command, bool resume) {
    commands_later_.push_back({command, resume});
}

bool ShellApp::run_commands_later() {
    if (commands_later_.empty()) return false;
    std::vector<LaterCommand> commands;
    commands.swap(commands_later_);
    for (const LaterCommand &c : commands) {
        if (quit_requested) break;
        Message m(MSG_COMMAND, c.command);
        m.x = c.resume ? 1 : 0;
        info_window->on_message(m);
    }
    return true;
}

void ShellApp::show_status(const std::string &text) {
    if (desktop_layout) {
        // The status line keeps it: the title names the program.
        if (!text.empty()) desktop_layout->set_last_message(text);
        return;
    }
    platform.surface.set_status(text);
    status_shown_ = !text.empty();
    status_since_ = platform.clock.now_ms();
}

void ShellApp::expire_status() {
    if (status_shown_ && platform.clock.now_ms() - status_since_ >= STATUS_MS) show_status("");
}

bool ShellApp::next_message(Message &m) {
    while (status_shown_) {
        if (platform.messages.peek(m)) return true;
        platform.clock.sleep_until(platform.clock.now_ms() + 20);
        expire_status();
    }
    return platform.messages.get(m);
}

void ShellApp::notice_later(const std::string &text) {
    // The box has the program's title: the program's own name in front is left off.
    for (const std::string &prefix : {std::string(program_name) + ": ", std::string("vexilmo: ")}) {
        if (text.compare(0, prefix.size(), prefix) == 0) {
            notices_.push_back(text.substr(prefix.size()));
            return;
        }
    }
    notices_.push_back(text);
}

void ShellApp::show_notices() {
    if (notices_.empty()) return;
    std::vector<std::string> shown;
    shown.swap(notices_);
    if (desktop_layout) {
        for (const std::string &text : shown) {
            if (echo_messages) std::printf("%s\n", text.c_str());
            desktop_layout->notice(text);
        }
        return;
    }
    for (const std::string &text : shown) {
        if (quit_requested) break;
        message_box(*this, text);
    }
    if (quit_requested) return;
    if (info_shown) {
        info_window->on_paint();
    } else {
        screen_window->set_active(true);
        platform.surface.present();
    }
}

void ShellApp::reset_machine() {
    machine_switch(zx, static_cast<int>(machine));
    current_name.clear();
    z80_reset(zx);
    recording_machine_replaced(zx);
}

void ShellApp::refresh_screen() {
    screen_window->clear();
    display_redraw_all(zx);
}

void ShellApp::set_volume(unsigned choice) {
    audio.set_volume(choice);
}

bool ShellApp::run_until_keyboard_polled(uint32_t limit_ms) {
    zx.keys.read_count = 0;
    const uint32_t start = platform.clock.now_ms();
    for (;;) {
        run_frame();
        if (zx.keys.read_count >= 40) return true;
        if (platform.clock.now_ms() - start >= limit_ms || quit_requested) return false;
    }
}

bool ShellApp::type_key(int key, uint32_t limit_ms) {
    spectrum_key_down(zx, key);
    bool seen = run_until_keyboard_polled(limit_ms);
    spectrum_key_up(zx, key);
    if (seen) run_until_keyboard_polled(limit_ms);
    return seen;
}

// A ROM without keyword entry takes the keyword typed as letters.
bool ShellApp::rom_takes_keywords() const {
    const uint8_t *rom = zx.mem.rom[zx.model->row->basic48_rom];
    const char mark[] = "Sinclair Research";
    for (int i = 0; i + 17 <= ROM_SIZE; i++)
        if (std::memcmp(rom + i, mark, 17) == 0) return true;
    return false;
}

void ShellApp::type_autoload() {
    if (!type_key(KEY_ENTER, 5000)) return;
    if (rom_takes_keywords()) {
        type_key('j', 200);
    } else {
        for (int letter : {'l', 'o', 'a', 'd'}) type_key(letter, 200);
    }
    spectrum_key_down(zx, KEY_SYMBOL_SHIFT);
    type_key('p', 200);
    type_key('p', 200);
    spectrum_key_up(zx, KEY_SYMBOL_SHIFT);
    type_key(KEY_ENTER, 200);
}

int ShellApp::run() {
    if (settings_defaults(zx)) return 1;
    zx.settings.kempston = 1;
    zx.settings.traps_enabled = 1;
    if (tape_deck_init(zx) || display_init(zx) || event_queue_init(zx)) return 1;
    sound_init(zx);
    keyboard_init(zx);
    if (machine_list_init(zx, machine_rom_files) || machine_start(zx)) return 1;
    char roms[4 * ROM_PATH_SIZE];
    machine_list_describe_roms(zx, roms, sizeof roms);
    std::fprintf(stderr, "vexilmo: %s\n", roms);
    load_settings();
    // The first start has no saved machine: nothing to report.
    if (std::string path = folder_path("Roms", AUTOSAVE_NAME); !path.empty() && !drive) {
        std::vector<char> resolved(path.begin(), path.end());
        resolved.push_back('\0');
        file_resolve_path(resolved.data());
        struct stat st;
        if (stat(resolved.data(), &st) == 0) load_snapshot(AUTOSAVE_NAME);
    }
    if (current_name.empty()) {
        // Nothing restored: the machine runs under the autosave's name and key profile.
        current_name = AUTOSAVE_NAME;
        load_key_profile(current_name);
    }
    if (machine_override == MACHINE_AUTOMATIC) {
        machine_automatic = true;
    } else if (machine_override >= 0) {
        machine_automatic = false;
        if (static_cast<unsigned>(machine_override) != machine) {
            machine = static_cast<unsigned>(machine_override);
            reset_machine();
        }
    }
    if (!initial_file.empty()) initial_file_failed = !open_file(initial_file);
    if (drive) {
        info_shown = false;
        screen_window->set_active(true);
        const int status = drive();
        const int finished = finish();
        return status ? status : finished;
    }
    if (desktop_layout) return run_desktop();
    info_window->on_paint(); // the window's first paint

    while (!quit_requested) {
        show_notices();
        if (!files_later_.empty()) {
            std::vector<std::string> files;
            files.swap(files_later_);
            for (const std::string &file : files) open_file(file);
            continue; // what they said is shown first
        }
        if (quit_requested) break;
        if (debugger_shown()) {
            debugger_window->host_frame();
            continue;
        }
        if (paused) {
            if (!info_shown) show_info_window(true);
            if (run_commands_later()) continue;
            Message m;
            if (!next_message(m)) break;
            dispatch(m);
        } else {
            if (info_shown) show_info_window(false);
            if (rewind_held) {
                rewind_step();
                continue;
            }
            run_running_frame();
        }
    }
    return finish();
}

void ShellApp::run_running_frame() {
    run_frame();
    screen_window->poll_keys();
    if (autoload_pending) {
        autoload_pending = false;
        type_autoload();
    }
}

void ShellApp::use_desktop_layout() {
    desktop_layout = std::make_unique<DesktopLayout>(*this);
}

int ShellApp::run_desktop() {
    // The Spectrum runs from the start; the picture has the display from the first frame.
    info_shown = false;
    screen_window->set_active(true);
    set_paused(false);
    while (!quit_requested) {
        show_notices();
        if (!files_later_.empty()) {
            std::vector<std::string> files;
            files.swap(files_later_);
            for (const std::string &file : files) {
                if (open_file(file)) desktop_layout->set_last_message("Opened " + file);
            }
            continue;
        }
        desktop_layout->carry_out();
        if (quit_requested) break;
        if (debugger_shown()) {
            debugger_window->host_frame();
            continue;
        }
        if (paused) {
            // The windows still work while the Spectrum stands still.
            desktop_layout->draw();
            Message m;
            if (!next_message(m)) break;
            dispatch(m);
            desktop_layout->draw();
            continue;
        }
        if (rewind_held) {
            rewind_step();
            desktop_layout->draw();
            continue;
        }
        run_running_frame();
    }
    return finish();
}

int ShellApp::finish() {
    screen_window->hold_picture(false); // the display as it ends shows the last frame
    std::string autosave = "AUTOSAVE";
    const bool saved = drive || save_snapshot(autosave);
    if (!saved)
        std::fprintf(stderr, "vexilmo: the machine could not be saved as %s/Roms/%s\n",
                     program_folder, autosave.c_str());
    tape_eject(zx);
    machine_list_free(zx);
    sound_end(zx);
    event_queue_end(zx);
    return saved ? 0 : 1;
}
