// The Spectrum's 16 colours on the 16-bit display, and the blend the scalers use.
#pragma once

#include <cstdint>

// Normal colours use 27 of 31 for red and blue and 55 of 63 for green; BRIGHT uses full
// intensity. Index 8 (bright black) is black.
constexpr uint16_t PALETTE_565[16] = {
    0x0000, 0x001B, 0xD800, 0xD81B, 0x06E0, 0x06FB, 0xDEE0, 0xDEFB,
    0x0000, 0x001F, 0xF800, 0xF81F, 0x07E0, 0x07FF, 0xFFE0, 0xFFFF,
};

// Per-channel average, each channel truncated.
constexpr uint16_t blend565(uint16_t a, uint16_t b) {
    unsigned red = (((a >> 11) & 0x1F) + ((b >> 11) & 0x1F)) / 2;
    unsigned green = (((a >> 5) & 0x3F) + ((b >> 5) & 0x3F)) / 2;
    unsigned blue = ((a & 0x1F) + (b & 0x1F)) / 2;
    return static_cast<uint16_t>((red << 11) | (green << 5) | blue);
}

// 8-bit channels of an RGB565 colour, the low bits filled from the high ones.
struct rgb888 {
    uint8_t r, g, b;
};

constexpr rgb888 rgb565_to_888(uint16_t c) {
    unsigned r = (c >> 11) & 0x1F, g = (c >> 5) & 0x3F, b = c & 0x1F;
    return {static_cast<uint8_t>((r << 3) | (r >> 2)), static_cast<uint8_t>((g << 2) | (g >> 4)),
            static_cast<uint8_t>((b << 3) | (b >> 2))};
}

static_assert(blend565(0xF800, 0x001F) == 0x780F);
static_assert(blend565(0xFFFF, 0x0000) == 0x7BEF);
