// The Kempston mouse's and ULAplus's ports, and the picture in the ULAplus palette's colours.
#include "core/display.h"
#include "core/kempston_mouse.h"
#include "core/ula.h"
#include "core/ulaplus.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/test_machine.h"

namespace {

class Devices : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        zx.tstates = 100; // the top border: the ULA fetches nothing, the idle bus reads 0xFF
    }
    static void ulaplus_out(uint8_t select, uint8_t value) {
        port_write(zx, 0xBF3B, select);
        port_write(zx, 0xFF3B, value);
    }
};

TEST_F(Devices, MousePortsDecodeA5A8A10) {
    struct {
        uint16_t port;
        uint8_t attached, detached;
    } cases[] = {
        {0xFBDF, 0x2C, 0xFF}, {0xFFDF, 0xFB, 0xFF}, {0xFADF, 0xFD, 0xFF},
        {0x01DF, 0x2C, 0xFF}, // A8 high, A10 low: X, the other lines not decoded
        {0x05DF, 0xFB, 0xFF}, // A8 and A10 high: Y
        {0x00DF, 0xFD, 0xFF}, // A8 low: the buttons
        {0xFBFF, 0xFF, 0xFF}, // A5 high: not the mouse
    };
    kempston_mouse_move(zx, 300, 5); // X wraps to 44; Y counts upwards, to -5
    kempston_mouse_buttons(zx, MOUSE_BUTTON_LEFT);
    for (auto c : cases) {
        zx.settings.kempston_mouse = 0;
        EXPECT_EQ(port_read(zx, c.port), c.detached) << std::hex << c.port;
        zx.settings.kempston_mouse = 1;
        EXPECT_EQ(port_read(zx, c.port), c.attached) << std::hex << c.port;
    }
}

TEST_F(Devices, UlaplusRegistersReadBackOnlyWhileAttached) {
    ulaplus_out(5, 0x3C); // detached: taken by nothing
    EXPECT_EQ(zx.ulaplus.palette[5], 0);
    EXPECT_EQ(port_read(zx, 0xFF3B), 0xFF);
    ulaplus_attach(zx, true);
    ulaplus_out(5, 0x3C);
    EXPECT_EQ(port_read(zx, 0xFF3B), 0x3C);
    port_write(zx, 0xBF3B, 63);
    EXPECT_EQ(port_read(zx, 0xFF3B), 0x00);
    EXPECT_EQ(port_read(zx, 0xBF3B), 0xFF); // the register port is write only
    ulaplus_out(ULAPLUS_GROUP_MODE, 0x01);
    EXPECT_EQ(port_read(zx, 0xFF3B), 0x01);
    EXPECT_TRUE(ulaplus_palette_on(zx.ulaplus));
    port_write(zx, 0xBF3B, 0x80); // a group not defined
    EXPECT_EQ(port_read(zx, 0xFF3B), 0xFF);
    ulaplus_attach(zx, false); // taken away: the Spectrum's own colours again
    EXPECT_FALSE(ulaplus_palette_on(zx.ulaplus));
    EXPECT_EQ(port_read(zx, 0xFF3B), 0xFF);
}

// The host converts each run when it receives it, with the palette as it is then (as the
// window does): a run sent late would show colours the beam never showed.
rgb888 received[DISPLAY_FRAME_HEIGHT][DISPLAY_FRAME_WIDTH];
void receive(void *, int x, int y, int count, const uint8_t *pixels) {
    for (int k = 0; k < count; k++) received[y][x + k] = display_colour_rgb(zx.ulaplus, pixels[k]);
}

bool line_is(int y, uint8_t colour) {
    const rgb888 want = ulaplus_rgb(colour);
    for (int x = 0; x < DISPLAY_FRAME_WIDTH; x++) {
        const rgb888 got = received[y][x];
        if (got.r != want.r || got.g != want.g || got.b != want.b) return false;
    }
    return true;
}

TEST_F(Devices, PaletteChangeMidFrameShowsFromTheBeamOn) {
    const auto host_picture = zx.host.picture;
    zx.host.picture = receive;
    ulaplus_attach(zx, true);
    // A blank screen and a black border: every pixel is the first table's paper 0 (entry 8).
    ulaplus_out(8, 0x1C);
    ulaplus_out(ULAPLUS_GROUP_MODE, 1);
    display_redraw_all(zx);
    display_end_frame(zx);
    for (int y : {0, 100, 239}) EXPECT_TRUE(line_is(y, 0x1C)) << y;

    const ula_beam &beam = ula_beam_now(zx);
    zx.tstates = beam.first_pixel_t + 96 * beam.line_t; // picture line 96: frame line 120
    ulaplus_out(8, 0xE0);
    display_end_frame(zx);
    for (int y : {0, 60, 119}) EXPECT_TRUE(line_is(y, 0x1C)) << y;
    for (int y : {121, 200, 239}) EXPECT_TRUE(line_is(y, 0xE0)) << y;

    zx.tstates = 0;
    display_end_frame(zx); // a frame with no change: the new colour everywhere
    for (int y : {0, 60, 119, 121, 239}) EXPECT_TRUE(line_is(y, 0xE0)) << y;
    zx.host.picture = host_picture;
}

} // namespace
