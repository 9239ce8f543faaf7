// libFuzzer target: the TAP reader on arbitrary bytes.
#include "libzxf/tap.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    libzxf_tape tape{};
    libzxf_tap_create(&tape, copy.data(), copy.size());
    libzxf_tape_empty(&tape);
    return 0;
}
