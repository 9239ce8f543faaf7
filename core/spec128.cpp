#include "core/spec128.h"

#include "core/machine.h"

#include "core/ay.h"
#include "core/display.h"
#include "core/joystick.h"
#include "core/kempston_mouse.h"
#include "core/spec48.h"
#include "core/ula.h"
#include "core/ulaplus.h"
#include "core/z80.h"

const port_handler spec128_port_table[] = {
    {0x0001, 0x0000, ula_read, ula_write, nullptr},
    {0x00E0, 0x0000, kempston_read, kempston_write, &settings_record::kempston},
    {0xC002, 0xC000, ay_register_read, ay_register_select, nullptr},
    {0xC002, 0x8000, nullptr, ay_register_write, nullptr},
    // The paging latch answers every port with A15 and A1 low (the comp.sys.sinclair FAQ's
    // 128K paging notes), 0x1FFD and 0x3FFD too. Its decoder does not look at RD: a read of
    // the port also sets the paging, from the byte the read finds on the bus (the Sinclair
    // wiki's "ZX Spectrum 128" notes; the +2A and +3 do not do this).
    {0x8002, 0x0000, nullptr, model128_paging_write, nullptr, true},
    // The Kempston mouse (A5 low; A8 low the buttons, else A10 low X, high Y) and ULAplus
    // (its two ports decoded in full), while attached.
    {0x0120, 0x0000, kempston_mouse_read_buttons, kempston_mouse_write,
     &settings_record::kempston_mouse},
    {0x0520, 0x0100, kempston_mouse_read_x, kempston_mouse_write, &settings_record::kempston_mouse},
    {0x0520, 0x0500, kempston_mouse_read_y, kempston_mouse_write, &settings_record::kempston_mouse},
    {0xFFFF, 0xBF3B, nullptr, ulaplus_select, &settings_record::ulaplus},
    {0xFFFF, 0xFF3B, ulaplus_read, ulaplus_write, &settings_record::ulaplus},
    {0, 0, nullptr, nullptr, nullptr},
};

namespace {

inline int page_of(machine &zx, uint16_t address) {
    switch (address >> 14) {
    case 1: return 5;
    case 2: return 2;
    default: return zx.paging.high_page;
    }
}

} // namespace

void model128_write(machine &zx, uint16_t address, uint8_t value) {
    if (address < 0x4000) return;
    int page = page_of(zx, address);
    uint16_t offset = address & 0x3FFF;
    if (page == zx.paging.screen_page && offset < 0x1B00) display_write(zx, 0x4000 + offset, value);
    zx.ram[page][offset] = value;
}

uint8_t model128_read_screen(machine &zx, uint16_t offset) {
    return offset < 0x4000 ? zx.ram[zx.paging.screen_page][offset] : 0;
}

void model128_map(machine &zx) {
    const machine_model *m = zx.model;
    const int high = zx.paging.high_page;
    // Pages 5 and 7 can be the screen: writes to their screen bytes go through model128_write.
    machine_set_slot(zx, 0, zx.mem.rom[zx.paging.rom_page], nullptr);
    machine_set_screen_slot(zx, 1, zx.ram[5]);
    machine_set_slot(zx, 2, zx.ram[2], zx.ram[2]);
    if (high == 5 || high == 7)
        machine_set_screen_slot(zx, 3, zx.ram[high]);
    else
        machine_set_slot(zx, 3, zx.ram[high], zx.ram[high]);
    zx.contention.slot[0] = 0;
    zx.contention.slot[1] = model_page_contended(*m->row, 5);
    zx.contention.slot[2] = model_page_contended(*m->row, 2);
    zx.contention.slot[3] = model_page_contended(*m->row, high);
}

int model128_reset(machine &zx) {
    paging_state &p = zx.paging;
    p.locked = 0;
    p.high_page = 0;
    p.rom_page = 0;
    p.screen_page = 5;
    model128_map(zx);
    z80_reset(zx);
    ay_chip_reset(zx);
    ulaplus_reset(zx);
    return 0;
}

void model128_paging_write(machine &zx, uint16_t port, uint8_t value) {
    (void)port;
    paging_state &p = zx.paging;
    if (p.locked) return;
    const int new_screen = (value & 0x08) ? 7 : 5;
    // The beam shows the old page up to this T-state and the new one from here on.
    if (new_screen != p.screen_page) display_catch_up(zx);
    p.last_byte = value;
    p.high_page = value & 7;
    p.rom_page = (value >> 4) & 1;
    p.locked = value & 0x20;
    model128_map(zx);
    if (new_screen != p.screen_page) {
        p.screen_page = new_screen;
        display_mark_all(zx);
    }
}
