// libFuzzer target: the POKE file reader on arbitrary bytes, and what it gives kept to the
// format's ranges.
#include "libzxf/pok.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> copy(data, data + size); // exactly sized, so overreads are caught
    libzxf_pokes pokes;
    libzxf_detail detail;
    if (libzxf_pok_read(copy.data(), copy.size(), &pokes, &detail) != ZXF_OK) return 0;
    if (pokes.trainers.empty()) std::abort();
    for (const libzxf_trainer &t : pokes.trainers) {
        if (t.pokes.empty()) std::abort();
        for (const libzxf_poke &p : t.pokes)
            if (p.address < POK_FIRST_ADDRESS || p.value > POK_ASK_VALUE || p.bank > 15)
                std::abort();
        libzxf_trainer_asks(t);
    }
    return 0;
}
