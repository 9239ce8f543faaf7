// libFuzzer target: the SNA reader on arbitrary bytes.
#include "libzxf/sna.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> copy(data, data + size); // exactly sized, so overreads are caught
    libzxf_snap snap;
    libzxf_snap_init(&snap);
    libzxf_sna_read(copy.data(), copy.size(), &snap);
    libzxf_snap_destroy(&snap);
    return 0;
}
