// WAV files of 8-bit unsigned or 16-bit signed little-endian samples, mono or stereo (left
// then right in each frame).
#pragma once

#include "platform/atomic_file.h"

#include <cstdint>
#include <string>
#include <vector>

// The most sample bytes a file holds: its RIFF size (the data and the 36 header bytes after
// the size field) is a 32-bit count, kept even so the chunk needs no pad byte.
constexpr uint64_t WAV_DATA_LIMIT = (0xFFFFFFFFull - 36) & ~1ull;

// Writes atomically (as png_write does). Empty on success, else the reason (also when the
// samples pass WAV_DATA_LIMIT: the file is not written).
std::string wav_write(const std::string &path, const std::vector<uint8_t> &samples, int rate,
                      int channels = 1);

// A WAV file written as the samples arrive, so that none are held in memory; the header's
// sizes are filled in by commit. Atomic like wav_write: the target changes only on commit.
class wav_stream {
  public:
    // Empty on success, else the reason. `data_limit` caps the sample bytes kept (at most
    // WAV_DATA_LIMIT, the format's own limit).
    // `channels` 1 or 2, `bits_per_sample` 8 or 16; the bytes written are whole frames of
    // that many samples.
    std::string open(const std::string &path, int rate, uint64_t data_limit = WAV_DATA_LIMIT,
                     int channels = 1, int bits_per_sample = 8);
    // False once a write failed, or once the file is full: the samples up to the limit are
    // kept, the rest dropped, and the file still commits as a whole WAV file.
    bool write(const uint8_t *samples, size_t count);
    // Fills in the sizes and puts the file in place. Empty on success, else the reason.
    std::string commit();
    bool is_open() const { return open_; }
    int channels() const { return channels_; }
    bool full() const { return full_; }
    uint64_t data_size() const { return data_size_; }

  private:
    atomic_file file_;
    std::string path_;
    uint64_t data_size_ = 0;
    uint64_t data_limit_ = WAV_DATA_LIMIT;
    int channels_ = 1;
    bool open_ = false;
    bool failed_ = false;
    bool full_ = false;
};
