// WAV files written as the sound comes, up to the format's 32-bit sizes.
#include "platform/wav_file.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

std::vector<uint8_t> file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

uint32_t u32_at(const std::vector<uint8_t> &b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A stereo file: two channels, two bytes a frame and twice the bytes a second; a limit that
// would cut a frame in half keeps whole frames only.
TEST(WavStream, StereoHeaderAndWholeFrames) {
    temp_folder dir;
    const std::string path = dir / "s.wav";
    wav_stream wav;
    ASSERT_EQ(wav.open(path, 44100, 1001, 2), "");
    EXPECT_EQ(wav.channels(), 2);
    const std::vector<uint8_t> pairs(2 * 882, 0x80);
    EXPECT_FALSE(wav.write(pairs.data(), pairs.size()));
    ASSERT_EQ(wav.commit(), "");
    const std::vector<uint8_t> bytes = file_bytes(path);
    ASSERT_EQ(bytes.size(), 44u + 1000u);
    EXPECT_EQ(bytes[22] | bytes[23] << 8, 2);  // channels
    EXPECT_EQ(u32_at(bytes, 28), 2u * 44100u); // bytes a second
    EXPECT_EQ(bytes[32] | bytes[33] << 8, 2);  // bytes a frame
    EXPECT_EQ(bytes[34], 8);                   // bits a sample
    EXPECT_EQ(u32_at(bytes, 40), 1000u);
}

// Past the limit the stream failed and commit gave no file at all, so hours of sound were lost
// for the last few samples. Now it keeps what fits and commits a whole file.
TEST(WavStream, PassingTheSizeLimitLostTheWholeFile) {
    // The format's own limit: the RIFF size (data + 36) fits 32 bits, with no pad byte.
    EXPECT_LE(WAV_DATA_LIMIT + 36, 0xFFFFFFFFull);
    EXPECT_EQ(WAV_DATA_LIMIT % 2, 0u);
    EXPECT_GT(WAV_DATA_LIMIT, 0xFFFFFFFFull - 64);

    temp_folder dir;
    const std::string path = dir / "a.wav";
    wav_stream wav;
    ASSERT_EQ(wav.open(path, 44100, 1000), "");
    const std::vector<uint8_t> frame(882, 0x80);
    EXPECT_TRUE(wav.write(frame.data(), frame.size()));
    EXPECT_FALSE(wav.full());
    EXPECT_FALSE(wav.write(frame.data(), frame.size())); // 118 of these fit
    EXPECT_TRUE(wav.full());
    EXPECT_FALSE(wav.write(frame.data(), frame.size())); // nothing more goes in
    EXPECT_EQ(wav.data_size(), 1000u);
    ASSERT_EQ(wav.commit(), "");
    const std::vector<uint8_t> bytes = file_bytes(path);
    ASSERT_EQ(bytes.size(), 44u + 1000u);
    EXPECT_EQ(u32_at(bytes, 4), 36u + 1000u);
    EXPECT_EQ(u32_at(bytes, 40), 1000u);
    EXPECT_EQ(u32_at(bytes, 24), 44100u);
}

} // namespace
