// The audio output: a half-second queue of samples that the emulation fills and a feeder
// thread that keeps the wave output's five one-frame buffers playing.
#pragma once

#include "platform/platform.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

enum SoundChoice { SOUND_AUTO = 0, SOUND_MAX = 1, SOUND_MEDIUM = 2, SOUND_MIN = 3, SOUND_OFF = 4 };

class AudioOutput {
  public:
    static constexpr int FRAME = WaveOut::FRAME_BYTES; // a frame's samples: its bytes in mono
    static constexpr int QUEUE_BYTES = 22050; // 25 frames, half a second (mono; twice in stereo)
    static constexpr uint8_t SILENCE = 0x7F;

    AudioOutput(WaveOut &wave, const std::atomic<bool> &paused) : wave_(wave), paused_(paused) {}
    ~AudioOutput() { close(); }

    // audio_output_open: always 0, 44100 Hz; samples are accepted only when the device opened.
    // The device is opened in stereo where it can be, else mono.
    int open(int *rate);
    // Mono samples (heard the same on both sides of a stereo device).
    void write(const uint8_t *samples, int length);
    // `frames` left-right pairs (mixed down on a mono device).
    void write_stereo(const uint8_t *left_right, int frames);
    // The device plays stereo: write_stereo keeps both sides.
    bool stereo() const { return channels_ == 2; }
    void close();
    void set_volume(unsigned choice);
    // On resuming: the queue is filled with silence so stale sound is not replayed.
    void fill_silence();
    // While muted (fast-forward, rewind) samples are dropped and silence plays.
    void set_muted(bool muted);
    bool muted() const { return muted_; }

    int audio_state() const { return audio_state_; }
    int queued() {
        std::lock_guard<std::mutex> lock(queue_lock_);
        return queued_;
    }
    uint32_t saved_volume() const { return saved_volume_; }
    // Without the feeder thread (headless runs), the owner calls refill_done_buffers() after
    // each buffer played, which makes the output exact. Set before the device opens.
    void set_threaded(bool threaded) { threaded_ = threaded; }
    // One refill pass of the feeder over the done buffers; true when one was refilled.
    bool refill_done_buffers();

  private:
    int device_open();
    int frame_bytes() const { return FRAME * channels_; }
    // Appends bytes already in the device's format, when a whole write fits.
    void enqueue(const uint8_t *bytes, int length);
    void feeder();

    WaveOut &wave_;
    const std::atomic<bool> &paused_;
    int audio_state_ = 2;
    bool threaded_ = true;
    bool open_ = false;
    uint32_t saved_volume_ = 0;
    std::mutex queue_lock_;
    int channels_ = 1;
    uint8_t queue_[QUEUE_BYTES * WaveOut::MAX_CHANNELS];
    uint8_t silence_frame_[FRAME * WaveOut::MAX_CHANNELS];
    int queued_ = 0;
    bool muted_ = false;
    std::atomic<bool> stop_{false};
    std::thread feed_thread_;
};
