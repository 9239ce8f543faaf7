#include "platform/headless/headless_platform.h"
#include "shell/audio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

class Audio : public ::testing::Test {
  protected:
    HeadlessWaveOut wave;
    std::atomic<bool> paused{false};
    std::unique_ptr<AudioOutput> audio;

    void open() {
        wave.initial_volume = 0x12345678;
        audio = std::make_unique<AudioOutput>(wave, paused);
        int rate = 0;
        ASSERT_EQ(audio->open(&rate), 0);
        ASSERT_EQ(rate, 44100);
    }
    void TearDown() override {
        if (audio) audio->close();
    }
    // The device plays one buffer; waits until the feeder has handed it back.
    std::vector<uint8_t> play() {
        size_t before = wave.played.size();
        EXPECT_TRUE(wave.tick());
        for (int i = 0; i < 2000 && wave.pending_count() < WaveOut::BUFFERS; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::vector<uint8_t>(wave.played.begin() + static_cast<long>(before),
                                    wave.played.end());
    }
    static std::vector<uint8_t> frame(uint8_t value) {
        return std::vector<uint8_t>(AudioOutput::FRAME, value);
    }
};

TEST_F(Audio, OpensMonoEvenWithoutADevice) {
    wave.fail_open = true;
    audio = std::make_unique<AudioOutput>(wave, paused);
    int rate = 0;
    EXPECT_EQ(audio->open(&rate), 0);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(audio->audio_state(), 0);
    audio->write(frame(1).data(), AudioOutput::FRAME);
    EXPECT_EQ(audio->queued(), 0);
}

TEST_F(Audio, QueueHoldsHalfASecond) {
    open();
    for (int i = 0; i < 26; i++)
        audio->write(frame(static_cast<uint8_t>(i)).data(), AudioOutput::FRAME);
    EXPECT_EQ(audio->queued(), 22050); // the 26th was dropped
}

TEST_F(Audio, FramesPlayInOrderAndAnUnderrunRepeats) {
    open();
    for (int i = 0; i < WaveOut::BUFFERS; i++)
        EXPECT_EQ(play(), frame(AudioOutput::SILENCE)); // the five at open
    audio->write(frame(0x90).data(), AudioOutput::FRAME);
    audio->write(frame(0x91).data(), AudioOutput::FRAME);
    for (int i = 0; i < 8; i++) play();
    audio->write(frame(0x92).data(), AudioOutput::FRAME);
    EXPECT_EQ(audio->queued(), AudioOutput::FRAME);
    EXPECT_EQ(play(), frame(0x91));
    // Over a window: the queue drained in order, the last frame stood in while nothing came.
    std::vector<uint8_t> all = wave.played;
    std::vector<uint8_t> firsts;
    for (size_t at = 0; at < all.size(); at += AudioOutput::FRAME) firsts.push_back(all[at]);
    // Five at open, five refilled before anything was queued, then the two frames, then 0x91
    // standing in.
    const std::vector<uint8_t> expected = {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F,
                                           0x7F, 0x7F, 0x7F, 0x90, 0x91, 0x91, 0x91};
    EXPECT_EQ(firsts, expected);
}

TEST_F(Audio, PausedPlaysSilence) {
    open();
    for (int i = 0; i < 10; i++) audio->write(frame(0xA0).data(), AudioOutput::FRAME);
    paused = true;
    for (int i = 0; i < 10; i++) EXPECT_EQ(play(), frame(0x7F)) << i;
    EXPECT_EQ(audio->queued(), 10 * AudioOutput::FRAME); // the queue is kept
    audio->fill_silence();                               // resuming replays no stale sound
    paused = false;
    for (int i = 0; i < 5; i++) play();
    EXPECT_EQ(play(), frame(0x7F));
}

TEST_F(Audio, VolumeChoices) {
    open();
    EXPECT_EQ(audio->saved_volume(), 0x12345678u);
    struct {
        unsigned choice;
        int state;
        uint32_t volume;
    } cases[] = {{SOUND_MAX, 2, 0xF000F000}, {SOUND_MEDIUM, 2, 0x50005000},
                 {SOUND_MIN, 2, 0x10001000}, {SOUND_OFF, 0, 0x10001000},
                 {7, 0, 0x10001000},         {SOUND_AUTO, 2, 0x12345678}};
    for (auto c : cases) {
        audio->set_volume(c.choice);
        EXPECT_EQ(audio->audio_state(), c.state) << c.choice;
        EXPECT_EQ(wave.volume(), c.volume) << c.choice; // "Off" leaves the device alone
    }
    audio->set_volume(SOUND_OFF);
    audio->write(frame(1).data(), AudioOutput::FRAME);
    EXPECT_EQ(audio->queued(), 0);
    audio->close();
    EXPECT_EQ(wave.volume(), 0x12345678u); // the volume found at open comes back
}

// A stereo device plays pairs: mono frames (the beeper alone) on both sides, stereo frames as
// they came, and the half second the queue holds is as long in pairs. On a mono device the
// pairs are mixed down.
TEST_F(Audio, StereoDevicePlaysPairsAndAMonoDeviceMixesThemDown) {
    wave.offers_stereo = true;
    open();
    ASSERT_TRUE(audio->stereo());
    for (int i = 0; i < WaveOut::BUFFERS; i++)
        EXPECT_EQ(play(), std::vector<uint8_t>(2 * AudioOutput::FRAME, AudioOutput::SILENCE));
    audio->write(frame(0x90).data(), AudioOutput::FRAME);
    std::vector<uint8_t> pairs;
    for (int i = 0; i < AudioOutput::FRAME; i++) pairs.insert(pairs.end(), {0xA0, 0x60});
    audio->write_stereo(pairs.data(), AudioOutput::FRAME);
    for (int i = 0; i < 5; i++) play(); // refilled before anything was queued
    EXPECT_EQ(play(), std::vector<uint8_t>(2 * AudioOutput::FRAME, 0x90));
    EXPECT_EQ(play(), pairs);
    for (int i = 0; i < 26; i++) audio->write_stereo(pairs.data(), AudioOutput::FRAME);
    EXPECT_EQ(audio->queued(), 2 * 22050);
    audio->close();

    HeadlessWaveOut mono_wave;
    AudioOutput mono(mono_wave, paused);
    int rate = 0;
    ASSERT_EQ(mono.open(&rate), 0);
    EXPECT_FALSE(mono.stereo());
    mono.write_stereo(pairs.data(), AudioOutput::FRAME);
    EXPECT_EQ(mono.queued(), AudioOutput::FRAME);
    mono.close();
}

} // namespace
