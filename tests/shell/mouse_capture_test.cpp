// The desktop layout's capture of the host mouse for the Kempston mouse.
#include "core/kempston_mouse.h"
#include "shell/desktop_layout.h"
#include "tests/shell/shell_fixture.h"

#include <gtest/gtest.h>

namespace {

// Feeds hand-made messages straight to the desktop layout and checks the outcome in the queue's
// capture flag, the emulated mouse's counters and buttons, and the status line. Capture needs the
// Kempston option on first, then a click on the picture. It ends by key, by loss of focus or by
// turning the option off.
class MouseCapture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(shell.start_core());
        shell.app.use_desktop_layout();
    }
    void TearDown() override { shell.stop_core(); }
    void send(int type, int param = 0, int x = 0, int y = 0) {
        Message m(type, param);
        m.x = x;
        m.y = y;
        shell.app.desktop_layout->on_message(m);
    }
    std::string status() const { return shell.app.desktop_layout->status_text(); }
    HeadlessShell shell{DESKTOP_WIDTH, DESKTOP_HEIGHT};
};

TEST_F(MouseCapture, ClickOnThePictureCapturesAndEscapeReleases) {
    shell.app.apply_kempston_mouse(true);
    send(MSG_MOUSE_DOWN, 1, 320, 240); // the capturing click presses nothing
    send(MSG_MOUSE_UP, 1, 320, 240);
    ASSERT_TRUE(shell.queue.mouse_captured());
    EXPECT_NE(status().find("Mouse captured \u2014 Escape releases"), std::string::npos)
        << status();
    EXPECT_EQ(shell.zx.mouse.buttons, 0);
    send(MSG_MOUSE_RELATIVE, 0, 10, -4); // right 10, up 4: Y counts upwards
    // Y went from 0 to 4 with the first move; this one goes down 1 and leaves 3.
    send(MSG_MOUSE_RELATIVE, 0, 250, 1);
    EXPECT_EQ(shell.zx.mouse.x, 4); // 260 wraps
    EXPECT_EQ(shell.zx.mouse.y, 3);
    send(MSG_MOUSE_DOWN, 3);
    EXPECT_EQ(shell.zx.mouse.buttons, MOUSE_BUTTON_RIGHT);
    // The right button is still down, with no MSG_MOUSE_UP sent, so the release itself has to
    // clear it.
    send(MSG_KEY_DOWN, PHONE_BACK);
    EXPECT_FALSE(shell.queue.mouse_captured());
    EXPECT_EQ(shell.zx.mouse.buttons, 0); // nothing stays held once it is let go
    EXPECT_NE(status().find("Mouse released"), std::string::npos) << status();
}

TEST_F(MouseCapture, NothingIsCapturedWithTheOptionOffAndTurningItOffReleases) {
    // The same click captures below, so only the option makes the difference.
    send(MSG_MOUSE_DOWN, 1, 320, 240);
    EXPECT_FALSE(shell.queue.mouse_captured());
    shell.app.apply_kempston_mouse(true);
    send(MSG_MOUSE_DOWN, 1, 320, 240);
    ASSERT_TRUE(shell.queue.mouse_captured());
    send(MSG_DEACTIVATE); // the window lost the focus
    EXPECT_FALSE(shell.queue.mouse_captured());
    // Losing the focus left the option on, so a click alone captures again.
    send(MSG_MOUSE_DOWN, 1, 320, 240);
    ASSERT_TRUE(shell.queue.mouse_captured());
    shell.app.apply_kempston_mouse(false);
    EXPECT_FALSE(shell.queue.mouse_captured());
}

} // namespace
