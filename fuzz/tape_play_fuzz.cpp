// libFuzzer target: a tape read (TZX, else TAP) and then played for up to 100,000 edges.
#include "libzxf/tap.h"
#include "libzxf/tape_edges.h"
#include "libzxf/tzx_read.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    libzxf_tape tape{};
    libzxf_error e = libzxf_tzx_create(&tape, copy.data(), copy.size());
    if (e == ZXF_ERR_BAD_SIGNATURE) e = libzxf_tap_create(&tape, copy.data(), copy.size());
    if (e == ZXF_OK) {
        for (int i = 0; i < 100000; i++) {
            uint32_t edge = 0;
            int flags = 0;
            if (libzxf_tape_get_next_edge(&tape, &edge, &flags) != ZXF_OK) break;
        }
    }
    libzxf_tape_empty(&tape);
    return 0;
}
