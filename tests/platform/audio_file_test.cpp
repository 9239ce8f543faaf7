// Sound files read as mono 16-bit samples, whatever their sample format and channels.
#include "platform/audio_file.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

void put(std::string &s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) s += static_cast<char>(v >> (8 * i));
}

// A WAV file: format 1 (PCM) or 3 (IEEE float), its frames as given.
std::string wav(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits,
                const std::string &frames) {
    std::string s = "RIFF";
    put(s, static_cast<uint32_t>(36 + frames.size()), 4);
    s += "WAVEfmt ";
    put(s, 16, 4);
    put(s, format, 2);
    put(s, channels, 2);
    put(s, rate, 4);
    put(s, rate * channels * bits / 8, 4);
    put(s, channels * bits / 8, 2);
    put(s, bits, 2);
    s += "data";
    put(s, static_cast<uint32_t>(frames.size()), 4);
    return s + frames;
}

std::string floats(const std::vector<float> &values) {
    std::string s;
    for (float f : values) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        put(s, bits, 4);
    }
    return s;
}

std::vector<int16_t> read_all(const std::string &path, uint32_t *rate) {
    audio_file_reader reader;
    EXPECT_EQ(reader.open(path), "");
    *rate = reader.rate();
    std::vector<int16_t> out;
    int16_t piece[3];
    while (size_t n = reader.read(piece, 3)) out.insert(out.end(), piece, piece + n);
    EXPECT_EQ(reader.failure(), "");
    return out;
}

TEST(AudioFile, EveryFormatGivesMonoSamples) {
    std::string pcm24;
    for (uint32_t v : {0x400000u, 0xC00000u, 0x7FFFFFu}) put(pcm24, v, 3);
    std::string stereo16;
    for (uint32_t v : {20000u, 0u, 0x10000u - 20000u, 0x10000u - 10000u}) put(stereo16, v, 2);
    struct {
        const char *name;
        std::string file;
        uint32_t rate;
        std::vector<int16_t> samples;
    } cases[] = {
        {"8-bit unsigned", wav(1, 1, 22050, 8, "\x80\xC0\x40"), 22050, {0, 16384, -16384}},
        {"24-bit", wav(1, 1, 96000, 24, pcm24), 96000, {16384, -16384, 32767}},
        {"16-bit stereo, mixed", wav(1, 2, 44100, 16, stereo16), 44100, {10000, -15000}},
        {"float", wav(3, 1, 48000, 32, floats({0.5f, -0.25f, 0.0f})), 48000, {16383, -8191, 0}},
        {"float past full scale",
         wav(3, 1, 48000, 32, floats({1.5f, -2.0f})),
         48000,
         {32767, -32768}},
    };
    temp_folder dir;
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "t.wav", c.file);
        uint32_t rate = 0;
        const std::vector<int16_t> got = read_all(dir / "t.wav", &rate);
        EXPECT_EQ(rate, c.rate);
        ASSERT_EQ(got.size(), c.samples.size());
        for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], c.samples[i], 1) << i;
    }
}

// A lossy coder's square wave overshoots full scale. Read as 16 bits by the library itself, an
// Ogg Vorbis sample past full scale wrapped round to the other end: an edge in the middle of a
// pulse, so that a fast loader lost its bits.
TEST(AudioFile, OvershootPastFullScaleWrappedRoundToTheOtherLevel) {
#ifdef VEXIL_AUDIO_WAV_ONLY
    GTEST_SKIP() << "the browser's reader reads WAV only";
#endif
    if (run_command("command -v oggenc").status != 0) GTEST_SKIP() << "oggenc missing";
    temp_folder dir;
    // A square wave at nine tenths of full scale: 16 samples high, 16 low, for a second.
    std::string frames;
    for (int i = 0; i < 44100; i++) put(frames, i / 16 % 2 ? 0x10000u - 29490 : 29490, 2);
    write_file(dir / "square.wav", wav(1, 1, 44100, 16, frames));
    ASSERT_EQ(run_command("oggenc -Q -o " + shell_quote(dir / "square.ogg") + " " +
                          shell_quote(dir / "square.wav"))
                  .status,
              0);
    uint32_t rate = 0;
    const std::vector<int16_t> got = read_all(dir / "square.ogg", &rate);
    ASSERT_GE(got.size(), 44000u);
    int clipped = 0, wrong_side = 0;
    for (size_t i = 400; i < 44000; i++) {
        const int phase = static_cast<int>(i % 32);
        if (phase % 16 < 2 || phase % 16 > 14) continue; // at an edge
        const bool high = phase < 16;
        wrong_side += high ? got[i] < 0 : got[i] > 0;
        clipped += got[i] == 32767 || got[i] == -32768;
    }
    EXPECT_EQ(wrong_side, 0);
    EXPECT_GT(clipped, 0); // the coder did overshoot
}

TEST(AudioFile, UnreadableFilesSayWhy) {
    temp_folder dir;
    write_file(dir / "text.wav", "RIFF, but not a sound");
    run_command("mkdir " + shell_quote(dir / "folder.wav"));
    struct {
        std::string path;
        const char *says;
    } cases[] = {
        {dir / "text.wav", "not a sound file this program reads ("},
        {dir / "missing.wav", "cannot open it: No such file or directory"},
        {dir / "folder.wav", "cannot open it: it is a folder"},
    };
    for (auto &c : cases) {
        audio_file_reader reader;
        const std::string why = reader.open(c.path);
        EXPECT_EQ(why.rfind(c.says, 0), 0u) << why;
        int16_t sample;
        EXPECT_EQ(reader.read(&sample, 1), 0u);
    }
}

} // namespace
