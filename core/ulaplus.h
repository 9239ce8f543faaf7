// ULAplus: a 64-colour palette for the Spectrum's picture, at ports 0xBF3B (register select)
// and 0xFF3B (data). The select byte's bits 6-7 choose the group (0: the palette, 1: the mode)
// and bits 0-5 the palette entry; the data port writes the chosen register and reads it back.
// With the mode's bit 0 set, each attribute's FLASH and BRIGHT bits choose one of four tables
// of sixteen entries (8 inks, then 8 papers): ink (FLASH * 2 + BRIGHT) * 16 + INK, paper the
// same + 8 + PAPER; nothing flashes, and the border shows paper entry 8 + the border colour.
// A colour is GGGRRRBB; blue's third bit is the OR of its two (so 01 is 011, 10 is 101).
#pragma once

#include "core/palette.h"

#include <cstdint>

struct machine;

constexpr int ULAPLUS_PALETTE_SIZE = 64;
// The frame's palette indices (display.h) 16..79 are the ULAplus palette's entries 0..63, in
// the colours the machine's palette holds when the host receives them.
constexpr int ULAPLUS_INDEX_BASE = 16;
constexpr int DISPLAY_COLOUR_COUNT = ULAPLUS_INDEX_BASE + ULAPLUS_PALETTE_SIZE;

constexpr uint8_t ULAPLUS_GROUP_MASK = 0xC0;
constexpr uint8_t ULAPLUS_GROUP_PALETTE = 0x00;
constexpr uint8_t ULAPLUS_GROUP_MODE = 0x40;
constexpr uint8_t ULAPLUS_MODE_PALETTE_ON = 0x01;

struct ulaplus_state {
    uint8_t selected;                      // the last byte written to the register port
    uint8_t mode;                          // the mode group's register (bit 0: palette on)
    uint8_t palette[ULAPLUS_PALETTE_SIZE]; // GGGRRRBB
};

// A 3-bit channel as 8 bits, its bits repeated (0, 36, 73, ..., 219, 255: round(c * 255 / 7)).
constexpr uint8_t ulaplus_channel(unsigned c) {
    return static_cast<uint8_t>((c << 5) | (c << 2) | (c >> 1));
}

// A GGGRRRBB colour as 8-bit channels.
constexpr rgb888 ulaplus_rgb(uint8_t colour) {
    const unsigned blue2 = colour & 3;
    const unsigned blue3 = (blue2 << 1) | (blue2 ? 1u : 0u);
    return {ulaplus_channel((colour >> 2) & 7), ulaplus_channel(colour >> 5),
            ulaplus_channel(blue3)};
}

// The same colour on the 16-bit display (each channel's top bits).
constexpr uint16_t ulaplus_565(uint8_t colour) {
    const rgb888 c = ulaplus_rgb(colour);
    return static_cast<uint16_t>(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
}

static_assert(ulaplus_rgb(0xFF).r == 255 && ulaplus_rgb(0xFF).g == 255 &&
              ulaplus_rgb(0xFF).b == 255);
static_assert(ulaplus_rgb(0x1C).r == 255 && ulaplus_rgb(0x1C).g == 0);
static_assert(ulaplus_rgb(0x01).b == 109 && ulaplus_rgb(0x02).b == 182);

// Whether the palette colours the picture now (attached, and the mode's bit 0 set).
inline bool ulaplus_palette_on(const ulaplus_state &u) {
    return u.mode & ULAPLUS_MODE_PALETTE_ON;
}

// A frame palette index's colour: the Spectrum's 0..15, the ULAplus palette's entries 16..79
// (in the colours `u` holds), any other as its low four bits.
inline rgb888 display_colour_rgb(const ulaplus_state &u, uint8_t index) {
    if (index >= ULAPLUS_INDEX_BASE && index < DISPLAY_COLOUR_COUNT)
        return ulaplus_rgb(u.palette[index - ULAPLUS_INDEX_BASE]);
    return rgb565_to_888(PALETTE_565[index & 15]);
}
inline uint16_t display_colour_565(const ulaplus_state &u, uint8_t index) {
    if (index >= ULAPLUS_INDEX_BASE && index < DISPLAY_COLOUR_COUNT)
        return ulaplus_565(u.palette[index - ULAPLUS_INDEX_BASE]);
    return PALETTE_565[index & 15];
}

// The register port (write only): chooses the group and the entry.
void ulaplus_select(machine &zx, uint16_t port, uint8_t value);
// The data port: the chosen palette entry, or the mode (0xFF for the groups not defined).
uint8_t ulaplus_read(machine &zx, uint16_t port);
void ulaplus_write(machine &zx, uint16_t port, uint8_t value);
// Power on: the palette off and every entry black, entry 0 chosen.
void ulaplus_reset(machine &zx);
// Attaches or takes away the interface (settings_record::ulaplus); taken away, the palette
// goes off and the picture shows the Spectrum's own colours again.
void ulaplus_attach(machine &zx, bool on);
// Sets the whole state (a snapshot's): the picture is drawn again in its colours.
void ulaplus_restore(machine &zx, const ulaplus_state &state);
