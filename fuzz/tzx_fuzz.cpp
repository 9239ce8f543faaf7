// libFuzzer target: the TZX reader on arbitrary bytes; what it accepts is written back out and
// must read again to as many blocks.
#include "libzxf/tzx_read.h"
#include "libzxf/tzx_write.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    libzxf_tape tape{};
    if (libzxf_tzx_create(&tape, copy.data(), copy.size()) == ZXF_OK) {
        uint8_t *out = nullptr;
        size_t length = 0;
        if (libzxf_tzx_write(&tape, &out, &length) == ZXF_OK) {
            libzxf_tape again{};
            if (libzxf_tzx_create(&again, out, length) != ZXF_OK) std::abort();
            if (list_length(again.blocks) != list_length(tape.blocks)) std::abort();
            libzxf_tape_empty(&again);
            libzxf_free(out);
        }
    }
    libzxf_tape_empty(&tape);
    return 0;
}
