// The desktop layout in a real window under Xvfb, driven with xdotool as a person would: the
// menu bar, the Open tool window, the status line, the title and the screenshot.
#include "tests/support/x_display.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string file_text(const std::string &path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

int screenshots_in(const std::string &folder) {
    int n = 0;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".png") n++;
    return n;
}

TEST(DesktopWindow, FileOpenThroughTheMenuLoadsATapeAndTheTitleNamesIt) {
    if (!have_tool("Xvfb") || !have_tool("xdotool") || !have_tool("xwd"))
        GTEST_SKIP() << "Xvfb, xdotool or xwd missing";
    temp_folder dir;
    ASSERT_TRUE(make_red_picture_tape(dir, dir / "red.tap"));
    virtual_display display(dir, "1024x768x24");
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";
    background_process program(desktop_user_command(display, dir, VEXILMO), dir / "out",
                               dir / "vexilmo.pid");
    std::string why;
    const std::string window = wait_for_window(display, why);
    ASSERT_FALSE(window.empty()) << "no window appeared: " << why;
    auto xdotool = [&](const std::string &what) {
        xdotool_in(display, window, what);
        wait_ms(400);
    };
    // A click as xdotool gives it: the button down and up at once, after the pointer moved.
    auto click_at = [&](int x, int y) {
        xdotool("mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y));
        xdotool("click 1");
    };
    wait_ms(1500);
    // The menu bar's File (at the window's top left, zoom 1), then its first item, Open...
    open_through_file_menu(display, window, "red"); // red.tap, auto-loaded
    xwd_image shot;
    int r = 0, g = 0, b = 0;
    for (int i = 0; i < 90 && !(r > 150 && g < 60 && b < 60); i++) {
        wait_ms(500);
        if (window_picture(display, window, dir / "shot.xwd", shot) && shot.width == 640)
            shot.rgb(320, 264, r, g, b);
    }
    EXPECT_EQ(shot.width, 640u);
    EXPECT_EQ(shot.height, 528u);
    EXPECT_TRUE(r > 150 && g < 60 && b < 60) << r << " " << g << " " << b;
    // The title names the program.
    const tool_result titled =
        run_command(display.env() + "timeout 5 xdotool search --name '^red .* Vexilmo$'");
    EXPECT_EQ(titled.out.substr(0, titled.out.find('\n')), window) << titled.err;
    // The screenshot key that is not Print Screen.
    xdotool("key End");
    wait_ms(500);
    EXPECT_EQ(screenshots_in(dir / "home/Screenshots"), 1);
    // File > Screenshot, from the menu, then File > Quit, which saves the machine and ends.
    click_at(16, 10);
    click_at(40, 131);
    wait_ms(500);
    EXPECT_EQ(screenshots_in(dir / "home/Screenshots"), 2);
    click_at(16, 10);
    click_at(40, 150);
    EXPECT_TRUE(program.wait_end(10000)) << file_text(dir / "out");
}

} // namespace
