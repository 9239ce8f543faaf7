/*
 * Builds the blocks of a tape from a PZX image held in memory. libzxf_pzx_create checks the
 * signature, then steps from block to block by the size in each head; PZX_KINDS maps a tag to a
 * block type, and read_block decodes the body into a new block that is appended to the tape. The
 * decoders allocate straight into that block and leave its release to the loop when they fail. Any
 * error in the loop empties the tape again; otherwise its first block is made current and
 * initialised.
 */
#include "libzxf/pzx.h"

#include <cstring>

namespace {

constexpr size_t PZX_BLOCK_HEADER = 8;

// A tag is four bytes without a terminator, so it is compared by length and not as a string.
bool tag_is(const uint8_t *tag, const char *name) {
    return std::memcmp(tag, name, 4) == 0;
}

// A block's tag as text for a detail, bytes outside printable ASCII as '?'.
struct tag_name {
    // Four characters and a NUL; the value initialisation in tag_text supplies the NUL.
    char text[5];
};
tag_name tag_text(const uint8_t *tag) {
    tag_name name{};
    for (int i = 0; i < 4; i++)
        name.text[i] = tag[i] >= 0x20 && tag[i] < 0x7F ? static_cast<char>(tag[i]) : '?';
    return name;
}

libzxf_error corrupt(libzxf_detail *d, const char *what) {
    return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_pzx_create", "%s", what);
}

libzxf_error no_memory() {
    libzxf_log("libzxf_pzx_create: out of memory\n");
    return ZXF_ERR_NO_MEMORY;
}

// A text body: its bytes with each NUL (the separator of PZXT texts) as a line feed.
libzxf_error read_text(const uint8_t *body, uint32_t size, char **text) {
    while (size > 0 && body[size - 1] == 0) size--;
    // The NULs at the end are already dropped, so they do not become empty lines: "A", NUL, "B",
    // NUL gives "A\nB". A body of nothing but NULs gives an empty string, for which the extra byte
    // still holds the terminator.
    auto *t = static_cast<char *>(libzxf_malloc(static_cast<size_t>(size) + 1));
    if (!t) return no_memory();
    for (uint32_t i = 0; i < size; i++) t[i] = body[i] ? static_cast<char>(body[i]) : '\n';
    t[size] = '\0';
    *text = t;
    return ZXF_OK;
}

libzxf_error cut_pulse(libzxf_detail *d, uint32_t at) {
    return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_pzx_create",
                       "the pulse at byte %u of the body is cut short by the block's end", at);
}

// PULS: each pulse a WORD length; a first WORD above 0x8000 is a repeat count (low 15 bits)
// for the length that follows; a length WORD of 0x8000 or more holds the top 15 bits of a
// 31-bit length whose low 16 bits follow.
libzxf_error read_pulses(libzxf_tape_block *b, const uint8_t *body, uint32_t size,
                         libzxf_detail *d) {
    // The same decoding runs twice: pass 0 checks the body and counts the runs, so that both
    // arrays can be allocated at their exact size, and pass 1 fills them. Both passes must step
    // through the words alike, or pass 1 would write past the arrays.
    for (int pass = 0; pass < 2; pass++) {
        uint32_t runs = 0;
        for (uint32_t at = 0; at < size;) {
            if (size - at < 2) return cut_pulse(d, at);
            uint32_t count = 1;
            uint32_t duration = libzxf_get_u16le(body + at);
            at += 2;
            // Exactly 0x8000 is not a count, as it would mean zero repeats; it falls through to
            // the test below as the start of a long length. A plain word such as 0x0878 is one
            // pulse of 2168.
            if (duration > 0x8000) {
                count = duration & 0x7FFF;
                if (size - at < 2) return cut_pulse(d, at - 2);
                duration = libzxf_get_u16le(body + at);
                at += 2;
            }
            // Tested after the count has been taken, so a repeated pulse can have a long length
            // too: the words 0x8003, 0x8001, 0x0002 give count 3 and duration 1 << 16 | 2 = 65538.
            if (duration >= 0x8000) {
                if (size - at < 2) return cut_pulse(d, at - 2);
                duration = (duration & 0x7FFF) << 16 | libzxf_get_u16le(body + at);
                at += 2;
            }
            if (pass == 1) {
                b->pulse_list[runs] = duration;
                b->repeats[runs] = count;
            }
            runs++;
        }
        if (pass == 0) {
            b->count = runs;
            // Both pointers are stored in the block before they are tested, so if one allocation
            // fails the other is still reachable when the caller releases the block.
            b->pulse_list = static_cast<uint32_t *>(libzxf_malloc(sizeof(uint32_t) * runs));
            b->repeats = static_cast<uint32_t *>(libzxf_malloc(sizeof(uint32_t) * runs));
            if (!b->pulse_list || !b->repeats) return no_memory();
        }
    }
    return ZXF_OK;
}

// DATA: DWORD bit count (bit 31 the initial level), WORD tail, BYTE p0, BYTE p1, WORD[p0] and
// WORD[p1] the pulses of a 0 and of a 1 bit, then the bits, most significant first.
libzxf_error read_data(libzxf_tape_block *b, const uint8_t *body, uint32_t size, libzxf_detail *d) {
    if (size < 8) return corrupt(d, "the block is shorter than its 8 bytes of fields");
    uint32_t count = libzxf_get_u32le(body);
    b->bit_total = count & 0x7FFFFFFF;
    b->level = static_cast<int>(count >> 31);
    b->tail = libzxf_get_u16le(body + 4);
    b->sequence_length[0] = body[6];
    b->sequence_length[1] = body[7];
    // The whole body is measured before anything is copied, so the reads below need no checks of
    // their own. With two pulses for each bit value and 9 bits it is 8 + 2 * 4 + 2 = 18 bytes. The
    // bits are rounded up to whole bytes in 64 bits; a body longer than needed is accepted.
    uint64_t need = 8 + 2 * (b->sequence_length[0] + b->sequence_length[1]) +
                    (static_cast<uint64_t>(b->bit_total) + 7) / 8;
    if (size < need)
        return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_pzx_create",
                           "its %u bits and pulse sequences need %llu bytes, the block holds %u",
                           b->bit_total, static_cast<unsigned long long>(need), size);
    const uint8_t *p = body + 8;
    for (int bit = 0; bit < 2; bit++) {
        b->sequences[bit] =
            static_cast<uint32_t *>(libzxf_malloc(sizeof(uint32_t) * b->sequence_length[bit]));
        if (!b->sequences[bit]) return no_memory();
        // `p` runs on through both sequences, first those of a 0 bit and then those of a 1 bit,
        // and ends at the first data byte for the memcpy below.
        for (uint32_t i = 0; i < b->sequence_length[bit]; i++, p += 2)
            b->sequences[bit][i] = libzxf_get_u16le(p);
    }
    b->length = (b->bit_total + 7) / 8;
    b->data = static_cast<uint8_t *>(libzxf_malloc(b->length));
    if (!b->data) return no_memory();
    std::memcpy(b->data, p, b->length);
    return ZXF_OK;
}

// One known block into `b`; `*type` 0 for a tag that is skipped.
libzxf_error read_block(const uint8_t *tag, const uint8_t *body, uint32_t size,
                        libzxf_tape_block *b, libzxf_detail *d) {
    if (tag_is(tag, "PZXT")) {
        if (size < 2) return corrupt(d, "the block is shorter than its 2-byte version");
        if (body[0] > PZX_MAJOR_VERSION)
            return libzxf_fail(d, ZXF_ERR_UNKNOWN_DATA, "libzxf_pzx_create",
                               "version %u.%u is newer than this reader (%u.x)", body[0], body[1],
                               PZX_MAJOR_VERSION);
        // The version is kept as major << 8 | minor, so 1.0 is stored as 256. Any minor version is
        // accepted.
        b->count = static_cast<uint32_t>(body[0] << 8 | body[1]);
        return read_text(body + 2, size - 2, &b->text);
    }
    if (tag_is(tag, "PULS")) return read_pulses(b, body, size, d);
    if (tag_is(tag, "DATA")) return read_data(b, body, size, d);
    if (tag_is(tag, "PAUS")) {
        if (size < 4) return corrupt(d, "the block is shorter than its 4-byte duration");
        uint32_t v = libzxf_get_u32le(body);
        b->length = v & 0x7FFFFFFF;
        b->level = static_cast<int>(v >> 31);
        return ZXF_OK;
    }
    if (tag_is(tag, "BRWS")) return read_text(body, size, &b->text);
    if (tag_is(tag, "STOP")) {
        if (size < 2) return corrupt(d, "the block is shorter than its 2-byte flags");
        // Only the exact value 1 sets the count; other flag values give 0.
        b->count = libzxf_get_u16le(body) == 1 ? 1 : 0;
        return ZXF_OK;
    }
    // Reached only if PZX_KINDS gains a tag that has no branch here, since the caller passes on no
    // others. The two lists must be kept in step.
    return ZXF_ERR_LOGIC;
}

struct pzx_kind {
    const char *tag;
    int type;
};

// Type 0 stands for "not found" in the loop that searches this table, so no entry may use it.
constexpr pzx_kind PZX_KINDS[] = {
    {"PZXT", BLOCK_PZX_HEADER}, {"PULS", BLOCK_PZX_PULSES}, {"DATA", BLOCK_PZX_DATA},
    {"PAUS", BLOCK_PZX_PAUSE},  {"BRWS", BLOCK_PZX_BROWSE}, {"STOP", BLOCK_PZX_STOP},
};

} // namespace

libzxf_error libzxf_pzx_create(libzxf_tape *tape, const uint8_t *buffer, size_t length) {
    return libzxf_pzx_create(tape, buffer, length, nullptr);
}

libzxf_error libzxf_pzx_create(libzxf_tape *tape, const uint8_t *buffer, size_t length,
                               libzxf_detail *d) {
    libzxf_detail_clear(d);
    // The length is tested first, so the comparison cannot read past a short buffer. This return
    // comes before the tape is touched.
    if (length < PZX_BLOCK_HEADER || std::memcmp(buffer, PZX_SIGNATURE, sizeof PZX_SIGNATURE)) {
        libzxf_log("libzxf_pzx_create: wrong signature\n");
        return ZXF_ERR_BAD_SIGNATURE;
    }
    size_t at = 0;
    uint32_t blocks = 0;
    libzxf_error e = ZXF_OK;
    while (at < length && e == ZXF_OK) {
        // Skipped tags do not add to `blocks`, so the limit is on blocks of the tape. A tape of
        // exactly TAPE_MAX_BLOCKS passes if no bytes follow it.
        if (blocks == TAPE_MAX_BLOCKS) {
            e = libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_pzx_create",
                            "more than %u blocks (a tape holds a few thousand at most), offset "
                            "%zu",
                            TAPE_MAX_BLOCKS, at);
            break;
        }
        if (length - at < PZX_BLOCK_HEADER) {
            e = libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_pzx_create",
                            "block %u at offset %zu: the file ends inside its 8-byte tag and size",
                            blocks, at);
            break;
        }
        const size_t offset = at;
        const uint8_t *tag = buffer + at;
        uint32_t size = libzxf_get_u32le(buffer + at + 4);
        at += PZX_BLOCK_HEADER;
        // `at` never passes `length`, so the subtraction cannot wrap, whereas `at + size` could
        // where size_t has 32 bits.
        if (length - at < size) {
            e = libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_pzx_create",
                            "block %u (%s) at offset %zu: its size (%u bytes) runs past the end "
                            "of the file (%zu bytes left)",
                            blocks, tag_text(tag).text, offset, size, length - at);
            break;
        }
        const uint8_t *body = buffer + at;
        at += size;
        int type = 0;
        for (const pzx_kind &k : PZX_KINDS)
            if (tag_is(tag, k.tag)) type = k.type;
        if (type == 0) { // a kind this reader does not know: skipped by its size
            libzxf_log("libzxf_pzx_create: block %.4s skipped\n",
                       reinterpret_cast<const char *>(tag));
            continue;
        }
        libzxf_tape_block *b = libzxf_tape_new_block(type);
        if (!b) {
            e = no_memory();
            break;
        }
        e = read_block(tag, body, size, b, d);
        libzxf_detail_place(d, "block %u (%s) at offset %zu", blocks, tag_text(tag).text, offset);
        // The tape takes the block over only when the append succeeds. Until then it belongs to
        // this loop, which releases its contents and then the block itself.
        if (e == ZXF_OK && libzxf_tape_append(tape, b) != ZXF_OK) e = no_memory();
        blocks++;
        if (e) {
            libzxf_tape_block_release(b);
            libzxf_free(b);
        }
    }
    if (e) {
        libzxf_tape_empty(tape);
        return e;
    }
    // The signature is also the tag of a known kind, so the first block was not skipped and the
    // tape has at least one block here.
    tape->current = tape->blocks;
    return libzxf_tape_init_block(tape_block_of(tape->current));
}
