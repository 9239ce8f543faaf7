// The desktop layout's View > Zoom and Input > Game pads drive: what each item changes, and
// what is kept for the next start.
#include "core/joystick.h"
#include "host/machine_files.h"
#include "shell/desktop_layout.h"
#include "tests/shell/shell_fixture.h"

#include <vector>

namespace {

class DesktopMenu : public ::testing::Test {
  protected:
    std::unique_ptr<HeadlessShell> shell;
    std::vector<int> zooms; // what the window was asked for

    void SetUp() override {
        shell = std::make_unique<HeadlessShell>(DESKTOP_WIDTH, DESKTOP_HEIGHT);
        ASSERT_TRUE(shell->start_core());
        shell->app.use_desktop_layout();
        shell->app.set_zoom = [this](int zoom) { zooms.push_back(zoom); };
        shell->app.current_name = "game.z80";
    }
    void TearDown() override { shell->stop_core(); }
    void choose(DesktopAction action, int value) {
        shell->app.desktop_layout->ask(action, value);
        shell->app.desktop_layout->carry_out();
    }
    uint32_t stored(const std::string &key, const char *name) {
        uint32_t v = 0;
        return shell->store.read(key, name, v) ? v : 9999;
    }
};

TEST_F(DesktopMenu, ZoomSizesTheWindowAndIsKeptAndSizesOutsideItsRangeAreRefused) {
    choose(ACT_ZOOM, 3);
    choose(ACT_ZOOM, 0);
    choose(ACT_ZOOM, DESKTOP_ZOOM_MAX + 1);
    EXPECT_EQ(zooms, std::vector<int>{3});
    EXPECT_EQ(shell->app.desktop_zoom, 3);
    EXPECT_EQ(stored(SETTINGS_KEY, "DesktopZoom"), 3u);
    // The next start takes it.
    shell->app.desktop_zoom = 1;
    shell->app.load_settings();
    EXPECT_EQ(shell->app.desktop_zoom, 3);
}

TEST_F(DesktopMenu, GamePadsDriveTheChosenJoystickKeptWithTheProgramsKeys) {
    for (int type = JOYSTICK_TYPES - 1; type >= 0; type--) {
        choose(ACT_GAME_PADS, type);
        EXPECT_EQ(shell->app.joystick, type);
        shell->app.joystick = -1;
        shell->app.load_key_profile("game.z80");
        EXPECT_EQ(shell->app.joystick, type) << JOYSTICK_NAMES[type];
    }
    choose(ACT_GAME_PADS, JOYSTICK_TYPES);
    EXPECT_EQ(shell->app.joystick, 0);
}

} // namespace
