#include "platform/audio_file.h"

#include "platform/regular_file.h"

#include <sndfile.h>
#include <unistd.h>

#include <vector>

audio_file_reader::~audio_file_reader() {
    close_file();
}

void audio_file_reader::close_file() {
    if (file_) sf_close(static_cast<SNDFILE *>(file_));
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
    SF_INFO info{};
    file_ = sf_open_fd(fd_, SFM_READ, &info, SF_FALSE);
    if (!file_)
        return std::string("not a sound file this program reads (") + sf_strerror(nullptr) + ")";
    if (info.channels < 1 || info.samplerate < 1)
        return "the sound file names " + std::to_string(info.channels) + " channels at " +
               std::to_string(info.samplerate) + " Hz";
    channels_ = info.channels;
    rate_ = static_cast<uint32_t>(info.samplerate);
    return "";
}

size_t audio_file_reader::read(int16_t *out, size_t count) {
    if (!file_ || channels_ < 1) return 0;
    auto *file = static_cast<SNDFILE *>(file_);
    const size_t channels = static_cast<size_t>(channels_);
    frames_.resize(count * channels);
    const sf_count_t n = sf_readf_float(file, frames_.data(), static_cast<sf_count_t>(count));
    if (n <= 0) {
        if (sf_error(file) != SF_ERR_NO_ERROR) failure_ = sf_strerror(file);
        return 0;
    }
    for (size_t i = 0; i < static_cast<size_t>(n); i++) {
        float sum = 0;
        for (size_t c = 0; c < channels; c++) sum += frames_[i * channels + c];
        out[i] = audio_sample_of(sum / static_cast<float>(channels));
    }
    return static_cast<size_t>(n);
}
