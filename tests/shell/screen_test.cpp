#include "core/palette.h"
#include "tests/shell/shell_fixture.h"

#include <vector>

namespace {

// A group of eight pixels with its own colours, so each lands where the rules say.
struct group {
    int colours[8];
    uint16_t p(int k) const { return PALETTE_565[colours[k]]; }
};

constexpr group SAMPLE = {{1, 2, 3, 4, 5, 6, 7, 15}};

void draw(HeadlessShell &s, int x, int y, const group &g = SAMPLE) {
    s.app.screen_window->output(x + 32, y + 24, g.colours);
}

TEST(Palette, Entries) {
    EXPECT_EQ(PALETTE_565[0], 0x0000);
    EXPECT_EQ(PALETTE_565[8], 0x0000);
    EXPECT_EQ(PALETTE_565[7], 0xDEFB);
    EXPECT_EQ(PALETTE_565[15], 0xFFFF);
    EXPECT_EQ(blend565(0xF800, 0x001F), 0x780F);
    EXPECT_EQ(blend565(0xFFFF, 0x0000), 0x7BEF);
}

TEST(Blitters, Display320x240And240x240) {
    HeadlessShell wide(320, 240);
    wide.app.screen_window->begin_draw();
    draw(wide, 8, 5);
    for (int k = 0; k < 8; k++) EXPECT_EQ(wide.pixel(8 + 32 + k, 5 + 24), SAMPLE.p(k));
    EXPECT_TRUE(wide.app.screen_window->landscape_only());

    HeadlessShell square(240, 240);
    square.app.screen_window->begin_draw();
    draw(square, 16, 0);
    draw(square, 24, 0);
    for (int k = 0; k < 6; k++) EXPECT_EQ(square.pixel(15 + k, 24), SAMPLE.p(k));
    EXPECT_EQ(square.pixel(21, 24), blend565(SAMPLE.p(6), SAMPLE.p(7)));
    for (int k = 0; k < 8; k++) EXPECT_EQ(square.pixel(22 + k, 24), SAMPLE.p(k));
}

TEST(Blitters, Display240x320) {
    HeadlessShell s(240, 320);
    ScreenWindow &w = *s.app.screen_window;
    w.begin_draw();
    // Portrait: 0..5 and a blend at 6 of row 64; x = 8 at 7..14; x = 248 ends at 239.
    s.app.screen = SCREEN_PORTRAIT;
    draw(s, 0, 0);
    draw(s, 8, 0);
    draw(s, 248, 0);
    for (int k = 0; k < 6; k++) EXPECT_EQ(s.pixel(k, 64), SAMPLE.p(k));
    EXPECT_EQ(s.pixel(6, 64), blend565(SAMPLE.p(6), SAMPLE.p(7)));
    for (int k = 0; k < 8; k++) EXPECT_EQ(s.pixel(7 + k, 64), SAMPLE.p(k));
    for (int k = 0; k < 8; k++) EXPECT_EQ(s.pixel(232 + k, 64), SAMPLE.p(k));

    // Landscape left: (0,0) at column 215 row 32; (255,191) at column 24 row 287.
    w.clear();
    s.app.screen = SCREEN_LANDSCAPE_LEFT;
    draw(s, 0, 0);
    draw(s, 248, 191);
    EXPECT_EQ(s.pixel(215, 32), SAMPLE.p(0));
    EXPECT_EQ(s.pixel(215, 39), SAMPLE.p(7));
    EXPECT_EQ(s.pixel(24, 287), SAMPLE.p(7));
    // Landscape right: (0,0) at column 24 row 287.
    w.clear();
    s.app.screen = SCREEN_LANDSCAPE_RIGHT;
    draw(s, 0, 0);
    draw(s, 248, 191);
    EXPECT_EQ(s.pixel(24, 287), SAMPLE.p(0));
    EXPECT_EQ(s.pixel(215, 32), SAMPLE.p(7));

    // Portrait stretch: lines 1 and 2 on rows 17 and 19, row 18 their blend.
    w.clear();
    s.app.screen = SCREEN_PORTRAIT_STRETCH;
    const group white = {{15, 15, 15, 15, 15, 15, 15, 15}};
    const group red = {{10, 10, 10, 10, 10, 10, 10, 10}};
    draw(s, 8, 1, white);
    draw(s, 8, 2, red);
    EXPECT_EQ(s.pixel(7, 17), 0xFFFF);
    EXPECT_EQ(s.pixel(7, 19), 0xF800);
    EXPECT_EQ(s.pixel(7, 18), blend565(0xF800, 0xFFFF));
    draw(s, 8, 0, white); // line 0 blends into row 15 with the black row 14
    EXPECT_EQ(s.pixel(7, 16), 0xFFFF);
    EXPECT_EQ(s.pixel(7, 15), blend565(0xFFFF, 0x0000));
    draw(s, 8, 191, white); // line 191 into row 303 with row 304
    EXPECT_EQ(s.pixel(7, 302), 0xFFFF);
    EXPECT_EQ(s.pixel(7, 303), blend565(0xFFFF, 0x0000));
    draw(s, 0, 1, white); // the merged pixel blends vertically as blend(p6, p7)
    EXPECT_EQ(s.pixel(6, 17), 0xFFFF);
}

TEST(Blitters, Display176x220) {
    HeadlessShell s(176, 220);
    ScreenWindow &w = *s.app.screen_window;
    w.begin_draw();
    s.app.screen = SCREEN_PORTRAIT;
    draw(s, 0, 0);
    draw(s, 8, 191);
    const uint16_t first[5] = {
        blend565(SAMPLE.p(0), SAMPLE.p(1)), blend565(SAMPLE.p(1), SAMPLE.p(2)),
        blend565(SAMPLE.p(3), SAMPLE.p(4)), blend565(SAMPLE.p(4), SAMPLE.p(5)),
        blend565(SAMPLE.p(6), SAMPLE.p(7))};
    for (int j = 0; j < 5; j++) EXPECT_EQ(s.pixel(j, 12), first[j]);
    EXPECT_EQ(s.pixel(5, 203), blend565(SAMPLE.p(0), SAMPLE.p(1)));
    EXPECT_EQ(s.pixel(10, 203), blend565(SAMPLE.p(6), SAMPLE.p(7)));

    // Landscape left: line 0 to column 171, line 191 to column 3, lines 7 and 8 share 164.
    w.clear();
    s.app.screen = SCREEN_LANDSCAPE_LEFT;
    draw(s, 0, 0);
    EXPECT_EQ(s.pixel(171, 0), SAMPLE.p(2)); // picture column 2 of the first group is row 0
    EXPECT_EQ(s.pixel(171, 4), blend565(SAMPLE.p(6), SAMPLE.p(7)));
    draw(s, 8, 191);
    EXPECT_EQ(s.pixel(3, 5), SAMPLE.p(0));
    const group white = {{15, 15, 15, 15, 15, 15, 15, 15}};
    const group blue = {{9, 9, 9, 9, 9, 9, 9, 9}};
    draw(s, 16, 7, white);
    draw(s, 16, 8, blue); // partner line 7: blended with what it stored
    EXPECT_EQ(s.pixel(164, 7 * 2 - 2), blend565(0x001F, 0xFFFF)); // lines 7 and 8 share column 164
    // Landscape right: (c, r) = (J, 219 - (S + j)).
    w.clear();
    s.app.screen = SCREEN_LANDSCAPE_RIGHT;
    draw(s, 8, 0);
    EXPECT_EQ(s.pixel(4, 219 - 5), SAMPLE.p(0));
    // Portrait stretch draws nothing here.
    w.clear();
    s.app.screen = SCREEN_PORTRAIT_STRETCH;
    draw(s, 0, 0);
    for (int i = 0; i < 176 * 220; i++) ASSERT_EQ(s.surface.pixels()[i], 0);
}

// Displays of 320x240 and more show the frame at the largest whole scale, centred.
TEST(Blitters, LargeDisplaysScaleTheFrameAndInactiveDrawsNothing) {
    HeadlessShell tall(480, 640);
    tall.app.screen_window->begin_draw();
    draw(tall, 0, 0);
    for (int k = 0; k < 8; k++) EXPECT_EQ(tall.pixel(80 + 32 + k, 200 + 24), SAMPLE.p(k));
    HeadlessShell wide(640, 480);
    wide.app.screen_window->begin_draw();
    draw(wide, 0, 0);
    for (int k = 0; k < 16; k++) {
        EXPECT_EQ(wide.pixel(64 + k, 48), SAMPLE.p(k / 2));
        EXPECT_EQ(wide.pixel(64 + k, 49), SAMPLE.p(k / 2));
    }
    HeadlessShell inactive(240, 320);
    draw(inactive, 0, 0); // the frame buffer is not open
    EXPECT_EQ(inactive.pixel(0, 64), 0);
}

// The border where each display has room for it, and none when the option is off.
TEST(Blitters, BorderWhereTheDisplayHasRoom) {
    const group white = {{15, 15, 15, 15, 15, 15, 15, 15}};
    HeadlessShell wide(320, 240);
    wide.app.screen_window->begin_draw();
    wide.app.screen_window->output(0, 0, white.colours);
    wide.app.screen_window->output(312, 239, white.colours);
    EXPECT_EQ(wide.pixel(0, 0), 0xFFFF);
    EXPECT_EQ(wide.pixel(319, 239), 0xFFFF);

    HeadlessShell s(240, 320);
    ScreenWindow &w = *s.app.screen_window;
    w.begin_draw();
    s.app.screen = SCREEN_PORTRAIT; // the lines above and below, where the picture spans
    draw(s, 0, -24, white);
    draw(s, 0, 215, white);
    draw(s, -32, 0, white); // left of the picture: no room
    EXPECT_EQ(s.pixel(0, 40), 0xFFFF);
    EXPECT_EQ(s.pixel(0, 279), 0xFFFF);
    auto drawn = [](int i) { // the seven columns of rows 40 and 279 drawn above
        return (i >= 40 * 240 && i <= 40 * 240 + 6) || (i >= 279 * 240 && i <= 279 * 240 + 6);
    };
    for (int i = 0; i < 240 * 320; i++) {
        if (!drawn(i)) {
            ASSERT_EQ(s.surface.pixels()[i], 0) << i % 240 << "," << i / 240;
        }
    }
    w.clear();
    s.app.screen = SCREEN_LANDSCAPE_LEFT; // turned, the whole frame fits
    w.output(0, 0, white.colours);
    w.output(312, 239, white.colours);
    EXPECT_EQ(s.pixel(239, 0), 0xFFFF);
    EXPECT_EQ(s.pixel(0, 319), 0xFFFF);
    w.clear();
    s.app.border = false;
    w.output(0, 0, white.colours);
    draw(s, 0, -24, white);
    for (int i = 0; i < 240 * 320; i++) ASSERT_EQ(s.surface.pixels()[i], 0);
}

// A run of frame pixels lands at the display's scale, and with the border off only its part in
// the picture does; the screenshots keep the whole run.
TEST(Blitters, RunsOfPixelsAtScaleAndWithoutTheBorder) {
    uint8_t line[320];
    for (int x = 0; x < 320; x++) line[x] = static_cast<uint8_t>(x % 16);
    HeadlessShell s(640, 480);
    ScreenWindow &w = *s.app.screen_window;
    w.begin_draw();
    s.app.border = true;
    w.output(0, 30, 320, line);
    for (int x = 0; x < 640; x++)
        for (int y : {60, 61}) ASSERT_EQ(s.pixel(x, y), PALETTE_565[(x / 2) % 16]) << x << "," << y;
    EXPECT_EQ(s.pixel(0, 59), 0);
    EXPECT_EQ(s.pixel(0, 62), 0);
    w.clear();
    s.app.border = false;
    w.output(0, 30, 320, line);
    w.output(0, 10, 320, line); // a border line
    for (int x = 0; x < 640; x++) {
        const bool picture = x / 2 >= 32 && x / 2 < 288;
        ASSERT_EQ(s.pixel(x, 61), picture ? PALETTE_565[(x / 2) % 16] : 0) << x;
        ASSERT_EQ(s.pixel(x, 20), 0) << x;
    }
    for (int x = 0; x < 320; x++) ASSERT_EQ(w.frame_colours[10][x], x % 16) << x;
}

} // namespace
