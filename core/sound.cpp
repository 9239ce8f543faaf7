#include "core/sound.h"

#include "core/machine.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int CENTRE = SOUND_CENTRE;
// Decay thresholds are this divided by the amplitude: a held level returns to the centre line
// within 1/150 s whatever the amplitude.
constexpr uint32_t DECAY_SCALE = 111848;

// The samples a channel renders into.
uint8_t *buffer_of(machine &zx, const beeper_channel &ch) {
    return &ch == &zx.sound.channels[SOUND_TAPE] ? zx.sound.tape_buffer : zx.sound.buffer;
}

void mix_tape(machine &zx) {
    for (int i = 0; i < zx.sound.frame_samples; i++) {
        const int sum = zx.sound.buffer[i] + zx.sound.tape_buffer[i] - CENTRE;
        zx.sound.buffer[i] = static_cast<uint8_t>(sum < 0 ? 0 : (sum > 255 ? 255 : sum));
    }
}

uint32_t decay_step(machine &zx) {
    return (1u << 24) / static_cast<uint32_t>(zx.sound.rate);
}

// One sample's worth of decay toward the centre line.
void decay(machine &zx, beeper_channel &ch) {
    ch.decay_acc += decay_step(zx);
    uint32_t threshold = DECAY_SCALE / static_cast<uint32_t>(ch.amplitude);
    if (ch.decay_acc >= threshold) {
        ch.decay_acc -= threshold;
        if (ch.level > CENTRE)
            ch.level--;
        else if (ch.level < CENTRE)
            ch.level++;
    }
}

void fill_to_frame_end(machine &zx, beeper_channel &ch) {
    const uint32_t threshold = DECAY_SCALE / static_cast<uint32_t>(ch.amplitude);
    if (ch.level == CENTRE && ch.written < zx.sound.frame_samples && ch.decay_acc < threshold) {
        // At the centre the level cannot move: every sample is 128, and the accumulator only
        // wraps (the step is smaller than the threshold, so at most once a sample).
        const uint32_t n = static_cast<uint32_t>(zx.sound.frame_samples - ch.written);
        std::memset(buffer_of(zx, ch) + ch.written, CENTRE, n);
        ch.decay_acc = static_cast<uint32_t>(
            (static_cast<uint64_t>(ch.decay_acc) + uint64_t{n} * decay_step(zx)) % threshold);
        ch.written = zx.sound.frame_samples;
        return;
    }
    uint8_t *buffer = buffer_of(zx, ch);
    for (int i = ch.written; i < zx.sound.frame_samples; i++) {
        decay(zx, ch);
        buffer[i] = static_cast<uint8_t>(ch.level);
    }
    if (ch.written < zx.sound.frame_samples) ch.written = zx.sound.frame_samples;
}

void apply_register(machine &zx, int reg, uint8_t value) {
    if (reg <= 5) {
        const int k = reg / 2;
        uint16_t &setting = zx.sound.ay.tone_setting[k];
        setting = (reg & 1) ? static_cast<uint16_t>(((value & 0x0F) << 8) | (setting & 0xFF))
                            : static_cast<uint16_t>((setting & 0xF00) | value);
        const uint32_t period = setting == 0 ? 1 : setting;
        zx.sound.ay.tone_period[k] = period;
        if (zx.sound.ay.tone_counter[k] >= 2 * period) zx.sound.ay.tone_counter[k] %= 2 * period;
    } else if (reg == 6) {
        zx.sound.ay.noise_counter = 0;
        zx.sound.ay.noise_period = value & 0x1F;
    } else if (reg == 7) {
        zx.sound.ay.mixer = value;
    } else if (reg <= 10) {
        zx.sound.ay.volume[reg - 8] = value;
    } else if (reg == 11) {
        zx.sound.ay.envelope_period = (zx.sound.ay.envelope_period & 0xFF00) | value;
    } else if (reg == 12) {
        zx.sound.ay.envelope_period = (zx.sound.ay.envelope_period & 0x00FF) | (value << 8u);
    } else if (reg == 13) {
        zx.sound.ay.envelope_shape = value;
        zx.sound.ay.envelope_first_cycle = 1;
        zx.sound.ay.envelope_flip = 0;
        zx.sound.ay.envelope_counter = 0;
        zx.sound.ay.envelope_step = 0;
        zx.sound.ay.slow_acc = 0;
        zx.sound.ay.envelope_volume = (value & 0x04) ? 0 : 15;
    }
}

// Shape bits of register 13: 8 continue, 4 attack, 2 alternate, 1 hold.
void envelope_step(machine &zx) {
    const uint8_t shape = zx.sound.ay.envelope_shape;
    const bool cont = shape & 0x08, attack = shape & 0x04, alternate = shape & 0x02,
               hold = shape & 0x01;
    if (zx.sound.ay.envelope_first_cycle || (cont && !hold)) {
        bool up = attack != (zx.sound.ay.envelope_flip != 0);
        int v = zx.sound.ay.envelope_volume + (up ? 1 : -1);
        zx.sound.ay.envelope_volume = v < 0 ? 0 : (v > 15 ? 15 : v);
    }
    if (++zx.sound.ay.envelope_step < 16) return;
    zx.sound.ay.envelope_step -= 16;
    if (!cont)
        zx.sound.ay.envelope_volume = 0;
    else if (hold) {
        if (zx.sound.ay.envelope_first_cycle && alternate)
            zx.sound.ay.envelope_volume = zx.sound.ay.envelope_volume == 0 ? 15 : 0;
    } else if (alternate)
        zx.sound.ay.envelope_flip = 1 - zx.sound.ay.envelope_flip;
    else
        zx.sound.ay.envelope_volume = attack ? 0 : 15;
    zx.sound.ay.envelope_first_cycle = 0;
}

void noise_step(machine &zx) {
    uint32_t sr = zx.sound.ay.noise_shift;
    if ((sr & 1) != ((sr >> 1) & 1)) zx.sound.ay.noise_output ^= 1;
    zx.sound.ay.noise_shift = (sr | (((sr & 1) ^ ((sr >> 2) & 1)) << 17)) >> 1;
}

// The noise generator is a 17-bit shift register fed back from its bits 0 and 2: a linear map
// over GF(2), so n shifts are the map's n-th power. NOISE_JUMP[k][i] is where bit i of the
// register goes in 2^k shifts.
constexpr int NOISE_BITS = 17;
constexpr int NOISE_JUMPS = 64;
using noise_map = std::array<uint32_t, NOISE_BITS>;

constexpr uint32_t noise_apply(const noise_map &map, uint32_t sr) {
    uint32_t out = 0;
    for (int i = 0; i < NOISE_BITS; i++)
        if (sr & (1u << i)) out ^= map[i];
    return out;
}

constexpr std::array<noise_map, NOISE_JUMPS> make_noise_jumps() {
    std::array<noise_map, NOISE_JUMPS> jumps{};
    for (int i = 0; i < NOISE_BITS; i++) {
        const uint32_t sr = 1u << i;
        jumps[0][i] = (sr | (((sr & 1) ^ ((sr >> 2) & 1)) << 17)) >> 1;
    }
    for (int k = 1; k < NOISE_JUMPS; k++)
        for (int i = 0; i < NOISE_BITS; i++)
            jumps[k][i] = noise_apply(jumps[k - 1], jumps[k - 1][i]);
    return jumps;
}
constexpr std::array<noise_map, NOISE_JUMPS> NOISE_JUMP = make_noise_jumps();

// `shifts` shifts of the noise register. The output flips on a shift where bits 0 and 1
// differ, and bit 1 becomes bit 0: so the output flips exactly when bit 0 does, and output ^
// bit 0 never changes.
void noise_advance(machine &zx, uint64_t shifts) {
    if (shifts < 32) {
        for (; shifts > 0; shifts--) noise_step(zx);
        return;
    }
    const uint32_t before = zx.sound.ay.noise_shift;
    uint32_t sr = before;
    for (int k = 0; shifts != 0; k++, shifts >>= 1)
        if (shifts & 1) sr = noise_apply(NOISE_JUMP[k], sr);
    zx.sound.ay.noise_shift = sr;
    zx.sound.ay.noise_output ^= static_cast<int>((before ^ sr) & 1);
}

// The noise over `samples` samples holding `slow` slow ticks between them. The register shifts
// once a sample at period 0 (the counter then only grows), else once for every period's worth
// of slow ticks.
void noise_ticks(machine &zx, uint64_t slow, uint64_t samples) {
    if (zx.sound.ay.noise_period == 0) {
        zx.sound.ay.noise_counter = static_cast<uint32_t>(zx.sound.ay.noise_counter + slow);
        noise_advance(zx, samples);
        return;
    }
    const uint64_t count = zx.sound.ay.noise_counter + slow;
    zx.sound.ay.noise_counter = static_cast<uint32_t>(count % zx.sound.ay.noise_period);
    noise_advance(zx, count / zx.sound.ay.noise_period);
}

// Advances the envelope by `steps` steps. Once its first cycle is over the shape repeats every
// 32 steps (16 up or down, 16 back for the alternating shapes; the held and single shapes only
// count their step), so only the remainder needs stepping.
void envelope_advance(machine &zx, uint64_t steps) {
    while (steps > 0 && zx.sound.ay.envelope_first_cycle) {
        envelope_step(zx);
        steps--;
    }
    for (steps %= 32; steps > 0; steps--) envelope_step(zx);
}

// The envelope over `slow` slow ticks: a step for every period's worth, and for every tick at
// period 0 (the counter then stays at 0).
void envelope_ticks(machine &zx, uint64_t slow) {
    if (slow == 0) return;
    if (zx.sound.ay.envelope_period == 0) {
        zx.sound.ay.envelope_counter = 0;
        envelope_advance(zx, slow);
        return;
    }
    const uint64_t count = zx.sound.ay.envelope_counter + slow;
    zx.sound.ay.envelope_counter = static_cast<uint32_t>(count % zx.sound.ay.envelope_period);
    envelope_advance(zx, count / zx.sound.ay.envelope_period);
}

// A stretch is mixed in chunks of at most this many samples, each with its per-sample clocks.
constexpr int AY_CHUNK = 256;

// What one chunk's channels see, sample by sample: the tone ticks (the chip's clock / 8) in each
// sample, and where a channel needs them, the envelope's volume and the noise output as each
// sample starts.
struct ay_chunk {
    int samples;
    uint64_t tone_ticks_total;
    uint32_t tone_ticks[AY_CHUNK];
    uint8_t envelope_volume[AY_CHUNK];
    uint8_t noise_output[AY_CHUNK];
    int sum[AY_CHUNK]; // mono: the channels' sum
    // Stereo: each side's sum of the panned channels, in 1/(256 x AY_PAN_WHOLE) of a sample
    // step; [0] the plain tones, [1] the channels that hold a level (through the high-pass).
    int side[2][2][AY_CHUNK]; // [left, right][plain, held]
    bool has[2];              // some channel adds to side[..][0], side[..][1]
};

// Volume registers 8-10: bit 4 hands the channel's level to the envelope, else bits 0-3 set it.
bool channel_follows_envelope(machine &zx, int k) {
    return zx.sound.ay.volume[k] & 0x10;
}
// A channel at a fixed volume whose level rounds to 0 adds nothing, whatever its tone and noise
// do.
bool channel_silent(machine &zx, int k, bool stereo) {
    const int v = zx.sound.ay.volume[k] & 0x0F;
    return !channel_follows_envelope(zx, k) &&
           (stereo ? sound_ay_stereo_level[v] : sound_ay_amp[v]) == 0;
}
bool channel_noise_on(machine &zx, int k) {
    return !(zx.sound.ay.mixer & (8 << k));
}
bool channel_tone_on(machine &zx, int k) {
    return !(zx.sound.ay.mixer & (1 << k));
}

// The tone ticks of each sample, as the tone clock's fraction carries them.
void chunk_tone_ticks(machine &zx, ay_chunk &c) {
    uint32_t fraction = zx.sound.ay.tone_fraction;
    c.tone_ticks_total = 0;
    for (int i = 0; i < c.samples; i++) {
        fraction += zx.sound.tone_step;
        c.tone_ticks[i] = fraction >> 19;
        c.tone_ticks_total += fraction >> 19;
        fraction &= 0x7FFFF;
    }
    zx.sound.ay.tone_fraction = fraction;
}

// The envelope and the noise over the chunk: sample by sample where a channel hears them (each
// sample's level recorded as it starts), else at once over all the chunk's slow ticks.
void chunk_envelope_and_noise(machine &zx, ay_chunk &c, bool envelope_heard, bool noise_heard) {
    if (!envelope_heard && !noise_heard) {
        const uint64_t total = zx.sound.ay.slow_acc + uint64_t{zx.sound.tone_step} * c.samples;
        zx.sound.ay.slow_acc = static_cast<uint32_t>(total & 0xFFFFF);
        envelope_ticks(zx, total >> 20);
        noise_ticks(zx, total >> 20, static_cast<uint64_t>(c.samples));
        return;
    }
    uint64_t slow_total = 0;
    for (int i = 0; i < c.samples; i++) {
        c.envelope_volume[i] = static_cast<uint8_t>(zx.sound.ay.envelope_volume);
        c.noise_output[i] = static_cast<uint8_t>(zx.sound.ay.noise_output);
        zx.sound.ay.slow_acc += zx.sound.tone_step;
        const uint32_t slow = zx.sound.ay.slow_acc >> 20;
        zx.sound.ay.slow_acc &= 0xFFFFF;
        slow_total += slow;
        if (envelope_heard) envelope_ticks(zx, slow);
        if (noise_heard) noise_ticks(zx, slow, 1);
    }
    if (!envelope_heard) envelope_ticks(zx, slow_total);
    if (!noise_heard) noise_ticks(zx, slow_total, static_cast<uint64_t>(c.samples));
}

// One channel's output added to the chunk's sum. A mixed-in tone is a square wave of ±level
// that flips every `period` tone ticks; a flip inside a sample moves that sample toward the new
// level by the part of the sample after the flip, and two or more flips leave it at -level.
// Noise, where mixed in, silences the channel while its output is high. In stereo the output
// goes to each side by the channel's share of the pan law.
template <bool STEREO> int level_of(int volume) {
    return STEREO ? sound_ay_stereo_level[volume] : sound_ay_amp[volume];
}
template <bool ENVELOPE, bool NOISE, bool TONE, bool STEREO>
void mix_channel(machine &zx, int k, ay_chunk &c, const ay_pan &pan) {
    const int fixed = level_of<STEREO>(zx.sound.ay.volume[k] & 0x0F);
    const int left = pan.left[k], right = pan.right[k];
    // A plain tone is a square wave about the centre line already; a channel with its tone
    // off, or gated by the noise, holds levels that carry a DC part.
    const int held = !TONE || NOISE;
    int *to_left = c.side[0][held], *to_right = c.side[1][held];
    const uint32_t period = zx.sound.ay.tone_period[k];
    uint32_t counter = zx.sound.ay.tone_counter[k];
    int output = zx.sound.ay.tone_output[k];
    for (int i = 0; i < c.samples; i++) {
        const int v = ENVELOPE ? level_of<STEREO>(c.envelope_volume[i]) : fixed;
        int out = v;
        if (TONE) {
            const uint32_t ticks = c.tone_ticks[i];
            out = output ? v : -v;
            counter += ticks;
            if (counter >= period) {
                output ^= 1;
                counter -= period;
                if (v != 0 && counter < ticks) {
                    const int move = static_cast<int>(2 * v * counter / ticks);
                    out += (out == -v) ? move : -move;
                }
                if (counter >= period) {
                    const uint32_t more = counter / period;
                    counter -= more * period;
                    output ^= static_cast<int>(more & 1);
                    out = -v;
                }
            }
        }
        if (NOISE && c.noise_output[i]) out = 0;
        if (STEREO) {
            to_left[i] += out * left;
            to_right[i] += out * right;
        } else {
            c.sum[i] += out;
        }
    }
    zx.sound.ay.tone_counter[k] = counter;
    zx.sound.ay.tone_output[k] = output;
}

template <bool ENVELOPE, bool NOISE, bool STEREO>
void mix_channel_tone(machine &zx, int k, ay_chunk &c, const ay_pan &pan) {
    if (channel_tone_on(zx, k))
        mix_channel<ENVELOPE, NOISE, true, STEREO>(zx, k, c, pan);
    else
        mix_channel<ENVELOPE, NOISE, false, STEREO>(zx, k, c, pan);
}

// A silent channel's tone counter over the chunk: one add and one wrap, a flip for each period.
void advance_silent_tone(machine &zx, int k, const ay_chunk &c) {
    if (!channel_tone_on(zx, k)) return; // a channel's tone counts only while it is mixed in
    const uint64_t count = zx.sound.ay.tone_counter[k] + c.tone_ticks_total;
    const uint64_t period = zx.sound.ay.tone_period[k];
    if ((count / period) & 1) zx.sound.ay.tone_output[k] ^= 1;
    zx.sound.ay.tone_counter[k] = static_cast<uint32_t>(count % period);
}

template <bool STEREO> void mix_channels(machine &zx, ay_chunk &c, const ay_pan &pan) {
    for (int k = 0; k < 3; k++) {
        if (channel_silent(zx, k, STEREO))
            advance_silent_tone(zx, k, c);
        else if (channel_follows_envelope(zx, k))
            channel_noise_on(zx, k) ? mix_channel_tone<true, true, STEREO>(zx, k, c, pan)
                                    : mix_channel_tone<true, false, STEREO>(zx, k, c, pan);
        else
            channel_noise_on(zx, k) ? mix_channel_tone<false, true, STEREO>(zx, k, c, pan)
                                    : mix_channel_tone<false, false, STEREO>(zx, k, c, pan);
    }
}

uint8_t clamp_sample(int sum) {
    if (static_cast<unsigned>(sum) <= 255) return static_cast<uint8_t>(sum);
    return sum < 0 ? 0 : 255;
}

// Sums are in 1/1024 of a step (1/256, times quarters); the high-pass works in 1/65536.
constexpr int SUM_TO_STEPS = SOUND_AY_STEREO_FRACTION_BITS + 2;
static_assert(AY_PAN_WHOLE == 1 << 2);
constexpr int SUM_TO_FILTER = 16 - SUM_TO_STEPS;

struct high_pass {
    int32_t last_in;
    int32_t out;
};

bool high_pass_settled(const high_pass &hp) {
    return hp.last_in == 0 && hp.out == 0;
}

// One side of samples [0, n) of the stereo frame (`out` every other byte): the middle (beeper,
// tape) plus the plain tones and, through the side's high-pass, the held levels (either null
// when nothing adds to it).
void side_out(uint8_t *out, const uint8_t *middle, int n, const int *plain, const int *held,
              high_pass &hp) {
    int32_t last_in = hp.last_in, y = hp.out;
    for (int i = 0; i < n; i++) {
        const int32_t x = held ? held[i] * (1 << SUM_TO_FILTER) : 0;
        y += x - last_in - (y >> SOUND_HIGH_PASS_SHIFT);
        last_in = x;
        const int32_t both = y + (plain ? plain[i] * (1 << SUM_TO_FILTER) : 0);
        out[2 * i] = clamp_sample(middle[i] + ((both + 0x8000) >> 16));
    }
    // Settled below 1/64 of a step (where the pole's shift stops moving it): silence.
    if (last_in == 0 && (y >> SOUND_HIGH_PASS_SHIFT) == 0) y = 0;
    hp = {last_in, y};
}

// Both sides of samples [0, n) with only plain tones and both high-passes settled, the common
// case: the middle plus each side's sum, rounded.
void plain_out(uint8_t *out, const uint8_t *middle, int n, const int *left, const int *right) {
    for (int i = 0; i < n; i++) {
        const int m = (middle[i] << SUM_TO_STEPS) + (1 << (SUM_TO_STEPS - 1));
        out[2 * i] = clamp_sample((m + left[i]) >> SUM_TO_STEPS);
        out[2 * i + 1] = clamp_sample((m + right[i]) >> SUM_TO_STEPS);
    }
}

// Samples [from, from + n) of the stereo frame from the chunk's sides (null: the AY silent).
void stereo_out(machine &zx, int from, int n, const ay_chunk *c) {
    uint8_t *out = zx.sound.stereo_buffer + 2 * from;
    const uint8_t *middle = zx.sound.buffer + from;
    high_pass hp[2] = {{zx.sound.high_pass_in[0], zx.sound.high_pass_out[0]},
                       {zx.sound.high_pass_in[1], zx.sound.high_pass_out[1]}};
    const bool plain = c && c->has[0], held = c && c->has[1];
    if (!held && high_pass_settled(hp[0]) && high_pass_settled(hp[1])) {
        if (plain)
            plain_out(out, middle, n, c->side[0][0], c->side[1][0]);
        else
            for (int i = 0; i < n; i++) out[2 * i] = out[2 * i + 1] = middle[i];
        return;
    }
    for (int side = 0; side < 2; side++) {
        side_out(out + side, middle, n, plain ? c->side[side][0] : nullptr,
                 held ? c->side[side][1] : nullptr, hp[side]);
        zx.sound.high_pass_in[side] = hp[side].last_in;
        zx.sound.high_pass_out[side] = hp[side].out;
    }
}

// Mixes samples [from, from + n) with the registers as they stand, n at most AY_CHUNK, adding
// the chip to the beeper (in stereo, into the stereo frame).
void ay_mix_chunk(machine &zx, int from, int n, bool stereo) {
    ay_chunk c;
    c.samples = n;
    chunk_tone_ticks(zx, c);
    bool envelope_heard = false, noise_heard = false, heard = false;
    for (int k = 0; k < 3; k++) {
        if (channel_silent(zx, k, stereo)) continue;
        heard = true;
        envelope_heard |= channel_follows_envelope(zx, k);
        noise_heard |= channel_noise_on(zx, k);
    }
    chunk_envelope_and_noise(zx, c, envelope_heard, noise_heard);
    if (!heard) {
        for (int k = 0; k < 3; k++) advance_silent_tone(zx, k, c);
        if (stereo) stereo_out(zx, from, n, nullptr);
        return;
    }
    if (stereo) {
        const ay_pan &pan = AY_PANS[zx.settings.ay_stereo == AY_STEREO_ACB ? 1 : 0];
        c.has[0] = c.has[1] = false;
        for (int k = 0; k < 3; k++)
            if (!channel_silent(zx, k, true))
                c.has[channel_tone_on(zx, k) && !channel_noise_on(zx, k) ? 0 : 1] = true;
        for (int kind = 0; kind < 2; kind++)
            if (c.has[kind])
                for (auto &side : c.side) std::fill(side[kind], side[kind] + n, 0);
        mix_channels<true>(zx, c, pan);
        stereo_out(zx, from, n, &c);
        return;
    }
    std::fill(c.sum, c.sum + n, 0);
    mix_channels<false>(zx, c, AY_PANS[0]);
    uint8_t *out = zx.sound.buffer + from;
    for (int i = 0; i < n; i++) out[i] = clamp_sample(out[i] + c.sum[i]);
}

void ay_mix_samples(machine &zx, int from, int to, bool stereo) {
    for (int i = from; i < to; i += AY_CHUNK)
        ay_mix_chunk(zx, i, std::min(AY_CHUNK, to - i), stereo);
}

// The frame in stretches between register writes, each mixed with the registers it holds.
void ay_mix(machine &zx, bool stereo) {
    const uint32_t clock = zx.model->cpu_hz;
    for (int e = 0; e < zx.sound.ay_log_count; e++)
        zx.sound.ay_log[e].sample = static_cast<uint16_t>(
            static_cast<uint64_t>(zx.sound.ay_log[e].tstates) * zx.sound.rate / clock);
    int next = 0;
    int i = 0;
    while (i < zx.sound.frame_samples) {
        while (next < zx.sound.ay_log_count && zx.sound.ay_log[next].sample <= i) {
            apply_register(zx, zx.sound.ay_log[next].reg, zx.sound.ay_log[next].value);
            next++;
        }
        int end = zx.sound.frame_samples;
        if (next < zx.sound.ay_log_count && zx.sound.ay_log[next].sample < end)
            end = zx.sound.ay_log[next].sample;
        ay_mix_samples(zx, i, end, stereo);
        i = end;
    }
    // A write timed past the frame's last sample still holds from the next frame on.
    for (; next < zx.sound.ay_log_count; next++)
        apply_register(zx, zx.sound.ay_log[next].reg, zx.sound.ay_log[next].value);
}

// The AY's clock (the model's, or the interface's) in 1/65536 ticks a sample.
uint32_t tone_step_of(const machine &zx) {
    const uint32_t row_clock = zx.model ? zx.model->row->ay_clock : 0;
    const uint32_t clock = row_clock ? row_clock : SOUND_INTERFACE_AY_CLOCK;
    return static_cast<uint32_t>(static_cast<double>(clock) * 65536.0 /
                                 static_cast<double>(zx.sound.rate));
}

void first_start(machine &zx) {
    for (beeper_channel &ch : zx.sound.channels) {
        ch.decay_acc = 0;
        ch.level = ch.target = CENTRE;
    }
    zx.sound.ay = sound_ay_generator{};
    for (uint32_t &p : zx.sound.ay.tone_period) p = 1;
    zx.sound.ay.envelope_first_cycle = 1;
    zx.sound.ay.envelope_volume = 15;
    zx.sound.ay.noise_shift = 1;
    zx.sound.ay_log_count = 0;
    zx.sound.tone_step = tone_step_of(zx);
}

} // namespace

int sound_init(machine &zx) {
    if (zx.sound.enabled) {
        std::fprintf(stderr, "%s: sound_init() called with sound_enabled set, can't happen!\n",
                     program_name);
        sound_end(zx);
        return 1;
    }
    if (!zx.host.audio_open) return 1;
    int rate = zx.sound.rate;
    if (int r = zx.host.audio_open(zx.host.user, &rate)) return r;
    if (rate <= 0 || rate / 50 > SOUND_MAX_FRAME_SAMPLES) {
        std::fprintf(stderr, "%s: a sample rate of %d is not one the machine can make\n",
                     program_name, rate);
        if (zx.host.audio_close) zx.host.audio_close(zx.host.user);
        return 1;
    }
    zx.sound.rate = rate;
    bool first = !zx.sound.started;
    zx.sound.started = 1;
    zx.sound.enabled = 1;
    zx.sound.frame_samples = zx.sound.rate / 50;
    for (beeper_channel &ch : zx.sound.channels) {
        ch.last_sample = -1;
        ch.written = 0;
    }
    if (first) first_start(zx);
    return 0;
}

int sound_end(machine &zx) {
    if (!zx.sound.enabled) return 0;
    if (zx.host.audio_close) zx.host.audio_close(zx.host.user);
    zx.sound.enabled = 0;
    return 0;
}

int sound_end_frame(machine &zx) {
    const beeper_channel &tape = zx.sound.channels[SOUND_TAPE];
    const bool tape_heard =
        zx.settings.tape_sound && (tape.last_sample >= 0 || tape.level != CENTRE);
    for (beeper_channel &ch : zx.sound.channels) fill_to_frame_end(zx, ch);
    if (tape_heard) mix_tape(zx);
    const bool stereo = sound_stereo(zx);
    if (machine_has_ay(zx)) {
        zx.sound.tone_step = tone_step_of(zx); // the model may have changed
        ay_mix(zx, stereo);
    }
    if (stereo)
        zx.host.audio_write_stereo(zx.host.user, zx.sound.stereo_buffer, zx.sound.frame_samples);
    else if (zx.host.audio_write)
        zx.host.audio_write(zx.host.user, zx.sound.buffer, zx.sound.frame_samples);
    for (beeper_channel &ch : zx.sound.channels) {
        ch.last_sample = -1;
        ch.written = 0;
    }
    zx.sound.ay_log_count = 0;
    return 0;
}

void sound_beeper_set(machine &zx, int channel, int on) {
    if (!zx.sound.enabled || channel < 0 || channel > 1) return;
    beeper_channel &ch = zx.sound.channels[channel];
    const int a = ch.amplitude;
    const int new_target = on ? CENTRE - a : CENTRE + a;
    if (new_target == ch.target) return;

    const uint64_t frame = zx.model->frame_t;
    const uint64_t n = static_cast<uint64_t>(zx.sound.frame_samples);
    const uint64_t t = zx.tstates;
    const int pos = static_cast<int>((n * t) / frame);
    // Where in its sample the change falls, in units of 1/(2A) of a sample.
    const int sub = static_cast<int>(((t / 2) * n * 2 * a) / (frame / 2)) - pos * 2 * a;

    if (pos == ch.last_sample)
        ch.partial += on ? (2 * a - sub) : (sub - 2 * a);
    else
        ch.partial = on ? 2 * a - sub : sub;
    int value = CENTRE + a - ch.partial;

    const int held = ch.level;
    uint8_t *buffer = buffer_of(zx, ch);
    for (int i = ch.written; i < pos && i < zx.sound.frame_samples; i++) {
        decay(zx, ch);
        buffer[i] = static_cast<uint8_t>(held);
    }
    if (pos < zx.sound.frame_samples) {
        if (held >= CENTRE && value > held) value = held;
        if (held < CENTRE && value < held) value = held;
        buffer[pos] = static_cast<uint8_t>(value);
    }
    ch.last_sample = pos;
    ch.written = pos + 1;
    ch.target = ch.level = new_target;
}

void sound_beeper_restore(machine &zx, int channel, int on) {
    if (channel < 0 || channel > 1) return;
    beeper_channel &ch = zx.sound.channels[channel];
    // The held level moves on toward the centre line from where it is, so nothing is heard.
    ch.target = on ? CENTRE - ch.amplitude : CENTRE + ch.amplitude;
}

int sound_beeper_on(machine &zx, int channel) {
    if (channel < 0 || channel > 1) return 0;
    const beeper_channel &ch = zx.sound.channels[channel];
    return ch.target == CENTRE - ch.amplitude ? 1 : 0;
}

bool sound_stereo(const machine &zx) {
    return zx.host.audio_write_stereo && zx.model && model_has_ay(*zx.model->row) &&
           zx.settings.ay_stereo != AY_STEREO_MONO;
}

void sound_ay_change(machine &zx, int reg, uint8_t value, uint32_t time) {
    if (!zx.sound.started || zx.sound.ay_log_count >= SOUND_AY_LOG_SIZE) return;
    zx.sound.ay_log[zx.sound.ay_log_count++] = {time, 0, static_cast<uint8_t>(reg & 0x0F), value};
}

void sound_ay_reset(machine &zx) {
    if (!zx.sound.started) return;
    zx.sound.ay_log_count = 0;
    for (int reg = 0; reg < 16; reg++) sound_ay_change(zx, reg, 0, 0);
    for (int &out : zx.sound.ay.tone_output) out = 0;
    zx.sound.ay.slow_acc = 0;
    zx.sound.ay.tone_fraction = 0;
}
