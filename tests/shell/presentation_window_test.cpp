// The window shows the display, through a texture the renderer scales or drawn straight into the
// window's surface: every display pixel becomes a whole square of window pixels, a changed row
// reaches the window, and a frame with nothing new draws nothing.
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

struct presenter_case {
    SdlPresenter presenter;
    const char *name;
};

constexpr presenter_case PRESENTERS[] = {{SdlPresenter::RENDERER, "renderer"},
                                         {SdlPresenter::WINDOW_SURFACE, "window surface"}};

// The one window SDL has open.
SDL_Window *the_window() {
    for (uint32_t id = 1; id < 16; id++)
        if (SDL_Window *w = SDL_GetWindowFromID(id)) return w;
    return nullptr;
}

// Points the child at the test's X server and starts SDL; empty, else what failed.
std::string start_on(const virtual_display &display) {
    const std::string number = display.env().substr(8, display.env().find(' ') - 8);
    setenv("DISPLAY", number.c_str(), 1);
    if (std::string e = sdl_start(); !e.empty()) return "sdl_start: " + e;
    return "";
}

// The window's part runs in a child: the system's display libraries keep allocations to the end
// of the process that a leak checker would report as ours.
TEST(Presentation, WholeZoomSquaresChangedRowsAndNothingDrawnForAnUnchangedFrame) {
    if (!have_tool("Xvfb") || !have_tool("xwd") || !have_tool("xdotool"))
        GTEST_SKIP() << "Xvfb, xwd or xdotool missing";
    for (const presenter_case &c : PRESENTERS) {
        SCOPED_TRACE(c.name);
        temp_folder home;
        virtual_display display(home, "1024x768x24");
        ASSERT_TRUE(display.ready()) << "Xvfb did not start";
        const std::string failed = in_child([&]() -> std::string {
            std::string said;
            auto expect = [&](bool ok, const std::string &what) {
                if (!ok) said += what + "\n";
            };
            if (std::string e = start_on(display); !e.empty()) return e;
            SdlSurface surface(320, 240, 2, c.presenter);
            if (!surface.error().empty()) return "no window: " + surface.error();
            if ((c.presenter == SdlPresenter::WINDOW_SURFACE) !=
                (surface.renderer_name() == "window surface"))
                return "drawn by " + surface.renderer_name();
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
}

// Under Xvfb OpenGL is Mesa's software rasteriser, so the window surface is chosen; a window
// resized between whole zooms shows every display pixel unblended, in place, between black bars.
TEST(Presentation, SoftwareOpenGLChoosesTheWindowSurfaceWhichFillsAResizedWindow) {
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
        if (std::string e = start_on(display); !e.empty()) return e;
        SdlSurface surface(320, 240, 2);
        if (!surface.error().empty()) return "no window: " + surface.error();
        if (surface.renderer_name() != "window surface")
            return "drawn by " + surface.renderer_name();
        std::string why;
        const std::string window = wait_for_window(display, why);
        if (window.empty()) return "no window found: " + why;
        paint(surface, 0, 240, BLUE);
        paint(surface, 100, 1, RED);
        surface.present();

        // 800x500: the picture is 666x500 at x 67 (500 / 240 window rows a display row).
        xdotool_in(display, window, "windowsize " + window + " 800 500");
        SDL_Event e;
        for (int tries = 0; tries < 100; tries++) {
            while (SDL_PollEvent(&e)) {
            }
            int w = 0, h = 0;
            if (SDL_Window *shown = the_window()) SDL_GetWindowSize(shown, &w, &h);
            if (w == 800 && h == 500) break;
            wait_ms(20);
        }
        surface.redraw();
        xwd_image shot;
        if (!window_picture(display, window, home / "c.xwd", shot)) return "no window picture";
        if (shot.width != 800 || shot.height != 500)
            return "window " + std::to_string(shot.width) + "x" + std::to_string(shot.height);
        expect(window_rgb(shot, 66, 250) == 0, "no black bar on the left");
        expect(window_rgb(shot, 67, 250) == 0x0000FFu, "the picture does not start at 67");
        expect(window_rgb(shot, 732, 250) == 0x0000FFu, "the picture does not reach 732");
        expect(window_rgb(shot, 733, 250) == 0, "no black bar on the right");
        // Window row y shows display row (2y + 1) * 240 / 1000: row 100 is window rows 208, 209.
        for (int x : {67, 400, 732}) {
            const std::string at = " at column " + std::to_string(x);
            expect(window_rgb(shot, x, 207) == 0x0000FFu, "row 207 not blue" + at);
            expect(window_rgb(shot, x, 208) == 0xFF0000u, "row 208 not red" + at);
            expect(window_rgb(shot, x, 209) == 0xFF0000u, "row 209 not red" + at);
            expect(window_rgb(shot, x, 210) == 0x0000FFu, "row 210 not blue" + at);
        }
        return said;
    });
    EXPECT_EQ(failed, "");
}

TEST(Presentation, OpenGLRenderersThatRunOnTheProcessorAreKnown) {
    struct {
        const char *renderer;
        bool software;
    } constexpr CASES[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Mesa X11 Software Rasterizer", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce GTX 1060/PCIe/SSE2", false},
        {"AMD Radeon RX 580 (polaris10, LLVM 15.0.6, DRM 3.49)", false},
        {"", false},
    };
    for (const auto &c : CASES)
        EXPECT_EQ(software_opengl_renderer(c.renderer), c.software) << c.renderer;
}

} // namespace
