// The information window: shown while the emulator is paused, with the soft keys "Run" and
// "Menu".
#pragma once

#include "platform/platform.h"

#include <string>

class ShellApp;

// Command ids of the menu.
enum Command {
    CMD_RUN = 40001,
    CMD_MENU = 40004,
    CMD_RESET = 40007,
    CMD_EXIT = 40008,
    CMD_LOAD_SNAPSHOT = 40009,
    CMD_LOAD_TAPE = 40012,
    CMD_OPTIONS = 40014,
    CMD_DEFINE_KEYS = 40015,
    CMD_SAVE_SNAPSHOT = 40016,
    CMD_OPEN = 40020,
    CMD_TAPE_BROWSER = 40017,
    CMD_SCREENSHOT = 40021,
};

constexpr const char *CORE_NAME = "Vexil";
constexpr const char *CORE_VERSION = "0.1";
constexpr const char *PROGRAM_TITLE = "Vexilmo";
constexpr const char *PROGRAM_VERSION = "0.1";

class InfoWindow {
  public:
    InfoWindow(ShellApp &app, Surface &surface);
    void on_message(const Message &message);
    int on_command(int command);
    // Draws the window into the display.
    void on_paint();
    // The window's contents as toolkit commands (the menu draws over them).
    void build();
    // The status line: "<width>x<height> raw".
    std::string status_line() const;
    // "Vexil <version>", an empty line, "Vexilmo <version>", lines ending in CR LF.
    static std::string about_text();

  private:
    ShellApp &app_;
    Surface &surface_;
    int clicked_ = 0; // a soft key clicked with the mouse, acted on after the frame
};
