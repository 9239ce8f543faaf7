#include "platform/headless/headless_platform.h"

#include "platform/signals.h"

#include <cstring>

void HeadlessClock::yield() {
    now_++;
    if (on_tick) on_tick();
}

int HeadlessWaveOut::open_channels(int rate, int channels) {
    (void)rate;
    if (fail_open || channels < 1 || channels > (offers_stereo ? 2 : 1)) return 1;
    std::lock_guard<std::mutex> lock(mutex_);
    channels_ = channels;
    is_open_ = true;
    stopping_ = false;
    volume_ = initial_volume;
    for (auto &d : done_) d = false;
    pending_.clear();
    return 0;
}

void HeadlessWaveOut::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    is_open_ = false;
    pending_.clear();
}

void HeadlessWaveOut::write(int i) {
    std::lock_guard<std::mutex> lock(mutex_);
    done_[i] = false;
    pending_.push_back(i);
}

bool HeadlessWaveOut::tick() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!is_open_) return false;
    if (pending_.empty()) return false;
    int i = pending_.front();
    pending_.pop_front();
    played.insert(played.end(), buffers_[i], buffers_[i] + frame_bytes());
    done_[i] = true;
    signalled_ = true;
    signal_.notify_all();
    return true;
}

bool HeadlessWaveOut::wait_signal() {
    std::unique_lock<std::mutex> lock(mutex_);
    signal_.wait(lock, [this] { return signalled_ || stopping_; });
    if (stopping_) return false;
    signalled_ = false;
    return true;
}

void HeadlessWaveOut::stop_waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    signal_.notify_all();
}

bool HeadlessQueue::get(Message &message) {
    if (close_signalled() && !close_posted_) {
        close_posted_ = true;
        messages_.push_back(Message{MSG_CLOSE});
    }
    for (int spins = 0; messages_.empty(); spins++) {
        if (!on_idle || spins > 1000000) return false;
        on_idle();
    }
    message = messages_.front();
    messages_.pop_front();
    return true;
}

bool HeadlessQueue::peek(Message &message) {
    if (close_signalled() && !close_posted_) {
        close_posted_ = true;
        messages_.push_back(Message{MSG_CLOSE});
    }
    if (messages_.empty()) return false;
    message = messages_.front();
    messages_.pop_front();
    return true;
}

void HeadlessQueue::post(const Message &message) {
    messages_.push_back(message);
}
