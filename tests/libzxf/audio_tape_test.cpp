// Cassette recordings turned into tapes (the level detector), and tapes played out as samples.
#include "libzxf/audio_tape.h"
#include "libzxf/csw.h"
#include "libzxf/tape_edges.h"
#include "libzxf/tzx_read.h"
#include "tests/support/tape_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr double CLOCK = 3500000.0;

// How a test recording is made from a signal of pulses (T-states, the first one high).
struct recording {
    uint32_t rate = 44100;
    double amplitude = 16000;
    double dc = 0;          // offset added to every sample
    bool inverted = false;  // the signal upside down
    bool eight_bit = false; // quantised to 256 steps, as an 8-bit file holds it
    double rounding = 0;    // a one-pole low-pass over this many seconds: a worn tape's edges
    double noise = 0;       // the amplitude of white noise
};

// Each sample is the mean of the level over its time, so an edge between samples shows as an
// intermediate value, as a sound card's filter makes it.
std::vector<int16_t> record(const std::vector<uint32_t> &pulses, const recording &r) {
    std::vector<double> edges; // in samples
    double t = 0;
    for (uint32_t p : pulses) edges.push_back(t += p * static_cast<double>(r.rate) / CLOCK);
    std::vector<int16_t> out;
    size_t next = 0;
    int level = 1;
    double smooth = 0, lcg = 12345;
    const double weight = r.rounding > 0 ? 1 - std::exp(-1 / (r.rounding * r.rate)) : 1;
    for (size_t i = 0; i < static_cast<size_t>(t); i++) {
        double high = 0, at = static_cast<double>(i);
        while (next < edges.size() && edges[next] < i + 1.0) {
            if (level) high += edges[next] - at;
            at = edges[next++];
            level = !level;
        }
        if (level) high += i + 1.0 - at;
        double v = (2 * high - 1) * r.amplitude * (r.inverted ? -1 : 1);
        smooth += (v - smooth) * weight;
        lcg = std::fmod(lcg * 16807, 2147483647);
        v = smooth + r.dc + r.noise * (2 * lcg / 2147483647 - 1);
        if (r.eight_bit) v = std::floor(v / 256) * 256;
        out.push_back(static_cast<int16_t>(std::lround(std::fmax(-32768, std::fmin(32767, v)))));
    }
    return out;
}

// The pulses of the tape's one CSW block, in T-states.
std::vector<uint32_t> pulses_of(const libzxf_tape &tape) {
    std::vector<uint32_t> out;
    const libzxf_tape_block *b = tape_block_of(tape.blocks);
    if (!b || b->type != BLOCK_CSW) return out;
    for (uint32_t at = 0; at < b->rle_length;) {
        if (b->rle[at]) {
            out.push_back(b->rle[at++]);
        } else {
            out.push_back(libzxf_get_u32le(b->rle + at + 1));
            at += 5;
        }
    }
    return out;
}

// A pilot, the two sync pulses and the bits of some bytes as the ROM saves them, then a
// second of silence at the last level.
std::vector<uint32_t> test_signal() {
    tape_bytes record = {0xFF, 0x00, 0xA5, 0x5A, 0xFF, 0x12, 0x34};
    std::vector<uint32_t> signal = rom_signal(record);
    signal.erase(signal.begin(), signal.begin() + 3000); // a shorter pilot will do
    signal.push_back(3500000);
    return signal;
}

TEST(AudioTape, RecordingsGiveTheSignalsPulses) {
    const std::vector<uint32_t> signal = test_signal();
    struct {
        const char *name;
        recording r;
        uint32_t tolerance; // T-states a pulse may be off
    } cases[] = {
        {"16-bit 44.1 kHz", {}, 40},
        {"48 kHz, quiet", {.rate = 48000, .amplitude = 1500}, 40},
        {"8-bit 22.05 kHz, DC offset, inverted",
         {.rate = 22050, .dc = 9000, .inverted = true, .eight_bit = true},
         160},
        {"rounded edges and noise", {.rounding = 0.00005, .noise = 800}, 120},
        {"11.025 kHz, DC offset below", {.rate = 11025, .dc = -12000}, 320},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> samples = record(signal, c.r);
        libzxf_tape tape{};
        libzxf_detail detail{};
        ASSERT_EQ(
            libzxf_audio_tape_create(&tape, samples.data(), samples.size(), c.r.rate, &detail),
            ZXF_OK)
            << detail.text;
        const libzxf_tape_block *b = tape_block_of(tape.blocks);
        ASSERT_EQ(list_length(tape.blocks), 1);
        EXPECT_EQ(b->sample_rate, 3500000u);
        EXPECT_EQ(b->level, c.r.inverted ? 0 : 1);
        const std::vector<uint32_t> found = pulses_of(tape);
        EXPECT_EQ(b->count, found.size());
        // Every pulse is there; the first few pilot pulses are less exact while the running
        // mean learns the signal's level, and from there on each has its own length.
        ASSERT_EQ(found.size(), signal.size());
        uint64_t found_total = 0, signal_total = 0;
        for (size_t i = 1; i < 8; i++) EXPECT_NEAR(found[i], signal[i], 3 * c.tolerance) << i;
        // The last pulse ends with the recording rather than at an edge.
        EXPECT_NEAR(found.back(), signal.back(), 2 * c.tolerance);
        for (size_t i = 8; i + 1 < found.size(); i++) {
            EXPECT_NEAR(found[i], signal[i], c.tolerance) << "pulse " << i;
            found_total += found[i];
            signal_total += signal[i];
        }
        // Lengths are rounded on the edges' own times: no drift.
        EXPECT_NEAR(static_cast<double>(found_total), static_cast<double>(signal_total),
                    CLOCK / c.r.rate);
        libzxf_tape_empty(&tape);
    }
}

TEST(AudioTape, PiecesGiveTheSameTapeAsTheWhole) {
    const std::vector<int16_t> samples = record(test_signal(), {.rate = 22050, .dc = 3000});
    libzxf_tape whole{}, pieces{};
    ASSERT_EQ(libzxf_audio_tape_create(&whole, samples.data(), samples.size(), 22050), ZXF_OK);
    libzxf_audio_detector d;
    libzxf_audio_detector_start(&d, 22050);
    for (size_t at = 0, n = 1; at < samples.size(); at += n, n = n * 3 % 1000 + 1)
        ASSERT_EQ(
            libzxf_audio_detector_feed(&d, samples.data() + at, std::min(n, samples.size() - at)),
            ZXF_OK);
    ASSERT_EQ(libzxf_audio_detector_finish(&d, &pieces), ZXF_OK);
    EXPECT_EQ(pulses_of(pieces), pulses_of(whole));
    libzxf_tape_empty(&whole);
    libzxf_tape_empty(&pieces);
}

TEST(AudioTape, RecordingsWithoutASignalAreRefused) {
    struct {
        const char *name;
        std::vector<int16_t> samples;
        uint32_t rate;
        const char *says;
    } cases[] = {
        {"silence", std::vector<int16_t>(44100, 0), 44100, "no tape signal"},
        {"a constant level", std::vector<int16_t>(44100, 20000), 44100, "no tape signal"},
        {"8-bit dither", record({}, {}), 44100, "no tape signal"},
        {"nothing at all", {}, 44100, "no tape signal"},
        {"rate 0", record(test_signal(), {}), 0, "sample rate is 0"},
    };
    // Dither of one step of an 8-bit sample either way.
    for (size_t i = 0; i < 44100; i++) cases[2].samples.push_back(i * 7919 % 3 == 0 ? 256 : -256);
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        libzxf_tape tape{};
        libzxf_detail detail{};
        EXPECT_EQ(
            libzxf_audio_tape_create(&tape, c.samples.data(), c.samples.size(), c.rate, &detail),
            ZXF_ERR_CORRUPT_DATA);
        EXPECT_NE(std::string(detail.text).find(c.says), std::string::npos) << detail.text;
        EXPECT_EQ(tape.blocks, nullptr);
    }
}

TEST(AudioTape, NoMemoryLeavesTheTapeEmpty) {
    const std::vector<int16_t> samples = record(test_signal(), {});
    for (long n = 1;; n++) {
        libzxf_tape tape{};
        libzxf_fail_allocation(n);
        const libzxf_error e =
            libzxf_audio_tape_create(&tape, samples.data(), samples.size(), 44100);
        libzxf_fail_allocation(0);
        if (e == ZXF_OK) {
            EXPECT_GT(n, 1);
            libzxf_tape_empty(&tape);
            break;
        }
        EXPECT_EQ(e, ZXF_ERR_NO_MEMORY) << n;
        EXPECT_EQ(tape.blocks, nullptr) << n;
    }
}

struct runs {
    std::vector<std::pair<int, uint64_t>> levels;
    uint64_t total = 0;
    static bool put(void *context, int level, uint64_t count) {
        auto *r = static_cast<runs *>(context);
        if (!r->levels.empty() && r->levels.back().first == level)
            r->levels.back().second += count;
        else
            r->levels.push_back({level, count});
        r->total += count;
        return true;
    }
};

// A tape played as samples and read back by the detector gives the tape's own pulses, and
// plays for as long as its signal lasts.
TEST(AudioTape, TapePlayedAsSamplesReadsBackAsItsSignal) {
    tape_bytes record = {0xFF, 0x01, 0x80, 0x7E};
    tzx_builder tzx;
    // A stop on the way is passed; the jump passes over a tone to the stop at the end.
    tzx.pure_tone(1200, 400).pulses({400, 400}).pure_data(record, 8, 500).pause(0);
    tzx.jump(2).pure_tone(1000, 50).pause(0);
    libzxf_tape tape{};
    ASSERT_EQ(libzxf_tzx_create(&tape, tzx.bytes.data(), tzx.bytes.size()), ZXF_OK);
    runs r;
    libzxf_detail detail{};
    ASSERT_EQ(libzxf_tape_play_samples(&tape, 44100, 44100 * 10, runs::put, &r, &detail), ZXF_OK)
        << detail.text;
    uint64_t tstates = 400 * 1200 + 800 + pause_tstates(500);
    for (size_t i = 0; i < record.size() * 8; i++)
        tstates += 2 * ((record[i / 8] >> (7 - i % 8) & 1) ? 1710 : 855);
    EXPECT_NEAR(static_cast<double>(r.total), tstates * 44100 / CLOCK, 1);
    // The runs as 16-bit samples, read back.
    std::vector<int16_t> samples;
    for (auto [level, count] : r.levels)
        samples.insert(samples.end(), count, level ? 16384 : -16384);
    libzxf_tape back{};
    ASSERT_EQ(libzxf_audio_tape_create(&back, samples.data(), samples.size(), 44100), ZXF_OK);
    const std::vector<uint32_t> pulses = pulses_of(back);
    ASSERT_EQ(pulses.size(), 400 + 2 + record.size() * 16 + 1);
    for (size_t i = 1; i < 400; i++) EXPECT_NEAR(pulses[i], 1200, 80) << i;
    EXPECT_NEAR(pulses[400], 400, 80);
    for (size_t i = 0; i < record.size() * 16; i++)
        EXPECT_NEAR(pulses[402 + i], (record[i / 16] >> (7 - i / 2 % 8) & 1) ? 1710 : 855, 80) << i;
    // The tape is back at its start, to be played again.
    EXPECT_EQ(tape.current, tape.blocks);
    libzxf_tape_empty(&back);
    libzxf_tape_empty(&tape);
}

TEST(AudioTape, TapeThatNeverEndsIsCutShort) {
    struct {
        const char *name;
        tzx_builder tzx;
        const char *says;
    } cases[] = {
        {"a jump back", tzx_builder().pure_tone(2168, 100).jump(-1), "more than 60 seconds"},
        {"a jump cycle without signal", tzx_builder().pure_tone(2168, 10).jump(1).jump(-1),
         "without giving a signal"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        libzxf_tape tape{};
        ASSERT_EQ(libzxf_tzx_create(&tape, c.tzx.bytes.data(), c.tzx.bytes.size()), ZXF_OK);
        runs r;
        libzxf_detail detail{};
        EXPECT_EQ(libzxf_tape_play_samples(&tape, 44100, 44100 * 60, runs::put, &r, &detail),
                  ZXF_ERR_CORRUPT_DATA);
        EXPECT_NE(std::string(detail.text).find(c.says), std::string::npos) << detail.text;
        EXPECT_LE(r.total, 44100u * 60);
        libzxf_tape_empty(&tape);
    }
}

} // namespace
