#include "core/kempston_mouse.h"

#include "core/machine.h"

void kempston_mouse_move(machine &zx, int right, int down) {
    zx.mouse.x = static_cast<uint8_t>(zx.mouse.x + right);
    zx.mouse.y = static_cast<uint8_t>(zx.mouse.y - down);
}

void kempston_mouse_buttons(machine &zx, uint8_t held) {
    zx.mouse.buttons = held & (MOUSE_BUTTON_RIGHT | MOUSE_BUTTON_LEFT | MOUSE_BUTTON_MIDDLE);
}

uint8_t kempston_mouse_read_x(machine &zx, uint16_t port) {
    (void)port;
    return zx.mouse.x;
}

uint8_t kempston_mouse_read_y(machine &zx, uint16_t port) {
    (void)port;
    return zx.mouse.y;
}

uint8_t kempston_mouse_read_buttons(machine &zx, uint16_t port) {
    (void)port;
    return static_cast<uint8_t>(~zx.mouse.buttons);
}

void kempston_mouse_write(machine &, uint16_t port, uint8_t value) {
    (void)port;
    (void)value;
}
