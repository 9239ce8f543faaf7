// The Kempston mouse and ULAplus seen by programs that pasmo assembles, run by vexil-run.
#include "core/ulaplus.h"
#include "platform/png_file.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string vexil_run(const temp_folder &home, const std::string &arguments) {
    return std::string(VEXIL_RUN) + " --home " + shell_quote(home.path()) + " " + arguments;
}

// Assembles `source` as a tape that loads and runs it (pasmo --tapbas): "prog.tap" in `home`.
void make_tape(const temp_folder &home, const std::string &source) {
    write_file(home / "prog.asm", source);
    const tool_result r = run_command("pasmo --tapbas " + shell_quote(home / "prog.asm") + " " +
                                      shell_quote(home / "prog.tap"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

std::string load_tape(const temp_folder &home) {
    return "--tape " + shell_quote(home / "prog.tap") +
           " --frames 100 --keys 'load SS+p SS+p ENTER' ";
}

// Reads the mouse's three ports every frame and keeps what they gave at 0x9000 (X, Y, buttons).
constexpr const char *MOUSE_READER = R"(
        org 32768
start:  ei
frame:  halt
        ld bc,0xFBDF
        in a,(c)
        ld (0x9000),a
        ld bc,0xFFDF
        in a,(c)
        ld (0x9001),a
        ld bc,0xFADF
        in a,(c)
        ld (0x9002),a
        jr frame
        end start
)";

// The program starts within 200 frames; the moves come after that, so every one is counted by
// the program's reads at the frame after it.
TEST(KempstonMouse, ProgramReadsTheScriptedMoves) {
    temp_folder home;
    make_tape(home, MOUSE_READER);
    // X: 200 + 100 - 4 = 296, which wraps to 40 (0x28). Y counts upwards: the desktop mouse's
    // 5 down and 2 up leave it at -3, 0xFD. The left button held: bit 1 low, 0xFD.
    const tool_result r = run_command(vexil_run(
        home, load_tape(home) +
                  "--mouse-move 250:200:0 --mouse-move 260:100:5 --mouse-move 270:-4:-2:left "
                  "--after 200 --expect-memory 0x9000=28FDFD"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Both buttons then none: the right button is bit 0, and letting go sets the bits again.
    const tool_result buttons = run_command(
        vexil_run(home, load_tape(home) + "--mouse --mouse-move 250:1:1:left+right --after 170 "
                                          "--expect-memory 0x9000=01FFFC"));
    EXPECT_EQ(buttons.status, 0) << buttons.out << buttons.err;
    const tool_result released = run_command(vexil_run(
        home, load_tape(home) + "--mouse-move 250:0:0:right --mouse-move 260:0:0 --after 200 "
                                "--expect-memory 0x9000=0000FF"));
    EXPECT_EQ(released.status, 0) << released.out << released.err;
}

// Without the interface the ports answer as no device does: the program, reading just after
// the frame interrupt (the top border, where the ULA fetches nothing), finds the idle bus.
TEST(KempstonMouse, PortsReadTheIdleBusWhenNotAttached) {
    temp_folder home;
    make_tape(home, MOUSE_READER);
    const tool_result r =
        run_command(vexil_run(home, load_tape(home) + "--after 150 --expect-memory 0x9000=FFFFFF"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(KempstonMouse, BadMovesAreRefused) {
    temp_folder home;
    for (const char *move : {"10:1", "x:1:1", "10:1:1:thumb", "10:1:1:", "10:1:1:left+",
                             "10:1:1:left:2", "10:++1:1", "10:1:200000"}) {
        const tool_result r =
            run_command(vexil_run(home, std::string("--mouse-move ") + shell_quote(move)));
        EXPECT_EQ(r.status, 2) << move;
        EXPECT_NE(r.err.find("--mouse-move wants FRAME:RIGHT:DOWN"), std::string::npos) << r.err;
    }
}

// Sets palette entries, reads one back, turns the palette on and draws a cell that uses it.
// Entry 10 (the first table's paper 2) colours the border of colour 2; the cell at the top
// left has FLASH and BRIGHT (the fourth table) with ink 5 (entry 53) and paper 0 (entry 56),
// its first pixel row 0xF0.
constexpr const char *PALETTE_PROGRAM = R"(
        org 32768
start:  ld a,2
        out (254),a
        ld a,10                 ; palette group, entry 10
        ld bc,0xBF3B
        out (c),a
        ld a,0xAE               ; GGG=101 RRR=011 BB=10
        ld b,0xFF
        out (c),a
        in a,(c)                ; read back
        ld (0x9000),a
        ld a,53
        ld b,0xBF
        out (c),a
        ld a,0x59               ; GGG=010 RRR=110 BB=01
        ld b,0xFF
        out (c),a
        ld a,56
        ld b,0xBF
        out (c),a
        ld a,0xE3               ; GGG=111 RRR=000 BB=11
        ld b,0xFF
        out (c),a
        ld a,0x40               ; the mode group
        ld b,0xBF
        out (c),a
        ld a,1                  ; palette on
        ld b,0xFF
        out (c),a
        in a,(c)
        ld (0x9001),a
        ld a,0xC5               ; FLASH, BRIGHT, paper 0, ink 5
        ld (0x5800),a
        ld a,0xF0
        ld (0x4000),a
loop:   jr loop
        end start
)";

struct pixel_rgb {
    uint8_t r, g, b;
    bool operator==(const pixel_rgb &) const = default;
};

pixel_rgb pixel_at(const rgb_image &image, int x, int y) {
    const uint8_t *p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 3];
    return {p[0], p[1], p[2]};
}

// The 3-3-2 rule: each 3-bit channel c is round(c * 255 / 7); blue's two bits get a third, their
// OR, below them.
pixel_rgb from_332(unsigned green, unsigned red, unsigned blue2) {
    auto channel = [](unsigned c) { return static_cast<uint8_t>((c * 255 + 3) / 7); };
    const unsigned blue3 = (blue2 << 1) | ((blue2 >> 1) | (blue2 & 1));
    return {channel(red), channel(green), channel(blue3)};
}

TEST(Ulaplus, ScreenshotShowsThePaletteColours) {
    temp_folder home;
    make_tape(home, PALETTE_PROGRAM);
    const tool_result r = run_command(
        vexil_run(home, "--ulaplus " + load_tape(home) + "--after 50 --expect-memory 0x9000=AE01" +
                            " --screenshot " + shell_quote(home / "shot.png")));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    rgb_image shot;
    ASSERT_EQ(png_read(home / "shot.png", shot), "");
    ASSERT_EQ(shot.width, 320);
    const pixel_rgb border = from_332(5, 3, 2);
    EXPECT_EQ(border, (pixel_rgb{109, 182, 182}));
    for (auto [x, y] : {std::pair{0, 0}, {319, 239}, {31, 100}})
        EXPECT_EQ(pixel_at(shot, x, y), border) << x << "," << y;
    for (int x = 0; x < 4; x++) EXPECT_EQ(pixel_at(shot, 32 + x, 24), from_332(2, 6, 1)) << x;
    for (int x = 4; x < 8; x++) EXPECT_EQ(pixel_at(shot, 32 + x, 24), from_332(7, 0, 3)) << x;
}

// Without the interface the same program leaves the Spectrum's own colours: a red border, and
// the cell in bright cyan on black (FLASH may have swapped them: either way those two).
TEST(Ulaplus, PortsDoNothingWhenNotAttached) {
    temp_folder home;
    make_tape(home, PALETTE_PROGRAM);
    const tool_result r =
        run_command(vexil_run(home, load_tape(home) + "--after 50 --expect-memory 0x9000=FFFF" +
                                        " --screenshot " + shell_quote(home / "shot.png")));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    rgb_image shot;
    ASSERT_EQ(png_read(home / "shot.png", shot), "");
    const rgb888 red = rgb565_to_888(PALETTE_565[2]);
    EXPECT_EQ(pixel_at(shot, 0, 0), (pixel_rgb{red.r, red.g, red.b}));
    const rgb888 cyan = rgb565_to_888(PALETTE_565[13]), black = rgb565_to_888(PALETTE_565[8]);
    const pixel_rgb left = pixel_at(shot, 32, 24), right = pixel_at(shot, 39, 24);
    const pixel_rgb c{cyan.r, cyan.g, cyan.b}, k{black.r, black.g, black.b};
    EXPECT_TRUE((left == c && right == k) || (left == k && right == c));
}

// An SZX snapshot keeps the palette (its PLTT block): loaded again, the picture has the same
// colours before the program runs another instruction's worth of drawing.
TEST(Ulaplus, SzxSnapshotKeepsThePalette) {
    temp_folder home;
    make_tape(home, PALETTE_PROGRAM);
    ASSERT_EQ(run_command(vexil_run(home, "--ulaplus " + load_tape(home) + "--after 50 --save " +
                                              shell_quote(home / "colours.szx")))
                  .status,
              0);
    const tool_result r = run_command(
        vexil_run(home, "--ulaplus --load " + shell_quote(home / "colours.szx") +
                            " --frames 2 --screenshot " + shell_quote(home / "shot.png")));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    rgb_image shot;
    ASSERT_EQ(png_read(home / "shot.png", shot), "");
    EXPECT_EQ(pixel_at(shot, 0, 0), from_332(5, 3, 2));
    EXPECT_EQ(pixel_at(shot, 32, 24), from_332(2, 6, 1));
    EXPECT_EQ(pixel_at(shot, 39, 24), from_332(7, 0, 3));
    // Without the interface the file's palette is not taken: the Spectrum's red border.
    const tool_result plain = run_command(
        vexil_run(home, "--load " + shell_quote(home / "colours.szx") +
                            " --frames 2 --screenshot " + shell_quote(home / "plain.png")));
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(png_read(home / "plain.png", shot), "");
    const rgb888 red = rgb565_to_888(PALETTE_565[2]);
    EXPECT_EQ(pixel_at(shot, 0, 0), (pixel_rgb{red.r, red.g, red.b}));
}

} // namespace
