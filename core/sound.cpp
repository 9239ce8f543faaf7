#include "core/sound.h"

#include "core/host.h"
#include "core/machine.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int sound_enabled;
int sound_rate = 44100;
int sound_frame_samples = 882;
uint8_t *sound_buffer;
sound_ay_change_entry sound_ay_log[SOUND_AY_LOG_SIZE];
int sound_ay_log_count;
uint32_t sound_tone_step;
uint8_t sound_ay_amp[16];
sound_ay_generator sound_ay;

namespace {

// The chip's 16 output levels on a 0..65535 scale; a channel spans 0..24 of the 8-bit output.
constexpr uint32_t AY_LEVELS[16] = {0,     867,   1127,  1725,  2767,  4345,  6546,  9449,
                                    13130, 17659, 23107, 29538, 37017, 45607, 55366, 65535};
constexpr int CENTRE = 128;
constexpr int BEEPER_AMPLITUDE = 50;
// The tape's signal is heard more quietly than the beeper, as on the real machine.
constexpr int TAPE_AMPLITUDE = 20;
// Decay thresholds are this divided by the amplitude: a held level returns to the centre line
// within 1/150 s whatever the amplitude.
constexpr uint32_t DECAY_SCALE = 111848;

struct beeper_channel {
    int amplitude;
    int level;
    int target;
    int written;
    int last_sample;
    int partial;
    uint32_t decay_acc;
    uint8_t *buffer;
};

beeper_channel channels[2] = {
    {BEEPER_AMPLITUDE, CENTRE, CENTRE, 0, -1, 0, 0, nullptr},
    {TAPE_AMPLITUDE, CENTRE, CENTRE, 0, -1, 0, 0, nullptr},
};

// The tape signal is rendered into a buffer of its own, mixed in while the tape is to be heard.
uint8_t *tape_buffer;

void mix_tape() {
    for (int i = 0; i < sound_frame_samples; i++) {
        const int sum = sound_buffer[i] + tape_buffer[i] - CENTRE;
        sound_buffer[i] = static_cast<uint8_t>(sum < 0 ? 0 : (sum > 255 ? 255 : sum));
    }
}

int sound_started;

uint32_t decay_step() {
    return (1u << 24) / static_cast<uint32_t>(sound_rate);
}

// One sample's worth of decay toward the centre line.
void decay(beeper_channel &ch) {
    ch.decay_acc += decay_step();
    uint32_t threshold = DECAY_SCALE / static_cast<uint32_t>(ch.amplitude);
    if (ch.decay_acc >= threshold) {
        ch.decay_acc -= threshold;
        if (ch.level > CENTRE)
            ch.level--;
        else if (ch.level < CENTRE)
            ch.level++;
    }
}

void fill_to_frame_end(beeper_channel &ch) {
    const uint32_t threshold = DECAY_SCALE / static_cast<uint32_t>(ch.amplitude);
    if (ch.level == CENTRE && ch.written < sound_frame_samples && ch.decay_acc < threshold) {
        // At the centre the level cannot move: every sample is 128, and the accumulator only
        // wraps (the step is smaller than the threshold, so at most once a sample).
        const uint32_t n = static_cast<uint32_t>(sound_frame_samples - ch.written);
        std::memset(ch.buffer + ch.written, CENTRE, n);
        ch.decay_acc = static_cast<uint32_t>(
            (static_cast<uint64_t>(ch.decay_acc) + uint64_t{n} * decay_step()) % threshold);
        ch.written = sound_frame_samples;
        return;
    }
    for (int i = ch.written; i < sound_frame_samples; i++) {
        decay(ch);
        ch.buffer[i] = static_cast<uint8_t>(ch.level);
    }
    if (ch.written < sound_frame_samples) ch.written = sound_frame_samples;
}

void apply_register(int reg, uint8_t value) {
    if (reg <= 5) {
        const int k = reg / 2;
        uint16_t &setting = sound_ay.tone_setting[k];
        setting = (reg & 1) ? static_cast<uint16_t>(((value & 0x0F) << 8) | (setting & 0xFF))
                            : static_cast<uint16_t>((setting & 0xF00) | value);
        const uint32_t period = setting == 0 ? 1 : setting;
        sound_ay.tone_period[k] = period;
        if (sound_ay.tone_counter[k] >= 2 * period) sound_ay.tone_counter[k] %= 2 * period;
    } else if (reg == 6) {
        sound_ay.noise_counter = 0;
        sound_ay.noise_period = value & 0x1F;
    } else if (reg == 7) {
        sound_ay.mixer = value;
    } else if (reg <= 10) {
        sound_ay.volume[reg - 8] = value;
    } else if (reg == 11) {
        sound_ay.envelope_period = (sound_ay.envelope_period & 0xFF00) | value;
    } else if (reg == 12) {
        sound_ay.envelope_period = (sound_ay.envelope_period & 0x00FF) | (value << 8u);
    } else if (reg == 13) {
        sound_ay.envelope_shape = value;
        sound_ay.envelope_first_cycle = 1;
        sound_ay.envelope_flip = 0;
        sound_ay.envelope_counter = 0;
        sound_ay.envelope_step = 0;
        sound_ay.slow_acc = 0;
        sound_ay.envelope_volume = (value & 0x04) ? 0 : 15;
    }
}

// Shape bits of register 13: 8 continue, 4 attack, 2 alternate, 1 hold.
void envelope_step() {
    const uint8_t shape = sound_ay.envelope_shape;
    const bool cont = shape & 0x08, attack = shape & 0x04, alternate = shape & 0x02,
               hold = shape & 0x01;
    if (sound_ay.envelope_first_cycle || (cont && !hold)) {
        bool up = attack != (sound_ay.envelope_flip != 0);
        int v = sound_ay.envelope_volume + (up ? 1 : -1);
        sound_ay.envelope_volume = v < 0 ? 0 : (v > 15 ? 15 : v);
    }
    if (++sound_ay.envelope_step < 16) return;
    sound_ay.envelope_step -= 16;
    if (!cont)
        sound_ay.envelope_volume = 0;
    else if (hold) {
        if (sound_ay.envelope_first_cycle && alternate)
            sound_ay.envelope_volume = sound_ay.envelope_volume == 0 ? 15 : 0;
    } else if (alternate)
        sound_ay.envelope_flip = 1 - sound_ay.envelope_flip;
    else
        sound_ay.envelope_volume = attack ? 0 : 15;
    sound_ay.envelope_first_cycle = 0;
}

void noise_step() {
    uint32_t sr = sound_ay.noise_shift;
    if ((sr & 1) != ((sr >> 1) & 1)) sound_ay.noise_output ^= 1;
    sound_ay.noise_shift = (sr | (((sr & 1) ^ ((sr >> 2) & 1)) << 17)) >> 1;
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
void noise_advance(uint64_t shifts) {
    if (shifts < 32) {
        for (; shifts > 0; shifts--) noise_step();
        return;
    }
    const uint32_t before = sound_ay.noise_shift;
    uint32_t sr = before;
    for (int k = 0; shifts != 0; k++, shifts >>= 1)
        if (shifts & 1) sr = noise_apply(NOISE_JUMP[k], sr);
    sound_ay.noise_shift = sr;
    sound_ay.noise_output ^= static_cast<int>((before ^ sr) & 1);
}

// The noise over `samples` samples holding `slow` slow ticks between them. The register shifts
// once a sample at period 0 (the counter then only grows), else once for every period's worth
// of slow ticks.
void noise_ticks(uint64_t slow, uint64_t samples) {
    if (sound_ay.noise_period == 0) {
        sound_ay.noise_counter = static_cast<uint32_t>(sound_ay.noise_counter + slow);
        noise_advance(samples);
        return;
    }
    const uint64_t count = sound_ay.noise_counter + slow;
    sound_ay.noise_counter = static_cast<uint32_t>(count % sound_ay.noise_period);
    noise_advance(count / sound_ay.noise_period);
}

// Advances the envelope by `steps` steps. Once its first cycle is over the shape repeats every
// 32 steps (16 up or down, 16 back for the alternating shapes; the held and single shapes only
// count their step), so only the remainder needs stepping.
void envelope_advance(uint64_t steps) {
    while (steps > 0 && sound_ay.envelope_first_cycle) {
        envelope_step();
        steps--;
    }
    for (steps %= 32; steps > 0; steps--) envelope_step();
}

// The envelope over `slow` slow ticks: a step for every period's worth, and for every tick at
// period 0 (the counter then stays at 0).
void envelope_ticks(uint64_t slow) {
    if (slow == 0) return;
    if (sound_ay.envelope_period == 0) {
        sound_ay.envelope_counter = 0;
        envelope_advance(slow);
        return;
    }
    const uint64_t count = sound_ay.envelope_counter + slow;
    sound_ay.envelope_counter = static_cast<uint32_t>(count % sound_ay.envelope_period);
    envelope_advance(count / sound_ay.envelope_period);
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
    int sum[AY_CHUNK];
};

// Volume registers 8-10: bit 4 hands the channel's level to the envelope, else bits 0-3 set it.
bool channel_follows_envelope(int k) {
    return sound_ay.volume[k] & 0x10;
}
// A channel at a fixed volume whose level rounds to 0 adds nothing, whatever its tone and noise
// do.
bool channel_silent(int k) {
    return !channel_follows_envelope(k) && sound_ay_amp[sound_ay.volume[k] & 0x0F] == 0;
}
bool channel_noise_on(int k) {
    return !(sound_ay.mixer & (8 << k));
}
bool channel_tone_on(int k) {
    return !(sound_ay.mixer & (1 << k));
}

// The tone ticks of each sample, as the tone clock's fraction carries them.
void chunk_tone_ticks(ay_chunk &c) {
    uint32_t fraction = sound_ay.tone_fraction;
    c.tone_ticks_total = 0;
    for (int i = 0; i < c.samples; i++) {
        fraction += sound_tone_step;
        c.tone_ticks[i] = fraction >> 19;
        c.tone_ticks_total += fraction >> 19;
        fraction &= 0x7FFFF;
    }
    sound_ay.tone_fraction = fraction;
}

// The envelope and the noise over the chunk: sample by sample where a channel hears them (each
// sample's level recorded as it starts), else at once over all the chunk's slow ticks.
void chunk_envelope_and_noise(ay_chunk &c, bool envelope_heard, bool noise_heard) {
    if (!envelope_heard && !noise_heard) {
        const uint64_t total = sound_ay.slow_acc + uint64_t{sound_tone_step} * c.samples;
        sound_ay.slow_acc = static_cast<uint32_t>(total & 0xFFFFF);
        envelope_ticks(total >> 20);
        noise_ticks(total >> 20, static_cast<uint64_t>(c.samples));
        return;
    }
    uint64_t slow_total = 0;
    for (int i = 0; i < c.samples; i++) {
        c.envelope_volume[i] = static_cast<uint8_t>(sound_ay.envelope_volume);
        c.noise_output[i] = static_cast<uint8_t>(sound_ay.noise_output);
        sound_ay.slow_acc += sound_tone_step;
        const uint32_t slow = sound_ay.slow_acc >> 20;
        sound_ay.slow_acc &= 0xFFFFF;
        slow_total += slow;
        if (envelope_heard) envelope_ticks(slow);
        if (noise_heard) noise_ticks(slow, 1);
    }
    if (!envelope_heard) envelope_ticks(slow_total);
    if (!noise_heard) noise_ticks(slow_total, static_cast<uint64_t>(c.samples));
}

// One channel's output added to the chunk's sum. A mixed-in tone is a square wave of ±level
// that flips every `period` tone ticks; a flip inside a sample moves that sample toward the new
// level by the part of the sample after the flip, and two or more flips leave it at -level.
// Noise, where mixed in, silences the channel while its output is high.
template <bool ENVELOPE, bool NOISE, bool TONE> void mix_channel(int k, ay_chunk &c) {
    const int fixed = sound_ay_amp[sound_ay.volume[k] & 0x0F];
    const uint32_t period = sound_ay.tone_period[k];
    uint32_t counter = sound_ay.tone_counter[k];
    int output = sound_ay.tone_output[k];
    for (int i = 0; i < c.samples; i++) {
        const int v = ENVELOPE ? sound_ay_amp[c.envelope_volume[i]] : fixed;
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
        c.sum[i] += out;
    }
    sound_ay.tone_counter[k] = counter;
    sound_ay.tone_output[k] = output;
}

template <bool ENVELOPE, bool NOISE> void mix_channel_tone(int k, ay_chunk &c) {
    if (channel_tone_on(k))
        mix_channel<ENVELOPE, NOISE, true>(k, c);
    else
        mix_channel<ENVELOPE, NOISE, false>(k, c);
}

// A silent channel's tone counter over the chunk: one add and one wrap, a flip for each period.
void advance_silent_tone(int k, const ay_chunk &c) {
    if (!channel_tone_on(k)) return; // a channel's tone counts only while it is mixed in
    const uint64_t count = sound_ay.tone_counter[k] + c.tone_ticks_total;
    const uint64_t period = sound_ay.tone_period[k];
    if ((count / period) & 1) sound_ay.tone_output[k] ^= 1;
    sound_ay.tone_counter[k] = static_cast<uint32_t>(count % period);
}

// Mixes samples [from, from + n) with the registers as they stand, n at most AY_CHUNK, adding
// the chip to the beeper.
void ay_mix_chunk(int from, int n) {
    ay_chunk c;
    c.samples = n;
    chunk_tone_ticks(c);
    bool envelope_heard = false, noise_heard = false, heard = false;
    for (int k = 0; k < 3; k++) {
        if (channel_silent(k)) continue;
        heard = true;
        envelope_heard |= channel_follows_envelope(k);
        noise_heard |= channel_noise_on(k);
    }
    chunk_envelope_and_noise(c, envelope_heard, noise_heard);
    if (!heard) {
        for (int k = 0; k < 3; k++) advance_silent_tone(k, c);
        return;
    }
    std::fill(c.sum, c.sum + n, 0);
    for (int k = 0; k < 3; k++) {
        if (channel_silent(k))
            advance_silent_tone(k, c);
        else if (channel_follows_envelope(k))
            channel_noise_on(k) ? mix_channel_tone<true, true>(k, c)
                                : mix_channel_tone<true, false>(k, c);
        else
            channel_noise_on(k) ? mix_channel_tone<false, true>(k, c)
                                : mix_channel_tone<false, false>(k, c);
    }
    uint8_t *out = sound_buffer + from;
    for (int i = 0; i < n; i++) {
        const int sum = out[i] + c.sum[i];
        out[i] = static_cast<uint8_t>(sum < 0 ? 0 : (sum > 255 ? 255 : sum));
    }
}

void ay_mix_samples(int from, int to) {
    for (int i = from; i < to; i += AY_CHUNK) ay_mix_chunk(i, std::min(AY_CHUNK, to - i));
}

// The frame in stretches between register writes, each mixed with the registers it holds.
void ay_mix() {
    const uint32_t clock = active_model->cpu_hz;
    for (int e = 0; e < sound_ay_log_count; e++)
        sound_ay_log[e].sample = static_cast<uint16_t>(
            static_cast<uint64_t>(sound_ay_log[e].tstates) * sound_rate / clock);
    int next = 0;
    int i = 0;
    while (i < sound_frame_samples) {
        while (next < sound_ay_log_count && sound_ay_log[next].sample <= i) {
            apply_register(sound_ay_log[next].reg, sound_ay_log[next].value);
            next++;
        }
        int end = sound_frame_samples;
        if (next < sound_ay_log_count && sound_ay_log[next].sample < end)
            end = sound_ay_log[next].sample;
        ay_mix_samples(i, end);
        i = end;
    }
    // A write timed past the frame's last sample still holds from the next frame on.
    for (; next < sound_ay_log_count; next++)
        apply_register(sound_ay_log[next].reg, sound_ay_log[next].value);
}

void first_start() {
    for (beeper_channel &ch : channels) {
        ch.decay_acc = 0;
        ch.level = ch.target = CENTRE;
    }
    for (int v = 0; v < 16; v++)
        sound_ay_amp[v] = static_cast<uint8_t>((AY_LEVELS[v] * 24 + 32768) / 65535);
    sound_ay = sound_ay_generator{};
    for (uint32_t &p : sound_ay.tone_period) p = 1;
    sound_ay.envelope_first_cycle = 1;
    sound_ay.envelope_volume = 15;
    sound_ay.noise_shift = 1;
    sound_ay_log_count = 0;
    sound_tone_step = static_cast<uint32_t>(static_cast<double>(SOUND_AY_CLOCK) * 65536.0 /
                                            static_cast<double>(sound_rate));
}

} // namespace

int sound_init() {
    if (sound_enabled) {
        std::fprintf(stderr, "%s: sound_init() called with sound_enabled set, can't happen!\n",
                     program_name);
        sound_end();
        return 1;
    }
    if (int r = audio_output_open(&sound_rate)) return r;
    bool first = !sound_started;
    sound_started = 1;
    sound_enabled = 1;
    sound_frame_samples = sound_rate / 50;
    sound_buffer = static_cast<uint8_t *>(std::malloc(sound_frame_samples));
    tape_buffer = static_cast<uint8_t *>(std::malloc(sound_frame_samples));
    if (!sound_buffer || !tape_buffer) {
        sound_end();
        return 1;
    }
    channels[SOUND_BEEPER].buffer = sound_buffer;
    channels[SOUND_TAPE].buffer = tape_buffer;
    for (beeper_channel &ch : channels) {
        ch.last_sample = -1;
        ch.written = 0;
    }
    if (first) first_start();
    return 0;
}

int sound_end() {
    if (!sound_enabled) return 0;
    std::free(sound_buffer);
    std::free(tape_buffer);
    sound_buffer = tape_buffer = nullptr;
    channels[SOUND_BEEPER].buffer = channels[SOUND_TAPE].buffer = nullptr;
    audio_output_close();
    sound_enabled = 0;
    return 0;
}

int sound_end_frame() {
    const beeper_channel &tape = channels[SOUND_TAPE];
    const bool tape_heard = settings.tape_sound && (tape.last_sample >= 0 || tape.level != CENTRE);
    for (beeper_channel &ch : channels) fill_to_frame_end(ch);
    if (tape_heard) mix_tape();
    if (active_model->has_ay) ay_mix();
    audio_output_write(sound_buffer, sound_frame_samples);
    for (beeper_channel &ch : channels) {
        ch.last_sample = -1;
        ch.written = 0;
    }
    sound_ay_log_count = 0;
    return 0;
}

void sound_beeper_set(int channel, int on) {
    if (!sound_enabled || channel < 0 || channel > 1) return;
    beeper_channel &ch = channels[channel];
    const int a = ch.amplitude;
    const int new_target = on ? CENTRE - a : CENTRE + a;
    if (new_target == ch.target) return;

    const uint64_t frame = active_model->frame_t;
    const uint64_t n = static_cast<uint64_t>(sound_frame_samples);
    const uint64_t t = tstates;
    const int pos = static_cast<int>((n * t) / frame);
    // Where in its sample the change falls, in units of 1/(2A) of a sample.
    const int sub = static_cast<int>(((t / 2) * n * 2 * a) / (frame / 2)) - pos * 2 * a;

    if (pos == ch.last_sample)
        ch.partial += on ? (2 * a - sub) : (sub - 2 * a);
    else
        ch.partial = on ? 2 * a - sub : sub;
    int value = CENTRE + a - ch.partial;

    const int held = ch.level;
    for (int i = ch.written; i < pos && i < sound_frame_samples; i++) {
        decay(ch);
        ch.buffer[i] = static_cast<uint8_t>(held);
    }
    if (pos < sound_frame_samples) {
        if (held >= CENTRE && value > held) value = held;
        if (held < CENTRE && value < held) value = held;
        ch.buffer[pos] = static_cast<uint8_t>(value);
    }
    ch.last_sample = pos;
    ch.written = pos + 1;
    ch.target = ch.level = new_target;
}

void sound_beeper_restore(int channel, int on) {
    if (channel < 0 || channel > 1) return;
    beeper_channel &ch = channels[channel];
    // The held level moves on toward the centre line from where it is, so nothing is heard.
    ch.target = on ? CENTRE - ch.amplitude : CENTRE + ch.amplitude;
}

int sound_beeper_on(int channel) {
    if (channel < 0 || channel > 1) return 0;
    const beeper_channel &ch = channels[channel];
    return ch.target == CENTRE - ch.amplitude ? 1 : 0;
}

void sound_ay_change(int reg, uint8_t value, uint32_t time) {
    if (!sound_started || sound_ay_log_count >= SOUND_AY_LOG_SIZE) return;
    sound_ay_log[sound_ay_log_count++] = {time, 0, static_cast<uint8_t>(reg & 0x0F), value};
}

void sound_ay_reset() {
    if (!sound_started) return;
    sound_ay_log_count = 0;
    for (int reg = 0; reg < 16; reg++) sound_ay_change(reg, 0, 0);
    for (int &out : sound_ay.tone_output) out = 0;
    sound_ay.slow_acc = 0;
    sound_ay.tone_fraction = 0;
}
