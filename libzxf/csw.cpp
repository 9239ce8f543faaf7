#include "libzxf/csw.h"

#include <cstring>
#include <zlib.h>

namespace {

constexpr size_t CSW_V1_DATA = 0x20;
constexpr size_t CSW_V2_HEADER = 0x34;

voidpf zlib_alloc(voidpf, uInt items, uInt size) {
    return libzxf_malloc(static_cast<size_t>(items) * size);
}
void zlib_free(voidpf, voidpf block) {
    libzxf_free(block);
}

// Inflates a zlib stream into a new buffer of at most CSW_MAX_RLE bytes.
libzxf_error inflate_all(const uint8_t *in, size_t length, uint8_t **out, uint32_t *out_length,
                         libzxf_detail *d) {
    z_stream z{};
    z.zalloc = zlib_alloc;
    z.zfree = zlib_free;
    if (inflateInit(&z) != Z_OK) {
        libzxf_log("csw_decode: out of memory\n");
        return ZXF_ERR_NO_MEMORY;
    }
    size_t allocated = length < 4096 ? 16384 : 4 * length;
    if (allocated > CSW_MAX_RLE) allocated = CSW_MAX_RLE;
    auto *buffer = static_cast<uint8_t *>(libzxf_malloc(allocated));
    libzxf_error e = buffer ? ZXF_OK : ZXF_ERR_NO_MEMORY;
    z.next_in = const_cast<Bytef *>(in);
    z.avail_in = static_cast<uInt>(length);
    while (e == ZXF_OK) {
        if (z.total_out == allocated) {
            if (allocated >= CSW_MAX_RLE) {
                e = libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "csw_decode",
                                "the compressed pulses expand beyond %zu MiB", CSW_MAX_RLE >> 20);
                break;
            }
            size_t bigger = allocated * 2 > CSW_MAX_RLE ? CSW_MAX_RLE : allocated * 2;
            auto *grown = static_cast<uint8_t *>(libzxf_realloc(buffer, bigger));
            if (!grown) {
                e = ZXF_ERR_NO_MEMORY;
                break;
            }
            buffer = grown;
            allocated = bigger;
        }
        z.next_out = buffer + z.total_out;
        z.avail_out = static_cast<uInt>(allocated - z.total_out);
        int r = inflate(&z, Z_NO_FLUSH);
        if (r == Z_STREAM_END) break;
        if (r == Z_MEM_ERROR) {
            e = ZXF_ERR_NO_MEMORY;
        } else if (r != Z_OK && !(r == Z_BUF_ERROR && z.avail_out == 0)) {
            e = libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "csw_decode",
                            "the compressed pulses are damaged %zu bytes in (%s)",
                            static_cast<size_t>(z.total_in), z.msg ? z.msg : "zlib");
        } else if (z.avail_in == 0 && z.avail_out != 0) {
            e = libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "csw_decode",
                            "the compressed pulses end before their stream does");
        }
    }
    if (e == ZXF_ERR_NO_MEMORY) libzxf_log("csw_decode: out of memory\n");
    *out_length = static_cast<uint32_t>(z.total_out);
    inflateEnd(&z);
    if (e) {
        libzxf_free(buffer);
        return e;
    }
    *out = buffer;
    return ZXF_OK;
}

} // namespace

uint64_t csw_count_pulses(const uint8_t *rle, size_t length) {
    uint64_t pulses = 0;
    for (size_t at = 0; at < length; pulses++) {
        if (rle[at++] != 0) continue;
        if (length - at < 4) break;
        at += 4;
    }
    return pulses;
}

uint64_t csw_count_samples(const uint8_t *rle, size_t length) {
    uint64_t samples = 0;
    for (size_t at = 0; at < length;) {
        if (rle[at] != 0) {
            samples += rle[at++];
            continue;
        }
        if (length - ++at < 4) break;
        samples += libzxf_get_u32le(rle + at);
        at += 4;
    }
    return samples;
}

libzxf_error csw_decode(libzxf_tape_block *block, uint8_t *payload, size_t length,
                        libzxf_detail *detail) {
    if (block->compression == CSW_RLE) {
        block->rle = payload;
        block->rle_length = static_cast<uint32_t>(length);
        return ZXF_OK;
    }
    if (block->compression != CSW_Z_RLE)
        return libzxf_fail(detail, ZXF_ERR_UNKNOWN_DATA, "csw_decode",
                           "compression type %u is unknown (1 RLE and 2 Z-RLE are)",
                           block->compression);
    return inflate_all(payload, length, &block->rle, &block->rle_length, detail);
}

libzxf_error libzxf_csw_create(libzxf_tape *tape, const uint8_t *buffer, size_t length) {
    return libzxf_csw_create(tape, buffer, length, nullptr);
}

libzxf_error libzxf_csw_create(libzxf_tape *tape, const uint8_t *buffer, size_t length,
                               libzxf_detail *d) {
    libzxf_detail_clear(d);
    if (length < sizeof CSW_SIGNATURE || std::memcmp(buffer, CSW_SIGNATURE, sizeof CSW_SIGNATURE)) {
        libzxf_log("libzxf_csw_create: wrong signature\n");
        return ZXF_ERR_BAD_SIGNATURE;
    }
    if (length < CSW_V1_DATA)
        return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_csw_create",
                           "the file ends inside its header (%zu bytes, %zu in the file)",
                           CSW_V1_DATA, length);
    const uint8_t major = buffer[0x17];
    uint32_t rate = 0, compression = 0, flags = 0;
    size_t data = 0;
    if (major == 1) {
        rate = libzxf_get_u16le(buffer + 0x19);
        compression = buffer[0x1B];
        flags = buffer[0x1C];
        data = CSW_V1_DATA;
        if (compression != CSW_RLE)
            return libzxf_fail(d, ZXF_ERR_UNKNOWN_DATA, "libzxf_csw_create",
                               "compression type %u at offset 0x1B is unknown to version 1 (1 "
                               "RLE is)",
                               compression);
    } else if (major == 2) {
        if (length < CSW_V2_HEADER || length - CSW_V2_HEADER < buffer[0x23])
            return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_csw_create",
                               "the file ends inside its version 2 header (%zu bytes and %u of "
                               "extension, %zu in the file)",
                               CSW_V2_HEADER, length < CSW_V2_HEADER ? 0u : buffer[0x23], length);
        rate = libzxf_get_u32le(buffer + 0x19);
        compression = buffer[0x21];
        flags = buffer[0x22];
        data = CSW_V2_HEADER + buffer[0x23];
    } else {
        return libzxf_fail(d, ZXF_ERR_UNKNOWN_DATA, "libzxf_csw_create",
                           "version %u.%02u at offset 0x17 is unknown (1 and 2 are known)", major,
                           buffer[0x18]);
    }
    if (rate == 0)
        return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_csw_create",
                           "the sample rate at offset 0x19 is 0");
    libzxf_tape_block *b = libzxf_tape_new_block(BLOCK_CSW);
    if (!b) {
        libzxf_log("libzxf_csw_create: out of memory\n");
        return ZXF_ERR_NO_MEMORY;
    }
    b->sample_rate = rate;
    b->compression = compression;
    b->level = flags & 1;
    // The block keeps only the RLE pulses (`data` stays null); the TZX writer stores them
    // uncompressed.
    const size_t payload = length - data;
    libzxf_error e = ZXF_OK;
    if (compression == CSW_RLE) {
        b->rle = static_cast<uint8_t *>(libzxf_malloc(payload));
        if (b->rle) {
            std::memcpy(b->rle, buffer + data, payload);
            b->rle_length = static_cast<uint32_t>(payload);
        } else {
            e = ZXF_ERR_NO_MEMORY;
            libzxf_log("libzxf_csw_create: out of memory\n");
        }
    } else {
        e = csw_decode(b, const_cast<uint8_t *>(buffer + data), payload, d);
        libzxf_detail_place(d, "the pulses at offset %zu", data);
    }
    b->compression = compression; // as the file had it; the pulses are kept as RLE
    if (e == ZXF_OK && csw_count_pulses(b->rle, b->rle_length) == 0)
        e = libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_csw_create",
                        "no pulses after the header (offset %zu)", data);
    b->count = e ? 0 : static_cast<uint32_t>(csw_count_pulses(b->rle, b->rle_length));
    if (e == ZXF_OK && libzxf_tape_append(tape, b) != ZXF_OK) {
        libzxf_log("libzxf_csw_create: out of memory\n");
        e = ZXF_ERR_NO_MEMORY;
    }
    if (e) {
        libzxf_tape_block_release(b);
        libzxf_free(b);
        return e;
    }
    tape->current = tape->blocks;
    return libzxf_tape_init_block(b);
}
