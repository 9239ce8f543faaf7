// The headless backend: the phone's services in memory, driven by a script of key presses.
// Time is virtual: a clock that moves one millisecond per yield, and a "step" counter that
// moves once per emulated frame (or per idle wait while paused).
#pragma once

#include "platform/platform.h"

#include <condition_variable>
#include <deque>
#include <mutex>

class HeadlessSurface : public Surface {
  public:
    HeadlessSurface(int width, int height) : Surface(width, height, true) {}
    void present() override { presents++; }
    long presents = 0;
};

class HeadlessClock : public Clock {
  public:
    uint32_t now_ms() override { return now_; }
    void yield() override;
    // Called for every millisecond that passes.
    std::function<void()> on_tick;

  private:
    uint32_t now_ = 0;
};

// Buffers are played by tick(), one per 20 ms of virtual time, into `played`.
class HeadlessWaveOut : public WaveOut {
  public:
    int open(int rate) override { return open_channels(rate, 1); }
    int open_channels(int rate, int channels) override;
    void close() override;
    void write(int i) override;
    bool wait_signal() override;
    void stop_waiting() override;
    uint32_t volume() override { return volume_; }
    void set_volume(uint32_t volume) override { volume_ = volume; }

    // Plays the oldest written buffer, if any; returns whether one was played.
    bool tick();
    // Buffers written and not yet played.
    int pending_count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(pending_.size());
    }
    // Plays every written buffer.
    std::vector<uint8_t> played;
    bool fail_open = false;
    bool offers_stereo = false; // open_channels takes 2 (the buffers played are then pairs)
    uint32_t initial_volume = 0x80008000;

  private:
    std::mutex mutex_;
    std::condition_variable signal_;
    std::deque<int> pending_;
    bool signalled_ = false;
    bool stopping_ = false;
    bool is_open_ = false;
    uint32_t volume_ = 0x80008000;
};

class HeadlessQueue : public MessageQueue {
  public:
    bool get(Message &message) override;
    bool peek(Message &message) override;
    void post(const Message &message) override;
    // Called when get() finds the queue empty: the driver advances time and may post.
    std::function<void()> on_idle;

  private:
    std::deque<Message> messages_;
    bool close_posted_ = false;
};
