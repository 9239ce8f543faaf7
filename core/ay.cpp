#include "core/ay.h"

#include "core/machine.h"
#include "core/sound.h"

ay_chip_state ay_chip;

void ay_register_select(uint16_t port, uint8_t value) {
    (void)port;
    ay_chip.selected = value & 0x0F;
}

void ay_register_write(uint16_t port, uint8_t value) {
    (void)port;
    ay_chip.regs[ay_chip.selected] = value;
    sound_ay_change(ay_chip.selected, value, tstates);
}

uint8_t ay_register_read(uint16_t port) {
    (void)port;
    const int reg = ay_chip.selected;
    // Registers 14 and 15 are the chip's I/O ports; set as inputs they read 0xFF.
    if (reg == 14 && !(ay_chip.regs[7] & AY_PORT_A_OUTPUT)) return 0xFF;
    if (reg == 15 && !(ay_chip.regs[7] & AY_PORT_B_OUTPUT)) return 0xFF;
    return ay_chip.regs[reg];
}

void ay_chip_reset() {
    for (uint8_t &reg : ay_chip.regs) reg = 0;
    sound_ay_reset();
}

void ay_chip_restore(const ay_chip_state &state) {
    ay_chip.selected = state.selected & 0x0F;
    for (int reg = 0; reg < AY_REGISTER_COUNT; reg++) {
        ay_chip.regs[reg] = state.regs[reg];
        sound_ay_change(reg, state.regs[reg], 0);
    }
}
