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
// pixels (screen_output_update), one call a run, when display_update asks for the picture and at
// the frame's end. The host converts a run to its own pixel format in one loop.
#pragma once

#include <cstdint>

constexpr int DISPLAY_LINES = 192;
constexpr int DISPLAY_COLUMNS = 32;
constexpr int DISPLAY_PIXEL_BYTES = 6144;
constexpr int DISPLAY_ATTR_BYTES = 768;
// The frame handed to the screen output, in 8-pixel groups, and the picture's place in it.
constexpr int DISPLAY_FRAME_WIDTH = 320;
constexpr int DISPLAY_FRAME_HEIGHT = 240;
constexpr int DISPLAY_FRAME_GROUPS = DISPLAY_FRAME_WIDTH / 8;
constexpr int DISPLAY_FRAME_X = 32;
constexpr int DISPLAY_FRAME_Y = 24;

// Picture bytes changed since the beam last drew them: a bit per column, a word per line.
extern uint32_t display_dirty[DISPLAY_LINES];
extern uint16_t display_line_offset[DISPLAY_LINES];
extern uint16_t display_line_attr[DISPLAY_LINES];
extern uint16_t display_offset_line[DISPLAY_PIXEL_BYTES];
extern uint16_t display_offset_column[DISPLAY_PIXEL_BYTES];
extern uint16_t display_attr_line[DISPLAY_ATTR_BYTES];
extern uint16_t display_attr_column[DISPLAY_ATTR_BYTES];
extern int display_flash_counter;
extern int display_flash_phase;
// The border colour the ULA holds now (bits 0-2 of the last write to port 0xFE).
extern uint8_t display_border;

int display_init();
// Called before a byte of the displayed page is stored, with its 0x4000-window address, at the
// T-state of the write (tstates).
void display_write(uint16_t address, uint8_t value);
// A border colour written at the T-state of the write (tstates).
void display_set_border(uint8_t colour);
// Draws what the beam has passed up to tstates.
void display_catch_up();
// Every picture byte is to be drawn again as the beam passes (the screen page changed).
void display_mark_all();
// tstates was set anew (a model started, a snapshot loaded): the beam is there now; what it
// has not drawn above that point is drawn in the next frame.
void display_beam_moved();
// Draws up to tstates and sends the host what changed; returns the number of 8-pixel groups
// that changed (or were sent again by display_redraw_all and display_repaint) since the last call.
int display_update();
// Sends the whole frame now from the current screen memory and border (after a snapshot load).
void display_redraw_all();
// Sends the last frame again as it was drawn (the host lost its copy).
void display_repaint();
// The frame as drawn so far: line y's 320 pixels as palette indices (what the host received of
// it, and what it has not received yet).
const uint8_t *display_frame_line(int y);
// Completes the frame (the beam reaches its end) and advances FLASH.
int display_end_frame();
