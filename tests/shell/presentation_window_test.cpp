// The window shows the display through a texture the renderer scales: every display pixel
// becomes a whole square of window pixels, a changed row reaches the window, and a frame with
// nothing new draws nothing.
#include "platform/sdl/sdl_platform.h"
#include "tests/support/child_process.h"
#include "tests/support/run_tool.h"
#include "tests/support/x_display.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

constexpr uint16_t RED = 0xF800, BLUE = 0x001F;

void paint(SdlSurface &surface, int first_row, int rows, uint16_t colour) {
    for (int y = first_row; y < first_row + rows; y++)
        for (int x = 0; x < surface.width(); x++)
            surface.pixels()[y * surface.width() + x] = colour;
}

// Red, green and blue of window pixel (x, y) as one 0xRRGGBB value.
uint32_t window_rgb(const xwd_image &shot, int x, int y) {
    int r = 0, g = 0, b = 0;
    shot.rgb(static_cast<uint32_t>(x), static_cast<uint32_t>(y), r, g, b);
    return static_cast<uint32_t>(r << 16 | g << 8 | b);
}

// The window's part runs in a child: the system's display libraries keep allocations to the end
// of the process that a leak checker would report as ours.
TEST(Presentation, WholeZoomSquaresChangedRowsAndNothingDrawnForAnUnchangedFrame) {
    if (!have_tool("Xvfb") || !have_tool("xwd") || !have_tool("xdotool"))
        GTEST_SKIP() << "Xvfb, xwd or xdotool missing";
    temp_folder home;
    virtual_display display(home, "1024x768x24");
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";
    const std::string failed = in_child([&]() -> std::string {
        std::string said;
        auto expect = [&](bool ok, const std::string &what) {
            if (!ok) said += what + "\n";
        };
        const std::string number = display.env().substr(8, display.env().find(' ') - 8);
        setenv("DISPLAY", number.c_str(), 1);
        if (std::string e = sdl_start(); !e.empty()) return "sdl_start: " + e;
        SdlSurface surface(320, 240, 2);
        if (!surface.error().empty()) return "no window: " + surface.error();
        std::string why;
        const std::string window = wait_for_window(display, why);
        if (window.empty()) return "no window found: " + why;

        paint(surface, 0, 240, BLUE);
        paint(surface, 100, 1, RED); // one red row on blue
        surface.present();
        const long drawn = surface.presents();
        xwd_image shot;
        if (!window_picture(display, window, home / "a.xwd", shot)) return "no window picture";
        if (shot.width != 640 || shot.height != 480)
            return "window " + std::to_string(shot.width) + "x" + std::to_string(shot.height);
        // Display row 100 is window rows 200 and 201, sharp: no blend into its neighbours.
        for (int x : {0, 321, 639}) {
            const std::string at = " at column " + std::to_string(x);
            expect(window_rgb(shot, x, 199) == 0x0000FFu, "row 199 not blue" + at);
            expect(window_rgb(shot, x, 200) == 0xFF0000u, "row 200 not red" + at);
            expect(window_rgb(shot, x, 201) == 0xFF0000u, "row 201 not red" + at);
            expect(window_rgb(shot, x, 202) == 0x0000FFu, "row 202 not blue" + at);
        }

        surface.present(); // nothing changed
        expect(surface.presents() == drawn, "an unchanged frame was drawn");

        paint(surface, 239, 1, RED); // the last row changes alone
        surface.present();
        expect(surface.presents() == drawn + 1, "a changed frame was not drawn");
        if (!window_picture(display, window, home / "b.xwd", shot)) return "no window picture";
        expect(window_rgb(shot, 5, 477) == 0x0000FFu, "row 477 not blue");
        expect(window_rgb(shot, 5, 478) == 0xFF0000u, "row 478 not red");
        expect(window_rgb(shot, 5, 479) == 0xFF0000u, "row 479 not red");
        expect(window_rgb(shot, 5, 200) == 0xFF0000u, "what did not change is not shown");

        surface.redraw(); // uncovered: drawn again though nothing changed
        expect(surface.presents() == drawn + 2, "an uncovered window was not drawn");
        return said;
    });
    EXPECT_EQ(failed, "");
}

} // namespace
