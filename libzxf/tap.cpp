#include "libzxf/tap.h"

#include <cstring>

namespace {

libzxf_error tap_failed(libzxf_tape *tape, libzxf_error e) {
    libzxf_tape_empty(tape);
    return e;
}

libzxf_error no_memory(libzxf_tape *tape) {
    libzxf_log("libzxf_tap_create: out of memory\n");
    return tap_failed(tape, ZXF_ERR_NO_MEMORY);
}

} // namespace

libzxf_error libzxf_tap_create(libzxf_tape *tape, const uint8_t *buffer, size_t length) {
    return libzxf_tap_create(tape, buffer, length, nullptr);
}

libzxf_error libzxf_tap_create(libzxf_tape *tape, const uint8_t *buffer, size_t length,
                               libzxf_detail *d) {
    libzxf_detail_clear(d);
    if (length == 0) // no block to make current
        return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_tap_create", "the file is empty");
    size_t at = 0;
    for (uint32_t blocks = 0; at < length; blocks++) {
        if (blocks == TAPE_MAX_BLOCKS) {
            libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_tap_create",
                        "more than %u blocks (a tape holds a few thousand at most), offset %zu",
                        TAPE_MAX_BLOCKS, at);
            return tap_failed(tape, ZXF_ERR_CORRUPT_DATA);
        }
        if (length - at < 2) {
            libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_tap_create",
                        "block %u at offset %zu: the file ends inside its 2-byte length", blocks,
                        at);
            return tap_failed(tape, ZXF_ERR_CORRUPT_DATA);
        }
        uint16_t n = libzxf_get_u16le(buffer + at);
        if (length - at - 2 < n) {
            libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_tap_create",
                        "block %u at offset %zu: its length (%u bytes) runs past the end of the "
                        "file (%zu bytes left)",
                        blocks, at, n, length - at - 2);
            return tap_failed(tape, ZXF_ERR_CORRUPT_DATA);
        }
        libzxf_tape_block *block = libzxf_tape_new_block(BLOCK_ROM);
        if (!block) return no_memory(tape);
        at += 2;
        block->length = n;
        block->data = static_cast<uint8_t *>(libzxf_malloc(n));
        if (!block->data) {
            libzxf_free(block);
            return no_memory(tape);
        }
        std::memcpy(block->data, buffer + at, n);
        block->pause = TAPE_DEFAULT_PAUSE;
        if (libzxf_tape_append(tape, block) != ZXF_OK) {
            libzxf_tape_block_release(block);
            libzxf_free(block);
            return no_memory(tape);
        }
        at += n;
    }
    tape->current = tape->blocks;
    return libzxf_tape_init_block(tape_block_of(tape->current));
}
