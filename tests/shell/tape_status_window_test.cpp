// The status line's tape position in a real window: a tape opened through File > Open plays
// through the Spectrum's own loader (tape traps off), and the status line shows the block and
// the position within it moving on, read from the program's status log (--status-log).
#include "platform/sqlite_settings.h"
#include "tests/support/x_display.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

namespace {

struct tape_place {
    int block = 0, blocks = 0, percent = -1;
};

// The places of the log's lines that show the tape playing, in order.
std::vector<tape_place> playing_places(const std::string &log) {
    std::vector<tape_place> places;
    const std::regex shown(R"(Tape (\d+)/(\d+) (\d+)%, playing)");
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, shown))
            places.push_back({std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])});
    }
    return places;
}

TEST(TapeStatusWindow, FileOpenPlaysATapeAndTheStatusLineShowsItsBlockAndPositionMoving) {
    if (!have_tool("Xvfb") || !have_tool("xdotool") || !have_tool("pasmo"))
        GTEST_SKIP() << "Xvfb, xdotool or pasmo missing";
    temp_folder dir;
    ASSERT_TRUE(make_red_picture_tape(dir, dir / "red.tap"));
    virtual_display display(dir, "1024x768x24");
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";
    const std::string log = dir / "status.log";
    const std::string command = desktop_user_command(
        display, dir, std::string(VEXILMO) + " --no-traps --status-log " + shell_quote(log));
    {
        // Loading at the tape's own speed: fast-forward would draw the status line too seldom.
        SqliteSettings settings(dir / "home/r.sqlite3");
        ASSERT_TRUE(settings.write("Software\\Vexilmo", "FastTapeLoading", 0));
    }
    background_process program(command, dir / "out", dir / "vexilmo.pid");
    std::string why;
    const std::string window = wait_for_window(display, why);
    ASSERT_FALSE(window.empty()) << "no window appeared: " << why;
    wait_ms(1500);
    EXPECT_NE(read_file(log).find("No tape"), std::string::npos) << read_file(log);
    open_through_file_menu(display, window, "red"); // red.tap, auto-loaded
    // The BASIC loader's block (the tape's second, 70-odd bytes: about half a second) is seen
    // part-way, then further on.
    bool moved = false;
    for (int i = 0; i < 120 && !moved; i++) {
        wait_ms(250);
        const std::vector<tape_place> places = playing_places(read_file(log));
        for (size_t a = 0; a < places.size() && !moved; a++)
            for (size_t b = a + 1; b < places.size() && !moved; b++)
                moved = places[a].block == 2 && places[b].block == 2 && places[a].blocks == 4 &&
                        places[a].percent > 0 && places[b].percent > places[a].percent &&
                        places[b].percent < 100;
    }
    EXPECT_TRUE(moved) << read_file(log);
    program.stop();
}

} // namespace
