// Frame-by-frame sound: the beeper, the tape signal channel and the AY-3-8912.
#pragma once

#include "core/models.h"

#include <array>
#include <cstdint>

constexpr int SOUND_AY_LOG_SIZE = 8000;
// The AY's clock on a model without one of its own (an AY interface on the 48K): the 128K's.
constexpr uint32_t SOUND_INTERFACE_AY_CLOCK = MODEL_ROWS[MODEL_128K].ay_clock;

// The chip's 16 output levels, in ten-thousandths of the loudest: Matthew Westcott's
// measurements of an AY-3-8912 on a ZX Spectrum, normalised (comp.sys.sinclair, quoted in the
// CPC wiki's "PSG" page, "D/A converter table").
inline constexpr uint32_t AY_LEVELS[16] = {0,    105,  154,  216,  314,  461,  635,  1061,
                                           1319, 2163, 2973, 3908, 5129, 6371, 8186, 10000};
constexpr uint32_t AY_LEVEL_FULL = 10000;
// In mono a channel spans 0..24 of the 8-bit output.
constexpr int SOUND_AY_MONO_FULL = 24;
constexpr std::array<uint8_t, 16> make_ay_amplitudes() {
    std::array<uint8_t, 16> amp{};
    for (int v = 0; v < 16; v++)
        amp[v] = static_cast<uint8_t>((AY_LEVELS[v] * SOUND_AY_MONO_FULL + AY_LEVEL_FULL / 2) /
                                      AY_LEVEL_FULL);
    return amp;
}
inline constexpr std::array<uint8_t, 16> sound_ay_amp = make_ay_amplitudes();

// Where the AY's three channels are heard: ABC puts A on the left, B in the middle and C on
// the right (the add-on stereo interfaces' usual wiring), ACB swaps B and C; mono mixes all
// three into one output, as the 128K's own sound does.
enum ay_stereo_mode { AY_STEREO_ABC = 0, AY_STEREO_ACB = 1, AY_STEREO_MONO = 2, AY_STEREO_MODES };
// Each mode's name on a command line and in the Options list, by mode.
inline constexpr const char *AY_STEREO_NAMES[AY_STEREO_MODES] = {"abc", "acb", "mono"};
inline constexpr const char *AY_STEREO_LABELS[AY_STEREO_MODES] = {"ABC", "ACB", "Mono"};

// The pan law of the stereo modes: a linear one, each channel's left and right shares adding
// up to its whole level. A side channel is heard 3/4 on its own side and 1/4 on the other (3
// times louder on its side), the middle channel 1/2 on each. Shares in quarters, by channel
// A, B, C.
struct ay_pan {
    uint8_t left[3];
    uint8_t right[3];
};
constexpr int AY_PAN_WHOLE = 4;
inline constexpr ay_pan AY_PANS[2] = {
    {{3, 2, 1}, {1, 2, 3}}, // ABC
    {{3, 1, 2}, {1, 3, 2}}, // ACB
};
// In stereo a channel at full volume spans 0..32 of the 8-bit output over its two sides (24
// on its own side), in 1/256 of a sample step: the finer steps keep the table's low levels.
constexpr int SOUND_AY_STEREO_FULL = 32;
constexpr int SOUND_AY_STEREO_FRACTION_BITS = 8;
constexpr std::array<int, 16> make_ay_stereo_levels() {
    std::array<int, 16> level{};
    constexpr uint32_t full = SOUND_AY_STEREO_FULL << SOUND_AY_STEREO_FRACTION_BITS;
    for (int v = 0; v < 16; v++)
        level[v] = static_cast<int>((AY_LEVELS[v] * full + AY_LEVEL_FULL / 2) / AY_LEVEL_FULL);
    return level;
}
inline constexpr std::array<int, 16> sound_ay_stereo_level = make_ay_stereo_levels();
// The stereo AY's high-pass (the output's coupling capacitor): one pole at 1 - 2^-10 a sample,
// a corner of about 7 Hz at 44100 Hz, so a held level (a channel with its tone off) settles
// back to the centre line instead of taking headroom from everything else.
constexpr int SOUND_HIGH_PASS_SHIFT = 10;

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

// The silent level of the unsigned samples, and each level channel's swing about it.
constexpr int SOUND_CENTRE = 128;
constexpr int SOUND_BEEPER_AMPLITUDE = 50;
// The tape's signal is heard more quietly than the beeper, as on the real machine.
constexpr int SOUND_TAPE_AMPLITUDE = 20;

// A level channel (the beeper, the tape signal) as the frame's samples have reached it.
struct beeper_channel {
    int amplitude;
    int level;
    int target;
    int written;
    int last_sample;
    int partial;
    uint32_t decay_acc;
};

// The most samples a frame can have: the highest rate a host may grant over the shortest frame.
constexpr int SOUND_MAX_FRAME_SAMPLES = 4096;

struct sound_state {
    int enabled = 0;
    int started = 0;  // the mixer's levels were set up for this machine
    int rate = 44100; // asked for when sound starts; then what the host granted
    int frame_samples = 882;
    uint32_t tone_step = 0;
    beeper_channel channels[2] = {
        {SOUND_BEEPER_AMPLITUDE, SOUND_CENTRE, SOUND_CENTRE, 0, -1, 0, 0},
        {SOUND_TAPE_AMPLITUDE, SOUND_CENTRE, SOUND_CENTRE, 0, -1, 0, 0},
    };
    sound_ay_generator ay{};
    int ay_log_count = 0;
    sound_ay_change_entry ay_log[SOUND_AY_LOG_SIZE]{};
    uint8_t buffer[SOUND_MAX_FRAME_SAMPLES]{}; // the frame's samples, the beeper's and the AY's
    // The tape signal is rendered into a buffer of its own, mixed in while the tape is heard.
    uint8_t tape_buffer[SOUND_MAX_FRAME_SAMPLES]{};
    // The stereo frame, left and right samples in turn: the beeper and the tape in the middle,
    // the AY's channels panned.
    uint8_t stereo_buffer[2 * SOUND_MAX_FRAME_SAMPLES]{};
    // The stereo AY's high-pass on each side: the last input and output, in 1/65536 of a
    // sample step.
    int32_t high_pass_in[2]{};
    int32_t high_pass_out[2]{};
};

struct machine;

int sound_init(machine &zx);
int sound_end(machine &zx);
int sound_end_frame(machine &zx);
// A level change of a channel now, at tstates; on is non-zero for the high level.
void sound_beeper_set(machine &zx, int channel, int on);
// Puts a channel at a level without an edge, as a restored snapshot had it: the next change
// to the same level is no change. Taken whether or not sound is running.
void sound_beeper_restore(machine &zx, int channel, int on);
// 1 while the channel is at its high level, else 0.
int sound_beeper_on(machine &zx, int channel);

// Whether the frames are heard in stereo: the AY stereo setting is ABC or ACB, the model has an
// AY of its own (the 128K family; an AY interface on the 48K has one mixed output) and the host
// takes stereo frames.
bool sound_stereo(const machine &zx);

// The AY's register `reg` written with `value` at T-state `tstates` of the frame, heard from
// there on.
void sound_ay_change(machine &zx, int reg, uint8_t value, uint32_t tstates);
// The AY reset: every register heard at 0 from the frame's start, the outputs low.
void sound_ay_reset(machine &zx);
