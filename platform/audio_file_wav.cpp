// The sound files of a build without libsndfile (the browser's): WAV files of PCM samples (8-bit
// unsigned, 16, 24 and 32-bit signed little-endian) or 32-bit floats, any number of channels,
// any rate, read here; other kinds are named and refused.
#include "platform/audio_file.h"

#include "platform/regular_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// A WAV file's RIFF layout: "RIFF" size "WAVE", then chunks of a four-letter id and a 32-bit
// little-endian size (padded to an even length), the "fmt " chunk before the "data" chunk.
constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

struct wav_source {
    uint16_t format = 0;
    uint16_t bits = 0;
    uint32_t data_left = 0; // bytes of samples still to read
    std::vector<uint8_t> bytes;
};

uint32_t u32(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t u16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

bool read_all(int fd, uint8_t *out, size_t count) {
    while (count) {
        const ssize_t n = ::read(fd, out, count);
        if (n <= 0) return false;
        out += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool skip(int fd, uint32_t count) {
    return lseek(fd, static_cast<off_t>(count), SEEK_CUR) >= 0;
}

// One sample as a float in -1..1.
float sample_at(const wav_source &w, const uint8_t *p) {
    if (w.format == WAVE_FORMAT_IEEE_FLOAT) {
        float f;
        std::memcpy(&f, p, sizeof f);
        return f;
    }
    switch (w.bits) {
    case 8: return (static_cast<int>(p[0]) - 128) / 128.0f;
    case 16: return static_cast<int16_t>(u16(p)) / 32768.0f;
    case 24:
        return static_cast<int32_t>(p[0] << 8 | p[1] << 16 | static_cast<uint32_t>(p[2]) << 24) /
               2147483648.0f;
    default: return static_cast<int32_t>(u32(p)) / 2147483648.0f;
    }
}

} // namespace

audio_file_reader::~audio_file_reader() {
    close_file();
}

void audio_file_reader::close_file() {
    delete static_cast<wav_source *>(file_);
    if (fd_ >= 0) close(fd_);
    file_ = nullptr;
    fd_ = -1;
}

std::string audio_file_reader::open(const std::string &path) {
    close_file();
    failure_.clear();
    channels_ = 0;
    rate_ = 0;
    std::string why;
    fd_ = open_regular_file(path.c_str(), &why);
    if (fd_ < 0) return "cannot open it: " + why;
    const std::string not_read = "not a sound file this program reads (this build reads WAV only)";
    uint8_t head[12];
    if (!read_all(fd_, head, sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return not_read;
    wav_source w;
    bool have_format = false;
    for (;;) {
        uint8_t chunk[8];
        if (!read_all(fd_, chunk, sizeof chunk)) return not_read + ": it has no sound data";
        const uint32_t size = u32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || size > 64) return not_read + ": its format chunk is broken";
            uint8_t fmt[64];
            if (!read_all(fd_, fmt, size) || (size & 1 && !skip(fd_, 1))) return not_read;
            w.format = u16(fmt);
            if (w.format == WAVE_FORMAT_EXTENSIBLE && size >= 26) w.format = u16(fmt + 24);
            channels_ = u16(fmt + 2);
            rate_ = u32(fmt + 4);
            w.bits = u16(fmt + 14);
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_format) return not_read + ": its sound comes before its format";
            w.data_left = size;
            break;
        } else if (!skip(fd_, size + (size & 1))) {
            return not_read;
        }
    }
    const bool pcm = w.format == WAVE_FORMAT_PCM &&
                     (w.bits == 8 || w.bits == 16 || w.bits == 24 || w.bits == 32);
    const bool floats = w.format == WAVE_FORMAT_IEEE_FLOAT && w.bits == 32;
    if (!pcm && !floats) {
        channels_ = 0;
        return not_read + ": its samples are of a kind not read here";
    }
    if (channels_ < 1 || rate_ < 1) {
        const std::string text = "the sound file names " + std::to_string(channels_) +
                                 " channels at " + std::to_string(rate_) + " Hz";
        channels_ = 0;
        return text;
    }
    file_ = new wav_source(w);
    return "";
}

size_t audio_file_reader::read(int16_t *out, size_t count) {
    auto *w = static_cast<wav_source *>(file_);
    if (!w || channels_ < 1) return 0;
    const size_t frame = static_cast<size_t>(channels_) * (w->bits / 8);
    count = std::min<size_t>(count, w->data_left / frame);
    if (count == 0) return 0;
    w->bytes.resize(count * frame);
    const ssize_t n = ::read(fd_, w->bytes.data(), w->bytes.size());
    if (n < 0) {
        failure_ = std::strerror(errno);
        return 0;
    }
    const size_t frames = static_cast<size_t>(n) / frame;
    w->data_left -= static_cast<uint32_t>(frames * frame);
    if (static_cast<size_t>(n) % frame) lseek(fd_, -(n % static_cast<ssize_t>(frame)), SEEK_CUR);
    for (size_t i = 0; i < frames; i++) {
        float sum = 0;
        for (int c = 0; c < channels_; c++)
            sum += sample_at(*w, &w->bytes[i * frame + static_cast<size_t>(c) * (w->bits / 8)]);
        out[i] = audio_sample_of(sum / static_cast<float>(channels_));
    }
    return frames;
}
