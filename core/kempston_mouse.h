// The Kempston mouse interface: two 8-bit position counters and the buttons, read at ports
// 0xFBDF (X), 0xFFDF (Y) and 0xFADF (buttons). It decodes A5 low (the interface), then A8 and
// A10: A8 low gives the buttons, A8 high the X counter with A10 low and the Y counter with A10
// high. The counters wrap at 8 bits; X grows to the right and Y grows upwards. The buttons'
// byte has a bit low for each button held: bit 0 the right, bit 1 the left, bit 2 the middle.
#pragma once

#include <cstdint>

struct machine;

constexpr uint8_t MOUSE_BUTTON_RIGHT = 0x01;
constexpr uint8_t MOUSE_BUTTON_LEFT = 0x02;
constexpr uint8_t MOUSE_BUTTON_MIDDLE = 0x04;

struct kempston_mouse_state {
    uint8_t x, y;
    uint8_t buttons; // held buttons, 1 = held (the port shows them inverted)
};

// The host's mouse moved `right` and `down` (its own directions, as a desktop mouse reports
// them): the counters follow (Y down as the interface counts it, upwards).
void kempston_mouse_move(machine &zx, int right, int down);
// The buttons held now (MOUSE_BUTTON_ bits).
void kempston_mouse_buttons(machine &zx, uint8_t held);

uint8_t kempston_mouse_read_x(machine &zx, uint16_t port);
uint8_t kempston_mouse_read_y(machine &zx, uint16_t port);
uint8_t kempston_mouse_read_buttons(machine &zx, uint16_t port);
// The interface takes no writes.
void kempston_mouse_write(machine &zx, uint16_t port, uint8_t value);
