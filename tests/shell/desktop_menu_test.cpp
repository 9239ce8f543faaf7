// The desktop layout's View > Zoom and Input > Game pads drive: what each item changes, and
// what is kept for the next start.
#include "core/joystick.h"
#include "host/machine_files.h"
#include "shell/desktop_layout.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/run_tool.h"

#include <filesystem>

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
        // 9999 marks a value that is absent, so a missing entry can't pass for a stored 0.
        return shell->store.read(key, name, v) ? v : 9999;
    }
};

TEST_F(DesktopMenu, ZoomSizesTheWindowAndIsKeptAndSizesOutsideItsRangeAreRefused) {
    choose(ACT_ZOOM, 3);
    choose(ACT_ZOOM, 0);
    // Neither 0 nor one past the maximum may reach the callback or the store: zooms keeps its
    // single 3.
    choose(ACT_ZOOM, DESKTOP_ZOOM_MAX + 1);
    EXPECT_EQ(zooms, std::vector<int>{3});
    EXPECT_EQ(shell->app.desktop_zoom, 3);
    EXPECT_EQ(stored(SETTINGS_KEY, "DesktopZoom"), 3u);
    // The next start takes it.
    shell->app.desktop_zoom = 1;
    // The field was set to 1 just before, so a 3 afterwards can only have come from the store.
    shell->app.load_settings();
    EXPECT_EQ(shell->app.desktop_zoom, 3);
}

TEST_F(DesktopMenu, GamePadsDriveTheChosenJoystickKeptWithTheProgramsKeys) {
    // Counting down makes type 0 the last one chosen, which the out-of-range check after the loop
    // relies on.
    for (int type = JOYSTICK_TYPES - 1; type >= 0; type--) {
        choose(ACT_GAME_PADS, type);
        EXPECT_EQ(shell->app.joystick, type);
        // -1 is no joystick type, so the profile load has to supply the value.
        shell->app.joystick = -1;
        shell->app.load_key_profile("game.z80");
        EXPECT_EQ(shell->app.joystick, type) << JOYSTICK_NAMES[type];
    }
    choose(ACT_GAME_PADS, JOYSTICK_TYPES);
    EXPECT_EQ(shell->app.joystick, 0);
}

TEST_F(DesktopMenu, ProfileCountsTheFramesRunUntilChosenAgainThenWritesACallgrindFile) {
    temp_folder home;
    char saved_folder[HOST_PATH_SIZE];
    std::memcpy(saved_folder, program_folder, sizeof saved_folder);
    std::snprintf(program_folder, sizeof program_folder, "%s", home.path().c_str());
    DesktopLayout &layout = *shell->app.desktop_layout;
    choose(ACT_PROFILE, 0);
    EXPECT_TRUE(layout.profiling());
    EXPECT_NE(layout.status_text().find("Profiling"), std::string::npos);
    for (int i = 0; i < 3; i++) shell->app.run_frame();
    // The same action stops the run and writes the file.
    choose(ACT_PROFILE, 0);
    EXPECT_FALSE(layout.profiling());
    EXPECT_EQ(shell->app.profile, nullptr);
    const std::string path = layout.profile_written();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the rest of the name open.
    EXPECT_EQ(path.rfind(home / "Profiles/callgrind.out.game-", 0), 0u) << path;
    const std::string text = read_file(path);
    // Three whole frames of the 48K (69888 T-states each), give or take the instruction that
    // crosses each frame's end.
    unsigned long long instructions = 0, tstates = 0, contended = 0;
    const size_t summary = text.find("summary: ");
    ASSERT_NE(summary, std::string::npos) << text.substr(0, 400);
    ASSERT_EQ(std::sscanf(text.c_str() + summary, "summary: %llu %llu %llu", &instructions,
                          &tstates, &contended),
              3);
    EXPECT_GT(instructions, 0u);
    // 3 * 69888 is 209664, so 209634 to 209694 passes.
    EXPECT_NEAR(static_cast<double>(tstates), 3 * 69888.0, 30.0);
    EXPECT_NE(layout.status_text().find("Profile written to " + path), std::string::npos);

    // A program folder where Profiles/ cannot be made: said in a message, nothing written.
    std::snprintf(program_folder, sizeof program_folder, "%s", (home / "file").c_str());
    // A regular file takes the program folder's place, so no directory can be made beneath it.
    write_file(home / "file", "x");
    choose(ACT_PROFILE, 0);
    shell->app.run_frame();
    choose(ACT_PROFILE, 0);
    EXPECT_TRUE(layout.notice_open());
    EXPECT_FALSE(layout.profiling());
    std::memcpy(program_folder, saved_folder, sizeof saved_folder);
}

} // namespace
