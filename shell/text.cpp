#include "shell/text.h"

#include "core/machine.h"

#include <cstdlib>

namespace {

// The character set of the 48K ROM image in use (the free ROM keeps it where the original does).
constexpr int ROM_FONT = 0x3D00;

const uint8_t *glyph(char c) {
    int code = static_cast<unsigned char>(c);
    if (code < 32 || code > 127) code = '?';
    static const uint8_t blank[8] = {};
    if (!machine_list || !machine_list[0] || !machine_list[0]->rom_images ||
        !machine_list[0]->rom_images[0])
        return blank;
    return machine_list[0]->rom_images[0] + ROM_FONT + (code - 32) * 8;
}

} // namespace

void TextPainter::put(int x, int y, uint16_t colour) {
    if (x >= 0 && y >= 0 && x < s_.width() && y < s_.height())
        s_.pixels()[y * s_.width() + x] = colour;
}

void TextPainter::fill(int x, int y, int w, int h, uint16_t colour) {
    for (int r = y; r < y + h; r++)
        for (int c = x; c < x + w; c++) put(c, r, colour);
}

void TextPainter::text(int x, int y, const std::string &t, uint16_t colour, int scale) {
    int cx = x;
    for (char c : t) {
        if (cx + 8 * scale > s_.width()) { // word wrap is for the dialogs; here lines are cut
            break;
        }
        const uint8_t *g = glyph(c);
        for (int row = 0; row < 8; row++)
            for (int bit = 0; bit < 8; bit++)
                if (g[row] & (0x80 >> bit))
                    fill(cx + bit * scale, y + row * scale, scale, scale, colour);
        cx += 8 * scale;
    }
}

void TextPainter::thick_line(int x0, int y0, int x1, int y1, int thickness, uint16_t colour,
                             int clip) {
    int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= steps; i++) {
        int x = x0 + (x1 - x0) * i / (steps ? steps : 1);
        int y = y0 + (y1 - y0) * i / (steps ? steps : 1);
        for (int dy = -thickness / 2; dy < thickness - thickness / 2; dy++)
            if (y + dy < clip) put(x, y + dy, colour);
    }
}

void TextPainter::soft_keys(const std::string &left, const std::string &right) {
    const int top = s_.height() - SOFT_KEY_BAR;
    fill(0, top, s_.width(), SOFT_KEY_BAR, 0x2104);
    text(6, top + 6, left, 0xFFFF, 1);
    text(s_.width() - 6 - 8 * static_cast<int>(right.size()), top + 6, right, 0xFFFF, 1);
}
