// The 48K memory map and the ports every model shares: the ULA and the Kempston joystick.
#pragma once

#include "core/machine.h"

#include <cstdint>

constexpr int RAM_PAGE_SIZE = 16384;
constexpr int RAM_PAGE_COUNT = 8;

// Eight RAM pages shared by both models; never cleared by a reset or a model change.
extern uint8_t ram_pages[RAM_PAGE_COUNT][RAM_PAGE_SIZE];

// Ends with a row whose mask is 0.
extern const port_handler spec48_port_table[];

void model48_write(uint16_t address, uint8_t value);
uint8_t model48_read_screen(uint16_t offset);
int model48_reset();
// ROM, pages 5, 2, 0; contended as the row says (page 5, the screen memory).
void model48_map();

// The last byte written to the ULA's port 0xFE: the border (bits 0-2), MIC (bit 3) and EAR
// (bit 4, the speaker). A snapshot keeps it; loading one writes it back through ula_write.
extern uint8_t ula_last_out;

uint8_t ula_read(uint16_t port);
void ula_write(uint16_t port, uint8_t value);
uint8_t kempston_read(uint16_t port);
void kempston_write(uint16_t port, uint8_t value);
