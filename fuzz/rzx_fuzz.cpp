// libFuzzer target: the RZX reader on arbitrary bytes; what it accepts is written back out and
// must read again to the same frames.
#include "libzxf/rzx.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool same_frames(const libzxf_rzx_input &a, const libzxf_rzx_input &b) {
    if (a.frames.size() != b.frames.size() || a.tstates != b.tstates) return false;
    for (size_t i = 0; i < a.frames.size(); i++) {
        const libzxf_rzx_frame &x = a.frames[i], &y = b.frames[i];
        if (x.fetches != y.fetches || x.in_count != y.in_count) return false;
        if (x.in_count && std::memcmp(libzxf_rzx_frame_inputs(a, x), libzxf_rzx_frame_inputs(b, y),
                                      x.in_count) != 0)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> copy(data, data + size); // exactly sized, so overreads are caught
    libzxf_rzx rzx;
    if (libzxf_rzx_read(copy.data(), copy.size(), &rzx) != ZXF_OK) return 0;
    // External snapshots are not written: the copy keeps the embedded ones.
    for (libzxf_rzx_block &b : rzx.blocks)
        if (b.id == RZX_BLOCK_SNAPSHOT && rzx.snapshots[b.index].external) b.id = 0;
    uint8_t *out = nullptr;
    size_t length = 0;
    if (libzxf_rzx_write(rzx, &out, &length) != ZXF_OK) std::abort();
    libzxf_rzx again;
    if (libzxf_rzx_read(out, length, &again) != ZXF_OK) std::abort();
    if (again.inputs.size() != rzx.inputs.size()) std::abort();
    for (size_t i = 0; i < rzx.inputs.size(); i++)
        if (!same_frames(rzx.inputs[i], again.inputs[i])) std::abort();
    libzxf_free(out);
    return 0;
}
