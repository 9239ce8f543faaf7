#include "platform/wav_file.h"

#include "platform/atomic_file.h"

namespace {

void put_u32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_u16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

} // namespace

std::string wav_write(const std::string &path, const std::vector<uint8_t> &samples, int rate) {
    std::vector<uint8_t> header;
    const uint32_t data_size = static_cast<uint32_t>(samples.size());
    header.insert(header.end(), {'R', 'I', 'F', 'F'});
    put_u32(header, 36 + data_size);
    header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_u32(header, 16);
    put_u16(header, 1); // PCM
    put_u16(header, 1); // mono
    put_u32(header, static_cast<uint32_t>(rate));
    put_u32(header, static_cast<uint32_t>(rate)); // bytes per second
    put_u16(header, 1);                           // block align
    put_u16(header, 8);                           // bits per sample
    header.insert(header.end(), {'d', 'a', 't', 'a'});
    put_u32(header, data_size);
    atomic_file out;
    if (std::string err = out.open(path); !err.empty()) return err;
    if (!out.write(header.data(), header.size()) || !out.write(samples.data(), samples.size()))
        return "cannot write " + path;
    return out.commit();
}
