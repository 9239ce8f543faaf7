#include "core/spec48.h"

#include "core/ay.h"
#include "core/contention.h"
#include "core/display.h"
#include "core/keyboard.h"
#include "core/sound.h"
#include "core/tape.h"
#include "core/z80.h"

alignas(64) uint8_t ram_pages[RAM_PAGE_COUNT][RAM_PAGE_SIZE];
uint8_t ula_last_out;

const port_handler spec48_port_table[] = {
    {0x0001, 0x0000, ula_read, ula_write, nullptr},
    {0x00E0, 0x0000, kempston_read, kempston_write, &settings.kempston},
    {0, 0, nullptr, nullptr, nullptr},
};

namespace {

// For each 16K slot of the 48K map, where its addresses land in the eight pages taken as one
// block: slot 1 is page 5, slot 2 page 2, slot 3 page 0 (slot 0 is the ROM).
constexpr int SLOT_DISPLACEMENT[4] = {0, 5 * RAM_PAGE_SIZE - 0x4000, 2 * RAM_PAGE_SIZE - 0x8000,
                                      0 * RAM_PAGE_SIZE - 0xC000};

inline uint8_t *ram_at(uint16_t address) {
    return &ram_pages[0][0] + (SLOT_DISPLACEMENT[address >> 14] + address);
}

} // namespace

void model48_write(uint16_t address, uint8_t value) {
    if (address < 0x4000) return;
    if (address < 0x5B00) display_write(address, value);
    *ram_at(address) = value;
}

uint8_t model48_read_screen(uint16_t offset) {
    return offset < 0x4000 ? ram_pages[5][offset] : 0;
}

void model48_map() {
    machine_set_slot(0, machine_rom_images[0], nullptr);
    machine_set_screen_slot(1, ram_pages[5]); // the screen's bytes through model48_write
    machine_set_slot(2, ram_pages[2], ram_pages[2]);
    machine_set_slot(3, ram_pages[0], ram_pages[0]);
    const model_row &row = *active_model->row;
    contention_slot[0] = 0;
    contention_slot[1] = model_page_contended(row, 5);
    contention_slot[2] = model_page_contended(row, 2);
    contention_slot[3] = model_page_contended(row, 0);
}

int model48_reset() {
    active_model->screen_page = 5;
    model48_map();
    z80_reset();
    ay_chip_reset();
    return 0;
}

uint8_t ula_read(uint16_t port) {
    uint8_t value = keyboard_port_read(static_cast<uint8_t>(port >> 8));
    return tape_ear_level == 1 ? value ^ 0x40 : value;
}

void ula_write(uint16_t port, uint8_t value) {
    (void)port;
    ula_last_out = value;
    display_set_border(value & 7);
    sound_beeper_set(0, value & 0x10);
    // Issue-2 boards let bit 3 (MIC) hold the EAR input high too; issue 3 needs bit 4.
    uint8_t mask = settings.board_issue2 ? 0x18 : 0x10;
    keyboard_base = (value & mask) ? 0xFF : 0xBF;
}

uint8_t kempston_read(uint16_t port) {
    (void)port;
    return kempston_state;
}

void kempston_write(uint16_t port, uint8_t value) {
    (void)port;
    (void)value;
}
