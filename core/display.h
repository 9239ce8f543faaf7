// The Spectrum picture as a television shows it: the 320x240 frame (the 256x192 picture at 32,24
// with the border round it) drawn as the beam passes, so that screen-memory writes and border
// changes take effect at their T-state. Drawing catches up to the beam before a change that
// would alter what the beam has passed, and at the frame's end.
//
// The core keeps the frame as palette indices, a byte a pixel, so that an 8-pixel group is one
// 64-bit word: a picture group is its attribute's paper, with its ink where the bitmap byte's
// bits are set, from two table lookups (the bitmap byte's mask, the attribute's colours in this
// FLASH phase); a border group is its colour in all eight bytes. A group whose word is what the
// frame holds already is left alone; the changed groups of each line go to the host as runs of
// pixels (the host's picture function), one call a run, when display_update asks for the picture
// and at the frame's end. The host converts a run to its own pixel format in one loop.
#pragma once

#include <cstdint>

constexpr int DISPLAY_LINES = 192;
constexpr int DISPLAY_COLUMNS = 32;
constexpr int DISPLAY_PIXEL_BYTES = 6144;
constexpr int DISPLAY_ATTR_BYTES = 768;
// The frame's pixels are palette indices: 0..15 the Spectrum's colours (core/palette.h), 16..79
// the ULAplus palette's entries (core/ulaplus.h).
// The frame handed to the screen output, in 8-pixel groups, and the picture's place in it.
constexpr int DISPLAY_FRAME_WIDTH = 320;
constexpr int DISPLAY_FRAME_HEIGHT = 240;
constexpr int DISPLAY_FRAME_GROUPS = DISPLAY_FRAME_WIDTH / 8;
constexpr int DISPLAY_FRAME_X = 32;
constexpr int DISPLAY_FRAME_Y = 24;

struct machine;

// The screen's layout: where each picture line's bitmap and attributes start (offsets in the
// screen page), and the line and column of each bitmap and attribute byte.
struct display_layout {
    uint16_t line_offset[DISPLAY_LINES];
    uint16_t line_attr[DISPLAY_LINES];
    uint16_t offset_line[DISPLAY_PIXEL_BYTES];
    uint16_t offset_column[DISPLAY_PIXEL_BYTES];
    uint16_t attr_line[DISPLAY_ATTR_BYTES];
    uint16_t attr_column[DISPLAY_ATTR_BYTES];
};
// A picture line y = third * 64 + row * 8 + pixel row has its bitmap at third * 2048 + row *
// 32 + pixel row * 256, and its attributes at 6144 + (y / 8) * 32.
constexpr display_layout make_display_layout() {
    display_layout d{};
    for (int t = 0; t < 3; t++)
        for (int r = 0; r < 8; r++)
            for (int p = 0; p < 8; p++) {
                const int y = t * 64 + r * 8 + p;
                d.line_offset[y] = static_cast<uint16_t>(t * 2048 + r * 32 + p * 256);
                d.line_attr[y] = static_cast<uint16_t>((y / 8 + 192) * 32);
            }
    for (int y = 0; y < DISPLAY_LINES; y++)
        for (int n = 0; n < DISPLAY_COLUMNS; n++) {
            const int o = d.line_offset[y] + n;
            d.offset_line[o] = static_cast<uint16_t>(y);
            d.offset_column[o] = static_cast<uint16_t>(n);
        }
    for (int k = 0; k < 24; k++)
        for (int n = 0; n < DISPLAY_COLUMNS; n++) {
            d.attr_line[k * 32 + n] = static_cast<uint16_t>(k * 8);
            d.attr_column[k * 32 + n] = static_cast<uint16_t>(n);
        }
    return d;
}
inline constexpr display_layout DISPLAY_LAYOUT = make_display_layout();
inline constexpr const uint16_t *display_line_offset = DISPLAY_LAYOUT.line_offset;
inline constexpr const uint16_t *display_line_attr = DISPLAY_LAYOUT.line_attr;
inline constexpr const uint16_t *display_offset_line = DISPLAY_LAYOUT.offset_line;
inline constexpr const uint16_t *display_offset_column = DISPLAY_LAYOUT.offset_column;
inline constexpr const uint16_t *display_attr_line = DISPLAY_LAYOUT.attr_line;
inline constexpr const uint16_t *display_attr_column = DISPLAY_LAYOUT.attr_column;

struct display_state {
    // Picture bytes changed since the beam last drew them: a bit per column, a word per line.
    uint32_t dirty[DISPLAY_LINES];
    int flash_counter;
    int flash_phase;
    // The border colour the ULA holds now (bits 0-2 of the last write to port 0xFE).
    uint8_t border;
    // The frame as drawn, a word an 8-pixel group (see display.cpp).
    uint64_t frame_groups[DISPLAY_FRAME_HEIGHT][DISPLAY_FRAME_GROUPS];
    // Groups of each line that changed since the host last received them: bit g for group g.
    uint64_t unsent[DISPLAY_FRAME_HEIGHT];
    bool any_unsent;
    // Groups changed (or sent again whole) since display_update last counted them.
    int sent_count;
    // How far the beam has drawn this frame: picture groups in fetch order (line * 32 +
    // column), frame groups in beam order (line * 40 + group).
    int picture_done;
    int border_done;
    // The colour every border group of the frame has, or -1 when they differ.
    int border_uniform;
    // The border colour changed during this frame.
    bool border_changed;
    // Lines with a mark in dirty: none, and the frame's end has nothing to look at.
    int dirty_lines;
    // The colour every border group of a frame line has, or -1.
    int8_t line_colour[DISPLAY_FRAME_HEIGHT];
    // Frame groups (in beam order) before this one were shown this frame in palette colours
    // that changed since: they go to the host again after the frame's end.
    int resend_below;
};

int display_init(machine &zx);
// Called before a byte of the displayed page is stored, with its 0x4000-window address, at the
// T-state of the write (tstates).
void display_write(machine &zx, uint16_t address, uint8_t value);
// A border colour written at the T-state of the write (tstates).
void display_set_border(machine &zx, uint8_t colour);
// Draws what the beam has passed up to tstates.
void display_catch_up(machine &zx);
// Every picture byte is to be drawn again as the beam passes (the screen page changed).
void display_mark_all(machine &zx);
// tstates was set anew (a model started, a snapshot loaded): the beam is there now; what it
// has not drawn above that point is drawn in the next frame.
void display_beam_moved(machine &zx);
// Draws up to tstates and sends the host what changed; returns the number of 8-pixel groups
// that changed (or were sent again by display_redraw_all and display_repaint) since the last call.
int display_update(machine &zx);
// Sends the whole frame now from the current screen memory and border (after a snapshot load).
void display_redraw_all(machine &zx);
// Sends the last frame again as it was drawn (the host lost its copy).
void display_repaint(machine &zx);
// The frame as drawn so far: line y's 320 pixels as palette indices (what the host received of
// it, and what it has not received yet).
const uint8_t *display_frame_line(machine &zx, int y);
// Completes the frame (the beam reaches its end) and advances FLASH.
int display_end_frame(machine &zx);

// The colours of the frame's indices are about to change (the ULAplus palette or its mode):
// what the beam has passed is drawn and sent to the host in the colours it had.
void display_colours_changing(machine &zx);
// After the ULAplus mode changed: the picture and the border are drawn again as the beam passes
// them (what it has passed this frame, in the next).
void display_colour_mode_changed(machine &zx);
// After a ULAplus palette entry changed: the groups the beam has yet to show this frame go to
// the host again (it converts them in the new colours), the others after the frame's end.
void display_palette_changed(machine &zx);
