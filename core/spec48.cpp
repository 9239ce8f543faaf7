#include "core/spec48.h"

#include "core/machine.h"

#include "core/ay.h"
#include "core/display.h"
#include "core/joystick.h"
#include "core/kempston_mouse.h"
#include "core/keyboard.h"
#include "core/sound.h"
#include "core/tape.h"
#include "core/ula.h"
#include "core/ulaplus.h"
#include "core/z80.h"

#include <array>

// An AY interface for the 48K answers the 128K's register select and data ports, decoded as
// the 128K decodes them (A15, A14 and A1), while it is attached.
const port_handler spec48_port_table[] = {
    {0x0001, 0x0000, ula_read, ula_write, nullptr},
    {0x00E0, 0x0000, kempston_read, kempston_write, &settings_record::kempston},
    {0xC002, 0xC000, ay_register_read, ay_register_select, &settings_record::ay_on_48k},
    {0xC002, 0x8000, nullptr, ay_register_write, &settings_record::ay_on_48k},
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

// The RAM page each 16K slot of the 48K map holds (slot 0 is the ROM).
constexpr int SLOT_PAGE[4] = {-1, 5, 2, 0};

// What a read finds where there is no memory: the data bus's pull-ups, 0xFF (the ULA does not
// drive the bus for an address above 0x7FFF; while it fetches the screen it could show through
// as on an unattached port, which this does not model).
constexpr std::array<uint8_t, RAM_PAGE_SIZE> make_idle_bus_page() {
    std::array<uint8_t, RAM_PAGE_SIZE> page{};
    for (uint8_t &b : page) b = 0xFF;
    return page;
}
constexpr std::array<uint8_t, RAM_PAGE_SIZE> IDLE_BUS_PAGE = make_idle_bus_page();

} // namespace

// The writes the memory slots do not take directly (model48_map): the ROM's, the screen's bytes
// and where the model has no RAM, which go nowhere.
void model48_write(machine &zx, uint16_t address, uint8_t value) {
    if (address < 0x4000) return;
    if (address < 0x8000) {
        if (address < 0x5B00) display_write(zx, address, value);
        zx.ram[5][address - 0x4000] = value;
        return;
    }
    const int page = SLOT_PAGE[address >> 14];
    if (model_has_page(*zx.model->row, page)) zx.ram[page][address & 0x3FFF] = value;
}

uint8_t model48_read_screen(machine &zx, uint16_t offset) {
    return offset < 0x4000 ? zx.ram[5][offset] : 0;
}

void model48_map(machine &zx) {
    const model_row &row = *zx.model->row;
    machine_set_slot(zx, 0, zx.mem.rom[0], nullptr);
    machine_set_screen_slot(zx, 1, zx.ram[5]); // the screen's bytes through model48_write
    // Where the model has no RAM (the 16K above 0x7FFF) reads find the idle bus and writes go
    // nowhere (through model48_write, which drops them).
    for (int slot : {2, 3}) {
        const int page = SLOT_PAGE[slot];
        if (model_has_page(row, page))
            machine_set_slot(zx, slot, zx.ram[page], zx.ram[page]);
        else
            machine_set_slot(zx, slot, IDLE_BUS_PAGE.data(), nullptr);
    }
    zx.contention.slot[0] = 0;
    zx.contention.slot[1] = model_page_contended(row, 5);
    zx.contention.slot[2] = model_page_contended(row, 2);
    zx.contention.slot[3] = model_page_contended(row, 0);
}

int model48_reset(machine &zx) {
    zx.paging = paging_state{0, 0, 0, 5, 0}; // no latch: ROM 0, page 0 at 0xC000, screen 5
    model48_map(zx);
    z80_reset(zx);
    ay_chip_reset(zx);
    ulaplus_reset(zx);
    return 0;
}
