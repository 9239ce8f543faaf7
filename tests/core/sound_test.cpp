#include "core/ay.h"
#include "core/sound.h"
#include "core/spec128.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/test_machine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

class Sound : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        ASSERT_TRUE(zx.sound.enabled);
        ASSERT_EQ(zx.sound.frame_samples, 882);
    }

    // The samples of the frame that sound_end_frame just handed over.
    static std::vector<int> last_frame() {
        std::vector<int> out(headless.audio.end() - 882, headless.audio.end());
        return out;
    }

    // Leaves the beeper at `on` with its level decayed to the centre line.
    static void settle(int on) {
        zx.tstates = 0;
        sound_beeper_set(zx, SOUND_BEEPER, on);
        sound_end_frame(zx);
        sound_end_frame(zx);
    }

    // A 128K with the processor halted and interrupts off, so only the test touches the AY.
    void quiet_128k() {
        ASSERT_EQ(machine_switch(zx, MODEL_128K), 0);
        zx.z80.iff1 = zx.z80.iff2 = 0;
        zx.z80.halted = 1;
        headless_run_frames(zx, 2);
    }

    static void ay_write(int reg, uint8_t value) {
        port_write(zx, 0xFFFD, static_cast<uint8_t>(reg));
        port_write(zx, 0xBFFD, value);
    }

    static double frequency(const std::vector<uint8_t> &samples, size_t from, size_t to) {
        int transitions = 0;
        int state = 0;
        for (size_t i = from; i < to; i++) {
            int s = samples[i] > 128 ? 1 : (samples[i] < 128 ? -1 : 0);
            if (s == 0) continue;
            if (state != 0 && s != state) transitions++;
            state = s;
        }
        return transitions / 2.0 / ((to - from) / 44100.0);
    }
};

TEST_F(Sound, AyAmplitudes) {
    // The measured levels (core/sound.h) on the mono output's 0..24 scale.
    const uint8_t expected[16] = {0, 0, 0, 1, 1, 1, 2, 3, 3, 5, 7, 9, 12, 15, 20, 24};
    for (int v = 0; v < 16; v++) EXPECT_EQ(sound_ay_amp[v], expected[v]) << v;
    EXPECT_EQ(zx.sound.tone_step, 2635409u);
}

TEST_F(Sound, SilenceIsTheCentreLine) {
    settle(0);
    for (int s : last_frame()) EXPECT_EQ(s, 128);
    zx.tstates = 3000;
    sound_beeper_set(zx, SOUND_BEEPER, 0); // the same level: nothing happens
    sound_end_frame(zx);
    for (int s : last_frame()) EXPECT_EQ(s, 128);
}

TEST_F(Sound, BeeperLevelsAndSubSampleEdges) {
    // Samples are 882 per 69888 T-states: sample k covers T-states 79.24 k .. 79.24 (k + 1).
    struct {
        const char *name;
        int settled;
        std::vector<std::pair<uint32_t, int>> changes; // (tstates, on)
        int before;                                    // the samples before the one looked at
        int sample;
        int low, high;             // the expected value of that sample
        int after_low, after_high; // the next sample
    } cases[] = {
        {"on at the start", 0, {{0, 1}}, 0, 0, 78, 78, 78, 79},
        // From the centre line an edge may not overshoot the held level: the first off sample
        // stays at 128 and the level starts from 178 in the next.
        {"off at the start", 1, {{0, 0}}, 0, 0, 128, 128, 177, 178},
        {"on in the middle of a sample", 0, {{832, 1}}, 128, 10, 128, 128, 78, 79},
        {"on then off inside one sample", 0, {{800, 1}, {840, 0}}, 128, 10, 125, 130, 177, 178},
        {"off a quarter into a sample", 0, {{0, 1}, {812, 0}}, 0, 10, 150, 156, 177, 178},
    };
    for (auto &c : cases) {
        settle(c.settled);
        for (auto [t, on] : c.changes) {
            zx.tstates = t;
            sound_beeper_set(zx, SOUND_BEEPER, on);
        }
        sound_end_frame(zx);
        std::vector<int> frame = last_frame();
        if (c.before) {
            for (int i = 0; i < c.sample; i++) EXPECT_EQ(frame[i], c.before) << c.name << " " << i;
        } else {
            for (int i = 0; i < c.sample; i++) EXPECT_EQ(frame[i], 78) << c.name << " held " << i;
        }
        EXPECT_GE(frame[c.sample], c.low) << c.name;
        EXPECT_LE(frame[c.sample], c.high) << c.name;
        EXPECT_GE(frame[c.sample + 1], c.after_low) << c.name;
        EXPECT_LE(frame[c.sample + 1], c.after_high) << c.name;
        EXPECT_EQ(frame[881], 128) << c.name << ": decayed within 1/150 s";
    }
}

TEST_F(Sound, AyChannelsAreAddedToTheBeeper) {
    quiet_128k();
    ay_write(7, 0x3F); // tone and noise off everywhere: each channel is a constant
    for (int reg : {8, 9, 10}) ay_write(reg, 15);
    headless_run_frames(zx, 1);
    for (int s : last_frame()) EXPECT_EQ(s, 128 + 72);

    // A tone period of 0 behaves as 1: far above one toggle a sample, so the output is -v.
    for (int reg : {9, 10}) ay_write(reg, 0);
    ay_write(0, 0);
    ay_write(1, 0);
    ay_write(7, 0x3E);
    headless_run_frames(zx, 2);
    std::vector<int> frame = last_frame();
    EXPECT_TRUE(std::all_of(frame.begin(), frame.end(), [](int s) { return s == 128 - 24; }));
}

TEST_F(Sound, AyToneHasItsPitch) {
    quiet_128k();
    ay_write(0, 0xFE);
    ay_write(1, 0x00);
    ay_write(7, 0x3E); // tone A only
    ay_write(8, 15);
    size_t start = headless.audio.size();
    headless_run_frames(zx, 50);
    double expected = 1773400.0 / (16 * 254);
    EXPECT_NEAR(frequency(headless.audio, start, headless.audio.size()), expected, expected * 0.01);
}

TEST_F(Sound, EnvelopeShapes) {
    struct {
        int shape;
        int first;  // +1 rising, -1 falling during the first 16 steps
        int second; // the same for the second cycle, 0 when it holds
        int held;   // the held level, when it holds
    } cases[] = {
        {13, +1, 0, 152}, {9, -1, 0, 128}, {15, +1, 0, 128}, {11, -1, 0, 152}, {0, -1, 0, 128},
        {4, +1, 0, 128},  {10, -1, +1, 0}, {14, +1, -1, 0},  {8, -1, -1, 0},   {12, +1, +1, 0},
    };
    quiet_128k();
    ay_write(7, 0x3F);
    ay_write(8, 0x10); // channel A follows the envelope
    ay_write(9, 0);
    ay_write(10, 0);
    ay_write(11, 16); // a step every 16 slow ticks: about 102 samples a cycle
    ay_write(12, 0);
    for (auto c : cases) {
        zx.tstates = 0;
        ay_write(13, static_cast<uint8_t>(c.shape));
        sound_end_frame(zx);
        std::vector<int> f = last_frame();
        auto direction = [&](int a, int b) { return f[b] > f[a] ? 1 : (f[b] < f[a] ? -1 : 0); };
        EXPECT_EQ(direction(5, 95), c.first) << "shape " << c.shape;
        if (c.second == 0) {
            for (int i = 110; i < 882; i++)
                ASSERT_EQ(f[i], c.held) << "shape " << c.shape << " at " << i;
        } else {
            EXPECT_EQ(direction(110, 195), c.second) << "shape " << c.shape;
        }
    }
}

TEST_F(Sound, AyInputPortsReadHigh) {
    ASSERT_EQ(machine_switch(zx, MODEL_128K), 0);
    ay_write(14, 0x5A);
    ay_write(7, 0x00);
    port_write(zx, 0xFFFD, 14);
    EXPECT_EQ(port_read(zx, 0xFFFD), 0xFF);
    ay_write(7, 0x40);
    port_write(zx, 0xFFFD, 14);
    EXPECT_EQ(port_read(zx, 0xFFFD), 0x5A);
    port_write(zx, 0xFFFD, 15);
    EXPECT_EQ(port_read(zx, 0xFFFD), 0xFF);
}

// The chip's RESET line is the machine's: after a reset the bus reads every register back at
// 0, as the mixer then hears them.
TEST_F(Sound, AyRegistersReadZeroAfterReset) {
    ASSERT_EQ(machine_switch(zx, MODEL_128K), 0);
    ay_write(7, 0xC0); // both I/O ports outputs, so registers 14 and 15 read as written
    for (int reg : {0, 8, 13, 14, 15}) ay_write(reg, 0x0A);
    ASSERT_EQ(zx.model->reset_hook(zx), 0);
    ay_write(7, 0xC0);
    for (int reg : {0, 8, 13, 14, 15}) {
        port_write(zx, 0xFFFD, static_cast<uint8_t>(reg));
        EXPECT_EQ(port_read(zx, 0xFFFD), 0) << "register " << reg;
    }
}

// A host that takes stereo frames: a 128K's AY is then heard in stereo (ABC unless set).
class StereoSound : public Sound {
  protected:
    void SetUp() override {
        Sound::SetUp();
        headless_take_stereo(zx, true);
    }
    void TearDown() override {
        headless_take_stereo(zx, false);
        zx.settings.ay_stereo = AY_STEREO_ABC;
        Sound::TearDown();
    }
    // quiet_128k, and a second for the high-passes to settle from whatever the chip held.
    void settled_128k() {
        quiet_128k();
        headless_run_frames(zx, 50);
    }
    // Side `side` (0 left, 1 right) of every pair kept so far, from the first pair of `from`.
    static std::vector<int> side_of(int side, size_t from = 0) {
        std::vector<int> out;
        for (size_t i = 2 * from + side; i < headless.audio_stereo.size(); i += 2)
            out.push_back(headless.audio_stereo[i]);
        return out;
    }
};

// A held level (channel A with its tone and noise off at volume 15: a sample player's DAC)
// jumps to 24 steps on the left and 8 on the right, then returns to the centre line through
// the one-pole high-pass: down to 1/e in 1024 samples, e^-2 in 2048, gone within a second.
TEST_F(StereoSound, HeldLevelReturnsToTheCentreThroughTheHighPass) {
    settled_128k();
    ASSERT_TRUE(sound_stereo(zx));
    ay_write(7, 0x3F);
    const size_t start = headless.audio_stereo.size() / 2;
    ay_write(8, 15);
    headless_run_frames(zx, 50);
    const std::vector<int> left = side_of(0, start), right = side_of(1, start);
    ASSERT_EQ(left.size(), 50u * 882);
    EXPECT_NEAR(left[0] - 128, 24, 1);
    EXPECT_NEAR(right[0] - 128, 8, 1);
    EXPECT_NEAR(left[1024] - 128, 24 * std::exp(-1.0), 1);
    EXPECT_NEAR(left[2048] - 128, 24 * std::exp(-2.0), 1);
    EXPECT_NEAR(right[1024] - 128, 8 * std::exp(-1.0), 1);
    for (size_t i = left.size() - 882; i < left.size(); i++) {
        ASSERT_EQ(left[i], 128) << i;
        ASSERT_EQ(right[i], 128) << i;
    }
}

// The beeper (and the tape) are in the middle: the same on both sides, as the mono output has
// them.
TEST_F(StereoSound, BeeperIsTheSameOnBothSides) {
    settled_128k();
    headless.audio_stereo.clear();
    headless.audio.clear();
    for (uint32_t t = 0; t < 60000; t += 5000) {
        zx.tstates = t;
        sound_beeper_set(zx, SOUND_BEEPER, (t / 5000) & 1);
    }
    sound_end_frame(zx);
    ASSERT_EQ(headless.audio_stereo.size(), 2u * 882);
    const std::vector<int> left = side_of(0), right = side_of(1);
    EXPECT_EQ(left, right);
    EXPECT_EQ(std::vector<int>(headless.audio.begin(), headless.audio.end()), left)
        << "the mixed-down copy";
    EXPECT_TRUE(std::any_of(left.begin(), left.end(), [](int v) { return v < 100; }));
}

// Mono, and a model without an AY of its own (an AY interface on the 48K), keep the mono
// output even where the host takes stereo.
TEST_F(StereoSound, MonoAndThe48KInterfaceStayMono) {
    settled_128k();
    zx.settings.ay_stereo = AY_STEREO_MONO;
    EXPECT_FALSE(sound_stereo(zx));
    zx.settings.ay_stereo = AY_STEREO_ACB;
    EXPECT_TRUE(sound_stereo(zx));
    ASSERT_EQ(machine_switch(zx, MODEL_48K), 0);
    zx.settings.ay_on_48k = 1;
    EXPECT_FALSE(sound_stereo(zx));
    headless.audio_stereo.clear();
    headless_run_frames(zx, 1);
    EXPECT_TRUE(headless.audio_stereo.empty());
    zx.settings.ay_on_48k = 0;
}

// A frame's register writes, each at its T-state, then the frame's end.
struct ay_frame {
    std::vector<std::array<int, 3>> writes; // T-state, register, value
};

// The chip stepped the straightforward way, one sample at a time: every counter, the envelope
// and the noise register each sample, as the datasheet describes them. The mixer must give
// exactly these samples, however it gets there.
class ReferenceAy {
  public:
    ReferenceAy(const sound_ay_generator &start, const uint8_t *regs) : g_(start) {
        std::memcpy(regs_, regs, sizeof regs_);
    }

    // The frame's samples over a silent beeper (the centre line), each write taking effect at
    // the sample its T-state falls in.
    std::vector<uint8_t> frame(const ay_frame &f, uint32_t clock) {
        std::vector<uint8_t> out(882, 128);
        size_t next = 0;
        for (int i = 0; i < 882; i++) {
            while (next < f.writes.size() &&
                   static_cast<uint64_t>(f.writes[next][0]) * 44100 / clock <= uint64_t(i)) {
                write(f.writes[next][1], static_cast<uint8_t>(f.writes[next][2]));
                next++;
            }
            out[i] = sample(out[i]);
        }
        for (; next < f.writes.size(); next++)
            write(f.writes[next][1], static_cast<uint8_t>(f.writes[next][2]));
        return out;
    }

  private:
    void write(int reg, uint8_t value) {
        regs_[reg] = value;
        if (reg <= 5) {
            const int k = reg / 2;
            uint32_t period = ((regs_[2 * k + 1] & 0x0F) << 8) | regs_[2 * k];
            if (period == 0) period = 1;
            g_.tone_period[k] = period;
            if (g_.tone_counter[k] >= 2 * period) g_.tone_counter[k] %= 2 * period;
        } else if (reg == 6) {
            g_.noise_counter = 0;
            g_.noise_period = value & 0x1F;
        } else if (reg == 11 || reg == 12) {
            g_.envelope_period = regs_[11] + 256u * regs_[12];
        } else if (reg == 13) {
            g_.envelope_first_cycle = 1;
            g_.envelope_flip = 0;
            g_.envelope_counter = 0;
            g_.envelope_step = 0;
            g_.slow_acc = 0;
            g_.envelope_volume = (value & 0x04) ? 0 : 15;
        }
    }

    // Shape bits of register 13: 8 continue, 4 attack, 2 alternate, 1 hold.
    void envelope_step() {
        const uint8_t shape = regs_[13];
        const bool cont = shape & 0x08, attack = shape & 0x04, alternate = shape & 0x02,
                   hold = shape & 0x01;
        if (g_.envelope_first_cycle || (cont && !hold)) {
            const bool up = attack != (g_.envelope_flip != 0);
            g_.envelope_volume = std::clamp(g_.envelope_volume + (up ? 1 : -1), 0, 15);
        }
        if (++g_.envelope_step < 16) return;
        g_.envelope_step -= 16;
        if (!cont)
            g_.envelope_volume = 0;
        else if (hold) {
            if (g_.envelope_first_cycle && alternate)
                g_.envelope_volume = g_.envelope_volume == 0 ? 15 : 0;
        } else if (alternate)
            g_.envelope_flip = 1 - g_.envelope_flip;
        else
            g_.envelope_volume = attack ? 0 : 15;
        g_.envelope_first_cycle = 0;
    }

    void noise_step() {
        const uint32_t sr = g_.noise_shift;
        if ((sr & 1) != ((sr >> 1) & 1)) g_.noise_output ^= 1;
        g_.noise_shift = (sr | (((sr & 1) ^ ((sr >> 2) & 1)) << 17)) >> 1;
    }

    uint8_t sample(int beeper) {
        int amp[3];
        for (int k = 0; k < 3; k++) {
            const uint8_t vol = regs_[8 + k];
            amp[k] = sound_ay_amp[(vol & 0x10) ? g_.envelope_volume : (vol & 0x0F)];
        }
        g_.slow_acc += zx.sound.tone_step;
        const uint32_t slow_ticks = g_.slow_acc >> 20;
        g_.slow_acc &= 0xFFFFF;
        for (uint32_t n = 0; n < slow_ticks; n++) {
            g_.envelope_counter++;
            if (g_.envelope_period == 0) {
                g_.envelope_counter = 0;
                envelope_step();
                continue;
            }
            while (g_.envelope_counter >= g_.envelope_period) {
                g_.envelope_counter -= g_.envelope_period;
                envelope_step();
            }
        }
        const uint32_t ticks = (zx.sound.tone_step + g_.tone_fraction) >> 19;
        g_.tone_fraction = (zx.sound.tone_step + g_.tone_fraction) & 0x7FFFF;
        int sum = beeper;
        for (int k = 0; k < 3; k++) {
            const int v = amp[k];
            int out = v;
            if (!(regs_[7] & (1 << k))) {
                out = g_.tone_output[k] ? v : -v;
                g_.tone_counter[k] += ticks;
                int toggles = 0;
                while (g_.tone_counter[k] >= g_.tone_period[k]) {
                    g_.tone_output[k] ^= 1;
                    g_.tone_counter[k] -= g_.tone_period[k];
                    // A toggle inside the sample moves it toward the new level by the part
                    // of the sample after the toggle.
                    if (++toggles == 1 && v != 0 && g_.tone_counter[k] < ticks) {
                        const int move = static_cast<int>(2 * v * g_.tone_counter[k] / ticks);
                        out += (out == -v) ? move : -move;
                    }
                }
                if (toggles >= 2) out = -v;
            }
            if (!(regs_[7] & (8 << k)) && g_.noise_output) out = 0;
            sum += out;
        }
        g_.noise_counter += slow_ticks;
        if (g_.noise_counter >= g_.noise_period) {
            do {
                g_.noise_counter -= g_.noise_period;
                noise_step();
            } while (g_.noise_period != 0 && g_.noise_counter >= g_.noise_period);
        }
        return static_cast<uint8_t>(std::clamp(sum, 0, 255));
    }

    sound_ay_generator g_;
    uint8_t regs_[16];
};

// Tones (slow, fast, faster than a sample), noise on and off, every envelope shape on tones
// and alone, writes inside frames, and frames where every channel is silent while tone,
// noise and envelope run unheard: any counter that a stretch left wrong shows in the samples
// after it.
TEST_F(Sound, AyMixGivesTheSamplesOfThePerSampleStepping) {
    quiet_128k();
    const std::vector<ay_frame> frames = {
        {{{0, 0, 0x3D},
          {0, 1, 0x01},
          {0, 2, 0x7D},
          {0, 4, 0xE3},
          {0, 5, 0x02},
          {0, 6, 7},
          {0, 7, 0x20},
          {0, 8, 0},
          {0, 9, 1},
          {0, 10, 2},
          {0, 11, 40},
          {0, 12, 0},
          {0, 13, 0x0E}}},
        {},
        {},
        {{{20000, 8, 15}, {40000, 10, 0x10}}}, // silent, then A, then the envelope on C
        {},
        {{{10000, 8, 0}, {10000, 10, 0}, {30000, 2, 0x33}, {50000, 6, 0}}},
        {{{0, 11, 0}, {0, 12, 0}}}, // noise and envelope at period 0, unheard
        {},
        {{{0, 8, 12}, {0, 9, 0x10}, {0, 10, 9}}},
        {},
        {{{0, 8, 0}, {0, 9, 0}, {0, 10, 0}, {0, 11, 3}, {0, 13, 0x0B}, {0, 6, 31}}},
        {},
        {{{30000, 9, 0x10}, {30000, 7, 0x00}, {35000, 8, 14}}},
        {},
        {{{0, 8, 0}, {0, 9, 0}, {0, 13, 0x0C}}},
        {{{60000, 9, 0x10}}},
        {},
        // Three plain tones, the envelope and the noise unheard at period 0, then heard.
        {{{0, 7, 0x38}, {0, 8, 15}, {0, 9, 13}, {0, 10, 11}, {0, 6, 0}, {0, 11, 0}, {0, 12, 0}}},
        {},
        {{{5000, 7, 0x30}, {25000, 10, 0x10}, {45000, 13, 0x08}}},
        // Periods of one tick, a few ticks and about a sample; the noise alone on a tone-less
        // channel; period changes while counting.
        {{{0, 0, 1}, {0, 1, 0}, {0, 2, 4}, {0, 3, 0}, {0, 4, 6}, {0, 5, 0}, {0, 7, 0x2C}}},
        {{{1000, 0, 0xFF}, {1000, 1, 0x0F}, {33000, 2, 0x02}, {51000, 6, 1}}},
        {{{0, 8, 0x10}, {0, 9, 0x10}, {0, 10, 0x10}, {0, 11, 1}, {0, 13, 0x0A}}},
        {{{0, 13, 0x0D}, {35000, 13, 0x09}}},
        {{{0, 7, 0x3F}, {0, 8, 15}, {0, 9, 0}, {0, 10, 0}}}, // a constant level
        {{{100, 8, 1}, {200, 8, 2}, {300, 8, 3}, {70900, 8, 7}, {71000, 8, 5}}},
        {},
        // The noise alone, unheard for long stretches at several periods, then heard.
        {{{0, 8, 0}, {0, 7, 0x37}, {0, 6, 3}}},
        {{{30000, 8, 15}}},
        {{{0, 8, 0}, {0, 6, 13}}},
        {{{41234, 8, 12}}},
        {{{0, 8, 0}, {0, 6, 1}}},
        {{{17, 8, 15}, {60000, 8, 0}, {60000, 6, 0}}},
        {{{52000, 8, 9}}},
    };
    const sound_ay_generator start = zx.sound.ay;
    uint8_t start_regs[16];
    std::memcpy(start_regs, zx.ay.regs, sizeof start_regs);
    ReferenceAy reference(start, start_regs);

    headless.audio.clear();
    std::vector<uint8_t> expected;
    for (const ay_frame &f : frames) {
        for (const auto &w : f.writes) {
            zx.tstates = static_cast<uint32_t>(w[0]);
            ay_write(w[1], static_cast<uint8_t>(w[2]));
        }
        zx.tstates = 0;
        sound_end_frame(zx);
        const std::vector<uint8_t> frame = reference.frame(f, zx.model->cpu_hz);
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    const std::vector<uint8_t> &mixed = headless.audio;
    ASSERT_EQ(mixed.size(), frames.size() * 882);
    ASSERT_EQ(expected.size(), mixed.size());
    for (size_t i = 0; i < mixed.size(); i++)
        ASSERT_EQ(mixed[i], expected[i]) << "frame " << i / 882 << " sample " << i % 882;
    // The audible frames are heard, the silent ones are the centre line.
    auto frame_is_flat = [&](size_t f) {
        return std::all_of(mixed.begin() + f * 882, mixed.begin() + (f + 1) * 882,
                           [](uint8_t v) { return v == 128; });
    };
    for (size_t f : {0, 1, 2, 7, 11, 14, 27, 29, 31}) EXPECT_TRUE(frame_is_flat(f)) << f;
    for (size_t f :
         {3, 4, 8, 9, 12, 13, 15, 16, 17, 19, 20, 21, 22, 23, 24, 25, 26, 28, 30, 32, 33})
        EXPECT_FALSE(frame_is_flat(f)) << f;
}

} // namespace
