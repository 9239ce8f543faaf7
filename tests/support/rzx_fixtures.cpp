#include "tests/support/rzx_fixtures.h"

#include "tests/support/tape_fixtures.h"

namespace {

void u16(rzx_bytes &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void u32(rzx_bytes &b, uint32_t v) {
    u16(b, v & 0xFFFF);
    u16(b, v >> 16);
}

void append(rzx_bytes &b, const rzx_bytes &more) {
    b.insert(b.end(), more.begin(), more.end());
}

// A text in a field of `size` bytes, padded with zeros.
void fixed(rzx_bytes &b, const std::string &text, size_t size) {
    for (size_t i = 0; i < size; i++) b.push_back(i < text.size() ? text[i] : 0);
}

} // namespace

rzx_builder::rzx_builder(uint8_t minor, uint32_t flags) {
    bytes = {'R', 'Z', 'X', '!', 0, minor};
    u32(bytes, flags);
}

rzx_builder &rzx_builder::block(uint8_t id, const rzx_bytes &body, uint32_t length) {
    bytes.push_back(id);
    u32(bytes, length ? length : static_cast<uint32_t>(5 + body.size()));
    append(bytes, body);
    return *this;
}

rzx_builder &rzx_builder::creator(const std::string &name, uint16_t major, uint16_t minor) {
    rzx_bytes body;
    fixed(body, name, 20);
    u16(body, major);
    u16(body, minor);
    return block(0x10, body);
}

rzx_builder &rzx_builder::snapshot(const std::string &extension, const rzx_bytes &file,
                                   bool compressed) {
    rzx_bytes body;
    u32(body, compressed ? 2 : 0);
    fixed(body, extension, 4);
    u32(body, static_cast<uint32_t>(file.size()));
    append(body, compressed ? zlib_compress(file) : file);
    return block(0x30, body);
}

rzx_builder &rzx_builder::external_snapshot(const std::string &path, uint32_t checksum) {
    rzx_bytes body;
    u32(body, 1);
    fixed(body, "z80", 4);
    u32(body, 0);
    u32(body, checksum);
    fixed(body, path, path.size() + 1);
    return block(0x30, body);
}

rzx_builder &rzx_builder::input(uint32_t tstates, const std::vector<rzx_test_frame> &frames,
                                bool compressed, uint32_t flags) {
    rzx_bytes stream;
    for (const rzx_test_frame &f : frames) {
        u16(stream, f.fetches);
        u16(stream, f.repeat ? 0xFFFF : static_cast<uint32_t>(f.ins.size()));
        if (!f.repeat) append(stream, f.ins);
    }
    rzx_bytes body;
    u32(body, static_cast<uint32_t>(frames.size()));
    body.push_back(0); // reserved
    u32(body, tstates);
    u32(body, flags | (compressed ? 2 : 0));
    append(body, compressed ? zlib_compress(stream) : stream);
    return block(0x80, body);
}
