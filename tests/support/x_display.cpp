#include "tests/support/x_display.h"

#include <filesystem>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

uint32_t be32(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<uint32_t>(b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]);
}

std::string first_word(const std::string &path) {
    std::string word;
    std::ifstream(path) >> word;
    return word;
}

} // namespace

bool have_tool(const char *tool) {
    return run_command(std::string("command -v ") + tool).status == 0;
}

void wait_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

background_process::background_process(const std::string &command, const std::string &log,
                                       const std::string &pid_file)
    : pid_file_(pid_file) {
    // In parentheses, so the output redirections run_command adds do not take the pid's place.
    run_command("(" + command + " >" + shell_quote(log) + " 2>&1 & echo $! > " +
                shell_quote(pid_file) + ")");
}

background_process::~background_process() {
    stop();
}

bool background_process::running() const {
    const std::string pid = first_word(pid_file_);
    return !pid.empty() && run_command("kill -0 " + pid + " 2>/dev/null").status == 0;
}

bool background_process::wait_end(int ms) const {
    for (int waited = 0; running(); waited += 100) {
        if (waited >= ms) return false;
        wait_ms(100);
    }
    return true;
}

void background_process::stop() {
    const std::string pid = first_word(pid_file_);
    if (pid.empty() || !running()) return;
    run_command("kill " + pid);
    if (!wait_end(5000)) run_command("kill -9 " + pid);
}

virtual_display::virtual_display(const temp_folder &dir, const std::string &screen)
    : server_("Xvfb -displayfd 3 -noreset -screen 0 " + screen + " -nolisten tcp 3>" +
                  shell_quote(dir / "xvfb.display"),
              dir / "xvfb.log", dir / "xvfb.pid") {
    for (int i = 0; i < 100 && number_.empty(); i++) {
        wait_ms(100);
        number_ = first_word(dir / "xvfb.display");
    }
}

bool xwd_image::load(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (bytes.size() < 100) return false;
    const uint32_t header = be32(bytes, 0);
    width = be32(bytes, 16);
    height = be32(bytes, 20);
    const uint32_t bits = be32(bytes, 44);
    line = be32(bytes, 48);
    const uint32_t colours = be32(bytes, 76);
    offset = header + colours * 12;
    return bits == 32 && bytes.size() >= offset + static_cast<size_t>(line) * height;
}

// LSB-first 32-bit pixels: blue, green, red, unused.
void xwd_image::rgb(uint32_t x, uint32_t y, int &r, int &g, int &b) const {
    const uint8_t *p = &bytes[offset + static_cast<size_t>(y) * line + x * 4];
    b = p[0];
    g = p[1];
    r = p[2];
}

bool window_picture(const virtual_display &display, const std::string &window,
                    const std::string &path, xwd_image &shot) {
    return run_command(display.env() + "xwd -silent -id " + window + " -out " + shell_quote(path))
                   .status == 0 &&
           shot.load(path);
}

bool make_red_picture_tape(const temp_folder &dir, const std::string &tap) {
    std::ofstream(dir / "red.asm") << "        org 32768\n"
                                      "start:  ld hl,22528\n"
                                      "        ld de,22529\n"
                                      "        ld bc,767\n"
                                      "        ld (hl),16\n"
                                      "        ldir\n"
                                      "loop:   jr loop\n"
                                      "        end start\n";
    return run_command("pasmo --tapbas " + shell_quote(dir / "red.asm") + " " + shell_quote(tap))
               .status == 0;
}

std::string desktop_command(const virtual_display &display, const temp_folder &home,
                            const std::string &program) {
    return display.env() + "SDL_AUDIODRIVER=dummy XDG_RUNTIME_DIR=" + shell_quote(home.path()) +
           " " + program + " --home " + shell_quote(home.path()) + " --config " +
           shell_quote(home / "r.sqlite3");
}

std::string desktop_user_command(const virtual_display &display, const temp_folder &dir,
                                 const std::string &program) {
    std::filesystem::create_directories(dir / "home");
    std::filesystem::create_directories(dir / "user");
    return display.env() + "HOME=" + shell_quote(dir / "user") +
           " SDL_AUDIODRIVER=dummy XDG_RUNTIME_DIR=" + shell_quote(dir.path()) + " " + program +
           " --home " + shell_quote(dir / "home") + " --config " +
           shell_quote(dir / "home/r.sqlite3");
}

void open_through_file_menu(const virtual_display &display, const std::string &window,
                            const std::string &typed) {
    for (const std::string &what : {"mousemove --window " + window + " 16 10 click 1", // File
                                    "mousemove --window " + window + " 40 36 click 1", // Open...
                                    std::string("key BackSpace"), // up to the test's folder
                                    "type " + typed, std::string("key Return")}) {
        xdotool_in(display, window, what);
        wait_ms(400);
    }
}

std::string wait_for_window(const virtual_display &display, std::string &why) {
    const tool_result found =
        run_command(display.env() + "timeout 10 xdotool search --sync --name '^Vexilmo$'");
    why = found.err;
    return found.out.substr(0, found.out.find('\n'));
}

void xdotool_in(const virtual_display &display, const std::string &window,
                const std::string &what) {
    run_command(display.env() + "xdotool windowfocus --sync " + window + " " + what);
}
