// View > Zoom as the next start takes it: the window opens at the kept zoom of the desktop
// layout's display.
#include "platform/sqlite_settings.h"
#include "tests/support/x_display.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ZoomWindow, TheWindowOpensAtTheZoomViewZoomKept) {
    if (!have_tool("Xvfb") || !have_tool("xdotool") || !have_tool("xwd"))
        GTEST_SKIP() << "Xvfb, xdotool or xwd missing";
    temp_folder dir;
    {
        SqliteSettings settings(dir / "r.sqlite3"); // desktop_command's settings file
        ASSERT_TRUE(settings.write("Software\\Vexilmo", "DesktopZoom", 2));
    }
    virtual_display display(dir, "1600x1200x24");
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";
    background_process program(desktop_command(display, dir, VEXILMO), dir / "out",
                               dir / "vexilmo.pid");
    std::string why;
    const std::string window = wait_for_window(display, why);
    ASSERT_FALSE(window.empty()) << "no window appeared: " << why;
    xwd_image shot;
    ASSERT_TRUE(window_picture(display, window, dir / "shot.xwd", shot));
    EXPECT_EQ(shot.width, 1280u);
    EXPECT_EQ(shot.height, 1056u);
    program.stop();
}

} // namespace
