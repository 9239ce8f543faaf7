// The five dialogs, the soft-key menu and the message box: full-screen phone dialogs with the
// soft keys "Done" and "Cancel", worked with the pad (Up/Down between controls, Left/Right to
// spin a list, action to tick a box), the keyboard and the mouse.
#pragma once

#include <string>
#include <vector>

class ShellApp;

enum DialogControlKind { CONTROL_LABEL, CONTROL_LIST, CONTROL_CHECK, CONTROL_EDIT };
enum DialogResult { DIALOG_FAILED = 0, DIALOG_DONE = 1, DIALOG_CANCEL = 2 };

struct DialogItem {
    std::string text;
    int value;
};

struct DialogControl {
    DialogControlKind kind = CONTROL_LABEL;
    int id = 0;
    std::string text; // a label's or a check box's text
    std::vector<DialogItem> items;
    int selected = -1;
    bool wraps = false;
    bool checked = false;
    bool enabled = true;
    std::string edit;
};

class ShellDialog {
  public:
    ShellDialog(ShellApp &app, int template_id) : app(app), template_id(template_id) {}
    virtual ~ShellDialog() = default;

    // Runs the dialog modally: DIALOG_DONE, DIALOG_CANCEL, or DIALOG_FAILED when it cannot be
    // shown.
    int run();
    // The same dialog as a window among others (the desktop layout's): `prepare` readies it as
    // run() does, `build_controls` lays its controls out in the current window, `handle` takes
    // a message; it has ended once end_code is DIALOG_DONE or DIALOG_CANCEL.
    void prepare();
    void build_controls();
    void handle(const struct Message &message);
    virtual int on_init() = 0;
    virtual int on_command(int id) = 0;
    // Scrolls the controls: 0/1 a line up/down, 2/3 a page, 5 to `position`, 6/7 the ends.
    virtual void on_scroll(int code, int position);

    void list_add_string(int list, const std::string &text, int value);
    std::string list_selected_text(int list);
    int list_selected_value(int list);
    void list_add_files(int list, const std::string &folder, const std::string &pattern);
    // Selects the first item starting with the text, without regard to case.
    bool list_select_prefix(int list, const std::string &prefix);
    DialogControl *control(int id);
    // For scripted use and tests: the command as the dialog's own controls would give it.
    int command(int id);

    ShellApp &app;
    int template_id;
    std::vector<DialogControl> controls;
    int scroll_position = 0; // 0..40, in steps of 20 pixels
    int focus = -1;          // index into controls
    int end_code = -1;

  protected:
    void add_label(const std::string &text);
    void add_list(int id, bool wraps = false);
    void add_check(int id, const std::string &text);
    void add_edit(int id);

  private:
    int last_focus_ = -2; // focus and scroll as the last frame drew them
    int last_scroll_ = -1;
    void draw();
    void move_focus(int step);
    bool focusable(int index) const;
    void spin(DialogControl &list, int step);
};

class LoadSnapshotDialog : public ShellDialog {
  public:
    explicit LoadSnapshotDialog(ShellApp &app);
    int on_init() override;
    int on_command(int id) override;
    std::string chosen;
};

class LoadTapeDialog : public ShellDialog {
  public:
    explicit LoadTapeDialog(ShellApp &app);
    int on_init() override;
    int on_command(int id) override;
    std::string chosen;
    bool autoload = false;
};

class OptionsDialog : public ShellDialog {
  public:
    explicit OptionsDialog(ShellApp &app);
    int on_init() override;
    int on_command(int id) override;
    int orientation = -1, machine = -1, speed = -1, sound = -1;
    bool full_keyboard = false;
    int arrow_keys = -1;
    bool fast_tape = false;
    bool border = true, tape_sound = true, tape_traps = true;
    bool ay_sound = false;
    bool kempston_mouse = false, ulaplus = false;
    int ay_stereo = -1; // an ay_stereo_mode
};

class DefineKeysDialog : public ShellDialog {
  public:
    explicit DefineKeysDialog(ShellApp &app);
    int on_init() override;
    int on_command(int id) override;

  private:
    void set_kempston_box(bool ticked);
    void set_mirror_box(bool ticked);
};

class SaveSnapshotDialog : public ShellDialog {
  public:
    explicit SaveSnapshotDialog(ShellApp &app);
    int on_init() override;
    int on_command(int id) override;
    std::string chosen;
};

// What Done in the Options dialog changes: every option as the dialog left it.
void apply_options_from(ShellApp &app, const OptionsDialog &dialog);

// Control ids of the templates.
enum DialogId {
    ID_SNAPSHOT_LIST = 1001,
    ID_TAPE_LIST = 1003,
    ID_AUTOLOAD = 1005,
    ID_ORIENTATION = 1006,
    ID_MACHINE = 1008,
    ID_SPEED = 1010,
    ID_SOUND = 1012,
    ID_FULL_KEYBOARD = 1063,
    ID_ARROW_KEYS = 1064,
    ID_JOYSTICK = 1065,
    ID_FAST_TAPE = 1066,
    ID_KEMPSTON = 1024,
    ID_SAVE_NAME = 1025,
    ID_MIRROR = 1040,
    ID_BORDER = 1067,
    ID_TAPE_SOUND = 1068,
    ID_TAPE_TRAPS = 1069,
    ID_AY_SOUND = 1070,
    ID_KEMPSTON_MOUSE = 1090,
    ID_ULAPLUS = 1091,
    ID_AY_STEREO = 1071,
};

// The list ids of the Define Keys dialog, in key_map order.
extern const int DEFINE_KEYS_LISTS[23];

// Begins a window over the whole display, as every dialog is drawn (end it with ImGui::End).
void dialog_window_begin(const char *name);

// A selectable row that shows `text` as it is: names and tape texts may hold "##", which an
// ImGui label would take for the start of an id and hide. Every row has the same id: give each
// its own with ImGui::PushID. `width` 0 spans the row; `flags` are ImGuiSelectableFlags. True
// when clicked.
bool text_selectable(const std::string &text, bool selected, int flags = 0, float width = 0.0f);

// Rows of the soft-key bar along the bottom of every screen.
constexpr float SOFT_KEY_BAR = 24.0f;
// Draws the bar with its two soft keys (no right one when null); 1 or 2 when one was clicked.
int soft_key_bar(const char *left, const char *right);

// The soft-key menu: the chosen command, or 0 when it was closed.
int run_menu(ShellApp &app);
// A message box with the program's title and an OK button.
void message_box(ShellApp &app, const std::string &text);
// A question with the soft keys "Yes" and "No" (Enter is Yes, Back is No): true for Yes.
bool ask_yes_no(ShellApp &app, const std::string &text);

// Texts of the menu, in order (an empty text is a separator), with their commands.
struct MenuItem {
    const char *text;
    int command;
};
constexpr int MENU_ITEM_COUNT = 15;
extern const MenuItem MENU_ITEMS[MENU_ITEM_COUNT];
