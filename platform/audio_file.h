// Sound files read as mono samples: WAV (8, 16, 24 and 32-bit PCM and float, any number of
// channels, any rate), FLAC, Ogg Vorbis and MP3, through libsndfile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A sample from a float of -1..1: lossy coders overshoot full scale, which is clipped (a
// conversion to 16 bits that wraps round would put the peak at the other level).
inline int16_t audio_sample_of(float value) {
    const float scaled = value * 32767.0f;
    if (!(scaled > -32768.0f)) return -32768; // NaN too
    if (scaled > 32767.0f) return 32767;
    return static_cast<int16_t>(scaled);
}

class audio_file_reader {
  public:
    audio_file_reader() = default;
    audio_file_reader(const audio_file_reader &) = delete;
    audio_file_reader &operator=(const audio_file_reader &) = delete;
    ~audio_file_reader();

    // Empty on success, else the reason a person reads ("cannot open it: No such file or
    // directory", "not a sound file this program reads (...)"). Only a plain file opens.
    std::string open(const std::string &path);
    // Samples per second.
    uint32_t rate() const { return rate_; }
    // The next samples, the channels mixed to one, into `out`: how many, 0 at the end or on a
    // read error (then failure() says why).
    size_t read(int16_t *out, size_t count);
    // Empty, or why the last read failed.
    const std::string &failure() const { return failure_; }

  private:
    void close_file();
    int fd_ = -1;
    void *file_ = nullptr; // the library's SNDFILE, reading fd_
    uint32_t rate_ = 0;
    int channels_ = 0;
    std::string failure_;
    std::vector<float> frames_; // the samples of every channel, as read
};
