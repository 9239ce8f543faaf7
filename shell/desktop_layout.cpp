/*
 * Draws the desktop window's menus, status line and tool windows with Dear ImGui, and turns menu
 * choices, keys and mouse input into actions on the emulator. Menu clicks and shortcut keys only
 * queue a request; carry_out performs the requests later, so a window is not destroyed by its own
 * menu or key while it is being built. One shared focus value decides whether a key goes to the
 * Spectrum or to a tool window, so code that opens or closes a window has to keep that value in
 * step. Dialogs, the tape browser and the POKEs window mark themselves as finished or waiting, and
 * carry_out handles those marks before the queue.
 */
#include "shell/desktop_layout.h"

#include "core/joystick.h"
#include "core/kempston_mouse.h"
#include "core/machine.h"
#include "core/models.h"
#include "core/recording.h"
#include "core/tape.h"
#include "host/machine_files.h"
#include "host/profile.h"
#include "libzxf/libzxf.h"
#include "platform/atomic_file.h"
#include "platform/ui.h"
#include "platform/whole_file.h"
#include "shell/app.h"
#include "shell/desktop_keyboard.h"
#include "shell/dialogs.h"
#include "shell/file_chooser.h"
#include "shell/info_window.h"
#include "shell/pokes_window.h"
#include "shell/tape_browser.h"

#include <imgui.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

// Each row holds the text, the shortcut shown beside it and the action asked for. ImGui only
// displays the shortcut text, so changing it here changes no key; the keys themselves are matched
// elsewhere, some of them in key_is_shortcut. The Recent submenu is inserted just before the Save
// snapshot row, so that row must stay for Recent to appear.
constexpr DesktopMenuItem FILE_MENU[] = {
    {"Open...", "F5", ACT_OPEN},
    {"Save snapshot", "", ACT_SAVE_SNAPSHOT},
    {"Save snapshot as...", "", ACT_SAVE_SNAPSHOT_AS},
    {"Store tape as...", "", ACT_STORE_TAPE_AS},
    {"Screenshot", "End", ACT_SCREENSHOT},
    {"Quit", "", ACT_QUIT},
};
constexpr DesktopMenuItem MACHINE_MENU[] = {
    {"Reset", "", ACT_RESET},
    {"Pause", "Pause", ACT_PAUSE},
    {"Fast-forward", "Page Down (held)", ACT_FAST_FORWARD},
    {"Rewind a step", "Page Up (held)", ACT_REWIND},
    {"Tape traps", "", ACT_TAPE_TRAPS},
    {"AY sound chip", "", ACT_AY_SOUND},
    {"ULAplus", "", ACT_ULAPLUS},
    {"Options...", "", ACT_OPTIONS},
    {"POKEs...", "", ACT_POKES},
    {"Record / Stop recording", "Scroll Lock", ACT_RECORD},
    {"Insert bookmark", "Menu", ACT_BOOKMARK},
    {"Roll back", "Delete", ACT_ROLLBACK},
};
constexpr DesktopMenuItem TAPE_MENU[] = {
    {"Tape browser", "F10", ACT_TAPE_BROWSER},
    {"Play / Stop", "", ACT_TAPE_PLAY_STOP},
    {"Rewind", "", ACT_TAPE_REWIND},
    {"Fast tape loading", "", ACT_FAST_TAPE},
};
// These rows are drawn by their own loop, which passes no shortcut to ImGui, so a shortcut text
// added here would not be shown.
constexpr DesktopMenuItem INPUT_MENU[] = {
    {"Full keyboard", "", ACT_FULL_KEYBOARD},
    {"Define keys...", "", ACT_DEFINE_KEYS},
    {"Kempston mouse", "", ACT_KEMPSTON_MOUSE},
};
constexpr DesktopMenuItem VIEW_MENU[] = {
    {"Full screen", "F11", ACT_FULL_SCREEN},
    {"Border", "", ACT_BORDER},
    {"Phone layout", "", ACT_PHONE_LAYOUT},
};
constexpr DesktopMenuItem DEBUG_MENU[] = {
    {"Debugger", "", ACT_DEBUGGER},
    {"Profile", "", ACT_PROFILE},
};
constexpr DesktopMenuItem HELP_MENU[] = {
    {"Keys", "", ACT_KEYS_HELP},
    {"About Vexilmo", "", ACT_ABOUT},
};
// The arrow keys' choices, in the ArrowKeys setting's order.
constexpr const char *ARROW_KEY_NAMES[] = {"Arrow keys: cursor keys", "Arrow keys: Kempston"};

constexpr const char *KEYS_HELP =
    "F5  Open a snapshot or a tape\n"
    "F10  The tape browser\n"
    "F11  Full screen\n"
    "End  Screenshot (Print Screen too, where the desktop leaves it)\n"
    "Pause  Pause and run on\n"
    "Page Down (held)  Fast-forward\n"
    "Page Up (held)  Rewind\n"
    "Scroll Lock  Record an input recording (RZX), or stop and save it\n"
    "Menu / Delete  A bookmark in the recording / back to the last one\n"
    "Escape  Closes the tool window in front\n"
    "\n"
    "The Spectrum's keys: letters and digits as they are, Shift = CAPS SHIFT,\n"
    "Ctrl and Alt Gr = SYMBOL SHIFT, Backspace = DELETE, Left Alt + digit =\n"
    "CAPS SHIFT + digit.";

constexpr ImGuiWindowFlags TOOL_WINDOW =
    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse;

// A tool window's name: a tape or file name can be no part of a window's id.
// ACT_SAVE_SNAPSHOT_AS's value when the replace question was answered Replace.
constexpr int REPLACE_ANSWERED = 1;

// Size and position apply only when the window appears, so the user can move and resize it
// afterwards. ImGui needs End called after this even when it returns false, which is why the
// callers put End outside the if.
bool begin_tool(const char *name, bool *open, const ImVec2 &size) {
    ImGui::SetNextWindowSize(size, ImGuiCond_Appearing);
    ImGui::SetNextWindowPos(ImVec2(40, DESKTOP_BAR + 16), ImGuiCond_Appearing);
    return ImGui::Begin(name, open, TOOL_WINDOW);
}

// An empty result means the machine has no named program: nothing is loaded, or only the autosave
// is. Callers use that to pick a default title or file name, or to ask for a name before saving.
std::string program_of(const std::string &current_name) {
    if (current_name.empty() || current_name == AUTOSAVE_NAME) return "";
    return strip_extension(current_name);
}

} // namespace

// Returns 0 to 100, or -1 when there is no block, its length is zero or its type has no measurable
// progress; the status line then leaves the percentage out. For example, 50 bytes done of 200
// gives 50 * 100 / 200 = 25.
int block_percent(const libzxf_tape_block *b) {
    if (!b) return -1;
    const auto percent = [](uint64_t done, uint64_t total) {
        // The min keeps a position past the end at 100, and the 64-bit product leaves room for the
        // multiplication by 100 before the division.
        return total ? static_cast<int>(std::min(done, total) * 100 / total) : -1;
    };
    switch (b->type) {
    case BLOCK_ROM:
    case BLOCK_TURBO:
    case BLOCK_PURE_DATA:
        // A negative byte index counts as 0. Cast directly to unsigned it would become a huge
        // number, and the block would show 100% before it had begun.
        return percent(static_cast<uint64_t>(std::max(b->byte_index, 0)), b->length);
    case BLOCK_PULSES:
    case BLOCK_PZX_PULSES: return percent(b->play_index, b->count);
    case BLOCK_PZX_DATA: return percent(b->play_index, b->bit_total);
    default: return -1;
    }
}

DesktopLayout::DesktopLayout(ShellApp &app) : app_(app) {}

// The app holds a plain pointer to the profile owned here, so it is cleared before the profile is
// freed. Without this the app would keep a dangling pointer.
DesktopLayout::~DesktopLayout() {
    if (profile_) app_.profile = nullptr;
}

// Requests are kept in the order they were asked. The value carries an index, a model, a zoom
// factor or an answer, depending on the action.
void DesktopLayout::ask(DesktopAction action, int value) {
    asked_.push_back({action, value});
}

// Notices queue up and are shown one at a time, oldest first. Taking the focus lets Enter or
// Escape dismiss the message instead of reaching the Spectrum, and the same text stays in the
// status line afterwards.
void DesktopLayout::notice(const std::string &text) {
    notices_.push_back(text);
    set_last_message(text);
    focus_ = FOCUS_NOTICE;
}

void DesktopLayout::set_last_message(const std::string &text) {
    last_message_ = text;
}

std::string DesktopLayout::title() const {
    const std::string program = program_of(app_.current_name);
    return program.empty() ? PROGRAM_TITLE : program + " \u2014 " + PROGRAM_TITLE;
}

// Builds the line from live state at each call, so nothing has to tell it about a change. The
// parts are joined with bars, as in "Tape 3/8 40%, playing", and optional parts add their own
// separator only when they are present.
std::string DesktopLayout::status_text() const {
    ::machine &zx = app_.zx;
    std::string text = app_.model_shown();
    if (deck_tape(zx).blocks) {
        int count = 0;
        // The blocks form a linked list, so the total is found by walking it.
        for (list_node *n = deck_tape(zx).blocks; n; n = n->next) count++;
        const int index = tape_current_index(zx);
        const int percent = block_percent(tape_block_of(deck_tape(zx).current));
        char tape[64];
        if (percent >= 0)
            std::snprintf(tape, sizeof tape, "  |  Tape %d/%d %d%%, %s", index + 1, count, percent,
                          zx.deck.running ? "playing" : "stopped");
        else
            std::snprintf(tape, sizeof tape, "  |  Tape %d/%d, %s", index + 1, count,
                          zx.deck.running ? "playing" : "stopped");
        text += tape;
    } else {
        text += "  |  No tape";
    }
    char speed[48];
    if (app_.paused)
        std::snprintf(speed, sizeof speed, "  |  Paused");
    else
        std::snprintf(speed, sizeof speed, "  |  %.1fx", speed_);
    text += speed;
    if (deck_tape(zx).blocks && app_.tape_traps_in_force()) text += "  |  Saves go to the tape";
    if (const std::string recording = recording_status(zx); !recording.empty())
        text += "  |  " + recording;
    if (profile_) text += "  |  Profiling";
    if (!last_message_.empty()) text += "  |  " + last_message_;
    return text;
}

// Averages the speed over windows of at least a second. 50 frames in 1000 ms give 20 * 50 / 1000 =
// 1.0x, and 150 frames in the same time give 3.0x.
void DesktopLayout::measure_speed() {
    const uint32_t now = app_.platform.clock.now_ms();
    // Zero means that no window has been started yet. While paused, the window restarts on every
    // call, so the time spent paused does not drag down the first figure after resuming; the last
    // speed is kept meanwhile.
    if (speed_ms_ == 0 || app_.paused) {
        speed_ms_ = now;
        speed_frames_ = app_.frames;
        return;
    }
    // Unsigned subtraction stays right when the millisecond counter wraps: from 4294967000 to 704
    // the result is 1000.
    const uint32_t elapsed = now - speed_ms_;
    if (elapsed < 1000) return;
    // A frame is 20 ms of the Spectrum's time.
    speed_ = 20.0 * static_cast<double>(app_.frames - speed_frames_) / elapsed;
    speed_ms_ = now;
    speed_frames_ = app_.frames;
}

// The tick is read from the state the action changes, so it also follows changes made by a key or
// by closing a window. Tool windows count as ticked while their object exists. Actions without an
// on/off state fall to the default and show no tick.
bool DesktopLayout::checked(DesktopAction action) const {
    switch (action) {
    case ACT_PAUSE: return app_.paused;
    case ACT_FAST_FORWARD: return app_.fast_forward.held;
    case ACT_TAPE_TRAPS: return app_.tape_traps;
    case ACT_AY_SOUND: return app_.ay_sound;
    case ACT_FAST_TAPE: return app_.fast_forward.tape_mode;
    case ACT_FULL_KEYBOARD: return app_.full_keyboard;
    case ACT_BORDER: return app_.border;
    case ACT_TAPE_BROWSER: return browser_ != nullptr;
    case ACT_PHONE_LAYOUT: return app_.phone_layout_next_start;
    case ACT_POKES: return pokes_ != nullptr;
    case ACT_KEMPSTON_MOUSE: return app_.kempston_mouse;
    case ACT_ULAPLUS: return app_.ulaplus;
    case ACT_RECORD: return recording_recording(app_.zx);
    case ACT_PROFILE: return profile_ != nullptr;
    default: return false;
    }
}

void DesktopLayout::build_menu(const char *name, const DesktopMenuItem *items, int count) {
    if (!ImGui::BeginMenu(name)) return;
    for (int i = 0; i < count; i++) {
        const DesktopMenuItem &item = items[i];
        const bool check = checked(item.action);
        // An empty shortcut becomes a null pointer, which is how ImGui is told that there is none.
        if (ImGui::MenuItem(item.text, item.shortcut[0] ? item.shortcut : nullptr, check))
            ask(item.action);
    }
    ImGui::EndMenu();
}

void DesktopLayout::build_menu_bar() {
    if (!ImGui::BeginMainMenuBar()) return;
    if (ImGui::BeginMenu("File")) {
        for (const DesktopMenuItem &item : FILE_MENU) {
            // The condition fires at one row only, which places Recent between Open and Save
            // snapshot without a table row of its own.
            if (item.action == ACT_SAVE_SNAPSHOT && ImGui::BeginMenu("Recent")) {
                const std::vector<std::string> &files = app_.recent.files();
                if (files.empty()) ImGui::TextDisabled("No files opened yet");
                for (size_t i = 0; i < files.size(); i++) {
                    // ImGui identifies an item by its label, so the index is pushed as an id to
                    // keep equal labels apart. The request carries this index rather than the
                    // path, and carry_out checks its range again.
                    ImGui::PushID(static_cast<int>(i));
                    if (ImGui::MenuItem(files[i].c_str()))
                        ask(ACT_OPEN_RECENT, static_cast<int>(i));
                    ImGui::PopID();
                }
                ImGui::EndMenu();
            }
            if (ImGui::MenuItem(item.text, item.shortcut[0] ? item.shortcut : nullptr))
                ask(item.action);
        }
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Machine")) {
        for (int type = 0; type < MODEL_COUNT; type++) {
            ImGui::PushID(type);
            if (ImGui::MenuItem(MODEL_ROWS[type].name, nullptr,
                                static_cast<unsigned>(type) == app_.machine_choice()))
                ask(ACT_MODEL, type);
            ImGui::PopID();
        }
        // Automatic shares the model action, with MACHINE_AUTOMATIC as its value in place of a row
        // of the model table.
        if (ImGui::MenuItem("Automatic (the model the file asks for)", nullptr,
                            app_.machine_automatic))
            ask(ACT_MODEL, MACHINE_AUTOMATIC);
        ImGui::Separator();
        for (const DesktopMenuItem &item : MACHINE_MENU)
            if (ImGui::MenuItem(item.text, item.shortcut[0] ? item.shortcut : nullptr,
                                checked(item.action)))
                ask(item.action);
        ImGui::EndMenu();
    }
    build_menu("Tape", TAPE_MENU, static_cast<int>(std::size(TAPE_MENU)));
    if (ImGui::BeginMenu("Input")) {
        for (const DesktopMenuItem &item : INPUT_MENU)
            if (ImGui::MenuItem(item.text, nullptr, checked(item.action))) ask(item.action);
        // The index is itself the setting's value, so a new choice needs a name in ARROW_KEY_NAMES
        // and a larger bound here.
        for (int i = 0; i < 2; i++)
            if (ImGui::MenuItem(ARROW_KEY_NAMES[i], nullptr, app_.arrow_keys == i))
                ask(ACT_ARROW_KEYS, i);
        if (ImGui::BeginMenu("Game pads drive")) {
            for (int type = 0; type < JOYSTICK_TYPES; type++) {
                ImGui::PushID(type);
                if (ImGui::MenuItem(JOYSTICK_NAMES[type], nullptr, app_.joystick == type))
                    ask(ACT_GAME_PADS, type);
                ImGui::PopID();
            }
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("View")) {
        for (const DesktopMenuItem &item : VIEW_MENU)
            if (ImGui::MenuItem(item.text, item.shortcut[0] ? item.shortcut : nullptr,
                                checked(item.action)))
                ask(item.action);
        if (ImGui::BeginMenu("Zoom")) {
            for (int zoom = 1; zoom <= DESKTOP_ZOOM_MAX; zoom++) {
                const std::string text = std::to_string(zoom) + "x";
                if (ImGui::MenuItem(text.c_str(), nullptr, app_.desktop_zoom == zoom))
                    ask(ACT_ZOOM, zoom);
            }
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    build_menu("Debug", DEBUG_MENU, static_cast<int>(std::size(DEBUG_MENU)));
    build_menu("Help", HELP_MENU, static_cast<int>(std::size(HELP_MENU)));
    ImGui::EndMainMenuBar();
}

void DesktopLayout::build_status_line() {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    // Position and size are set on every frame without a condition, so the line stays at the
    // bottom edge when the window is resized.
    ImGui::SetNextWindowPos(ImVec2(0, size.y - DESKTOP_BAR));
    ImGui::SetNextWindowSize(ImVec2(size.x, DESKTOP_BAR));
    ImGui::Begin("status", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav);
    const std::string text = status_text();
    ImGui::TextUnformatted(text.c_str());
    ImGui::End();
    // The text is rebuilt on each frame but logged only when it differs from the last logged line.
    // The flush lets a reader of the log see the change at once.
    if (status_log && text != logged_status_) {
        logged_status_ = text;
        std::fprintf(status_log, "%s\n", text.c_str());
        std::fflush(status_log);
    }
}

// Builds the windows that are open and lets the one ImGui has focused claim the keys. ImGui clears
// the local open flag when the close button is clicked. Chooser, browser, POKEs and dialog are not
// destroyed here: closing them leaves a request or a mark for carry_out.
void DesktopLayout::build_tool_windows() {
    if (chooser_) {
        bool open = true;
        if (begin_tool("Open", &open, ImVec2(560, 400))) {
            if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows))
                focus_ = FOCUS_CHOOSER;
            chooser_->build_in_window();
        }
        ImGui::End();
        // The value -1 means close. A plain ACT_OPEN would toggle, and could open a new chooser if
        // this one had already gone by the time the request is carried out.
        if (!open) ask(ACT_OPEN, -1);
    }
    if (browser_) {
        bool open = true;
        if (begin_tool("Tape browser", &open, ImVec2(560, 360))) {
            if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) focus_ = FOCUS_TAPE;
            browser_->build_in_window();
        }
        ImGui::End();
        if (!open) browser_->closed = true;
    }
    if (pokes_) {
        bool open = true;
        if (begin_tool("POKEs", &open, ImVec2(420, 300))) {
            if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) focus_ = FOCUS_POKES;
            pokes_->build_in_window();
        }
        ImGui::End();
        if (!open) ask(ACT_POKES);
    }
    if (store_tape_) {
        bool open = true;
        if (begin_tool("Store tape as", &open, ImVec2(420, 140))) {
            // This window shares the help windows' focus, which passes keys on to ImGui for the
            // name field and lets Escape close it.
            focus_ = FOCUS_HELP;
            ImGui::TextUnformatted("The tape in the deck, as a TZX file in Tapes/\n"
                                   "(a name ending in .wav stores its sound as WAV):");
            char name[256];
            // ImGui edits a fixed buffer, so the name is copied in before the field and copied
            // back after it on each frame. A name is cut at 255 bytes plus the terminator.
            std::snprintf(name, sizeof name, "%s", store_name_.c_str());
            // This applies to the next widget, so it must stand before the text field. Only the
            // first frame asks for it; repeating it would pull the keyboard back to the field all
            // the time.
            if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
            // With this flag the field returns true on Enter only, not on each edit, so the other
            // branch must copy the text back as well or typing would be lost.
            if (ImGui::InputText("##name", name, sizeof name,
                                 ImGuiInputTextFlags_EnterReturnsTrue)) {
                store_name_ = name;
                ask(ACT_STORE_TAPE_AS, 1);
            } else {
                store_name_ = name;
            }
            if (ImGui::Button("Store")) ask(ACT_STORE_TAPE_AS, 1);
            ImGui::SameLine();
            if (ImGui::Button("Cancel")) open = false;
        }
        ImGui::End();
        if (!open) store_tape_ = false;
    }
    if (keys_help_) {
        // The flag itself is handed over, so ImGui's close button clears it and the window is gone
        // from the next frame.
        if (begin_tool("Keys", &keys_help_, ImVec2(560, 280))) ImGui::TextUnformatted(KEYS_HELP);
        ImGui::End();
    }
    if (about_) {
        if (begin_tool("About Vexilmo", &about_, ImVec2(300, 140)))
            ImGui::TextUnformatted(InfoWindow::about_text().c_str());
        ImGui::End();
    }
    if (dialog_) build_dialog();
    // A waiting file name is what keeps the question open. Cancel and the close button clear it,
    // while Replace leaves it set because carry_out still needs the name to save under.
    if (!replace_file_.empty()) {
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        // The pivot of 0.5, 0.5 places the window's centre, not its top left corner, at the middle
        // of the display.
        ImGui::SetNextWindowPos(ImVec2(size.x / 2, size.y / 2), ImGuiCond_Appearing,
                                ImVec2(0.5f, 0.5f));
        bool open = true;
        ImGui::Begin("Replace snapshot", &open, TOOL_WINDOW | ImGuiWindowFlags_AlwaysAutoResize);
        if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) focus_ = FOCUS_DIALOG;
        // The name goes in as an argument, so a percent sign in it is not read as a format.
        ImGui::Text("%s already exists. Replace it?", replace_file_.c_str());
        if (ImGui::Button("Replace")) ask(ACT_SAVE_SNAPSHOT_AS, REPLACE_ANSWERED);
        ImGui::SameLine();
        if (ImGui::Button("Cancel")) open = false;
        ImGui::End();
        if (!open) replace_file_.clear();
    }
    if (!notices_.empty()) {
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        ImGui::SetNextWindowPos(ImVec2(size.x / 2, size.y / 2), ImGuiCond_Appearing,
                                ImVec2(0.5f, 0.5f));
        ImGui::SetNextWindowSize(ImVec2(460, 0), ImGuiCond_Appearing);
        ImGui::Begin("Message", nullptr, TOOL_WINDOW | ImGuiWindowFlags_AlwaysAutoResize);
        ImGui::PushTextWrapPos(440);
        ImGui::TextUnformatted(notices_.front().c_str());
        ImGui::PopTextWrapPos();
        // Erased only after its text has been drawn, since the drawing call reads the string in
        // place. The next notice, if there is one, takes its place on the following frame.
        if (ImGui::Button("OK")) notices_.erase(notices_.begin());
        ImGui::End();
    }
}

void DesktopLayout::build() {
    build_menu_bar();
    build_status_line();
    build_tool_windows();
}

// Without a working user interface nothing is drawn or measured. The speed is taken before the
// build so that the status line shows the newest figure, and the window title is set only when its
// text has changed.
void DesktopLayout::draw() {
    Ui *ui = app_.ui.get();
    if (!ui || !ui->ok()) return;
    measure_speed();
    if (const std::string t = title(); t != shown_title_) {
        shown_title_ = t;
        if (app_.set_title) app_.set_title(t);
    }
    app_.screen_window->repaint_frame();
    ui->draw([this] { build(); }, true);
}

// The focus goes back to the Spectrum only if the chooser held it; a notice or another tool in
// front keeps the keys.
void DesktopLayout::close_chooser() {
    chooser_.reset();
    if (focus_ == FOCUS_CHOOSER) focus_ = FOCUS_SPECTRUM;
}

// Stores the tape under the name typed in the Store tape window. On failure the window stays open
// with the name still in it, so the user can change it and try again; only success closes it.
void DesktopLayout::store_tape_as() {
    std::string why;
    // A name typed with ".wav" is stored as a recording of the tape's signal, any other as TZX.
    const bool as_wav = is_wav_name(store_name_);
    // The name check is shared with snapshots. The typed ".wav" is taken off first and the right
    // extension is put on afterwards: "Game.wav" is checked as "Game" and stored as "Game.wav",
    // while "Game" becomes "Game.tzx".
    std::string file = snapshot_file_name(
        as_wav ? store_name_.substr(0, store_name_.size() - 4) : store_name_, why);
    if (file.empty()) {
        // The shared check words its message for snapshots. The comparison is with the exact text,
        // so rewording it there would let the snapshot message through here.
        notice(why == "Please enter a name for the snapshot." ? "Please enter a name for the tape."
                                                              : why);
        return;
    }
    file = strip_extension(file) + (as_wav ? ".wav" : ".tzx");
    if (as_wav) {
        const std::string path = std::string(program_folder) + "/Tapes/" + file;
        if (std::string error = tape_store_wav(app_.zx, path.c_str()); !error.empty()) {
            notice("The tape was not stored: " + error);
            return;
        }
        store_tape_ = false;
        set_last_message("Tape stored as " + path);
        return;
    }
    uint8_t *data = nullptr;
    size_t length = 0;
    if (tape_encode(app_.zx, &data, &length) != 0) {
        notice("The tape could not be stored: there is no tape in the deck.");
        return;
    }
    const std::string path = std::string(program_folder) + "/Tapes/" + file;
    atomic_file out;
    std::string error = out.open(path);
    // Each step runs only if the ones before it succeeded, so a failed write is never committed,
    // and the first error is the one reported.
    if (error.empty() && !out.write(data, length)) error = out.write_failure();
    if (error.empty()) error = out.commit();
    // The encoded data is freed before the error is looked at, so the failing path releases it
    // too.
    libzxf_free(data);
    if (!error.empty()) {
        notice("The tape was not stored: " + error);
        return;
    }
    store_tape_ = false;
    set_last_message("Tape stored as " + path);
}

static const char *dialog_title(DesktopAction action) {
    switch (action) {
    case ACT_OPTIONS: return "Options";
    case ACT_DEFINE_KEYS: return "Define keys";
    default: return "Save snapshot as";
    }
}

// Asking for the dialog that is already open only gives it the keys, so what was entered there is
// kept. Asking for another one replaces it, and the first goes without being applied.
void DesktopLayout::open_dialog(DesktopAction action) {
    focus_ = FOCUS_DIALOG;
    if (dialog_ && dialog_action_ == action) return;
    switch (action) {
    case ACT_OPTIONS: dialog_ = std::make_unique<OptionsDialog>(app_); break;
    case ACT_DEFINE_KEYS: dialog_ = std::make_unique<DefineKeysDialog>(app_); break;
    default: dialog_ = std::make_unique<SaveSnapshotDialog>(app_); break;
    }
    // Must match the dialog just created: finish_dialog casts to a concrete type on the strength
    // of this value.
    dialog_action_ = action;
    dialog_->prepare();
}

void DesktopLayout::build_dialog() {
    bool open = true;
    if (begin_tool(dialog_title(dialog_action_), &open, ImVec2(480, 400))) {
        if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) focus_ = FOCUS_DIALOG;
        // The negative height means all the remaining space less one row, which keeps the two
        // buttons visible below the controls however long they are.
        ImGui::BeginChild("controls", ImVec2(0, -ImGui::GetFrameHeightWithSpacing()));
        dialog_->build_controls();
        ImGui::EndChild();
        if (ImGui::Button(dialog_action_ == ACT_SAVE_SNAPSHOT_AS ? "Save" : "Done"))
            dialog_->command(DIALOG_DONE);
        ImGui::SameLine();
        if (ImGui::Button("Cancel")) open = false;
    }
    ImGui::End();
    // An end code of zero or more means the dialog has already ended, so closing the window does
    // not overwrite that result.
    if (!open && dialog_->end_code < 0) dialog_->command(DIALOG_CANCEL);
}

void DesktopLayout::finish_dialog() {
    // Taken out of the member first, so that the code below sees no open dialog. Saving may raise
    // the replace question or a notice, and either then sets the focus for itself after the reset
    // on the next line.
    const std::unique_ptr<ShellDialog> ended = std::move(dialog_);
    if (focus_ == FOCUS_DIALOG && replace_file_.empty()) focus_ = FOCUS_SPECTRUM;
    // Cancel and any other ending drop the dialog here without applying anything.
    if (ended->end_code != DIALOG_DONE) return;
    switch (dialog_action_) {
    case ACT_OPTIONS:
        apply_options_from(app_, static_cast<const OptionsDialog &>(*ended));
        set_last_message("Options changed");
        break;
    case ACT_DEFINE_KEYS:
        app_.save_key_profile(app_.current_name);
        if (app_.current_name == AUTOSAVE_NAME)
            notice("Keys have been redefined for AUTOSAVE.Z80. If you wish to keep your new key "
                   "definitions, you must save a new snapshot.");
        else
            set_last_message("Keys defined for " + app_.current_name);
        break;
    default: save_snapshot_as(static_cast<const SaveSnapshotDialog &>(*ended).chosen); break;
    }
}

// Saves at once if the name is free. If the file exists, the name is kept in replace_file_ and
// nothing is written until the question is answered through carry_out.
void DesktopLayout::save_snapshot_as(const std::string &typed) {
    std::string why;
    const std::string file = snapshot_file_name(typed, why);
    if (file.empty()) return notice(why);
    // The phone's file system ignores case: a name differing only in case is the same file.
    const std::string path = std::string(program_folder) + "/Roms/" + file;
    // The resolver changes the path in place, so it gets a writable, zero-terminated copy.
    std::vector<char> resolved(path.begin(), path.end());
    resolved.push_back('\0');
    file_resolve_path(resolved.data());
    struct stat st;
    if (stat(resolved.data(), &st) == 0) {
        replace_file_ = file;
        focus_ = FOCUS_DIALOG;
        return;
    }
    std::string name = file;
    if (app_.save_snapshot(name)) set_last_message("Saved " + name);
}

// Debug > Profile: from now on every instruction is counted (the frames run one instruction at
// a time, so a little slower); chosen again, the profile is written to the program folder's
// Profiles/, its functions named by the debugger's symbols when it has loaded some.
void DesktopLayout::start_or_write_profile() {
    if (!profile_) {
        profile_ = std::make_unique<instruction_profile>();
        app_.profile = profile_.get();
        set_last_message("Profiling: Debug > Profile again writes it");
        return;
    }
    // Ownership moves to a local, which ends the profiling in any case: the counts are freed on
    // return even if the write fails, and the next choice starts from zero. The app's pointer is
    // cleared at once so that it does not outlive them.
    const std::unique_ptr<instruction_profile> done = std::move(profile_);
    app_.profile = nullptr;
    const std::string folder = std::string(program_folder) + "/Profiles";
    std::string error;
    std::string path;
    if (make_folders(folder, error)) {
        // callgrind.out.<program>-<time>: a name KCachegrind offers among its files.
        const std::string program = program_of(app_.current_name);
        // With no named program the file name uses "vexilmo" instead. An empty path means that no
        // unused name was found.
        path = unused_timed_path(
            folder + "/callgrind.out." + (program.empty() ? "vexilmo" : program) + "-", "");
        if (path.empty()) error = "no free name in " + folder;
    }
    if (error.empty()) {
        const libzxf_symbols &symbols = app_.debugger_window->symbols();
        // Without loaded symbols the writer gets a null pointer and an empty file name rather than
        // an empty table.
        const bool named = !symbols.symbols.empty();
        error = done->write(path, named ? &symbols : nullptr,
                            named ? app_.debugger_window->symbols_file() : "", "vexilmo");
    }
    if (!error.empty()) return notice("The profile was not written: " + error);
    profile_path_ = path;
    set_last_message("Profile written to " + path);
}

// Acts on what drawing and input left behind. The windows' own marks come first, so POKEs waiting
// to be applied are applied before a request in the queue can close their window.
void DesktopLayout::carry_out() {
    if (pokes_ && pokes_->apply_asked) pokes_->apply();
    if (dialog_ && dialog_->end_code >= 0) finish_dialog();
    if (browser_ && browser_->closed) {
        browser_.reset();
        if (focus_ == FOCUS_TAPE) focus_ = FOCUS_SPECTRUM;
    }
    if (chooser_ && chooser_->after_frame()) {
        // The path is copied out before the chooser is destroyed. Cancelling gives an empty path,
        // which opens nothing.
        const std::string path = chooser_->cancelled() ? "" : chooser_->chosen();
        close_chooser();
        if (!path.empty()) app_.open_later(path);
    }
    std::vector<Asked> asked;
    // The queue is emptied into a local first. An action that asks for another one adds to the
    // fresh queue, which is handled on the next call and does not disturb this loop.
    asked.swap(asked_);
    for (const Asked &a : asked) {
        // Once quitting has been asked for, the remaining requests are dropped.
        if (app_.quit_requested) return;
        switch (a.action) {
        case ACT_OPEN:
            if (a.value < 0 || chooser_) {
                close_chooser();
            } else {
                chooser_ = std::make_unique<FileChooser>(app_);
                focus_ = FOCUS_CHOOSER;
            }
            break;
        case ACT_OPEN_RECENT:
            // The list may have changed since the menu was drawn, so the index is checked again.
            if (a.value >= 0 && static_cast<size_t>(a.value) < app_.recent.files().size())
                app_.open_later(app_.recent.files()[static_cast<size_t>(a.value)]);
            break;
        case ACT_SAVE_SNAPSHOT: {
            // The stripped name serves only as a test here. Without a program name the request
            // turns into Save snapshot as; otherwise the full current name, extension included, is
            // saved over without a question.
            std::string name = program_of(app_.current_name);
            if (name.empty()) {
                ask(ACT_SAVE_SNAPSHOT_AS);
                break;
            }
            name = app_.current_name;
            if (app_.save_snapshot(name)) set_last_message("Saved " + name);
            break;
        }
        case ACT_SAVE_SNAPSHOT_AS:
            // An answer counts only while a file name is waiting. If Enter is pressed twice before
            // the queue is handled, the second answer finds the name cleared and does nothing.
            if (a.value == REPLACE_ANSWERED && !replace_file_.empty()) {
                std::string name = replace_file_;
                replace_file_.clear();
                if (focus_ == FOCUS_DIALOG && !dialog_) focus_ = FOCUS_SPECTRUM;
                if (app_.save_snapshot(name)) set_last_message("Saved " + name);
            } else if (a.value != REPLACE_ANSWERED) {
                open_dialog(ACT_SAVE_SNAPSHOT_AS);
            }
            break;
        case ACT_STORE_TAPE_AS:
            // The value 1 comes from the Store tape window and means store now. From the menu the
            // value is 0, which opens the window with the program's name filled in, provided there
            // is a tape.
            if (a.value == 1) {
                store_tape_as();
            } else if (!deck_tape(app_.zx).blocks) {
                notice("There is no tape in the deck to store.");
            } else {
                store_tape_ = true;
                store_name_ = program_of(app_.current_name);
            }
            break;
        case ACT_SCREENSHOT: {
            const std::string path = app_.save_screenshot();
            if (!path.empty()) set_last_message("Screenshot saved as " + path);
            break;
        }
        case ACT_QUIT: app_.quit_requested = true; return;
        case ACT_MODEL: app_.choose_machine(static_cast<unsigned>(a.value)); break;
        case ACT_POKES:
            // A plain request toggles the window; the value 1 opens it or, if it is already open,
            // just gives it the keys.
            if (pokes_ && a.value != 1) {
                pokes_.reset();
                if (focus_ == FOCUS_POKES) focus_ = FOCUS_SPECTRUM;
            } else {
                if (!pokes_) pokes_ = std::make_unique<PokesWindow>(app_);
                focus_ = FOCUS_POKES;
            }
            break;
        case ACT_RESET: app_.reset_machine(); break;
        case ACT_PAUSE: app_.set_paused(!app_.paused, PAUSE_PAUSE_KEY); break;
        // A menu choice has no release, so it flips the same flag a held key would set. It stays
        // on until it is flipped back or something else clears it, such as the window losing
        // activation.
        case ACT_FAST_FORWARD: app_.fast_forward.held = !app_.fast_forward.held; break;
        case ACT_REWIND: app_.rewind_step(); break;
        case ACT_TAPE_TRAPS: app_.apply_tape_traps(!app_.tape_traps); break;
        case ACT_AY_SOUND: app_.apply_ay_sound(!app_.ay_sound); break;
        case ACT_KEMPSTON_MOUSE:
            app_.apply_kempston_mouse(!app_.kempston_mouse);
            app_.save_settings();
            break;
        case ACT_ULAPLUS:
            app_.apply_ulaplus(!app_.ulaplus);
            app_.save_settings();
            break;
        case ACT_OPTIONS: open_dialog(ACT_OPTIONS); break;
        case ACT_TAPE_BROWSER:
            if (browser_) {
                browser_.reset();
                if (focus_ == FOCUS_TAPE) focus_ = FOCUS_SPECTRUM;
            } else {
                browser_ = std::make_unique<TapeBrowser>(app_);
                focus_ = FOCUS_TAPE;
            }
            break;
        // A temporary browser is enough to work the deck, so the menu's tape commands need no open
        // browser window.
        case ACT_TAPE_PLAY_STOP: TapeBrowser(app_).play_or_stop(); break;
        case ACT_TAPE_REWIND: TapeBrowser(app_).rewind(); break;
        case ACT_FAST_TAPE:
            app_.fast_forward.tape_mode = !app_.fast_forward.tape_mode;
            app_.save_settings();
            break;
        case ACT_FULL_KEYBOARD:
            app_.full_keyboard = !app_.full_keyboard;
            app_.save_settings();
            break;
        case ACT_ARROW_KEYS:
            app_.arrow_keys = a.value;
            app_.save_settings();
            break;
        case ACT_DEFINE_KEYS: open_dialog(ACT_DEFINE_KEYS); break;
        case ACT_FULL_SCREEN:
            if (app_.toggle_fullscreen) app_.toggle_fullscreen();
            break;
        case ACT_BORDER: app_.apply_picture_and_tape_sound(!app_.border, app_.tape_sound); break;
        case ACT_PHONE_LAYOUT:
            app_.phone_layout_next_start = !app_.phone_layout_next_start;
            app_.save_settings();
            set_last_message(app_.phone_layout_next_start
                                 ? "The phone layout starts with the next start (or --phone)"
                                 : "The desktop layout stays at the next start");
            break;
        case ACT_DEBUGGER: app_.toggle_debugger(); break;
        case ACT_KEYS_HELP:
            keys_help_ = true;
            focus_ = FOCUS_HELP;
            break;
        case ACT_ABOUT:
            about_ = true;
            focus_ = FOCUS_HELP;
            break;
        case ACT_RECORD: app_.toggle_recording(); break;
        case ACT_BOOKMARK: app_.bookmark_recording(); break;
        case ACT_ROLLBACK: app_.roll_back_recording(); break;
        case ACT_ZOOM:
            // Values outside 1 to DESKTOP_ZOOM_MAX are ignored before anything is stored, so a bad
            // zoom never reaches the settings.
            if (a.value < 1 || a.value > DESKTOP_ZOOM_MAX) break;
            app_.desktop_zoom = a.value;
            if (app_.set_zoom) app_.set_zoom(a.value);
            app_.save_settings();
            break;
        case ACT_PROFILE: start_or_write_profile(); break;
        case ACT_GAME_PADS:
            // The value also indexes JOYSTICK_NAMES for the message, so it has to be in range.
            if (a.value < 0 || a.value >= JOYSTICK_TYPES) break;
            // The game pads' joystick belongs to the key profile, as Define keys keeps it.
            app_.joystick = a.value;
            app_.save_key_profile(app_.current_name);
            set_last_message(std::string("The game pads drive the ") + JOYSTICK_NAMES[a.value] +
                             " joystick");
            break;
        }
    }
}

// Returns true when the key was taken. It is called before the focus is looked at, so these
// shortcuts also work while a tool window has the keys. Only presses count; on_message swallows
// the matching releases, and a key added here needs adding there too.
bool DesktopLayout::key_is_shortcut(const Message &m) {
    if (m.type != MSG_KEY_DOWN) return false;
    switch (m.param) {
    case DESKTOP_F5: ask(ACT_OPEN); return true;
    case DESKTOP_F10: ask(ACT_TAPE_BROWSER); return true;
    case DESKTOP_PAUSE: ask(ACT_PAUSE); return true;
    case DESKTOP_PRINT_SCREEN: ask(ACT_SCREENSHOT); return true;
    default: break;
    }
    // The scan code is consulted only for keys that arrive without a key value, so a key with a
    // value of its own is not mistaken for one of these.
    if (m.param != 0) return false;
    switch (m.scan) {
    case SCAN_END: ask(ACT_SCREENSHOT); return true;
    case SCAN_SCROLL_LOCK: ask(ACT_RECORD); return true;
    case SCAN_MENU: ask(ACT_BOOKMARK); return true;
    case SCAN_DELETE: ask(ACT_ROLLBACK); return true;
    default: return false;
    }
}

// Hands a key to whichever window holds the focus, and none of it reaches the Spectrum. Escape
// closes the window in front; the focus moves back here or in carry_out when the window is
// actually gone.
void DesktopLayout::key_to_tool(const Message &m) {
    Ui &ui = *app_.ui;
    const bool escape = m.type == MSG_KEY_DOWN && m.param == PHONE_BACK;
    switch (focus_) {
    case FOCUS_CHOOSER:
        if (chooser_ && chooser_->handle(m)) {
            const std::string path = chooser_->cancelled() ? "" : chooser_->chosen();
            close_chooser();
            if (!path.empty()) app_.open_later(path);
        }
        return;
    case FOCUS_TAPE:
        if (browser_) browser_->handle(m);
        return;
    case FOCUS_NOTICE:
        if (m.type == MSG_KEY_DOWN && (escape || m.param == PHONE_ACTION) && !notices_.empty())
            notices_.erase(notices_.begin());
        // The focus stays while more notices wait. It is also put right here if the last notice
        // was closed with the mouse, since the OK button does not touch the focus.
        if (notices_.empty()) focus_ = chooser_ ? FOCUS_CHOOSER : FOCUS_SPECTRUM;
        return;
    case FOCUS_HELP:
        if (escape) {
            // Three windows share this focus, so one Escape closes one of them, in this order, and
            // the keys return to the Spectrum only after the last has closed.
            if (store_tape_)
                store_tape_ = false;
            else if (about_)
                about_ = false;
            else
                keys_help_ = false;
            if (!store_tape_ && !about_ && !keys_help_) focus_ = FOCUS_SPECTRUM;
            return;
        }
        ui.feed(m); // the name being typed
        return;
    case FOCUS_POKES:
        if (escape) {
            ask(ACT_POKES);
            return;
        }
        ui.feed(m); // the tick boxes, the values typed and Apply
        return;
    case FOCUS_DIALOG: key_to_dialog(m); return;
    case FOCUS_SPECTRUM: return;
    }
}

// Does nothing when the mouse is not captured, so it can be called for every message. The held
// buttons are cleared here and in the machine; otherwise a button held at the release would stay
// pressed for the Spectrum program.
void DesktopLayout::release_mouse(const std::string &message) {
    MessageQueue &messages = app_.platform.messages;
    if (!messages.mouse_captured()) return;
    messages.capture_mouse(false);
    mouse_held_ = 0;
    kempston_mouse_buttons(app_.zx, 0);
    set_last_message(message);
}

// SDL's buttons 1, 2 and 3: left, middle, right.
static uint8_t kempston_button_of(int button) {
    switch (button) {
    case 1: return MOUSE_BUTTON_LEFT;
    case 2: return MOUSE_BUTTON_MIDDLE;
    case 3: return MOUSE_BUTTON_RIGHT;
    default: return 0;
    }
}

// Returns true when the message is used up. Switching the Kempston mouse off lets go of a captured
// pointer at the next message of any kind.
bool DesktopLayout::mouse_message(const Message &m) {
    MessageQueue &messages = app_.platform.messages;
    if (!app_.kempston_mouse) {
        release_mouse("Mouse released");
        return false;
    }
    if (!messages.mouse_captured()) {
        // Capture needs a click on the picture while the Spectrum already has the keys. With a
        // tool in focus, the first click only gives the keys back and the second one captures.
        if (m.type != MSG_MOUSE_DOWN || focus_ != FOCUS_SPECTRUM) return false;
        // The context is tested first because GetIO may not be called without one.
        const bool on_window = ImGui::GetCurrentContext() && ImGui::GetIO().WantCaptureMouse;
        if (on_window) return false;
        messages.capture_mouse(true);
        // The request can be refused, so the state is read back before the user is told that the
        // mouse is captured.
        if (!messages.mouse_captured()) return false;
        set_last_message(std::string("Mouse captured \u2014 ") + MOUSE_RELEASE_KEY + " releases");
        return true; // the click that captures it presses no button
    }
    switch (m.type) {
    case MSG_MOUSE_RELATIVE: kempston_mouse_move(app_.zx, m.x, m.y); return true;
    // The held buttons form a bit mask. With left and right both down, releasing left clears only
    // its bit and right stays pressed; a button with no Kempston counterpart gives 0 and changes
    // nothing.
    case MSG_MOUSE_DOWN: mouse_held_ |= kempston_button_of(m.param); break;
    case MSG_MOUSE_UP: mouse_held_ &= static_cast<uint8_t>(~kempston_button_of(m.param)); break;
    case MSG_KEY_DOWN:
        if (m.param != PHONE_BACK) return false;
        release_mouse("Mouse released");
        return true;
    // Returns false on purpose, so that on_message goes on to release the keyboard as well.
    case MSG_DEACTIVATE: release_mouse("Mouse released"); return false;
    case MSG_MOUSE_MOVE:
    // Swallowed while captured, so that the menus and windows do not react to a pointer that
    // belongs to the Spectrum.
    case MSG_MOUSE_WHEEL: return true;
    default: return false;
    }
    kempston_mouse_buttons(app_.zx, mouse_held_);
    return true;
}

// Escape closes the question, then the dialog; Enter answers the question, or is Done in a
// name being typed; other keys work the dialog as on the phone (arrows between and through
// the controls, Enter ticks a box, typing into a name).
void DesktopLayout::key_to_dialog(const Message &m) {
    const bool escape = m.type == MSG_KEY_DOWN && m.param == PHONE_BACK;
    const bool enter = m.type == MSG_KEY_DOWN && m.param == PHONE_ACTION;
    if (!replace_file_.empty()) {
        if (escape) replace_file_.clear();
        // Enter only queues the answer. The file name stays set until carry_out has read it, so
        // the focus is not given back on this path yet.
        if (enter) ask(ACT_SAVE_SNAPSHOT_AS, REPLACE_ANSWERED);
        if (replace_file_.empty() && !dialog_) focus_ = FOCUS_SPECTRUM;
        return;
    }
    // A dialog that has ended but is not yet finished swallows further keys. If neither question
    // nor dialog is left, for instance after the question was cancelled with the mouse, the focus
    // is put right here.
    if (!dialog_ || dialog_->end_code >= 0) {
        if (!dialog_) focus_ = FOCUS_SPECTRUM;
        return;
    }
    if (escape) return static_cast<void>(dialog_->command(DIALOG_CANCEL));
    // A negative focus means that no control is selected, and must not be used as an index.
    const DialogControl *focused =
        dialog_->focus >= 0 ? &dialog_->controls[static_cast<size_t>(dialog_->focus)] : nullptr;
    if (enter && focused && focused->kind == CONTROL_EDIT)
        return static_cast<void>(dialog_->command(DIALOG_DONE));
    dialog_->handle(m);
}

// Entry point for input. The captured mouse is served first, then shortcuts, then the tool in
// focus, and only what is left reaches the Spectrum's screen window.
void DesktopLayout::on_message(const Message &m) {
    ScreenWindow &screen = *app_.screen_window;
    if (mouse_message(m)) return;
    switch (m.type) {
    case MSG_MOUSE_MOVE:
    case MSG_MOUSE_UP:
    case MSG_MOUSE_WHEEL: app_.ui->feed(m); return;
    case MSG_MOUSE_DOWN: {
        app_.ui->feed(m);
        // A click on the picture gives the keys back to the Spectrum.
        const bool on_window = ImGui::GetCurrentContext() && ImGui::GetIO().WantCaptureMouse;
        if (!on_window) focus_ = FOCUS_SPECTRUM;
        return;
    }
    case MSG_DEACTIVATE:
        // Releases may not arrive once the window is inactive, so everything held is let go now;
        // otherwise a key, fast-forward or rewind could stay on until pressed again.
        screen.release_all_keys();
        app_.fast_forward.held = false;
        app_.rewind_held = false;
        return;
    case MSG_KEY_DOWN:
    case MSG_KEY_UP:
    case MSG_CHAR:
        if (m.type == MSG_KEY_DOWN && key_is_shortcut(m)) return;
        if (focus_ != FOCUS_SPECTRUM) {
            // A key may have been pressed on the Spectrum before a tool took the focus. Its
            // release is still passed on, or the machine would go on seeing it held down.
            if (m.type == MSG_KEY_UP) screen.key_released_while_paused(m.param & 0xFFFF, m.scan);
            key_to_tool(m);
            return;
        }
        // Shortcuts act on their press: their release does nothing on the Spectrum.
        if (m.type == MSG_KEY_UP &&
            (m.param == DESKTOP_F5 || m.param == DESKTOP_F10 || m.param == DESKTOP_PAUSE ||
             m.param == DESKTOP_PRINT_SCREEN || (m.param == 0 && m.scan == SCAN_END) ||
             (m.param == 0 &&
              (m.scan == SCAN_SCROLL_LOCK || m.scan == SCAN_MENU || m.scan == SCAN_DELETE))))
            return;
        screen.on_message(m);
        return;
    default: return;
    }
}
