// The desktop layout: the Spectrum's picture between a menu bar (each item with its shortcut)
// and a status line, with tool windows (Open, the tape browser, messages, keys, about) drawn
// over it while the Spectrum runs on. Keys typed into a tool window never reach the Spectrum.
#pragma once

#include "platform/platform.h"

#include <cstdio>
#include <memory>

class instruction_profile;
#include <string>
#include <vector>

struct libzxf_tape_block;
class ShellApp;
class ShellDialog;
class FileChooser;
class TapeBrowser;
class PokesWindow;

// Rows of the menu bar and of the status line; the picture (the 320x240 frame at twice its
// size) lies between them.
constexpr int DESKTOP_BAR = 24;
constexpr int DESKTOP_WIDTH = 640;
constexpr int DESKTOP_HEIGHT = 480 + 2 * DESKTOP_BAR;

// Screenshot's key: End (Print Screen is taken by most window managers). The key comes with
// no code of its own, so it is known by its scan code (USB HID usage 0x4D, as SDL numbers it).
constexpr int SCAN_END = 77;
// The input recording's keys, by scan code too (keys that type nothing; Insert is the
// debugger's): Scroll Lock records, the Menu key sets a bookmark, Delete rolls back.
constexpr int SCAN_SCROLL_LOCK = 71;
constexpr int SCAN_DELETE = 76;
constexpr int SCAN_MENU = 101;

// What a menu item or a shortcut asks for, carried out between frames.
enum DesktopAction {
    ACT_OPEN,
    ACT_OPEN_RECENT,
    ACT_SAVE_SNAPSHOT,
    ACT_SAVE_SNAPSHOT_AS,
    ACT_STORE_TAPE_AS,
    ACT_SCREENSHOT,
    ACT_QUIT,
    ACT_MODEL,
    ACT_RESET,
    ACT_PAUSE,
    ACT_FAST_FORWARD,
    ACT_REWIND,
    ACT_TAPE_TRAPS,
    ACT_AY_SOUND,
    ACT_OPTIONS,
    ACT_TAPE_BROWSER,
    ACT_TAPE_PLAY_STOP,
    ACT_TAPE_REWIND,
    ACT_FAST_TAPE,
    ACT_FULL_KEYBOARD,
    ACT_ARROW_KEYS,
    ACT_DEFINE_KEYS,
    ACT_FULL_SCREEN,
    ACT_BORDER,
    ACT_PHONE_LAYOUT,
    ACT_DEBUGGER,
    ACT_KEYS_HELP,
    ACT_ABOUT,
    ACT_POKES, // the POKEs window: opened or closed; value 1 opens it whatever it was
    ACT_KEMPSTON_MOUSE,
    ACT_ULAPLUS,
    ACT_RECORD, // starts an input recording, or stops and saves the one being made
    ACT_BOOKMARK,
    ACT_ROLLBACK,
    ACT_ZOOM,      // value: window pixels to a display pixel, 1 to DESKTOP_ZOOM_MAX
    ACT_GAME_PADS, // value: the joystick the game pads drive (a JOYSTICK_NAMES index)
    ACT_PROFILE,   // starts the profile of the running program, or stops and writes it
};

// View > Zoom's largest size.
constexpr int DESKTOP_ZOOM_MAX = 4;

// A menu item's text, its shortcut as shown (empty for none) and its action.
struct DesktopMenuItem {
    const char *text;
    const char *shortcut;
    DesktopAction action;
};

// How far the deck is through a block, in percent: its data bytes (standard, turbo and pure
// data blocks), pulses or bits; -1 for other blocks (and none).
int block_percent(const libzxf_tape_block *block);

class DesktopLayout {
  public:
    explicit DesktopLayout(ShellApp &app);
    ~DesktopLayout();

    // A message of the window: to the menus, a tool window or the Spectrum.
    void on_message(const Message &message);
    // Lays the picture down and draws the bars and windows over it, then shows the display.
    void draw();
    // Carries out what the last frames asked for (never from inside a run).
    void carry_out();
    void ask(DesktopAction action, int value = 0);

    // A message for the user: in a window of its own (closed with OK or Escape) and as the
    // status line's last message.
    void notice(const std::string &text);
    void set_last_message(const std::string &text);

    // What the status line shows: the model, the tape's block and state, the speed, the
    // tape's recording, the last message.
    std::string status_text() const;
    // "<program> — Vexilmo", or "Vexilmo" while no program is loaded.
    std::string title() const;

    bool chooser_open() const { return chooser_ != nullptr; }
    bool tape_browser_open() const { return browser_ != nullptr; }
    bool notice_open() const { return !notices_.empty(); }
    // The key that lets the captured mouse go, as the status line names it.
    static constexpr const char *MOUSE_RELEASE_KEY = "Escape";
    // The tool window that takes the keys, or none (the Spectrum has them).
    enum Focus {
        FOCUS_SPECTRUM,
        FOCUS_CHOOSER,
        FOCUS_TAPE,
        FOCUS_NOTICE,
        FOCUS_HELP,
        FOCUS_DIALOG,
        FOCUS_POKES
    };
    Focus focus() const { return focus_; }
    FileChooser *chooser() { return chooser_.get(); }
    PokesWindow *pokes_window() { return pokes_.get(); }
    // Where each new text of the status line is written, a line each (--status-log), or null.
    FILE *status_log = nullptr;
    // Options, Define keys or Save snapshot as, as a window (null when none is open), and the
    // question whether to replace a snapshot of the same name.
    ShellDialog *dialog() { return dialog_.get(); }
    bool replace_question_open() const { return !replace_file_.empty(); }
    bool profiling() const { return profile_ != nullptr; }
    // The profile written last (empty before one was).
    const std::string &profile_written() const { return profile_path_; }

  private:
    void build();
    void build_menu_bar();
    void build_menu(const char *name, const DesktopMenuItem *items, int count);
    void build_status_line();
    void build_tool_windows();
    bool key_is_shortcut(const Message &message);
    void key_to_tool(const Message &message);
    void key_to_dialog(const Message &message);
    void close_chooser();
    void measure_speed();
    bool checked(DesktopAction action) const;
    void store_tape_as();
    // The Kempston mouse: the host's mouse captured for it (a click on the picture) or let go
    // (Escape, the window losing the focus, the option turned off).
    bool mouse_message(const Message &message);
    void release_mouse(const std::string &message);
    uint8_t mouse_held_ = 0; // the buttons held while captured
    void open_dialog(DesktopAction action);
    void build_dialog();
    void finish_dialog();
    // Save snapshot as with the name typed: refused in a message when it cannot be a name,
    // asked about when a file has it already.
    void save_snapshot_as(const std::string &typed);
    void start_or_write_profile();

    ShellApp &app_;
    struct Asked {
        DesktopAction action;
        int value;
    };
    std::vector<Asked> asked_;
    std::unique_ptr<FileChooser> chooser_;
    std::unique_ptr<TapeBrowser> browser_;
    std::unique_ptr<PokesWindow> pokes_;
    std::vector<std::string> notices_;
    bool keys_help_ = false, about_ = false;
    bool store_tape_ = false;
    std::string store_name_;
    std::unique_ptr<ShellDialog> dialog_;
    DesktopAction dialog_action_ = ACT_OPTIONS;
    // The snapshot's file name while the replace question is open.
    std::string replace_file_;
    std::unique_ptr<instruction_profile> profile_;
    std::string profile_path_;
    Focus focus_ = FOCUS_SPECTRUM;
    std::string last_message_;
    std::string shown_title_;
    std::string logged_status_;
    // Frames and time at the last speed sample, and the speed it gave (a multiple of real time).
    long speed_frames_ = 0;
    uint32_t speed_ms_ = 0;
    double speed_ = 1.0;
};
