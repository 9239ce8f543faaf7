#include "core/display.h"

#include "core/host.h"
#include "core/machine.h"

uint32_t display_dirty[DISPLAY_LINES];
uint16_t display_line_offset[DISPLAY_LINES];
uint16_t display_line_attr[DISPLAY_LINES];
uint16_t display_offset_line[DISPLAY_PIXEL_BYTES];
uint16_t display_offset_column[DISPLAY_PIXEL_BYTES];
uint16_t display_attr_line[DISPLAY_ATTR_BYTES];
uint16_t display_attr_column[DISPLAY_ATTR_BYTES];
int display_flash_counter;
int display_flash_phase;
uint8_t display_border;

namespace {

constexpr uint16_t ATTR_START = 0x1800;
constexpr int FLASH_HALF_CYCLE = 16;

void mark_cell(int attr_offset) {
    int line = display_attr_line[attr_offset];
    uint32_t bit = 1u << display_attr_column[attr_offset];
    for (int i = 0; i < 8; i++) display_dirty[line + i] |= bit;
}

void mark_flashing_cells() {
    for (int k = 0; k < DISPLAY_ATTR_BYTES; k++)
        if (screen_read(static_cast<uint16_t>(ATTR_START + k)) & 0x80) mark_cell(k);
}

struct cell_colours {
    int set;   // colour of a 1 bit
    int clear; // colour of a 0 bit
};

cell_colours decode_attribute(uint8_t attr) {
    int bright = ((attr >> 6) & 1) * 8;
    int ink = bright + (attr & 7);
    int paper = bright + ((attr >> 3) & 7);
    if ((attr & 0x80) && display_flash_phase) return {paper, ink};
    return {ink, paper};
}

void emit(int line, int column, cell_colours colours) {
    uint8_t pixels = screen_read(static_cast<uint16_t>(display_line_offset[line] + column));
    int out[8];
    const int diff = colours.set ^ colours.clear;
    for (int i = 0; i < 8; i++) out[i] = colours.clear ^ (diff & -((pixels >> (7 - i)) & 1));
    screen_output_update(DISPLAY_FRAME_X + 8 * column, DISPLAY_FRAME_Y + line, out);
}

} // namespace

int display_init() {
    for (int t = 0; t < 3; t++)
        for (int r = 0; r < 8; r++)
            for (int p = 0; p < 8; p++) {
                int y = t * 64 + r * 8 + p;
                display_line_offset[y] = static_cast<uint16_t>(t * 2048 + r * 32 + p * 256);
                display_line_attr[y] = static_cast<uint16_t>((y / 8 + 192) * 32);
            }
    for (int y = 0; y < DISPLAY_LINES; y++)
        for (int n = 0; n < DISPLAY_COLUMNS; n++) {
            int o = display_line_offset[y] + n;
            display_offset_line[o] = static_cast<uint16_t>(y);
            display_offset_column[o] = static_cast<uint16_t>(n);
        }
    for (int k = 0; k < 24; k++)
        for (int n = 0; n < DISPLAY_COLUMNS; n++) {
            display_attr_line[k * 32 + n] = static_cast<uint16_t>(k * 8);
            display_attr_column[k * 32 + n] = static_cast<uint16_t>(n);
        }
    for (uint32_t &word : display_dirty) word = 0xFFFFFFFF;
    display_flash_counter = 0;
    display_flash_phase = 0;
    return 0;
}

void display_write(uint16_t address, uint8_t value) {
    if (address < 0x4000 || address >= 0x5B00) return;
    uint16_t offset = static_cast<uint16_t>(address - 0x4000);
    if (value == screen_read(offset)) return;
    if (offset < ATTR_START)
        display_dirty[display_offset_line[offset]] |= 1u << display_offset_column[offset];
    else
        mark_cell(offset - ATTR_START);
}

int display_update() {
    int lines = 0;
    for (int y = 0; y < DISPLAY_LINES; y++) {
        uint32_t word = display_dirty[y];
        if (!word) continue;
        lines++;
        const uint16_t attr_row = display_line_attr[y];
        for (int n = 0; word; n++, word >>= 1)
            if (word & 1)
                emit(y, n, decode_attribute(screen_read(static_cast<uint16_t>(attr_row + n))));
        display_dirty[y] = 0;
    }
    return lines;
}

void display_redraw_all() {
    for (int row = 0; row < 24; row++) {
        for (int n = 0; n < DISPLAY_COLUMNS; n++) {
            cell_colours colours =
                decode_attribute(screen_read(static_cast<uint16_t>(ATTR_START + row * 32 + n)));
            for (int i = 0; i < 8; i++) emit(row * 8 + i, n, colours);
        }
        for (int i = 0; i < 8; i++) display_dirty[row * 8 + i] = 0xFFFFFFFF;
    }
}

int display_end_frame() {
    display_flash_counter++;
    if (display_flash_counter == FLASH_HALF_CYCLE) {
        display_flash_phase = 1;
        mark_flashing_cells();
    } else if (display_flash_counter == 2 * FLASH_HALF_CYCLE) {
        display_flash_phase = 0;
        mark_flashing_cells();
        display_flash_counter = 0;
    }
    return 0;
}

void display_set_border(uint8_t colour) {
    display_border = colour & 7;
}
