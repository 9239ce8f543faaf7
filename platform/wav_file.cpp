/*
 * Builds a WAV file from sample bytes, either in one call or piece by piece. A stream is opened,
 * written any number of times and then committed: opening puts down a header with zero sizes,
 * writing counts the bytes kept, and commit goes back to patch the sizes from that count. Failures
 * on the way are remembered in flags, so a caller may ignore what each write returns and learn the
 * outcome from commit.
 */
#include "platform/wav_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint64_t WAV_HEADER_SIZE = 44;

// Low byte first whatever the host's byte order, as RIFF wants: 36 becomes 24 00 00 00 in hex.
void put_u32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_u16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

std::vector<uint8_t> wav_header(uint32_t data_size, int rate, int channels, int bits) {
    // Stereo at 16 bits gives 2 * 2 = 4 bytes a frame, so 44100 frames a second make 176400 bytes
    // a second below.
    const uint16_t block_align = static_cast<uint16_t>(channels * (bits / 8));
    std::vector<uint8_t> header;
    header.insert(header.end(), {'R', 'I', 'F', 'F'});
    put_u32(header, 36 + data_size);
    header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_u32(header, 16);
    put_u16(header, 1); // PCM
    put_u16(header, static_cast<uint16_t>(channels));
    put_u32(header, static_cast<uint32_t>(rate));
    put_u32(header, static_cast<uint32_t>(rate) * block_align); // bytes per second
    put_u16(header, block_align);                               // bytes a frame
    put_u16(header, static_cast<uint16_t>(bits));               // bits per sample
    header.insert(header.end(), {'d', 'a', 't', 'a'});
    put_u32(header, data_size);
    return header;
}

} // namespace

std::string wav_write(const std::string &path, const std::vector<uint8_t> &samples, int rate,
                      int channels) {
    wav_stream out;
    if (std::string err = out.open(path, rate, WAV_DATA_LIMIT, channels); !err.empty()) return err;
    out.write(samples.data(), samples.size());
    // Leaving without commit keeps the target unchanged; a failed write needs no check here, since
    // commit reports it.
    if (out.full()) return "cannot write " + path + ": the sound passes the 4 GiB a WAV file holds";
    return out.commit();
}

std::string wav_stream::open(const std::string &path, int rate, uint64_t data_limit, int channels,
                             int bits_per_sample) {
    path_ = path;
    data_size_ = 0;
    channels_ = channels == 2 ? 2 : 1;
    data_limit_ = std::min(data_limit, WAV_DATA_LIMIT);
    const int bits = bits_per_sample == 16 ? 16 : 8;
    const uint64_t frame = static_cast<uint64_t>(channels_ * (bits / 8));
    // With 4-byte frames the format's limit of 4294967258 drops to 4294967256, so a cut never
    // splits a frame.
    data_limit_ -= data_limit_ % frame; // whole frames only
    failed_ = full_ = false;
    if (std::string err = file_.open(path); !err.empty()) return err;
    open_ = true;
    std::vector<uint8_t> header = wav_header(0, rate, channels_, bits); // sizes patched by commit
    // Not reported here: the flag makes later writes refuse and commit return the reason.
    if (!file_.write(header.data(), header.size())) failed_ = true;
    return "";
}

bool wav_stream::write(const uint8_t *samples, size_t count) {
    if (!open_ || failed_ || full_) return false;
    // The size never passes the limit, so the subtraction cannot wrap. With 2 bytes of room, a
    // write of 4 keeps 2 and marks the file full, while a write of exactly 2 does not.
    if (count > data_limit_ - data_size_) {
        count = static_cast<size_t>(data_limit_ - data_size_);
        full_ = true;
    }
    if (!file_.write(samples, count)) failed_ = true;
    data_size_ += count;
    return !failed_ && !full_;
}

std::string wav_stream::commit() {
    if (!open_) return "cannot write " + path_;
    // Cleared before anything can fail, so a second commit or a late write is refused.
    open_ = false;
    if (failed_) return file_.write_failure();
    // The two size fields: the RIFF chunk at offset 4, the data chunk at offset 40.
    const uint32_t data_size = static_cast<uint32_t>(data_size_);
    std::vector<uint8_t> riff, data;
    put_u32(riff, static_cast<uint32_t>(WAV_HEADER_SIZE - 8 + data_size));
    put_u32(data, data_size);
    FILE *f = file_.stream();
    // A seek writes out what is buffered first, so it fails as a write does.
    if (std::fseek(f, 4, SEEK_SET) != 0 || !file_.write(riff.data(), 4) ||
        std::fseek(f, 40, SEEK_SET) != 0 || !file_.write(data.data(), 4)) {
        // A failed seek may leave its reason only in errno; EIO stands in when neither has one.
        const int err = file_.error() ? file_.error() : errno;
        return "cannot write " + path_ + ": " + std::strerror(err ? err : EIO);
    }
    return file_.commit();
}
