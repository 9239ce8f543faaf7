#include "core/sound.h"

#include "core/machine.h"

int sound_enabled;
int sound_rate = 44100;
int stereo_wanted;
int sound_frame_samples = 882;
uint8_t *sound_buffer;
uint8_t sound_ay_regs[16];
sound_ay_change_entry sound_ay_log[SOUND_AY_LOG_SIZE];
int sound_ay_log_count;
uint32_t sound_tone_step;
uint8_t sound_ay_amp[16];

namespace {
int sound_started;
}

int sound_init() {
    return 0;
}
int sound_end() {
    return 0;
}
int sound_end_frame() {
    return 0;
}
void sound_beeper_set(int channel, int on) {
    (void)channel;
    (void)on;
}

void ay_register_select(uint16_t port, uint8_t value) {
    (void)port;
    active_model->ay_selected = value & 0x0F;
}

void ay_register_write(uint16_t port, uint8_t value) {
    (void)port;
    active_model->ay_regs[active_model->ay_selected] = value;
    sound_ay_change(active_model->ay_selected, value, tstates);
}

uint8_t ay_register_read(uint16_t port) {
    (void)port;
    const machine_model *m = active_model;
    int reg = m->ay_selected;
    // Registers 14 and 15 are the chip's I/O ports; as inputs they read 0xFF here.
    if (reg == 14 && !(m->ay_regs[7] & 0x40)) return 0xFF;
    if (reg == 15 && !(m->ay_regs[7] & 0x80)) return 0xFF;
    return m->ay_regs[reg];
}

void sound_ay_change(int reg, uint8_t value, uint32_t time) {
    if (!sound_started || sound_ay_log_count >= SOUND_AY_LOG_SIZE) return;
    sound_ay_log[sound_ay_log_count++] = {time, 0, static_cast<uint8_t>(reg & 0x0F), value};
}

void ay_chip_reset() {}
