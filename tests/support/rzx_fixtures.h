// RZX input recordings built by the tests from the format's own layout (header, then blocks of
// an ID and a DWORD length counting the block's 5-byte head), apart from the library's writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using rzx_bytes = std::vector<uint8_t>;

// A frame as the file stores it: the fetch count, then the port reads' bytes, or the repeat
// mark (an IN count of 0xFFFF) and no bytes.
struct rzx_test_frame {
    uint16_t fetches;
    rzx_bytes ins;
    bool repeat = false;
};

struct rzx_builder {
    rzx_bytes bytes;

    explicit rzx_builder(uint8_t minor = 13, uint32_t flags = 0);
    rzx_builder &creator(const std::string &name, uint16_t major, uint16_t minor);
    // An embedded snapshot (the file's bytes, stored raw or zlib-compressed).
    rzx_builder &snapshot(const std::string &extension, const rzx_bytes &file, bool compressed);
    rzx_builder &external_snapshot(const std::string &path, uint32_t checksum);
    rzx_builder &input(uint32_t tstates, const std::vector<rzx_test_frame> &frames, bool compressed,
                       uint32_t flags = 0);
    // Any block: the ID, the length the head gives (the body's own with 0) and the body.
    rzx_builder &block(uint8_t id, const rzx_bytes &body, uint32_t length = 0);
};
