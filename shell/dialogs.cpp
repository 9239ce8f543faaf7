/*
 * Puts up full-screen dialogs, a command menu and message boxes, and turns keys, mouse and soft
 * keys into choices. A dialog is a vector of controls: the constructor adds them, prepare lets
 * on_init fill them from the app's settings, and run then alternates draw and handle until
 * end_code is set. Presses on check boxes and soft keys go through command to the dialog's
 * on_command, which gathers the results at Done. Most dialogs leave their results in their own
 * fields for the caller, as apply_options_from uses them; Define Keys writes straight into the
 * app. The menu and the message boxes run similar loops of their own, without a control list.
 */
#include "shell/dialogs.h"

#include "core/joystick.h"
#include "host/machine_files.h"
#include "libzxf/file_types.h"
#include "platform/platform.h"
#include "platform/ui.h"
#include "shell/app.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

// Control ids of the key lists in Define Keys. Entry i goes with DEFINE_KEYS_LABELS[i] and
// app.key_map[i], so the three must keep the same order and length. The ids have gaps (1018 is
// followed by 1026), so they can't be computed from i.
const int DEFINE_KEYS_LISTS[23] = {1014, 1015, 1016, 1017, 1018, 1026, 1027, 1030,
                                   1032, 1034, 1036, 1038, 1041, 1042, 1043, 1044,
                                   1045, 1046, 1047, 1048, 1049, 1050, 1051};

// An empty text marks a separator: run_menu draws a line for it and the arrow keys step over it.
// The first entry must be a real item, since the menu opens with entry 0 chosen. Commands must not
// be negative, because run_menu takes a negative value as "nothing chosen yet".
const MenuItem MENU_ITEMS[MENU_ITEM_COUNT] = {
    {"Open...", CMD_OPEN},
    {"Load Snapshot", CMD_LOAD_SNAPSHOT},
    {"Load Tape", CMD_LOAD_TAPE},
    {"Tape", CMD_TAPE_BROWSER},
    {"", 0},
    {"Save Snapshot", CMD_SAVE_SNAPSHOT},
    {"", 0},
    {"Options", CMD_OPTIONS},
    {"Define Keys", CMD_DEFINE_KEYS},
    {"", 0},
    {"Screenshot", CMD_SCREENSHOT},
    {"", 0},
    {"Reset", CMD_RESET},
    {"", 0},
    {"Exit", CMD_EXIT},
};

namespace {

// The scroll position counts steps, not pixels: 40 steps of 20 pixels reach at most 800 pixels
// down.
constexpr int SCROLL_MAX = 40;
constexpr float SCROLL_STEP = 20.0f;
constexpr int NAME_LIMIT = 255; // a name leaves room for ".z80" in a 260-byte path component

// The cast to unsigned char is needed: tolower is undefined for negative values, which bytes above
// 127 become where char is signed.
std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Opens a window over the whole display and leaves it open, so the caller must end it with
// ImGui::End. Its corner at (0, 0) makes window and screen coordinates the same, which
// soft_key_bar relies on when it mixes the two.
void begin_full_screen(const char *name) {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    ImGui::Begin(name, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoScrollWithMouse);
}

} // namespace

void dialog_window_begin(const char *name) {
    begin_full_screen(name);
}

// Returns 1 for the left key, 2 for the right and 0 for no click; a null right text leaves that
// key out. Each button is half the width less 8: on a display 240 wide the left one spans 4 to 116
// and the right one 124 to 236. It must be called between the Begin and End of a full-screen
// window.
int soft_key_bar(const char *left, const char *right) {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    ImGui::SetCursorPos(ImVec2(0, size.y - SOFT_KEY_BAR));
    ImDrawList *draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(ImVec2(0, size.y - SOFT_KEY_BAR), size, IM_COL32(40, 40, 48, 255));
    int clicked = 0;
    ImGui::SetCursorPos(ImVec2(4, size.y - SOFT_KEY_BAR + 2));
    if (ImGui::Button(left, ImVec2(size.x / 2 - 8, SOFT_KEY_BAR - 4))) clicked = 1;
    if (right) {
        ImGui::SetCursorPos(ImVec2(size.x / 2 + 4, size.y - SOFT_KEY_BAR + 2));
        if (ImGui::Button(right, ImVec2(size.x / 2 - 8, SOFT_KEY_BAR - 4))) clicked = 2;
    }
    return clicked;
}

// A selectable row that shows its text exactly as it is. ImGui cuts a label at "##", which a file
// name may contain, so the selectable gets a fixed hidden label and the text is drawn over it
// separately. As that label is the same for each row, callers need an ID scope of their own around
// every row.
bool text_selectable(const std::string &text, bool selected, int flags, float width) {
    ImGuiWindow *window = ImGui::GetCurrentWindow();
    const ImVec2 text_size = ImGui::CalcTextSize(text.c_str(), nullptr, false);
    // Taken before the Selectable, which moves the cursor on to the next item.
    ImVec2 at = window->DC.CursorPos;
    at.y += window->DC.CurrLineTextBaseOffset;
    // The row lays out as wide as its text, and its frame spans the row unless given a width.
    const ImGuiSelectableFlags span = width > 0.0f ? 0 : ImGuiSelectableFlags_SpanAvailWidth;
    const bool clicked = ImGui::Selectable("##text", selected, flags | span,
                                           ImVec2(width > 0.0f ? width : text_size.x, text_size.y));
    if (ImGui::IsItemVisible()) {
        // The text is clipped to the row's frame, so a long name can't run over the arrow button
        // beside it.
        const ImRect frame(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ImGui::RenderTextClippedEx(window->DrawList, at, ImVec2(frame.Max.x, at.y + text_size.y),
                                   text.c_str(), text.c_str() + text.size(), &text_size,
                                   ImGui::GetStyle().SelectableTextAlign, &frame);
    }
    return clicked;
}

namespace {

DialogControl make_control(DialogControlKind kind, int id, const std::string &text) {
    DialogControl c;
    c.kind = kind;
    c.id = id;
    c.text = text;
    return c;
}

} // namespace

// Labels get id 0 and are passed over by control(), so they can't be looked up by id.
void ShellDialog::add_label(const std::string &text) {
    controls.push_back(make_control(CONTROL_LABEL, 0, text));
}
void ShellDialog::add_list(int id, bool wraps) {
    DialogControl c = make_control(CONTROL_LIST, id, "");
    c.wraps = wraps;
    controls.push_back(c);
}
void ShellDialog::add_check(int id, const std::string &text) {
    controls.push_back(make_control(CONTROL_CHECK, id, text));
}
void ShellDialog::add_edit(int id) {
    controls.push_back(make_control(CONTROL_EDIT, id, ""));
}

// Finds the first control with this id, labels excepted, or null. The pointer goes into the
// controls vector, so adding another control may leave it dangling: add all controls first, then
// look them up.
DialogControl *ShellDialog::control(int id) {
    for (DialogControl &c : controls)
        if (c.id == id && c.kind != CONTROL_LABEL) return &c;
    return nullptr;
}

// Cuts the text to 259 bytes and does nothing when the list doesn't exist. The first string added
// becomes row 0; it isn't selected by being added.
void ShellDialog::list_add_string(int list, const std::string &text, int value) {
    if (DialogControl *c = control(list)) c->items.push_back({text.substr(0, 259), value});
}

std::string ShellDialog::list_selected_text(int list) {
    DialogControl *c = control(list);
    if (!c || c->selected < 0 || c->selected >= static_cast<int>(c->items.size())) return "";
    return c->items[c->selected].text;
}

// Gives 0 when nothing is selected, which can't be told from an item whose value is 0. Lists whose
// items all carry 0 are read by their selected row instead.
int ShellDialog::list_selected_value(int list) {
    DialogControl *c = control(list);
    if (!c || c->selected < 0 || c->selected >= static_cast<int>(c->items.size())) return 0;
    return c->items[c->selected].value;
}

void ShellDialog::list_add_files(int list, const std::string &folder, const std::string &pattern) {
    for (const std::string &name : list_files(std::string(program_folder) + "/" + folder, pattern))
        list_add_string(list, name, 0);
}

// Selects the first item that begins with the prefix, ignoring case, and leaves the selection
// alone when none does. With the prefix "game", "Game.z80" matches but "gam.z80" doesn't. An empty
// prefix matches the first item.
bool ShellDialog::list_select_prefix(int list, const std::string &prefix) {
    DialogControl *c = control(list);
    if (!c) return false;
    const std::string want = lower(prefix);
    for (size_t i = 0; i < c->items.size(); i++) {
        if (lower(c->items[i].text).compare(0, want.size(), want) == 0) {
            c->selected = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

// on_command runs before end_code is set, so at Done the dialog has stored its results by the time
// the loop in run ends. Other ids leave the dialog open.
int ShellDialog::command(int id) {
    int r = on_command(id);
    if (id == DIALOG_DONE || id == DIALOG_CANCEL) end_code = id;
    return r;
}

// Codes 0 and 1 move one step, 2 and 3 two steps, 5 goes to the given position, 6 and 7 to the
// ends; others change nothing. The result is kept within 0 to SCROLL_MAX: code 3 at position 39
// gives 41, cut to 40.
void ShellDialog::on_scroll(int code, int position) {
    int now = scroll_position;
    switch (code) {
    case 0: now -= 1; break;
    case 1: now += 1; break;
    case 2: now -= 2; break;
    case 3: now += 2; break;
    case 5: now = position; break;
    case 6: now = 0; break;
    case 7: now = SCROLL_MAX; break;
    default: break;
    }
    scroll_position = std::clamp(now, 0, SCROLL_MAX);
}

bool ShellDialog::focusable(int i) const {
    const DialogControl &c = controls[static_cast<size_t>(i)];
    return c.kind != CONTROL_LABEL && c.enabled;
}

// Looks from the focus in the direction of step for the next control that can take it, passing
// labels and disabled controls. It doesn't go round at the ends: when nothing is found, the focus
// stays. From -1 with a label at 0 and a list at 1, a step of +1 lands on 1.
void ShellDialog::move_focus(int step) {
    const int n = static_cast<int>(controls.size());
    for (int i = focus + step; i >= 0 && i < n; i += step) {
        if (focusable(i)) {
            focus = i;
            return;
        }
    }
}

// With three items and the last one (2) selected, a step of +1 gives 3, which becomes 0 in a list
// that wraps and stays 2 in one that doesn't. With nothing selected, a step forward takes the
// first item and a step back the last.
void ShellDialog::spin(DialogControl &c, int step) {
    const int n = static_cast<int>(c.items.size());
    if (n == 0) return;
    int next = c.selected < 0 ? (step > 0 ? 0 : n - 1) : c.selected + step;
    if (next < 0) next = c.wraps ? n - 1 : 0;
    if (next >= n) next = c.wraps ? 0 : n - 1;
    c.selected = next;
}

// on_init comes before the focus is placed, because it may disable controls or choose the focus
// itself; a choice that can take the focus is kept. The on_init methods here append to their lists
// without emptying them, so preparing the same dialog twice would double the items.
void ShellDialog::prepare() {
    end_code = -1;
    on_init();
    if (focus < 0 || !focusable(focus)) move_focus(+1);
}

// Without a working Ui it returns DIALOG_FAILED before on_init has run, so the result fields hold
// nothing to use. When no further message can be had, the dialog ends as cancelled.
int ShellDialog::run() {
    Ui *ui = app.ui.get();
    if (!ui || !ui->ok()) return DIALOG_FAILED;
    prepare();
    while (end_code < 0) {
        draw();
        Message m;
        if (!app.platform.messages.get(m)) {
            end_code = DIALOG_CANCEL;
            break;
        }
        handle(m);
    }
    ui->clear_active();
    return end_code;
}

// Takes one message. Keys that the dialog uses itself are acted on here; the rest reach ImGui only
// while an edit field has the focus, so that typing elsewhere does nothing.
void ShellDialog::handle(const Message &m) {
    Ui &ui = *app.ui;
    DialogControl *focused = focus >= 0 ? &controls[static_cast<size_t>(focus)] : nullptr;
    const bool editing = focused && focused->kind == CONTROL_EDIT;
    switch (m.type) {
    case MSG_CLOSE:
        // The request to quit outlives the dialog. end_code is set directly, not through command,
        // so on_command doesn't run.
        app.quit_requested = true;
        end_code = DIALOG_CANCEL;
        return;
    case MSG_KEY_DOWN:
        switch (m.param) {
        case 112:
        case 113: return; // the soft keys act when released, as everywhere
        case 38:
            move_focus(-1);
            ui.clear_active();
            return;
        case 40:
            move_focus(+1);
            ui.clear_active();
            return;
        case 37:
        case 39:
            // Left and right turn the focused list, or move the caret when an edit field has the
            // focus.
            if (focused && focused->kind == CONTROL_LIST && focused->enabled)
                spin(*focused, m.param == 37 ? -1 : 1);
            if (editing) ui.feed(m);
            return;
        case 13:
            if (focused && focused->kind == CONTROL_CHECK && focused->enabled) command(focused->id);
            return;
        case 27:
            // Back deletes a character while editing, and is the way out elsewhere.
            if (editing) {
                // A frame is drawn between press and release so that the edit field sees the key
                // go down before it comes up again.
                ui.feed(Message{MSG_KEY_DOWN, 8});
                draw();
                ui.feed(Message{MSG_KEY_UP, 8});
            } else {
                command(DIALOG_CANCEL);
            }
            return;
        default:
            if (editing) ui.feed(m);
            return;
        }
    case MSG_KEY_UP:
        if (m.param == 112) command(DIALOG_DONE);
        if (m.param == 113) command(DIALOG_CANCEL);
        // Releases are passed on even when nothing is being edited: a key pressed in an edit field
        // may be let go after the focus has moved, and would otherwise stay down for ImGui.
        ui.feed(m);
        return;
    case MSG_CHAR:
        if (editing) ui.feed(m);
        return;
    case MSG_MOUSE_MOVE:
    case MSG_MOUSE_DOWN:
    case MSG_MOUSE_UP:
    case MSG_MOUSE_WHEEL:
        ui.feed(m);
        // Only the wheel's direction counts here: each message moves the scroll position by one
        // step, whatever its amount.
        if (m.type == MSG_MOUSE_WHEEL) on_scroll(m.param > 0 ? 0 : 1, 0);
        return;
    case MSG_DROP_FILE: app.open_later(m.text); return;
    default: return;
    }
}

// Builds one frame: title, scrolling controls, soft keys. A click is acted on while the frame is
// being built, so command, and with it on_command, can run from in here.
void ShellDialog::draw() {
    app.ui->draw([this] {
        begin_full_screen("dialog");
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        ImGui::TextUnformatted(PROGRAM_TITLE);
        ImGui::Separator();
        const float top = ImGui::GetCursorPosY();
        // The child takes the height left between the title and the soft keys, so those stay in
        // place while the controls scroll.
        ImGui::BeginChild("controls", ImVec2(size.x, size.y - SOFT_KEY_BAR - top - 2), false,
                          ImGuiWindowFlags_AlwaysVerticalScrollbar);
        // ImGui's scroll is set only when our position has changed; setting it in each frame would
        // undo dragging of the scroll bar and the scrolling to the focused control. Position 3 is
        // 60 pixels down.
        if (scroll_position != last_scroll_) {
            ImGui::SetScrollY(scroll_position * SCROLL_STEP);
            last_scroll_ = scroll_position;
        }
        build_controls();
        ImGui::EndChild();
        if (int key = soft_key_bar("Done", "Cancel")) command(key);
        ImGui::End();
    });
}

// Draws the controls and takes their clicks. The reference c is used again after command returns,
// so an on_command must not add or remove controls, nor change enabled on the very control that
// was pressed: BeginDisabled and EndDisabled would no longer pair up.
void ShellDialog::build_controls() {
    for (size_t i = 0; i < controls.size(); i++) {
        DialogControl &c = controls[i];
        const bool focused = static_cast<int>(i) == focus;
        // Every list uses the same names for its arrows and text, so the index keeps their ImGui
        // ids apart.
        ImGui::PushID(static_cast<int>(i));
        if (!c.enabled) ImGui::BeginDisabled();
        const ImVec2 start = ImGui::GetCursorScreenPos();
        switch (c.kind) {
        // The text goes through "%s" so that a percent sign in it isn't read as a format.
        case CONTROL_LABEL: ImGui::TextWrapped("%s", c.text.c_str()); break;
        case CONTROL_LIST: {
            if (ImGui::ArrowButton("prev", ImGuiDir_Left)) {
                focus = static_cast<int>(i);
                spin(c, -1);
            }
            ImGui::SameLine();
            const std::string shown =
                c.selected >= 0 && c.selected < static_cast<int>(c.items.size())
                    ? c.items[c.selected].text
                    : "";
            // Leaves room for the right arrow, a square as wide as a frame is high, and the gap
            // before it.
            const float width = ImGui::GetContentRegionAvail().x - ImGui::GetFrameHeight() - 8;
            if (text_selectable(shown, focused, 0, width)) focus = static_cast<int>(i);
            ImGui::SameLine();
            if (ImGui::ArrowButton("next", ImGuiDir_Right)) {
                focus = static_cast<int>(i);
                spin(c, +1);
            }
            break;
        }
        case CONTROL_CHECK: {
            bool ticked = c.checked;
            if (ImGui::Checkbox(c.text.c_str(), &ticked)) {
                focus = static_cast<int>(i);
                command(c.id); // the box is plain: the dialog decides what the press means
            }
            break;
        }
        case CONTROL_EDIT: {
            // Holds 255 bytes and the closing zero; a longer text is cut when copied in. The
            // control's own text changes only when ImGui reports an edit.
            char buffer[NAME_LIMIT + 1];
            std::snprintf(buffer, sizeof buffer, "%s", c.edit.c_str());
            // Asked for only in the frame after the focus has moved here; repeated in each frame,
            // it would keep taking the keyboard back.
            if (focused && last_focus_ != focus) ImGui::SetKeyboardFocusHere();
            ImGui::SetNextItemWidth(-1);
            if (ImGui::InputText("##edit", buffer, sizeof buffer,
                                 ImGuiInputTextFlags_AutoSelectAll))
                c.edit = buffer;
            if (ImGui::IsItemActivated()) focus = static_cast<int>(i);
            break;
        }
        }
        if (focused) {
            ImGui::GetWindowDrawList()->AddRect(
                ImVec2(start.x - 2, start.y - 1),
                ImVec2(ImGui::GetItemRectMax().x + 2, ImGui::GetItemRectMax().y + 1),
                IM_COL32(255, 200, 0, 255));
            if (last_focus_ != focus) ImGui::SetScrollHereY(0.5f);
        }
        if (!c.enabled) ImGui::EndDisabled();
        ImGui::PopID();
    }
    // Recorded after all controls are drawn, so a focus moved by the keys scrolls into view once.
    // A focus moved by a click is already recorded here and causes no scrolling, as the control
    // was visible anyway.
    last_focus_ = focus;
}

// --- Load Snapshot ---

LoadSnapshotDialog::LoadSnapshotDialog(ShellApp &a) : ShellDialog(a, 106) {
    add_label("Select Snapshot:");
    add_list(ID_SNAPSHOT_LIST, true);
}

int LoadSnapshotDialog::on_init() {
    // The files are added pattern by pattern, so for a current name of "game" with both game.z80
    // and game.sna in the folder, the .z80 one comes first and is selected.
    for (const char *pattern : {"*.z80", "*.sna", "*.szx"})
        list_add_files(ID_SNAPSHOT_LIST, "Roms", pattern);
    if (!app.current_name.empty()) list_select_prefix(ID_SNAPSHOT_LIST, app.current_name);
    return 1;
}

int LoadSnapshotDialog::on_command(int id) {
    // Empty when no file is selected, for example when the folder holds none.
    if (id == DIALOG_DONE) chosen = list_selected_text(ID_SNAPSHOT_LIST);
    return 1;
}

// --- Load Tape ---

LoadTapeDialog::LoadTapeDialog(ShellApp &a) : ShellDialog(a, 107) {
    add_label("Select Tape:");
    add_list(ID_TAPE_LIST, true);
    add_check(ID_AUTOLOAD, "Auto-load");
}

int LoadTapeDialog::on_init() {
    for (const char *extension : TAPE_EXTENSIONS)
        list_add_files(ID_TAPE_LIST, "Tapes", std::string("*") + extension);
    control(ID_AUTOLOAD)->checked = true;
    // The results start as "no tape, no auto-load" although the box is shown ticked; Done reads
    // the list and the box as they then stand.
    autoload = false;
    chosen.clear();
    return 1;
}

int LoadTapeDialog::on_command(int id) {
    if (id == DIALOG_DONE) {
        chosen = list_selected_text(ID_TAPE_LIST);
        autoload = control(ID_AUTOLOAD)->checked;
        return 1;
    }
    if (id == ID_AUTOLOAD) {
        DialogControl *box = control(ID_AUTOLOAD);
        autoload = box->checked;
        box->checked = !box->checked;
        return 1;
    }
    return id == DIALOG_CANCEL ? 1 : 0;
}

// --- Options ---

OptionsDialog::OptionsDialog(ShellApp &a) : ShellDialog(a, 108) {
    add_label("Screen Orientation:");
    add_list(ID_ORIENTATION, true);
    add_label("Machine Type:");
    add_list(ID_MACHINE);
    add_check(ID_AY_SOUND, "AY sound chip");
    add_label("Speed:");
    add_list(ID_SPEED);
    add_label("Sound:");
    add_list(ID_SOUND);
    add_check(ID_FULL_KEYBOARD, "Device has full keyboard");
    add_label("Arrow keys:");
    add_list(ID_ARROW_KEYS);
    add_check(ID_FAST_TAPE, "Fast tape loading");
    add_check(ID_BORDER, "Border");
    add_check(ID_TAPE_SOUND, "Tape sound");
    add_check(ID_TAPE_TRAPS, "Tape traps");
    add_check(ID_KEMPSTON_MOUSE, "Kempston mouse");
    add_check(ID_ULAPLUS, "ULAplus");
    add_label("AY stereo:");
    add_list(ID_AY_STEREO);
}

// Fills the lists and shows the settings in force. The numeric results start at -1, meaning no
// choice; the ticked options have no such value and get theirs only at Done, so they must not be
// read after a cancel.
int OptionsDialog::on_init() {
    orientation = machine = speed = sound = arrow_keys = ay_stereo = -1;
    const ScreenWindow &screen = *app.screen_window;
    if (screen.landscape_only()) {
        list_add_string(ID_ORIENTATION, "Landscape", 0);
    } else {
        list_add_string(ID_ORIENTATION, "Portrait", 0);
        list_add_string(ID_ORIENTATION, "Landscape left", 1);
        list_add_string(ID_ORIENTATION, "Landscape right", 2);
        if (screen.height == 320) list_add_string(ID_ORIENTATION, "Portrait stretch", 3);
    }
    // A setting outside the list selects nothing (-1) instead of a wrong row. With the single
    // Landscape item, for instance, a screen setting of 2 leaves the list without a selection.
    auto select = [this](int list, long index) {
        DialogControl *c = control(list);
        c->selected =
            index >= 0 && index < static_cast<long>(c->items.size()) ? static_cast<int>(index) : -1;
    };
    select(ID_ORIENTATION, app.screen);
    // Item i is the model of row i: the Machine setting stores the row. After them, Automatic
    // (MACHINE_AUTOMATIC): the model each file asks for.
    for (const model_row &row : MODEL_ROWS) list_add_string(ID_MACHINE, row.name, 0);
    list_add_string(ID_MACHINE, "Automatic", 0);
    select(ID_MACHINE, app.machine_choice());
    control(ID_AY_SOUND)->checked = app.ay_sound;
    // Item i is mode i.
    for (const char *label : AY_STEREO_LABELS) list_add_string(ID_AY_STEREO, label, 0);
    select(ID_AY_STEREO, app.ay_stereo_in_force());
    for (const char *s : {"Full", "Frameskip 1", "Frameskip 2", "Frameskip 3"})
        list_add_string(ID_SPEED, s, 0);
    // Rows count from 0 and speeds from 1: speed 3 selects row 2, "Frameskip 2", and Done turns
    // row 2 back into 3. No selection stays -1.
    select(ID_SPEED, app.speed - 1);
    for (const char *s : {"Auto", "Max", "Medium", "Min", "Off"}) list_add_string(ID_SOUND, s, 0);
    select(ID_SOUND, app.sound);
    control(ID_FULL_KEYBOARD)->checked = app.full_keyboard;
    for (const char *a : {"Cursor keys", "Kempston joystick"}) list_add_string(ID_ARROW_KEYS, a, 0);
    select(ID_ARROW_KEYS, app.arrow_keys);
    control(ID_FAST_TAPE)->checked = app.fast_forward.tape_mode;
    control(ID_BORDER)->checked = app.border;
    control(ID_TAPE_SOUND)->checked = app.tape_sound;
    control(ID_TAPE_TRAPS)->checked = app.tape_traps_in_force();
    control(ID_KEMPSTON_MOUSE)->checked = app.kempston_mouse;
    control(ID_ULAPLUS)->checked = app.ulaplus;
    return 1;
}

int OptionsDialog::on_command(int id) {
    if (id == DIALOG_DONE) {
        // Here the row itself is the setting, so the order in which on_init adds the strings must
        // match the numbers the app uses.
        orientation = control(ID_ORIENTATION)->selected;
        machine = control(ID_MACHINE)->selected;
        const int s = control(ID_SPEED)->selected;
        speed = s < 0 ? -1 : s + 1;
        sound = control(ID_SOUND)->selected;
        full_keyboard = control(ID_FULL_KEYBOARD)->checked;
        arrow_keys = control(ID_ARROW_KEYS)->selected;
        fast_tape = control(ID_FAST_TAPE)->checked;
        border = control(ID_BORDER)->checked;
        tape_sound = control(ID_TAPE_SOUND)->checked;
        tape_traps = control(ID_TAPE_TRAPS)->checked;
        ay_sound = control(ID_AY_SOUND)->checked;
        kempston_mouse = control(ID_KEMPSTON_MOUSE)->checked;
        ulaplus = control(ID_ULAPLUS)->checked;
        ay_stereo = control(ID_AY_STEREO)->selected;
    } else if (id == ID_FULL_KEYBOARD || id == ID_FAST_TAPE || id == ID_BORDER ||
               id == ID_TAPE_SOUND || id == ID_TAPE_TRAPS || id == ID_AY_SOUND ||
               id == ID_KEMPSTON_MOUSE || id == ID_ULAPLUS) {
        // ImGui's own tick is thrown away in build_controls, so the box changes only if it is
        // flipped here. A new check box needs its id in this condition as well.
        control(id)->checked = !control(id)->checked;
    }
    return 1;
}

// --- Define Keys ---

namespace {

constexpr const char *DEFINE_KEYS_LABELS[23] = {"Up:",
                                                "Down:",
                                                "Left:",
                                                "Right:",
                                                "Action:",
                                                "Left Softkey:",
                                                "Right Softkey:",
                                                "Volume Down:",
                                                "Volume Up:",
                                                "Power:",
                                                "Talk:",
                                                "Hang Up:",
                                                "1:",
                                                "2:",
                                                "3:",
                                                "4:",
                                                "5:",
                                                "6:",
                                                "7:",
                                                "8:",
                                                "9:",
                                                "0:",
                                                "*:"};

// With the full keyboard the phone keys' lists give way to what the PC keyboard does.
constexpr const char *FULL_KEYBOARD_HELP =
    "The PC keyboard is the Spectrum's: Shift is CAPS SHIFT, Ctrl and Alt Gr are SYMBOL SHIFT, "
    "punctuation types its own symbol, Backspace is DELETE. Left Alt with a digit is CAPS SHIFT "
    "with it: 1 EDIT, 2 CAPS LOCK, 3 TRUE VIDEO, 4 INV VIDEO, 9 GRAPHICS. With the arrow keys "
    "as the Kempston joystick (Options), Right Ctrl is its fire button.";

} // namespace

// Adds a label and a list for each of the 23 keys, with the mirror box just before the "1:" key (i
// = 12), the first of those it governs. Only the first list wraps.
DefineKeysDialog::DefineKeysDialog(ShellApp &a) : ShellDialog(a, 109) {
    add_check(ID_KEMPSTON, "Kempston Joystick");
    add_label("Game pads drive:");
    add_list(ID_JOYSTICK);
    if (a.full_keyboard) add_label(FULL_KEYBOARD_HELP);
    for (int i = 0; i < 23; i++) {
        if (i == 12) add_check(ID_MIRROR, "Mirror Joystick on Keys");
        add_label(DEFINE_KEYS_LABELS[i]);
        add_list(DEFINE_KEYS_LISTS[i], i == 0);
    }
}

// A ticked box turns off the first five lists, Up, Down, Left, Right and Action, since the
// joystick takes those keys. It sets enabled both ways, so unticking gives them back.
void DefineKeysDialog::set_kempston_box(bool ticked) {
    control(ID_KEMPSTON)->checked = ticked;
    for (int i = 0; i < 5; i++) control(DEFINE_KEYS_LISTS[i])->enabled = !ticked;
}

// Does the same for lists 12 to 22, the keys 1 to 9, 0 and *.
void DefineKeysDialog::set_mirror_box(bool ticked) {
    control(ID_MIRROR)->checked = ticked;
    for (int i = 12; i < 23; i++) control(DEFINE_KEYS_LISTS[i])->enabled = !ticked;
}

// Every list offers the same 40 keys. Characters have their own code as value, so "a" is 97; Enter
// and the two shifts take 256 to 258, beyond any single byte. A key_map value that isn't among
// them leaves the list without a selection.
int DefineKeysDialog::on_init() {
    for (int i = 0; i < 23; i++) {
        const int list = DEFINE_KEYS_LISTS[i];
        list_add_string(list, "Space", 32);
        for (char d = '0'; d <= '9'; d++) list_add_string(list, std::string(1, d), d);
        for (char l = 'a'; l <= 'z'; l++) list_add_string(list, std::string(1, l), l);
        list_add_string(list, "Enter", 256);
        list_add_string(list, "Caps Shift", 257);
        list_add_string(list, "Symbol Shift", 258);
        DialogControl *c = control(list);
        c->selected = -1;
        for (size_t k = 0; k < c->items.size(); k++)
            if (c->items[k].value == app.key_map[i]) c->selected = static_cast<int>(k);
    }
    // Mode 0 is the ticked state of the box; Done stores it back the same way.
    set_kempston_box(app.kempston_mode == 0);
    set_mirror_box(app.directions_on_num_keys);
    for (int t = 0; t < JOYSTICK_TYPES; t++) list_add_string(ID_JOYSTICK, JOYSTICK_NAMES[t], t);
    control(ID_JOYSTICK)->selected =
        app.joystick >= 0 && app.joystick < JOYSTICK_TYPES ? app.joystick : 0;
    // Must follow the two set_..._box calls, which would turn lists on again. The help label is
    // recognised by its text, as labels share id 0. The game pads' list is then the only control
    // that can take the focus.
    if (app.full_keyboard) {
        // The keyboard is the Spectrum's own: only the game pads' joystick is to choose.
        for (DialogControl &c : controls)
            if (c.id != ID_JOYSTICK && c.text != FULL_KEYBOARD_HELP) c.enabled = false;
    }
    return 1;
}

int DefineKeysDialog::on_command(int id) {
    if (id == DIALOG_DONE) {
        app.joystick = list_selected_value(ID_JOYSTICK);
        // The other controls are disabled then, so the key map and the two boxes' settings are
        // left as they were. The joystick is stored in either case.
        if (app.full_keyboard) return 1;
        app.kempston_mode = control(ID_KEMPSTON)->checked ? 0 : 1;
        app.directions_on_num_keys = control(ID_MIRROR)->checked;
        for (int i = 0; i < 23; i++) app.key_map[i] = list_selected_value(DEFINE_KEYS_LISTS[i]);
    } else if (id == ID_KEMPSTON) {
        set_kempston_box(!control(ID_KEMPSTON)->checked);
    } else if (id == ID_MIRROR) {
        set_mirror_box(!control(ID_MIRROR)->checked);
    }
    return 1;
}

// --- Save Snapshot ---

SaveSnapshotDialog::SaveSnapshotDialog(ShellApp &a) : ShellDialog(a, 110) {
    add_label("Please enter a filename for this snapshot.");
    add_edit(ID_SAVE_NAME);
}

int SaveSnapshotDialog::on_init() {
    DialogControl *edit = control(ID_SAVE_NAME);
    edit->edit = app.current_name.substr(0, NAME_LIMIT);
    // Control 0 is the label and 1 the edit field. prepare keeps this focus, so the name can be
    // typed at once.
    focus = 1;
    return 0;
}

int SaveSnapshotDialog::on_command(int id) {
    if (id == DIALOG_DONE) chosen = control(ID_SAVE_NAME)->edit.substr(0, NAME_LIMIT);
    return 1;
}

// --- The menu and the message box ---

int run_menu(ShellApp &app) {
    Ui *ui = app.ui.get();
    if (!ui || !ui->ok()) return 0;
    constexpr int N = static_cast<int>(sizeof MENU_ITEMS / sizeof MENU_ITEMS[0]);
    int at = 0;
    int chosen = -1;
    int scrolled_to = -1;
    bool first = true;
    while (chosen < 0) {
        // An auto-sized window is measured on its first frame and shown from the second.
        for (int pass = first ? 2 : 1; pass > 0; pass--)
            ui->draw([&] {
                // The information window is drawn in the same frame, beneath the menu.
                app.info_window->build();
                const ImVec2 size = ImGui::GetIO().DisplaySize;
                const float width = size.x * 0.6f;
                // The pivot (0, 1) puts the window's lower left corner at this point, so the menu
                // grows upwards from the soft keys. On a display 240 wide it is 144 wide and
                // starts at 96.
                ImGui::SetNextWindowPos(ImVec2(size.x - width, size.y - SOFT_KEY_BAR), 0,
                                        ImVec2(0, 1));
                ImGui::SetNextWindowSize(ImVec2(width, 0));
                // A display too short for every item scrolls the menu to the chosen one.
                ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0),
                                                    ImVec2(width, size.y - SOFT_KEY_BAR));
                ImGui::Begin("menu", nullptr,
                             ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_AlwaysAutoResize);
                for (int i = 0; i < N; i++) {
                    if (!*MENU_ITEMS[i].text) {
                        ImGui::Separator();
                        continue;
                    }
                    if (ImGui::Selectable(MENU_ITEMS[i].text, i == at))
                        chosen = MENU_ITEMS[i].command;
                    // Scrolls only when the chosen item has changed, so that scrolling with the
                    // mouse isn't pulled back in each frame.
                    if (i == at && at != scrolled_to) {
                        ImGui::SetScrollHereY(0.5f);
                        scrolled_to = at;
                    }
                }
                ImGui::End();
            });
        first = false;
        if (chosen >= 0) break;
        Message m;
        if (!app.platform.messages.get(m)) return 0;
        if (m.type == MSG_CLOSE) {
            app.quit_requested = true;
            return 0;
        }
        if (m.type == MSG_DROP_FILE) {
            app.open_later(m.text);
            continue;
        }
        // The soft keys act on release: the left one takes the item, the right one leaves the
        // menu.
        if (m.type == MSG_KEY_UP && m.param == 112) chosen = MENU_ITEMS[at].command;
        if (m.type == MSG_KEY_UP && m.param == 113) chosen = 0;
        if (m.type != MSG_KEY_DOWN) {
            ui->feed(m);
            continue;
        }
        if (m.param == 38 || m.param == 40) {
            const int step = m.param == 38 ? -1 : 1;
            // Goes to the next item with a text. Down from "Tape" (3) passes the separator at 4
            // and stops at "Save Snapshot" (5); at "Exit" (14) nothing follows and the choice
            // stays.
            for (int i = at + step; i >= 0 && i < N; i += step) {
                if (*MENU_ITEMS[i].text) {
                    at = i;
                    break;
                }
            }
        } else if (m.param == 13) {
            chosen = MENU_ITEMS[at].command;
        } else if (m.param == 27) {
            chosen = 0;
        }
    }
    return chosen;
}

namespace {

// A box over the whole display with the program's title, the text and the soft keys: 1 for
// the left one (or Enter), 2 for the right one (or Back), 0 when the window closed or no box
// can be shown. With one soft key, Back answers 1 too.
int soft_key_box(ShellApp &app, const std::string &text, const char *left, const char *right) {
    Ui *ui = app.ui.get();
    if (!ui || !ui->ok()) return 0;
    int answer = 0;
    while (!answer) {
        ui->draw([&] {
            begin_full_screen("message");
            ImGui::TextUnformatted(PROGRAM_TITLE);
            ImGui::Separator();
            ImGui::TextColored(ImVec4(1.0f, 0.8f, 0.0f, 1.0f), right ? "(?)" : "(!)");
            ImGui::SameLine();
            ImGui::TextWrapped("%s", text.c_str());
            if (int key = soft_key_bar(left, right)) answer = key;
            ImGui::End();
        });
        // A click was answered while drawing, so the box closes at once instead of waiting for
        // another message.
        if (answer) break;
        Message m;
        if (!app.platform.messages.get(m)) return 0;
        if (m.type == MSG_CLOSE) {
            app.quit_requested = true;
            return 0;
        }
        if (m.type == MSG_DROP_FILE)
            app.open_later(m.text);
        else if (m.type == MSG_KEY_DOWN && m.param == 13)
            answer = 1;
        else if (m.type == MSG_KEY_DOWN && m.param == 27)
            answer = right ? 2 : 1;
        else if (m.type == MSG_KEY_UP && m.param == 112)
            answer = 1;
        else if (m.type == MSG_KEY_UP && m.param == 113 && right)
            answer = 2;
        else
            ui->feed(m);
    }
    return answer;
}

} // namespace

// The text is echoed before the box is shown, so it appears in the output even when no box can be.
void message_box(ShellApp &app, const std::string &text) {
    if (app.echo_messages) std::printf("message: %s\n", text.c_str());
    soft_key_box(app, text, "OK", nullptr);
}

bool ask_yes_no(ShellApp &app, const std::string &text) {
    if (app.echo_messages) std::printf("question: %s\n", text.c_str());
    // Only 1 counts as yes: a closed window or a missing Ui, both 0, are taken as no.
    const bool yes = soft_key_box(app, text, "Yes", "No") == 1;
    if (app.echo_messages) std::printf("answer: %s\n", yes ? "yes" : "no");
    return yes;
}

// Carries the results of the Options dialog into the app. Call it only after Done, since the
// ticked options have no values before that. A list without a selection gives -1: the arrow keys
// then keep their setting, while orientation, machine and sound are passed on as the largest
// unsigned number.
void apply_options_from(ShellApp &app, const OptionsDialog &dialog) {
    if (dialog.arrow_keys >= 0) app.arrow_keys = dialog.arrow_keys;
    app.fast_forward.tape_mode = dialog.fast_tape;
    app.apply_tape_traps(dialog.tape_traps);
    app.apply_ay_sound(dialog.ay_sound);
    app.apply_kempston_mouse(dialog.kempston_mouse);
    app.apply_ulaplus(dialog.ulaplus);
    app.apply_ay_stereo(dialog.ay_stereo);
    app.apply_options(static_cast<unsigned>(dialog.orientation),
                      static_cast<unsigned>(dialog.machine), dialog.speed,
                      static_cast<unsigned>(dialog.sound), dialog.full_keyboard);
    app.apply_picture_and_tape_sound(dialog.border, dialog.tape_sound);
}
