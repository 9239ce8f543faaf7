#include "libzxf/tzx_read.h"

#include "libzxf/csw.h"
#include "libzxf/tape_edges.h"

#include <cstring>

namespace {

size_t left(const uint8_t *position, const uint8_t *end) {
    return static_cast<size_t>(end - position);
}

uint32_t take_u8(const uint8_t **p) {
    return *(*p)++;
}
uint32_t take_u16(const uint8_t **p) {
    uint32_t v = libzxf_get_u16le(*p);
    *p += 2;
    return v;
}
uint32_t take_u24(const uint8_t **p) {
    uint32_t v = (*p)[0] | ((*p)[1] << 8) | ((*p)[2] << 16);
    *p += 3;
    return v;
}
uint32_t take_u32(const uint8_t **p) {
    uint32_t v = libzxf_get_u32le(*p);
    *p += 4;
    return v;
}

// The file ends inside `what`: `need` bytes of it, `have` left.
libzxf_error short_of_data(libzxf_detail *d, const char *reader, const char *what, uint64_t need,
                           size_t have) {
    return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, reader,
                       "the file ends inside %s (%llu bytes, %zu left)", what,
                       static_cast<unsigned long long>(need), have);
}

libzxf_error out_of_memory(const char *reader) {
    libzxf_log("%s: out of memory\n", reader);
    return ZXF_ERR_NO_MEMORY;
}

// The common start of a block reader: enough input for the fixed part, and the block.
libzxf_tape_block *start_block(const char *reader, int type, const uint8_t *position,
                               const uint8_t *end, size_t min, libzxf_error *error,
                               libzxf_detail *d) {
    if (left(position, end) < min) {
        *error = short_of_data(d, reader, "its fixed fields", min, left(position, end));
        return nullptr;
    }
    libzxf_tape_block *block = libzxf_tape_new_block(type);
    if (!block) {
        *error = out_of_memory(reader);
        return nullptr;
    }
    *error = ZXF_OK;
    return block;
}

// Appends, or releases the block when no list node can be had.
libzxf_error finish_block(libzxf_tape *tape, libzxf_tape_block *block, const char *reader) {
    if (libzxf_tape_append(tape, block) == ZXF_OK) return ZXF_OK;
    libzxf_tape_block_release(block);
    libzxf_free(block);
    return out_of_memory(reader);
}

libzxf_error fail_block(libzxf_tape_block *block, libzxf_error error) {
    libzxf_tape_block_release(block);
    libzxf_free(block);
    return error;
}

// Keeps the body from `start` to `end` as the file held it, for a block whose fields would not
// write it back byte for byte.
libzxf_error keep_body(libzxf_tape_block *block, const uint8_t *start, const uint8_t *end,
                       const char *reader) {
    const size_t size = left(start, end);
    block->kept_body = static_cast<uint8_t *>(libzxf_malloc(size));
    if (!block->kept_body) return out_of_memory(reader);
    std::memcpy(block->kept_body, start, size);
    block->kept_length = static_cast<uint32_t>(size);
    return ZXF_OK;
}

// Appends the block, keeping its body first when its fields do not give it back.
libzxf_error finish_kept(libzxf_tape *tape, libzxf_tape_block *block, bool exact,
                         const uint8_t *start, const uint8_t *end, const char *reader) {
    if (!exact) {
        if (libzxf_error e = keep_body(block, start, end, reader)) return fail_block(block, e);
    }
    return finish_block(tape, block, reader);
}

// A select or archive info block ends where its WORD length says, so bytes the entries leave
// over are passed and kept. A length too short for the entries is taken as a writer's slip:
// the entries end the block, as they always have.
libzxf_error finish_info_body(libzxf_tape *tape, libzxf_tape_block *block, bool exact,
                              const uint8_t *start, const uint8_t **position,
                              const uint8_t *body_end, const char *reader) {
    if (*position != body_end) exact = false;
    if (*position < body_end) *position = body_end;
    return finish_kept(tape, block, exact, start, *position, reader);
}

} // namespace

libzxf_error tzx_read_data(const uint8_t **position, const uint8_t *end, uint32_t *length, int n,
                           uint8_t **bytes, libzxf_detail *detail, bool for_text) {
    if (left(*position, end) < static_cast<size_t>(n))
        return short_of_data(detail, "tzx_read_data", "its length field", static_cast<size_t>(n),
                             left(*position, end));
    uint32_t size = n == 1   ? take_u8(position)
                    : n == 2 ? take_u16(position)
                    : n == 3 ? take_u24(position)
                             : take_u32(position);
    if (left(*position, end) < size)
        return short_of_data(detail, "tzx_read_data", "the data its length field gives", size,
                             left(*position, end));
    auto *buffer =
        static_cast<uint8_t *>(libzxf_malloc(static_cast<size_t>(size) + (for_text ? 1 : 0)));
    if (!buffer) return out_of_memory("tzx_read_data");
    std::memcpy(buffer, *position, size);
    *position += size;
    *length = size;
    *bytes = buffer;
    return ZXF_OK;
}

libzxf_error tzx_read_text(const uint8_t **position, const uint8_t *end, char **text,
                           libzxf_detail *detail, bool *exact) {
    uint32_t length = 0;
    uint8_t *bytes = nullptr;
    if (libzxf_error e = tzx_read_data(position, end, &length, 1, &bytes, detail, true)) return e;
    bytes[length] = '\0';
    // The writer turns line feeds into carriage returns and ends the text at its first NUL, so
    // a text holding either is not written back as it was.
    bool as_stored = true;
    uint8_t *c = bytes;
    for (; *c; c++) {
        if (*c == '\r')
            *c = '\n';
        else if (*c == '\n')
            as_stored = false;
    }
    if (c != bytes + length) as_stored = false;
    if (exact && !as_stored) *exact = false;
    *text = reinterpret_cast<char *>(bytes);
    return ZXF_OK;
}

libzxf_error tzx_read_rom_block(libzxf_tape *tape, const uint8_t **p, const uint8_t *end,
                                libzxf_detail *d) {
    libzxf_error e;
    libzxf_tape_block *b = start_block("tzx_read_rom_block", BLOCK_ROM, *p, end, 4, &e, d);
    if (!b) return e;
    b->pause = take_u16(p);
    if ((e = tzx_read_data(p, end, &b->length, 2, &b->data, d))) return fail_block(b, e);
    return finish_block(tape, b, "tzx_read_rom_block");
}

libzxf_error tzx_read_turbo_block(libzxf_tape *tape, const uint8_t **p, const uint8_t *end,
                                  libzxf_detail *d) {
    libzxf_error e;
    libzxf_tape_block *b = start_block("tzx_read_turbo_block", BLOCK_TURBO, *p, end, 18, &e, d);
    if (!b) return e;
    b->pilot_pulse = take_u16(p);
    b->sync_pulse_1 = take_u16(p);
    b->sync_pulse_2 = take_u16(p);
    b->zero_pulse = take_u16(p);
    b->one_pulse = take_u16(p);
    b->pilot_count = take_u16(p);
    b->last_byte_bits = take_u8(p);
    b->pause = take_u16(p);
    if ((e = tzx_read_data(p, end, &b->length, 3, &b->data, d))) return fail_block(b, e);
    return finish_block(tape, b, "tzx_read_turbo_block");
}

libzxf_error tzx_read_pure_tone(libzxf_tape *tape, const uint8_t **p, const uint8_t *end,
                                libzxf_detail *d) {
    libzxf_error e;
    libzxf_tape_block *b = start_block("tzx_read_pure_tone", BLOCK_PURE_TONE, *p, end, 4, &e, d);
    if (!b) return e;
    b->tone_pulse = take_u16(p);
    b->tone_count = take_u16(p);
    return finish_block(tape, b, "tzx_read_pure_tone");
}

libzxf_error tzx_read_pulses_block(libzxf_tape *tape, const uint8_t **p, const uint8_t *end,
                                   libzxf_detail *d) {
    libzxf_error e;
    libzxf_tape_block *b = start_block("tzx_read_pulses_block", BLOCK_PULSES, *p, end, 1, &e, d);
    if (!b) return e;
    b->count = take_u8(p);
    if (left(*p, end) < 2 * b->count)
        return fail_block(b, short_of_data(d, "tzx_read_pulses_block", "its pulse lengths",
                                           2 * b->count, left(*p, end)));
    b->pulse_list = static_cast<uint32_t *>(libzxf_malloc(sizeof(uint32_t) * b->count));
    if (!b->pulse_list) return fail_block(b, out_of_memory("tzx_read_pulses_block"));
    for (uint32_t i = 0; i < b->count; i++) b->pulse_list[i] = take_u16(p);
    return finish_block(tape, b, "tzx_read_pulses_block");
}

libzxf_error tzx_read_pure_data(libzxf_tape *tape, const uint8_t **p, const uint8_t *end,
                                libzxf_detail *d) {
    libzxf_error e;
    libzxf_tape_block *b = start_block("tzx_read_pure_data", BLOCK_PURE_DATA, *p, end, 10, &e, d);
    if (!b) return e;
    b->zero_pulse = take_u16(p);
    b->one_pulse = take_u16(p);
    b->last_byte_bits = take_u8(p);
    b->pause = take_u16(p);
    if ((e = tzx_read_data(p, end, &b->length, 3, &b->data, d))) return fail_block(b, e);
    return finish_block(tape, b, "tzx_read_pure_data");
}

libzxf_error tzx_read_pause(libzxf_tape *tape, const uint8_t **p, const uint8_t *end,
                            libzxf_detail *d) {
    libzxf_error e;
    libzxf_tape_block *b = start_block("tzx_read_pause", BLOCK_PAUSE, *p, end, 2, &e, d);
    if (!b) return e;
    b->length = take_u16(p);
    return finish_block(tape, b, "tzx_read_pause");
}

libzxf_error tzx_read_group_start(libzxf_tape *tape, const uint8_t **p, const uint8_t *end,
                                  libzxf_detail *d) {
    libzxf_error e;
    libzxf_tape_block *b =
        start_block("tzx_read_group_start", BLOCK_GROUP_START, *p, end, 1, &e, d);
    if (!b) return e;
    const uint8_t *start = *p;
    bool exact = true;
    if ((e = tzx_read_text(p, end, &b->name, d, &exact))) return fail_block(b, e);
    return finish_kept(tape, b, exact, start, *p, "tzx_read_group_start");
}

libzxf_error tzx_read_empty_block(libzxf_tape *tape, const uint8_t **p, const uint8_t *end,
                                  int type, libzxf_detail *d) {
    libzxf_error e;
    libzxf_tape_block *b = start_block("tzx_read_empty_block", type, *p, end, 0, &e, d);
    if (!b) return e;
    return finish_block(tape, b, "tzx_read_empty_block");
}

libzxf_error tzx_read_jump(libzxf_tape *tape, const uint8_t **p, const uint8_t *end,
                           libzxf_detail *d) {
    libzxf_error e;
    libzxf_tape_block *b = start_block("tzx_read_jump", BLOCK_JUMP, *p, end, 2, &e, d);
    if (!b) return e;
    uint32_t raw = take_u16(p);
    b->offset = raw >= 0x8000 ? static_cast<int>(raw) - 65536 : static_cast<int>(raw);
    return finish_block(tape, b, "tzx_read_jump");
}

libzxf_error tzx_read_loop_start(libzxf_tape *tape, const uint8_t **p, const uint8_t *end,
                                 libzxf_detail *d) {
    libzxf_error e;
    libzxf_tape_block *b = start_block("tzx_read_loop_start", BLOCK_LOOP_START, *p, end, 2, &e, d);
    if (!b) return e;
    b->count = take_u16(p);
    return finish_block(tape, b, "tzx_read_loop_start");
}

libzxf_error tzx_read_select(libzxf_tape *tape, const uint8_t **p, const uint8_t *end,
                             libzxf_detail *d) {
    libzxf_error e;
    libzxf_tape_block *b = start_block("tzx_read_select", BLOCK_SELECT, *p, end, 3, &e, d);
    if (!b) return e;
    const uint8_t *start = *p;
    uint32_t body = take_u16(p);
    if (left(*p, end) < body)
        return fail_block(b, short_of_data(d, "tzx_read_select", "the body its length field gives",
                                           body, left(*p, end)));
    const uint8_t *body_end = *p + body;
    bool exact = true;
    uint32_t count = take_u8(p);
    b->entry_offsets = static_cast<uint32_t *>(libzxf_malloc(sizeof(uint32_t) * count));
    b->entry_texts = static_cast<char **>(libzxf_malloc(sizeof(char *) * count));
    if (!b->entry_offsets || !b->entry_texts)
        return fail_block(b, out_of_memory("tzx_read_select"));
    for (uint32_t i = 0; i < count; i++) {
        if (left(*p, end) < 3)
            return fail_block(b,
                              short_of_data(d, "tzx_read_select", "a selection's offset and length",
                                            3, left(*p, end)));
        b->entry_offsets[i] = take_u16(p);
        char *text = nullptr;
        if ((e = tzx_read_text(p, end, &text, d, &exact))) return fail_block(b, e);
        b->entry_texts[i] = text;
        b->count = i + 1; // the release frees the texts read so far
    }
    b->count = count;
    return finish_info_body(tape, b, exact, start, p, body_end, "tzx_read_select");
}

// DWORD length (0), then that many bytes, which no revision of the format has defined.
libzxf_error tzx_read_stop(libzxf_tape *tape, const uint8_t **p, const uint8_t *end,
                           libzxf_detail *d) {
    libzxf_error e;
    libzxf_tape_block *b = start_block("tzx_read_stop", BLOCK_STOP_IF_48K, *p, end, 4, &e, d);
    if (!b) return e;
    const uint8_t *start = *p;
    uint32_t size = take_u32(p);
    if (left(*p, end) < size)
        return fail_block(b, short_of_data(d, "tzx_read_stop", "the body its length field gives",
                                           size, left(*p, end)));
    *p += size;
    return finish_kept(tape, b, size == 0, start, *p, "tzx_read_stop");
}

libzxf_error tzx_read_comment(libzxf_tape *tape, const uint8_t **p, const uint8_t *end,
                              libzxf_detail *d) {
    libzxf_error e;
    libzxf_tape_block *b = start_block("tzx_read_comment", BLOCK_COMMENT, *p, end, 1, &e, d);
    if (!b) return e;
    const uint8_t *start = *p;
    bool exact = true;
    if ((e = tzx_read_text(p, end, &b->text, d, &exact))) return fail_block(b, e);
    return finish_kept(tape, b, exact, start, *p, "tzx_read_comment");
}

libzxf_error tzx_read_message(libzxf_tape *tape, const uint8_t **p, const uint8_t *end,
                              libzxf_detail *d) {
    libzxf_error e;
    libzxf_tape_block *b = start_block("tzx_read_message", BLOCK_MESSAGE, *p, end, 2, &e, d);
    if (!b) return e;
    const uint8_t *start = *p;
    bool exact = true;
    b->seconds = take_u8(p);
    if ((e = tzx_read_text(p, end, &b->text, d, &exact))) return fail_block(b, e);
    return finish_kept(tape, b, exact, start, *p, "tzx_read_message");
}

libzxf_error tzx_read_archive_info(libzxf_tape *tape, const uint8_t **p, const uint8_t *end,
                                   libzxf_detail *d) {
    libzxf_error e;
    libzxf_tape_block *b =
        start_block("tzx_read_archive_info", BLOCK_ARCHIVE_INFO, *p, end, 3, &e, d);
    if (!b) return e;
    const uint8_t *start = *p;
    uint32_t body = take_u16(p);
    if (left(*p, end) < body)
        return fail_block(b, short_of_data(d, "tzx_read_archive_info",
                                           "the body its length field gives", body, left(*p, end)));
    const uint8_t *body_end = *p + body;
    bool exact = true;
    uint32_t count = take_u8(p);
    b->text_ids = static_cast<uint32_t *>(libzxf_malloc(sizeof(uint32_t) * count));
    b->texts = static_cast<char **>(libzxf_malloc(sizeof(char *) * count));
    if (!b->text_ids || !b->texts) return fail_block(b, out_of_memory("tzx_read_archive_info"));
    for (uint32_t i = 0; i < count; i++) {
        if (left(*p, end) < 2)
            return fail_block(b, short_of_data(d, "tzx_read_archive_info", "a text's id and length",
                                               2, left(*p, end)));
        b->text_ids[i] = take_u8(p);
        char *text = nullptr;
        if ((e = tzx_read_text(p, end, &text, d, &exact))) return fail_block(b, e);
        b->texts[i] = text;
        b->count = i + 1;
    }
    b->count = count;
    return finish_info_body(tape, b, exact, start, p, body_end, "tzx_read_archive_info");
}

libzxf_error tzx_read_hardware(libzxf_tape *tape, const uint8_t **p, const uint8_t *end,
                               libzxf_detail *d) {
    libzxf_error e;
    libzxf_tape_block *b = start_block("tzx_read_hardware", BLOCK_HARDWARE, *p, end, 1, &e, d);
    if (!b) return e;
    b->count = take_u8(p);
    if (left(*p, end) < 3 * b->count)
        return fail_block(b, short_of_data(d, "tzx_read_hardware", "its hardware entries",
                                           3 * b->count, left(*p, end)));
    b->hw_types = static_cast<uint32_t *>(libzxf_malloc(sizeof(uint32_t) * b->count));
    b->hw_ids = static_cast<uint32_t *>(libzxf_malloc(sizeof(uint32_t) * b->count));
    b->hw_values = static_cast<uint32_t *>(libzxf_malloc(sizeof(uint32_t) * b->count));
    if (!b->hw_types || !b->hw_ids || !b->hw_values)
        return fail_block(b, out_of_memory("tzx_read_hardware"));
    for (uint32_t i = 0; i < b->count; i++) {
        b->hw_types[i] = take_u8(p);
        b->hw_ids[i] = take_u8(p);
        b->hw_values[i] = take_u8(p);
    }
    return finish_block(tape, b, "tzx_read_hardware");
}

libzxf_error tzx_read_custom(libzxf_tape *tape, const uint8_t **p, const uint8_t *end,
                             libzxf_detail *d) {
    libzxf_error e;
    libzxf_tape_block *b = start_block("tzx_read_custom", BLOCK_CUSTOM, *p, end, 20, &e, d);
    if (!b) return e;
    std::memcpy(b->ident, *p, 16);
    b->ident[16] = '\0';
    *p += 16;
    if ((e = tzx_read_data(p, end, &b->length, 4, &b->data, d))) return fail_block(b, e);
    return finish_block(tape, b, "tzx_read_custom");
}

libzxf_error tzx_read_direct(libzxf_tape *tape, const uint8_t **p, const uint8_t *end,
                             libzxf_detail *d) {
    libzxf_error e;
    libzxf_tape_block *b = start_block("tzx_read_direct", BLOCK_DIRECT, *p, end, 8, &e, d);
    if (!b) return e;
    b->sample_rate = take_u16(p);
    b->pause = take_u16(p);
    b->last_byte_bits = take_u8(p);
    if ((e = tzx_read_data(p, end, &b->length, 3, &b->data, d))) return fail_block(b, e);
    return finish_block(tape, b, "tzx_read_direct");
}

// DWORD length, WORD pause, BYTE[3] sample rate, BYTE compression, DWORD pulses, CSW data.
libzxf_error tzx_read_csw(libzxf_tape *tape, const uint8_t **p, const uint8_t *end,
                          libzxf_detail *d) {
    libzxf_error e;
    libzxf_tape_block *b = start_block("tzx_read_csw", BLOCK_CSW, *p, end, 14, &e, d);
    if (!b) return e;
    uint32_t size = take_u32(p);
    if (size < 10)
        return fail_block(b, libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "tzx_read_csw",
                                         "its length field (%u) is shorter than its 10 bytes of "
                                         "fields",
                                         size));
    if (left(*p, end) < size)
        return fail_block(b, short_of_data(d, "tzx_read_csw", "the body its length field gives",
                                           size, left(*p, end)));
    b->pause = take_u16(p);
    b->sample_rate = take_u24(p);
    b->compression = take_u8(p);
    b->count = take_u32(p);
    b->level = -1;
    b->length = size - 10;
    b->data = static_cast<uint8_t *>(libzxf_malloc(b->length));
    if (!b->data) return fail_block(b, out_of_memory("tzx_read_csw"));
    std::memcpy(b->data, *p, b->length);
    *p += b->length;
    if (b->sample_rate == 0)
        return fail_block(
            b, libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "tzx_read_csw", "its sample rate is 0"));
    e = csw_decode(b, b->data, b->length, d);
    if (e == ZXF_ERR_UNKNOWN_DATA) { // a compression newer than this reader: only the pause plays
        b->rle = nullptr;
        b->rle_length = 0;
        e = ZXF_OK;
    }
    if (e) return fail_block(b, e);
    return finish_block(tape, b, "tzx_read_csw");
}

namespace {

uint32_t alphabet_size(uint32_t stored) {
    return stored ? stored : 256;
}

// Bits per data symbol: the least that can number the alphabet.
uint32_t symbol_bits(uint32_t alphabet) {
    uint32_t bits = 0;
    while ((1u << bits) < alphabet) bits++;
    return bits;
}

// The tables of a generalized data block body (its `data`, `length` bytes), checked to lie
// inside it and to name only symbols of their alphabets.
libzxf_error parse_generalized(libzxf_tape_block *b, libzxf_detail *d) {
    const uint8_t *body = b->data;
    const uint64_t size = b->length;
    if (size < 14)
        return short_of_data(d, "tzx_read_generalized", "its fixed fields", 14,
                             static_cast<size_t>(size));
    auto *g = static_cast<libzxf_generalized *>(libzxf_malloc(sizeof(libzxf_generalized)));
    if (!g) return out_of_memory("tzx_read_generalized");
    std::memset(g, 0, sizeof *g);
    b->generalized = g;
    const uint8_t *q = body;
    b->pause = take_u16(&q);
    g->pilot_total = take_u32(&q);
    g->pilot_max_pulses = take_u8(&q);
    g->pilot_alphabet = alphabet_size(take_u8(&q));
    g->data_total = take_u32(&q);
    g->data_max_pulses = take_u8(&q);
    g->data_alphabet = alphabet_size(take_u8(&q));
    g->bits_per_symbol = symbol_bits(g->data_alphabet);
    uint64_t at = 14;
    if (g->pilot_total) {
        uint64_t table = static_cast<uint64_t>(g->pilot_alphabet) * (1 + 2 * g->pilot_max_pulses);
        uint64_t stream = static_cast<uint64_t>(g->pilot_total) * 3;
        if (size - at < table || size - at - table < stream)
            return short_of_data(d, "tzx_read_generalized",
                                 "its pilot and sync symbol table and stream", table + stream,
                                 static_cast<size_t>(size - at));
        g->pilot_symbols = body + at;
        g->pilot_stream = body + at + table;
        at += table + stream;
        for (uint32_t i = 0; i < g->pilot_total; i++) {
            if (g->pilot_stream[3 * i] >= g->pilot_alphabet)
                return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "tzx_read_generalized",
                                   "pilot and sync run %u names symbol %u of an alphabet of %u", i,
                                   g->pilot_stream[3 * i], g->pilot_alphabet);
        }
    }
    if (g->data_total) {
        uint64_t table = static_cast<uint64_t>(g->data_alphabet) * (1 + 2 * g->data_max_pulses);
        uint64_t stream = (static_cast<uint64_t>(g->bits_per_symbol) * g->data_total + 7) / 8;
        if (size - at < table || size - at - table < stream)
            return short_of_data(d, "tzx_read_generalized", "its data symbol table and stream",
                                 table + stream, static_cast<size_t>(size - at));
        g->data_symbols = body + at;
        g->data_stream = body + at + table;
        if ((1u << g->bits_per_symbol) != g->data_alphabet) {
            for (uint32_t i = 0; i < g->data_total; i++) {
                uint32_t symbol = 0;
                for (uint32_t k = 0; k < g->bits_per_symbol; k++) {
                    uint64_t bit = static_cast<uint64_t>(i) * g->bits_per_symbol + k;
                    symbol = symbol << 1 | ((g->data_stream[bit / 8] >> (7 - bit % 8)) & 1);
                }
                if (symbol >= g->data_alphabet)
                    return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "tzx_read_generalized",
                                       "data symbol %u is %u, outside its alphabet of %u", i,
                                       symbol, g->data_alphabet);
            }
        }
    }
    return ZXF_OK;
}

} // namespace

libzxf_error tzx_read_generalized(libzxf_tape *tape, const uint8_t **p, const uint8_t *end,
                                  libzxf_detail *d) {
    libzxf_error e;
    libzxf_tape_block *b =
        start_block("tzx_read_generalized", BLOCK_GENERALIZED, *p, end, 4, &e, d);
    if (!b) return e;
    if ((e = tzx_read_data(p, end, &b->length, 4, &b->data, d))) return fail_block(b, e);
    if ((e = parse_generalized(b, d))) return fail_block(b, e);
    return finish_block(tape, b, "tzx_read_generalized");
}

libzxf_error tzx_read_set_level(libzxf_tape *tape, const uint8_t **p, const uint8_t *end,
                                libzxf_detail *d) {
    libzxf_error e;
    libzxf_tape_block *b = start_block("tzx_read_set_level", BLOCK_SET_LEVEL, *p, end, 5, &e, d);
    if (!b) return e;
    const uint8_t *start = *p;
    uint32_t size = take_u32(p);
    if (size < 1)
        return fail_block(b, libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "tzx_read_set_level",
                                         "its length field is 0, leaving no room for the level"));
    if (left(*p, end) < size)
        return fail_block(b, short_of_data(d, "tzx_read_set_level",
                                           "the body its length field gives", size, left(*p, end)));
    const uint32_t stored = take_u8(p);
    b->level = stored ? 1 : 0;
    *p += size - 1; // bytes after the level, which no revision of the format has defined
    return finish_kept(tape, b, size == 1 && stored <= 1, start, *p, "tzx_read_set_level");
}

libzxf_error tzx_read_call_sequence(libzxf_tape *tape, const uint8_t **p, const uint8_t *end,
                                    libzxf_detail *d) {
    libzxf_error e;
    libzxf_tape_block *b =
        start_block("tzx_read_call_sequence", BLOCK_CALL_SEQUENCE, *p, end, 2, &e, d);
    if (!b) return e;
    b->count = take_u16(p);
    if (left(*p, end) < 2 * b->count)
        return fail_block(b, short_of_data(d, "tzx_read_call_sequence", "its call offsets",
                                           2 * b->count, left(*p, end)));
    b->call_offsets = static_cast<int32_t *>(libzxf_malloc(sizeof(int32_t) * b->count));
    if (!b->call_offsets) return fail_block(b, out_of_memory("tzx_read_call_sequence"));
    for (uint32_t i = 0; i < b->count; i++) b->call_offsets[i] = static_cast<int16_t>(take_u16(p));
    return finish_block(tape, b, "tzx_read_call_sequence");
}

// A block kept whole but not played: its body is found by the length the format gives it.
libzxf_error tzx_read_skipped(libzxf_tape *tape, int id, const uint8_t **p, const uint8_t *end,
                              libzxf_detail *d) {
    libzxf_error e;
    libzxf_tape_block *b = start_block("tzx_read_skipped", BLOCK_SKIPPED, *p, end, 0, &e, d);
    if (!b) return e;
    b->raw_id = id;
    uint64_t size = 0;
    switch (id) {
    case 0x34: size = 8; break; // emulation info: fixed
    case 0x40:                  // snapshot: BYTE type, BYTE[3] length
        if (left(*p, end) < 4)
            return fail_block(
                b, short_of_data(d, "tzx_read_skipped", "its type and length", 4, left(*p, end)));
        size = 4 + ((*p)[1] | ((*p)[2] << 8) | ((*p)[3] << 16));
        break;
    default: { // every other block starts with its DWORD length
        if (left(*p, end) < 4)
            return fail_block(
                b, short_of_data(d, "tzx_read_skipped", "its length field", 4, left(*p, end)));
        const uint8_t *q = *p;
        size = 4 + static_cast<uint64_t>(take_u32(&q));
        break;
    }
    }
    if (left(*p, end) < size)
        return fail_block(b, short_of_data(d, "tzx_read_skipped", "the body its length gives", size,
                                           left(*p, end)));
    b->length = static_cast<uint32_t>(size);
    b->data = static_cast<uint8_t *>(libzxf_malloc(b->length));
    if (!b->data) return fail_block(b, out_of_memory("tzx_read_skipped"));
    std::memcpy(b->data, *p, b->length);
    *p += b->length;
    libzxf_log("libzxf_tzx_create: block 0x%02x skipped\n", id);
    return finish_block(tape, b, "tzx_read_skipped");
}

libzxf_error tzx_read_concat(const uint8_t **p, const uint8_t *end, libzxf_detail *d) {
    if (left(*p, end) < 9)
        return short_of_data(d, "tzx_read_concat", "a joined file's header", 9, left(*p, end));
    *p += 9;
    return ZXF_OK;
}

namespace {

// True for the ids read into blocks of their own kind (the others are kept as BLOCK_SKIPPED).
bool read_block_kind(uint8_t id) {
    switch (id) {
    case BLOCK_ROM:
    case BLOCK_TURBO:
    case BLOCK_PURE_TONE:
    case BLOCK_PULSES:
    case BLOCK_PURE_DATA:
    case BLOCK_DIRECT:
    case BLOCK_CSW:
    case BLOCK_GENERALIZED:
    case BLOCK_PAUSE:
    case BLOCK_GROUP_START:
    case BLOCK_GROUP_END:
    case BLOCK_JUMP:
    case BLOCK_LOOP_START:
    case BLOCK_LOOP_END:
    case BLOCK_CALL_SEQUENCE:
    case BLOCK_RETURN:
    case BLOCK_SET_LEVEL:
    case BLOCK_SELECT:
    case BLOCK_STOP_IF_48K:
    case BLOCK_COMMENT:
    case BLOCK_MESSAGE:
    case BLOCK_ARCHIVE_INFO:
    case BLOCK_HARDWARE:
    case BLOCK_CUSTOM: return true;
    default: return false;
    }
}

libzxf_error read_block(libzxf_tape *tape, uint8_t id, const uint8_t **p, const uint8_t *end,
                        libzxf_detail *d) {
    switch (id) {
    case BLOCK_ROM: return tzx_read_rom_block(tape, p, end, d);
    case BLOCK_TURBO: return tzx_read_turbo_block(tape, p, end, d);
    case BLOCK_PURE_TONE: return tzx_read_pure_tone(tape, p, end, d);
    case BLOCK_PULSES: return tzx_read_pulses_block(tape, p, end, d);
    case BLOCK_PURE_DATA: return tzx_read_pure_data(tape, p, end, d);
    case BLOCK_DIRECT: return tzx_read_direct(tape, p, end, d);
    case BLOCK_CSW: return tzx_read_csw(tape, p, end, d);
    case BLOCK_GENERALIZED: return tzx_read_generalized(tape, p, end, d);
    case BLOCK_PAUSE: return tzx_read_pause(tape, p, end, d);
    case BLOCK_GROUP_START: return tzx_read_group_start(tape, p, end, d);
    case BLOCK_GROUP_END: return tzx_read_empty_block(tape, p, end, BLOCK_GROUP_END, d);
    case BLOCK_JUMP: return tzx_read_jump(tape, p, end, d);
    case BLOCK_LOOP_START: return tzx_read_loop_start(tape, p, end, d);
    case BLOCK_LOOP_END: return tzx_read_empty_block(tape, p, end, BLOCK_LOOP_END, d);
    case BLOCK_CALL_SEQUENCE: return tzx_read_call_sequence(tape, p, end, d);
    case BLOCK_RETURN: return tzx_read_empty_block(tape, p, end, BLOCK_RETURN, d);
    case BLOCK_SET_LEVEL: return tzx_read_set_level(tape, p, end, d);
    case BLOCK_SELECT: return tzx_read_select(tape, p, end, d);
    case BLOCK_STOP_IF_48K: return tzx_read_stop(tape, p, end, d);
    case BLOCK_COMMENT: return tzx_read_comment(tape, p, end, d);
    case BLOCK_MESSAGE: return tzx_read_message(tape, p, end, d);
    case BLOCK_ARCHIVE_INFO: return tzx_read_archive_info(tape, p, end, d);
    case BLOCK_HARDWARE: return tzx_read_hardware(tape, p, end, d);
    case BLOCK_CUSTOM: return tzx_read_custom(tape, p, end, d);
    default: return tzx_read_skipped(tape, id, p, end, d);
    }
}

// A run of joined-file markers from *p on, each the id and the rest of the header it stands
// for. They are kept whole beside the block before them (or before the first block), not as
// blocks, so that jumps and loops count the blocks of the file as players always have.
libzxf_error read_glue(libzxf_tape *tape, const uint8_t **p, const uint8_t *end, libzxf_detail *d) {
    const uint8_t *start = *p;
    while (*p < end && **p == TZX_CONCAT_ID) {
        const uint8_t *body = *p + 1;
        if (libzxf_error e = tzx_read_concat(&body, end, d)) return e;
        *p = body;
    }
    libzxf_tape_block *before = tape_block_of(tape->last);
    uint8_t **glue = before ? &before->glue : &tape->leading_glue;
    uint32_t *glue_length = before ? &before->glue_length : &tape->leading_glue_length;
    const size_t size = left(start, *p);
    if (size > UINT32_MAX - *glue_length)
        return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "tzx_read_concat",
                           "the joined-file headers hold more than 4 GiB");
    auto *bytes = static_cast<uint8_t *>(libzxf_realloc(*glue, *glue_length + size));
    if (!bytes) return out_of_memory("tzx_read_concat");
    std::memcpy(bytes + *glue_length, start, size);
    *glue = bytes;
    *glue_length += static_cast<uint32_t>(size);
    return ZXF_OK;
}

} // namespace

namespace {

// Where a block starts, for a detail: "block 3 (ID 0x11 Turbo Speed Data Block) at offset 52".
void place_block(libzxf_detail *d, uint32_t index, uint8_t id, size_t offset) {
    char name[64] = "";
    libzxf_tape_block probe{};
    probe.type = id;
    const bool played = id != TZX_CONCAT_ID && read_block_kind(id);
    if (played) libzxf_tape_block_description(&probe, name, sizeof name);
    libzxf_detail_place(d, "block %u (ID 0x%02X%s%s) at offset %zu", index, id, played ? " " : "",
                        name, offset);
}

} // namespace

libzxf_error libzxf_tzx_create(libzxf_tape *tape, const uint8_t *buffer, size_t length) {
    return libzxf_tzx_create(tape, buffer, length, nullptr);
}

libzxf_error libzxf_tzx_create(libzxf_tape *tape, const uint8_t *buffer, size_t length,
                               libzxf_detail *d) {
    libzxf_detail_clear(d);
    // Told by the signature alone: a shorter file is another format's (a TAP of one small
    // block is 5 bytes).
    if (length < sizeof TZX_SIGNATURE ||
        std::memcmp(buffer, TZX_SIGNATURE, sizeof TZX_SIGNATURE) != 0) {
        libzxf_log("libzxf_tzx_create: wrong signature\n");
        return ZXF_ERR_BAD_SIGNATURE;
    }
    if (length < TZX_HEADER_SIZE)
        return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_tzx_create",
                           "the file ends inside the %zu-byte TZX header", TZX_HEADER_SIZE);
    const uint8_t *p = buffer + TZX_HEADER_SIZE;
    const uint8_t *end = buffer + length;
    uint32_t blocks = 0;
    size_t expanded = 0; // RLE bytes inflated from the CSW blocks so far
    while (p < end) {
        const size_t offset = static_cast<size_t>(p - buffer);
        if (*p == TZX_CONCAT_ID) {
            if (libzxf_error e = read_glue(tape, &p, end, d)) {
                libzxf_detail_place(d, "joined-file header at offset %zu", offset);
                libzxf_tape_empty(tape);
                return e;
            }
            continue;
        }
        if (blocks == TAPE_MAX_BLOCKS) {
            libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_tzx_create",
                        "more than %u blocks (a tape holds a few thousand at most)",
                        TAPE_MAX_BLOCKS);
            libzxf_detail_place(d, "offset %zu", offset);
            libzxf_tape_empty(tape);
            return ZXF_ERR_CORRUPT_DATA;
        }
        uint8_t id = *p++;
        if (libzxf_error e = read_block(tape, id, &p, end, d)) {
            place_block(d, blocks, id, offset);
            libzxf_tape_empty(tape);
            return e;
        }
        blocks++;
        const libzxf_tape_block *b = tape_block_of(tape->last);
        if (b->type == BLOCK_CSW && b->compression == CSW_Z_RLE) expanded += b->rle_length;
        if (expanded > CSW_MAX_RLE) {
            libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_tzx_create",
                        "the CSW recordings expand beyond %zu MiB", CSW_MAX_RLE >> 20);
            place_block(d, blocks - 1, id, offset);
            libzxf_tape_empty(tape);
            return ZXF_ERR_CORRUPT_DATA;
        }
    }
    if (!tape->blocks) { // nothing to play
        libzxf_tape_empty(tape);
        return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_tzx_create",
                           "no blocks after the header");
    }
    tape->tzx_version_kept = true;
    tape->tzx_version[0] = buffer[8];
    tape->tzx_version[1] = buffer[9];
    tape->current = tape->blocks;
    return libzxf_tape_init_block(tape_block_of(tape->current));
}
