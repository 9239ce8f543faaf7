// Input recordings in the desktop program under Xvfb, driven with xdotool as a person would: an
// .rzx file opened from the Open window plays, and ends with a message; Scroll Lock records,
// the Menu key bookmarks, Delete rolls back, and Scroll Lock again saves the recording.
#include "libzxf/rzx.h"
#include "tests/support/rzx_fixtures.h"
#include "tests/support/snapshot_fixtures.h"
#include "tests/support/x_display.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string file_text(const std::string &path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::vector<std::string> recordings_in(const std::string &folder) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".rzx") found.push_back(entry.path().string());
    return found;
}

// A recording of a program that turns the border red and spins (interrupts off): 100 fetches
// a frame, no port reads, for 100 frames (two seconds).
bytes red_border_recording() {
    bytes image(49152, 0);
    const uint8_t code[] = {0x3E, 0x02,  // ld a,2
                            0xD3, 0xFE,  // out (254),a
                            0x18, 0xFE}; // jr $
    std::copy(std::begin(code), std::end(code), image.begin() + 0x4000);
    std::vector<rzx_test_frame> frames(100, {100, {}});
    frames[0].fetches = 2 + 100;
    rzx_builder b;
    b.snapshot("z80", make_z80_v1(image, false), true).input(0, frames, true);
    return b.bytes;
}

TEST(RecordingWindow, OpenedRecordingPlaysAndScrollLockRecordsWithBookmarks) {
    if (!have_tool("Xvfb") || !have_tool("xdotool") || !have_tool("xwd"))
        GTEST_SKIP() << "Xvfb, xdotool or xwd missing";
    temp_folder dir;
    ASSERT_TRUE(write_bytes((dir / "red.rzx").c_str(), red_border_recording()));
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
    wait_ms(1500);
    open_through_file_menu(display, window, "red"); // red.rzx, played
    // The recording's program turns the border red as it plays.
    xwd_image shot;
    int r = 0, g = 0, b = 0;
    for (int i = 0; i < 40 && !(r > 150 && g < 60 && b < 60); i++) {
        wait_ms(250);
        if (window_picture(display, window, dir / "shot.xwd", shot) && shot.width == 640)
            shot.rgb(8, 40, r, g, b);
    }
    EXPECT_TRUE(r > 150 && g < 60 && b < 60) << r << " " << g << " " << b;
    // It ends after its 100 frames, with a message (also on the error stream).
    std::string log;
    for (int i = 0; i < 40 && log.find("recording ended") == std::string::npos; i++) {
        wait_ms(250);
        log = file_text(dir / "out");
    }
    EXPECT_NE(log.find("red.rzx: the recording ended after 100 frames"), std::string::npos) << log;
    xdotool("key Return"); // the message's OK

    // Recorded: a second of frames, a bookmark, a second more rolled back, a second more.
    xdotool("key Scroll_Lock");
    wait_ms(1000);
    xdotool("key Menu");
    wait_ms(1000);
    xdotool("key Delete");
    wait_ms(1000);
    xdotool("key Scroll_Lock");
    wait_ms(1000);
    const std::vector<std::string> saved = recordings_in(dir / "home/Recordings");
    ASSERT_EQ(saved.size(), 1u) << file_text(dir / "out");
    std::ifstream in(saved[0], std::ios::binary);
    const bytes file((std::istreambuf_iterator<char>(in)), {});
    libzxf_rzx rzx;
    ASSERT_EQ(libzxf_rzx_read(file.data(), file.size(), &rzx), ZXF_OK);
    // The start and the bookmark, each a snapshot and its frames; the frames rolled back are
    // gone (about 50 a second, the second and the bookmark's own less than two seconds).
    ASSERT_EQ(rzx.snapshots.size(), 2u);
    ASSERT_EQ(rzx.inputs.size(), 2u);
    EXPECT_GT(rzx.inputs[0].frames.size(), 20u);
    EXPECT_GT(rzx.inputs[1].frames.size(), 20u);
    EXPECT_LT(rzx.inputs[1].frames.size(), 90u);
    program.stop();
}

} // namespace
