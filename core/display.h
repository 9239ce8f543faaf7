// The Spectrum picture: incremental conversion of video memory into palette indices.
#pragma once

#include <cstdint>

constexpr int DISPLAY_LINES = 192;
constexpr int DISPLAY_COLUMNS = 32;
constexpr int DISPLAY_PIXEL_BYTES = 6144;
constexpr int DISPLAY_ATTR_BYTES = 768;
// The picture's top-left pixel in the 320x240 frame handed to the screen output.
constexpr int DISPLAY_FRAME_X = 32;
constexpr int DISPLAY_FRAME_Y = 24;

extern uint32_t display_dirty[DISPLAY_LINES];
extern uint16_t display_line_offset[DISPLAY_LINES];
extern uint16_t display_line_attr[DISPLAY_LINES];
extern uint16_t display_offset_line[DISPLAY_PIXEL_BYTES];
extern uint16_t display_offset_column[DISPLAY_PIXEL_BYTES];
extern uint16_t display_attr_line[DISPLAY_ATTR_BYTES];
extern uint16_t display_attr_column[DISPLAY_ATTR_BYTES];
extern int display_flash_counter;
extern int display_flash_phase;
extern uint8_t display_border;

int display_init();
// Called before a byte of the displayed page is stored, with its 0x4000-window address.
void display_write(uint16_t address, uint8_t value);
// Redraws every marked byte; returns the number of lines that had a mark.
int display_update();
void display_redraw_all();
int display_end_frame();
void display_set_border(uint8_t colour);
