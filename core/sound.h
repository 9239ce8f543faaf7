// Frame-by-frame sound: the beeper, the tape signal channel and the AY-3-8912.
#pragma once

#include "core/models.h"

#include <cstdint>

constexpr int SOUND_AY_LOG_SIZE = 8000;
// The AY's clock, as the rows with an AY state it: the generator sets its step once, so every
// such row must agree.
constexpr uint32_t sound_first_ay_clock() {
    for (const model_row &row : MODEL_ROWS)
        if (model_has_ay(row)) return row.ay_clock;
    return 0;
}
constexpr uint32_t SOUND_AY_CLOCK = sound_first_ay_clock();
constexpr bool sound_ay_clocks_agree() {
    for (const model_row &row : MODEL_ROWS)
        if (model_has_ay(row) && row.ay_clock != SOUND_AY_CLOCK) return false;
    return true;
}
static_assert(sound_ay_clocks_agree());

enum { SOUND_BEEPER = 0, SOUND_TAPE = 1 };

struct sound_ay_change_entry {
    uint32_t tstates;
    uint16_t sample;
    uint8_t reg;
    uint8_t value;
};

// The AY's counters and outputs between frames, and the controls its register writes set as
// the mixer has reached them (the registers themselves are the chip's, core/ay.h).
struct sound_ay_generator {
    uint16_t tone_setting[3]; // registers 0-5: each channel's 12-bit tone period as set
    uint8_t mixer;            // register 7: a clear bit lets a channel's tone (bits 0-2) or noise
                              // (bits 3-5) through
    uint8_t volume[3];        // registers 8-10
    uint8_t envelope_shape;   // register 13
    uint32_t tone_period[3];  // the tone period counted, 0 counting as 1
    uint32_t tone_counter[3];
    int tone_output[3];
    uint32_t tone_fraction;
    uint32_t slow_acc;
    uint32_t envelope_period;
    uint32_t envelope_counter;
    int envelope_step;
    int envelope_volume;
    int envelope_first_cycle;
    int envelope_flip;
    uint32_t noise_period;
    uint32_t noise_counter;
    uint32_t noise_shift;
    int noise_output;
};

extern int sound_enabled;
extern int sound_rate;
extern int sound_frame_samples;
extern uint8_t *sound_buffer;
extern sound_ay_change_entry sound_ay_log[SOUND_AY_LOG_SIZE];
extern int sound_ay_log_count;
extern uint32_t sound_tone_step;
extern uint8_t sound_ay_amp[16];
extern sound_ay_generator sound_ay;

int sound_init();
int sound_end();
int sound_end_frame();
// A level change of a channel now, at tstates; on is non-zero for the high level.
void sound_beeper_set(int channel, int on);
// Puts a channel at a level without an edge, as a restored snapshot had it: the next change
// to the same level is no change. Taken whether or not sound is running.
void sound_beeper_restore(int channel, int on);
// 1 while the channel is at its high level, else 0.
int sound_beeper_on(int channel);

// The AY's register `reg` written with `value` at T-state `tstates` of the frame, heard from
// there on.
void sound_ay_change(int reg, uint8_t value, uint32_t tstates);
// The AY reset: every register heard at 0 from the frame's start, the outputs low.
void sound_ay_reset();
