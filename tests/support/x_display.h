// Window tests under a private X server: the server, programs started on it, window pictures.
#pragma once

#include "tests/support/run_tool.h"

#include <cstdint>
#include <string>
#include <vector>

// True when a command is on the PATH.
bool have_tool(const char *tool);

void wait_ms(int ms);

// A process started in the background by the shell, its pid kept in a file; ended (TERM, then
// KILL) when this goes, so a failing test leaves nothing running.
class background_process {
  public:
    // `command` runs with its output in `log`; `pid_file` receives its pid.
    background_process(const std::string &command, const std::string &log,
                       const std::string &pid_file);
    ~background_process();
    background_process(const background_process &) = delete;
    background_process &operator=(const background_process &) = delete;
    bool running() const;
    // Waits up to `ms` for the process to end by itself.
    bool wait_end(int ms) const;
    // TERM, and KILL if it has not ended 5 s later.
    void stop();

  private:
    std::string pid_file_;
};

// Xvfb on a display it picks itself (a fixed number can meet a server another run left).
class virtual_display {
  public:
    // `dir` holds the server's files; `screen` is Xvfb's WxHxD.
    virtual_display(const temp_folder &dir, const std::string &screen);
    bool ready() const { return !number_.empty(); }
    // "DISPLAY=:N " to put before a command.
    std::string env() const { return "DISPLAY=:" + number_ + " "; }

  private:
    background_process server_;
    std::string number_;
};

// An xwd dump of a 24-bit window: its size and a pixel's red, green and blue.
struct xwd_image {
    std::vector<uint8_t> bytes;
    uint32_t width = 0, height = 0, line = 0, offset = 0;
    bool load(const std::string &path);
    void rgb(uint32_t x, uint32_t y, int &r, int &g, int &b) const;
};

// Writes `tap` (pasmo --tapbas, its source in `dir`): a program that paints the whole picture
// red and waits, so a window picture shows at a glance that it loaded and ran.
bool make_red_picture_tape(const temp_folder &dir, const std::string &tap);

// The desktop program `program` on `display`, with its home and settings file ("r.sqlite3")
// in `home`, for a background_process.
std::string desktop_command(const virtual_display &display, const temp_folder &home,
                            const std::string &program);

// The desktop program `program` (with its options) on `display`, as a user of the test's folder
// `dir` starts it: its program folder dir/home (the settings in dir/home/r.sqlite3), its user's
// home dir/user (where the Open window starts), both made here; for a background_process.
std::string desktop_user_command(const virtual_display &display, const temp_folder &dir,
                                 const std::string &program);

// File → Open... through the menu bar (zoom 1), up from the user's home to the test's folder,
// and the file whose name starts with `typed` opened (its tape auto-loaded).
void open_through_file_menu(const virtual_display &display, const std::string &window,
                            const std::string &typed);

// The program's window, waited for up to 10 s: its id, or empty with the reason in `why`.
std::string wait_for_window(const virtual_display &display, std::string &why);

// Gives `window` the focus, then has xdotool do `what` there (keys, typing).
void xdotool_in(const virtual_display &display, const std::string &window, const std::string &what);

// Dumps `window` into `path` and reads it; false when either fails.
bool window_picture(const virtual_display &display, const std::string &window,
                    const std::string &path, xwd_image &shot);
