/*
 * Plays the emulation's 8-bit sound through a byte queue that is emptied one frame at a time into
 * the wave output's buffers. write and write_stereo convert samples to the device's channel count
 * and append them through enqueue; refill_done_buffers copies the front of the queue into finished
 * buffers, called by the feeder thread or, without one, by the owner. The queue and its count are
 * shared by both sides under queue_lock_.
 */
#include "shell/audio.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr uint32_t VOLUMES[4] = {0, 0xF000F000, 0x50005000, 0x10001000}; // by choice; Auto restores

} // namespace

int AudioOutput::open(int *rate) {
    audio_state_ = device_open() == 0 ? 2 : 0;
    *rate = 44100;
    return 0;
}

int AudioOutput::device_open() {
    // Stereo first; a mono open is tried only when that fails, and its error is returned.
    if (wave_.open_channels(44100, 2) != 0)
        if (int e = wave_.open(44100)) return e;
    channels_ = wave_.channels();
    saved_volume_ = wave_.volume();
    for (int i = 0; i < WaveOut::BUFFERS; i++)
        std::memset(wave_.buffer(i), SILENCE, static_cast<size_t>(frame_bytes()));
    // The silent buffers are started at once, since refills happen only as a buffer finishes
    // playing: with none playing, nothing would ever come up for refill.
    for (int i = 0; i < WaveOut::BUFFERS; i++) wave_.write(i);
    std::memset(queue_, SILENCE, sizeof queue_);
    std::memset(silence_frame_, SILENCE, sizeof silence_frame_);
    queued_ = 0;
    open_ = true;
    stop_ = false;
    if (threaded_) feed_thread_ = std::thread(&AudioOutput::feeder, this);
    return 0;
}

void AudioOutput::enqueue(const uint8_t *bytes, int length) {
    std::lock_guard<std::mutex> lock(queue_lock_);
    const int capacity = QUEUE_BYTES * channels_;
    // A block goes in whole or is dropped. With 44100 bytes of stereo room and 44000 queued, 100
    // more fit and 102 do not.
    if (queued_ < capacity && queued_ + length <= capacity) {
        std::memcpy(queue_ + queued_, bytes, static_cast<size_t>(length));
        queued_ += length;
    }
}

void AudioOutput::write(const uint8_t *samples, int length) {
    if (audio_state_ != 2 || muted_) return;
    if (channels_ == 1) return enqueue(samples, length);
    uint8_t pairs[2 * FRAME];
    for (int done = 0; done < length;) {
        const int n = std::min(length - done, FRAME);
        for (int i = 0; i < n; i++) pairs[2 * i] = pairs[2 * i + 1] = samples[done + i];
        enqueue(pairs, 2 * n);
        done += n;
    }
}

void AudioOutput::write_stereo(const uint8_t *left_right, int frames) {
    if (audio_state_ != 2 || muted_) return;
    if (channels_ == 2) return enqueue(left_right, 2 * frames);
    uint8_t mono[FRAME];
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, FRAME);
        for (int i = 0; i < n; i++) {
            const uint8_t *pair = left_right + 2 * (done + i);
            // The added 1 rounds the mean up, so 127 and 128 give 128, while two silent sides of
            // 127 stay 127.
            mono[i] = static_cast<uint8_t>((pair[0] + pair[1] + 1) / 2);
        }
        enqueue(mono, n);
        done += n;
    }
}

void AudioOutput::fill_silence() {
    std::lock_guard<std::mutex> lock(queue_lock_);
    std::memset(queue_, SILENCE, sizeof queue_);
}

void AudioOutput::set_muted(bool muted) {
    if (muted == muted_) return;
    muted_ = muted;
    std::lock_guard<std::mutex> lock(queue_lock_);
    // Clearing the count alone would not be enough, since an underrun replays the bytes at the
    // front of the queue.
    std::memset(queue_, SILENCE, sizeof queue_);
    queued_ = 0; // what was queued belongs to the moment left behind
}

bool AudioOutput::refill_done_buffers() {
    bool refilled = false;
    for (int i = 0; i < WaveOut::BUFFERS; i++) {
        if (!wave_.done(i)) continue;
        if (paused_) {
            std::memcpy(wave_.buffer(i), silence_frame_, static_cast<size_t>(frame_bytes()));
        } else {
            std::lock_guard<std::mutex> lock(queue_lock_);
            // Fewer than a frame queued: the frame at the front plays again (an underrun
            // repeats the last sound rather than clicking to silence).
            const int frame = frame_bytes();
            std::memcpy(wave_.buffer(i), queue_, static_cast<size_t>(frame));
            if (queued_ >= frame) {
                queued_ -= frame;
                std::memmove(queue_, queue_ + frame, static_cast<size_t>(queued_));
            }
        }
        wave_.write(i);
        refilled = true;
    }
    return refilled;
}

void AudioOutput::feeder() {
    while (!stop_) {
        if (!wave_.wait_signal()) return;
        // A signal may come before a buffer shows as done, so the pass is repeated each
        // millisecond until one is refilled.
        while (!stop_ && !refill_done_buffers())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (paused_ && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void AudioOutput::close() {
    if (!open_) return;
    // The flag is set before the wait is ended, so the woken feeder sees it. The thread is joined
    // before the device closes because it still uses the buffers.
    stop_ = true;
    wave_.stop_waiting();
    if (feed_thread_.joinable()) feed_thread_.join();
    wave_.set_volume(saved_volume_);
    wave_.close();
    open_ = false;
}

void AudioOutput::set_volume(unsigned choice) {
    if (choice >= SOUND_OFF) {
        audio_state_ = 0; // the device volume stays as it is
        return;
    }
    audio_state_ = 2;
    if (!open_) return;
    wave_.set_volume(choice == SOUND_AUTO ? saved_volume_ : VOLUMES[choice]);
}
