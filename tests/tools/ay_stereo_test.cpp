// The AY heard in stereo, through the batch tool alone: a program assembled by pasmo at test
// time sets the chip's registers through the 128K's ports, vexil-run writes the sound as a WAV
// file, and each side's level is read back from it. The expected levels come from the pan law
// (a side channel 3/4 on its own side, 1/4 on the other; the middle one 1/2 on each, a channel
// at full volume spanning 32 steps over its two sides) and the chip's measured output levels
// (Matthew Westcott's normalised figures: volume 14 is 0.8186 of volume 15, volume 8 0.1319).
#include "tests/support/assemble.h"
#include "tests/support/run_tool.h"
#include "tests/support/wav_pitch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// A program that writes `writes` (register, value) to the AY in turn, then sets 1 at 0x6100
// and waits with the chip sounding.
std::string ay_program(const std::vector<std::pair<int, int>> &writes) {
    std::string table;
    for (auto [reg, value] : writes)
        table += "        db " + std::to_string(reg) + "," + std::to_string(value) + "\n";
    return R"(
        org 0x6000
start:  ld hl,writes
next:   ld a,(hl)
        cp 0xFF
        jr z,done
        inc hl
        ld e,(hl)
        inc hl
        ld bc,0xFFFD
        out (c),a
        ld b,0xBF
        out (c),e
        jr next
done:   ld a,1
        ld (0x6100),a
        ei
wait:   jr wait
writes:
)" + table +
           "        db 0xFF\n        end start\n";
}

// A tone of period 254 (436 Hz on the 128K) on one channel (0 A, 1 B, 2 C) alone, at a volume.
std::vector<std::pair<int, int>> tone_on(int channel, int volume) {
    return {{2 * channel, 254},
            {2 * channel + 1, 0},
            {7, 0x3F & ~(1 << channel)},
            {8 + channel, volume}};
}

// The swing of a square tone about the centre line: the most common distance from 128 over
// the last second (the samples that fall on an edge are few and vary).
int tone_level(const std::vector<uint8_t> &side) {
    std::map<int, int> count;
    for (size_t i = side.size() - 44100; i < side.size(); i++) count[std::abs(side[i] - 128)]++;
    int level = 0, most = 0;
    for (auto [distance, n] : count)
        if (n > most) most = n, level = distance;
    return level;
}

// Runs `program` loaded from tape with `options`, writing the sound to home/ay.wav.
wav_sound run_and_record(const temp_folder &home, const std::string &options,
                         const std::vector<std::pair<int, int>> &writes) {
    const std::string tape = assemble_loader_tape(home, "ay", ay_program(writes));
    const tool_result r =
        run_command(std::string(VEXIL_RUN) + " --home " + shell_quote(home.path()) + " " + options +
                    " --tape " + shell_quote(tape) + " --wav " + shell_quote(home / "ay.wav") +
                    " --frames 100 --keys 'load SS+p SS+p ENTER' --after 100"
                    " --expect-memory 0x6100=01");
    EXPECT_EQ(r.status, 0) << r.err;
    return wav_sound_read(home / "ay.wav");
}

struct pan_case {
    const char *name;
    const char *options;
    int channel;               // 0 A, 1 B, 2 C
    int left, right;           // the expected swing on each side at volume 15, in steps
    double ay_clock = 1773400; // the model's AY clock
};

void PrintTo(const pan_case &c, std::ostream *out) {
    *out << c.options << ", channel "
         << "ABC"[c.channel];
}

class AyStereoPan : public ::testing::TestWithParam<pan_case> {};

// Each channel where its mode puts it: ABC has A left, B in the middle, C right; ACB swaps B
// and C. Full volume spans 32 steps over the two sides: 24 and 8 for a side channel (3 times
// louder on its side), 16 and 16 in the middle.
TEST_P(AyStereoPan, PutsTheChannelWhereTheModeSays) {
    const pan_case &c = GetParam();
    temp_folder home;
    const wav_sound sound = run_and_record(home, c.options, tone_on(c.channel, 15));
    ASSERT_EQ(sound.rate, 44100);
    ASSERT_EQ(sound.channels, 2);
    ASSERT_GE(sound.left.size(), 44100u * 2);
    EXPECT_EQ(tone_level(sound.left), c.left);
    EXPECT_EQ(tone_level(sound.right), c.right);
    // The tone keeps its pitch on both sides.
    const double expected = c.ay_clock / (16 * 254);
    for (const auto *side : {&sound.left, &sound.right}) {
        const wav_sound one{44100, 1, *side, {}, {}};
        EXPECT_NEAR(closing_pitch(one, 1.0), expected, expected * 0.01);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AyStereoPan,
    ::testing::Values(pan_case{"abc_a", "--machine 128", 0, 24, 8},
                      pan_case{"abc_b", "--machine 128 --ay-stereo abc", 1, 16, 16},
                      pan_case{"abc_c", "--machine 128 --ay-stereo abc", 2, 8, 24},
                      pan_case{"acb_a", "--machine 128 --ay-stereo acb", 0, 24, 8},
                      pan_case{"acb_b", "--machine 128 --ay-stereo acb", 1, 8, 24},
                      pan_case{"acb_c", "--machine 128 --ay-stereo acb", 2, 16, 16},
                      pan_case{"pentagon_a", "--machine pentagon", 0, 24, 8, 1750000}),
    [](const ::testing::TestParamInfo<pan_case> &info) { return std::string(info.param.name); });

// Volumes 15, 14 and 8 of channel A, on its side (24 steps at full volume), follow the
// measured levels to the nearest step.
TEST(AyStereo, LevelsFollowTheMeasuredTable) {
    const struct {
        int volume;
        double measured; // of volume 15
    } volumes[] = {{15, 1.0}, {14, 0.8186}, {8, 0.1319}};
    std::vector<int> levels;
    for (const auto &v : volumes) {
        temp_folder home;
        const wav_sound sound = run_and_record(home, "--machine 128", tone_on(0, v.volume));
        ASSERT_EQ(sound.channels, 2);
        const int level = tone_level(sound.left);
        EXPECT_NEAR(level, 24 * v.measured, 0.5) << "volume " << v.volume;
        EXPECT_NEAR(tone_level(sound.right), 8 * v.measured, 0.5) << "volume " << v.volume;
        levels.push_back(level);
    }
    // Not the datasheet's ideal 3 dB a step (14 would be 0.71 of 15, 8 only 0.088).
    EXPECT_GT(levels[1], 24 * 0.71 + 0.5);
    EXPECT_GT(levels[2], 24 * 0.088 + 0.5);
}

// Mono keeps the mono file the tool always wrote: all three channels in one output, a channel
// at full volume swinging 24 steps. An AY interface on the 48K has one output: mono whatever
// the setting.
TEST(AyStereo, MonoAndThe48KInterfaceWriteMonoFiles) {
    for (const char *options : {"--machine 128 --ay-stereo mono", "--machine 48 --ay",
                                "--machine 48 --ay --ay-stereo acb"}) {
        temp_folder home;
        const wav_sound sound = run_and_record(home, options, tone_on(0, 15));
        ASSERT_EQ(sound.channels, 1) << options;
        ASSERT_GE(sound.samples.size(), 44100u * 2) << options;
        EXPECT_EQ(tone_level(sound.samples), 24) << options;
    }
}

TEST(AyStereo, UnknownModeIsRefused) {
    temp_folder home;
    const tool_result r = run_command(std::string(VEXIL_RUN) + " --home " +
                                      shell_quote(home.path()) + " --ay-stereo left");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("abc, acb or mono"), std::string::npos) << r.err;
}

} // namespace
