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
    void on_paint();
    // The status line: "<width>x<height> raw".
    std::string status_line() const;

  private:
    ShellApp &app_;
    Surface &surface_;
};
