#include "libzxf/tzx_write.h"

#include "libzxf/csw.h"
#include "libzxf/tape_edges.h"
#include "libzxf/tzx_read.h"

#include <cstdio>
#include <cstring>

namespace {

// Makes room for exactly `size` more bytes.
libzxf_error reserve(tzx_output *out, size_t size) {
    uint8_t *position = out->buffer ? out->buffer + out->written : nullptr;
    return libzxf_grow_buffer(&out->buffer, size, &position, &out->allocated);
}

void put_u8(tzx_output *out, uint32_t v) {
    out->buffer[out->written++] = static_cast<uint8_t>(v);
}
void put_u16(tzx_output *out, uint32_t v) {
    libzxf_put_u16le(out->buffer + out->written, static_cast<uint16_t>(v));
    out->written += 2;
}

size_t text_length(const char *text) {
    return text ? std::strlen(text) & 0xFF : 0;
}

libzxf_error write_rom(tzx_output *out, const libzxf_tape_block *b) {
    if (reserve(out, 5 + b->length)) return ZXF_ERR_NO_MEMORY;
    put_u8(out, BLOCK_ROM);
    put_u16(out, b->pause);
    tzx_write_bytes(out, b->length, 2, b->data, b->length);
    return ZXF_OK;
}

libzxf_error write_turbo(tzx_output *out, const libzxf_tape_block *b) {
    if (reserve(out, 19 + b->length)) return ZXF_ERR_NO_MEMORY;
    put_u8(out, BLOCK_TURBO);
    put_u16(out, b->pilot_pulse);
    put_u16(out, b->sync_pulse_1);
    put_u16(out, b->sync_pulse_2);
    put_u16(out, b->zero_pulse);
    put_u16(out, b->one_pulse);
    put_u16(out, b->pilot_count);
    put_u8(out, b->last_byte_bits);
    put_u16(out, b->pause);
    tzx_write_bytes(out, b->length, 3, b->data, b->length);
    return ZXF_OK;
}

// A ROM block of more than 65535 bytes as the turbo block that plays the same signal.
libzxf_error write_long_rom(tzx_output *out, const libzxf_tape_block *b) {
    libzxf_tape_block turbo = *b;
    turbo.type = BLOCK_TURBO;
    turbo.pilot_pulse = ROM_PILOT_PULSE;
    turbo.sync_pulse_1 = ROM_SYNC_1;
    turbo.sync_pulse_2 = ROM_SYNC_2;
    turbo.zero_pulse = ROM_ZERO_PULSE;
    turbo.one_pulse = ROM_ONE_PULSE;
    turbo.pilot_count = (b->data[0] & 0x80) ? ROM_PILOT_DATA : ROM_PILOT_HEADER;
    turbo.last_byte_bits = 8;
    return write_turbo(out, &turbo);
}

libzxf_error write_pure_tone(tzx_output *out, const libzxf_tape_block *b) {
    if (reserve(out, 5)) return ZXF_ERR_NO_MEMORY;
    put_u8(out, BLOCK_PURE_TONE);
    put_u16(out, b->tone_pulse);
    put_u16(out, b->tone_count);
    return ZXF_OK;
}

libzxf_error write_pulses(tzx_output *out, const libzxf_tape_block *b) {
    uint32_t count = b->count & 0xFF;
    if (reserve(out, 2 + 2 * count)) return ZXF_ERR_NO_MEMORY;
    put_u8(out, BLOCK_PULSES);
    put_u8(out, count);
    for (uint32_t i = 0; i < count; i++) put_u16(out, b->pulse_list[i]);
    return ZXF_OK;
}

libzxf_error write_pure_data(tzx_output *out, const libzxf_tape_block *b) {
    if (reserve(out, 11 + b->length)) return ZXF_ERR_NO_MEMORY;
    put_u8(out, BLOCK_PURE_DATA);
    put_u16(out, b->zero_pulse);
    put_u16(out, b->one_pulse);
    put_u8(out, b->last_byte_bits);
    put_u16(out, b->pause);
    tzx_write_bytes(out, b->length, 3, b->data, b->length);
    return ZXF_OK;
}

libzxf_error write_u16_block(tzx_output *out, int id, uint32_t value) {
    if (reserve(out, 3)) return ZXF_ERR_NO_MEMORY;
    put_u8(out, static_cast<uint32_t>(id));
    put_u16(out, value);
    return ZXF_OK;
}

libzxf_error write_type_only(tzx_output *out, int id) {
    if (reserve(out, 1)) return ZXF_ERR_NO_MEMORY;
    put_u8(out, static_cast<uint32_t>(id));
    return ZXF_OK;
}

libzxf_error write_text_block(tzx_output *out, int id, const char *text) {
    if (reserve(out, 2 + text_length(text))) return ZXF_ERR_NO_MEMORY;
    put_u8(out, static_cast<uint32_t>(id));
    tzx_write_string(out, text);
    return ZXF_OK;
}

libzxf_error write_message(tzx_output *out, const libzxf_tape_block *b) {
    if (reserve(out, 3 + text_length(b->text))) return ZXF_ERR_NO_MEMORY;
    put_u8(out, BLOCK_MESSAGE);
    put_u8(out, b->seconds);
    tzx_write_string(out, b->text);
    return ZXF_OK;
}

libzxf_error write_select(tzx_output *out, const libzxf_tape_block *b) {
    uint32_t count = b->count & 0xFF;
    size_t body = 1;
    for (uint32_t i = 0; i < count; i++) body += 3 + text_length(b->entry_texts[i]);
    if (reserve(out, 3 + body)) return ZXF_ERR_NO_MEMORY;
    put_u8(out, BLOCK_SELECT);
    put_u16(out, static_cast<uint32_t>(body));
    put_u8(out, count);
    for (uint32_t i = 0; i < count; i++) {
        put_u16(out, b->entry_offsets[i]);
        tzx_write_string(out, b->entry_texts[i]);
    }
    return ZXF_OK;
}

libzxf_error write_stop(tzx_output *out) {
    if (reserve(out, 5)) return ZXF_ERR_NO_MEMORY;
    put_u8(out, BLOCK_STOP_IF_48K);
    for (int i = 0; i < 4; i++) put_u8(out, 0);
    return ZXF_OK;
}

libzxf_error write_archive_info(tzx_output *out, const libzxf_tape_block *b) {
    uint32_t count = b->count & 0xFF;
    size_t body = 1;
    for (uint32_t i = 0; i < count; i++) body += 2 + text_length(b->texts[i]);
    if (reserve(out, 3 + body)) return ZXF_ERR_NO_MEMORY;
    put_u8(out, BLOCK_ARCHIVE_INFO);
    put_u16(out, static_cast<uint32_t>(body));
    put_u8(out, count);
    for (uint32_t i = 0; i < count; i++) {
        put_u8(out, b->text_ids[i]);
        tzx_write_string(out, b->texts[i]);
    }
    return ZXF_OK;
}

libzxf_error write_hardware(tzx_output *out, const libzxf_tape_block *b) {
    uint32_t count = b->count & 0xFF;
    if (reserve(out, 2 + 3 * count)) return ZXF_ERR_NO_MEMORY;
    put_u8(out, BLOCK_HARDWARE);
    put_u8(out, count);
    for (uint32_t i = 0; i < count; i++) {
        put_u8(out, b->hw_types[i]);
        put_u8(out, b->hw_ids[i]);
        put_u8(out, b->hw_values[i]);
    }
    return ZXF_OK;
}

libzxf_error write_custom(tzx_output *out, const libzxf_tape_block *b) {
    if (reserve(out, 21 + b->length)) return ZXF_ERR_NO_MEMORY;
    put_u8(out, BLOCK_CUSTOM);
    std::memcpy(out->buffer + out->written, b->ident, 16);
    out->written += 16;
    tzx_write_bytes(out, b->length, 4, b->data, b->length);
    return ZXF_OK;
}

void put_u24(tzx_output *out, uint32_t v) {
    tzx_write_bytes(out, v, 3, nullptr, 0);
}
void put_u32(tzx_output *out, uint32_t v) {
    tzx_write_bytes(out, v, 4, nullptr, 0);
}

libzxf_error write_direct(tzx_output *out, const libzxf_tape_block *b) {
    if (reserve(out, 9 + b->length)) return ZXF_ERR_NO_MEMORY;
    put_u8(out, BLOCK_DIRECT);
    put_u16(out, b->sample_rate);
    put_u16(out, b->pause);
    put_u8(out, b->last_byte_bits);
    tzx_write_bytes(out, b->length, 3, b->data, b->length);
    return ZXF_OK;
}

libzxf_error write_set_level(tzx_output *out, int level) {
    if (reserve(out, 6)) return ZXF_ERR_NO_MEMORY;
    put_u8(out, BLOCK_SET_LEVEL);
    put_u32(out, 1);
    put_u8(out, level ? 1 : 0);
    return ZXF_OK;
}

// A CSW recording block of RLE pulses, uncompressed.
libzxf_error write_csw_rle(tzx_output *out, uint32_t pause, uint32_t rate, const uint8_t *rle,
                           size_t length, uint32_t pulses) {
    if (length > UINT32_MAX - 10) return ZXF_ERR_LOGIC;
    if (rate > 0xFFFFFF) {
        libzxf_log("libzxf_tzx_write: sample rate %u does not fit a CSW recording block\n", rate);
        return ZXF_ERR_LOGIC;
    }
    if (reserve(out, 15 + length)) return ZXF_ERR_NO_MEMORY;
    put_u8(out, BLOCK_CSW);
    put_u32(out, static_cast<uint32_t>(10 + length));
    put_u16(out, pause);
    put_u24(out, rate);
    put_u8(out, 1);
    tzx_write_bytes(out, pulses, 4, rle, length);
    return ZXF_OK;
}

libzxf_error write_csw(tzx_output *out, const libzxf_tape_block *b) {
    if (b->data || b->level < 0) { // as it was read from a TZX file
        if (reserve(out, 15 + b->length)) return ZXF_ERR_NO_MEMORY;
        put_u8(out, BLOCK_CSW);
        put_u32(out, 10 + b->length);
        put_u16(out, b->pause);
        put_u24(out, b->sample_rate);
        put_u8(out, b->compression);
        tzx_write_bytes(out, b->count, 4, b->data, b->length);
        return ZXF_OK;
    }
    // From a CSW file: its first pulse has a level of its own, which the block before sets.
    if (libzxf_error e = write_set_level(out, !b->level)) return e;
    return write_csw_rle(out, b->pause, b->sample_rate, b->rle, b->rle_length, b->count);
}

// RLE bytes of pulses in T-states at the tape's clock: a byte, or 0 and a DWORD. A stream
// longer than a CSW payload may expand to is refused.
struct rle_bytes {
    uint8_t *bytes = nullptr;
    size_t length = 0, allocated = 0;
    uint32_t pulses = 0;
    ~rle_bytes() { libzxf_free(bytes); }
    libzxf_error add(uint32_t pulse) {
        if (length + 5 > CSW_MAX_RLE) {
            libzxf_log("libzxf_tzx_write: the pulses are too many to store\n");
            return ZXF_ERR_LOGIC;
        }
        uint8_t *position = bytes ? bytes + length : nullptr;
        if (libzxf_grow_buffer(&bytes, 5, &position, &allocated)) return ZXF_ERR_NO_MEMORY;
        if (pulse >= 1 && pulse <= 255) {
            bytes[length++] = static_cast<uint8_t>(pulse);
        } else {
            bytes[length] = 0;
            libzxf_put_u32le(bytes + length + 1, pulse);
            length += 5;
        }
        pulses++;
        return ZXF_OK;
    }
    // Writes the pulses gathered so far as a CSW recording block, and starts again.
    libzxf_error flush(tzx_output *out, uint32_t rate) {
        if (pulses == 0) return ZXF_OK;
        libzxf_error e = write_csw_rle(out, 0, rate, bytes, length, pulses);
        length = 0;
        pulses = 0;
        return e;
    }
};

constexpr uint32_t TZX_TSTATE_RATE = LIBZXF_TAPE_CLOCK_HZ;

// PZX pulses: the first is low, so the level before it is set high. A run of pulses that a
// pure tone can hold becomes one; pulses of no length or over a WORD go into CSW recordings.
libzxf_error write_pzx_pulses(tzx_output *out, const libzxf_tape_block *b) {
    uint64_t pulses = 0;
    for (uint32_t i = 0; i < b->count; i++) pulses += b->repeats[i];
    if (pulses == 0) return ZXF_OK;
    if (libzxf_error e = write_set_level(out, 1)) return e;
    rle_bytes rle;
    for (uint32_t i = 0; i < b->count; i++) {
        const uint32_t duration = b->pulse_list[i];
        if (b->repeats[i] == 0) continue;
        if (duration >= 1 && duration <= 0xFFFF) {
            if (libzxf_error e = rle.flush(out, TZX_TSTATE_RATE)) return e;
            if (reserve(out, 5)) return ZXF_ERR_NO_MEMORY;
            put_u8(out, BLOCK_PURE_TONE);
            put_u16(out, duration);
            put_u16(out, b->repeats[i]);
            continue;
        }
        for (uint32_t n = 0; n < b->repeats[i]; n++)
            if (libzxf_error e = rle.add(duration)) return e;
    }
    return rle.flush(out, TZX_TSTATE_RATE);
}

// PZX data as a generalized data block of two one-bit symbols, then its tail as a tone.
libzxf_error write_pzx_data(tzx_output *out, const libzxf_tape_block *b) {
    if (libzxf_error e = write_set_level(out, !b->level)) return e;
    if (b->bit_total) {
        uint32_t npd = b->sequence_length[0] > b->sequence_length[1] ? b->sequence_length[0]
                                                                     : b->sequence_length[1];
        uint32_t body = 14 + 2 * (1 + 2 * npd) + b->length;
        if (reserve(out, 5 + body)) return ZXF_ERR_NO_MEMORY;
        put_u8(out, BLOCK_GENERALIZED);
        put_u32(out, body);
        put_u16(out, 0); // pause
        put_u32(out, 0); // no pilot
        put_u8(out, 0);
        put_u8(out, 1);
        put_u32(out, b->bit_total);
        put_u8(out, npd);
        put_u8(out, 2);
        for (int bit = 0; bit < 2; bit++) {
            put_u8(out, SYMBOL_EDGE);
            for (uint32_t i = 0; i < npd; i++)
                put_u16(out, i < b->sequence_length[bit] ? b->sequences[bit][i] : 0);
        }
        tzx_write_bytes(out, 0, 0, b->data, b->length);
    }
    if (!b->tail) return ZXF_OK;
    if (reserve(out, 5)) return ZXF_ERR_NO_MEMORY;
    put_u8(out, BLOCK_PURE_TONE);
    put_u16(out, b->tail);
    put_u16(out, 1);
    return ZXF_OK;
}

// A PZX pause: one pulse at its level.
libzxf_error write_pzx_pause(tzx_output *out, const libzxf_tape_block *b) {
    if (b->length == 0) return ZXF_OK;
    rle_bytes rle;
    if (libzxf_error e = rle.add(b->length)) return e;
    if (libzxf_error e = write_set_level(out, !b->level)) return e;
    return rle.flush(out, TZX_TSTATE_RATE);
}

// A text as a comment block, cut to the 255 characters a TZX text holds.
libzxf_error write_comment(tzx_output *out, const char *text) {
    if (!text || !*text) return ZXF_OK;
    char cut[256];
    std::snprintf(cut, sizeof cut, "%s", text);
    return write_text_block(out, BLOCK_COMMENT, cut);
}

libzxf_error write_call_sequence(tzx_output *out, const libzxf_tape_block *b) {
    uint32_t count = b->count & 0xFFFF;
    if (reserve(out, 3 + 2 * count)) return ZXF_ERR_NO_MEMORY;
    put_u8(out, BLOCK_CALL_SEQUENCE);
    put_u16(out, count);
    for (uint32_t i = 0; i < count; i++) put_u16(out, static_cast<uint32_t>(b->call_offsets[i]));
    return ZXF_OK;
}

libzxf_error write_raw(tzx_output *out, int id, const libzxf_tape_block *b) {
    if (reserve(out, 1 + b->length)) return ZXF_ERR_NO_MEMORY;
    put_u8(out, static_cast<uint32_t>(id));
    tzx_write_bytes(out, 0, 0, b->data, b->length);
    return ZXF_OK;
}

// Bytes written as they are: a block body kept from the file, joined-file markers.
libzxf_error write_kept(tzx_output *out, const uint8_t *bytes, size_t length) {
    if (length == 0) return ZXF_OK;
    if (reserve(out, length)) return ZXF_ERR_NO_MEMORY;
    tzx_write_bytes(out, 0, 0, bytes, length);
    return ZXF_OK;
}

libzxf_error write_block(tzx_output *out, const libzxf_tape_block *b) {
    if (b->kept_body) { // its fields would not give the file's bytes back
        if (libzxf_error e = write_type_only(out, b->type)) return e;
        return write_kept(out, b->kept_body, b->kept_length);
    }
    switch (b->type) {
    case BLOCK_ROM: return b->length > 0xFFFF ? write_long_rom(out, b) : write_rom(out, b);
    case BLOCK_TURBO: return write_turbo(out, b);
    case BLOCK_PURE_TONE: return write_pure_tone(out, b);
    case BLOCK_PULSES: return write_pulses(out, b);
    case BLOCK_PURE_DATA: return write_pure_data(out, b);
    case BLOCK_PAUSE: return write_u16_block(out, BLOCK_PAUSE, b->length);
    case BLOCK_GROUP_START: return write_text_block(out, BLOCK_GROUP_START, b->name);
    case BLOCK_GROUP_END: return write_type_only(out, BLOCK_GROUP_END);
    case BLOCK_JUMP:
        return write_u16_block(out, BLOCK_JUMP, static_cast<uint32_t>(b->offset) & 0xFFFF);
    case BLOCK_LOOP_START: return write_u16_block(out, BLOCK_LOOP_START, b->count);
    case BLOCK_LOOP_END: return write_type_only(out, BLOCK_LOOP_END);
    case BLOCK_SELECT: return write_select(out, b);
    case BLOCK_STOP_IF_48K: return write_stop(out);
    case BLOCK_COMMENT: return write_text_block(out, BLOCK_COMMENT, b->text);
    case BLOCK_MESSAGE: return write_message(out, b);
    case BLOCK_ARCHIVE_INFO: return write_archive_info(out, b);
    case BLOCK_HARDWARE: return write_hardware(out, b);
    case BLOCK_CUSTOM: return write_custom(out, b);
    case BLOCK_DIRECT: return write_direct(out, b);
    case BLOCK_CSW: return write_csw(out, b);
    case BLOCK_GENERALIZED:
        if (reserve(out, 5 + b->length)) return ZXF_ERR_NO_MEMORY;
        put_u8(out, BLOCK_GENERALIZED);
        tzx_write_bytes(out, b->length, 4, b->data, b->length);
        return ZXF_OK;
    case BLOCK_SET_LEVEL: return write_set_level(out, b->level);
    case BLOCK_CALL_SEQUENCE: return write_call_sequence(out, b);
    case BLOCK_RETURN: return write_type_only(out, BLOCK_RETURN);
    case BLOCK_SKIPPED: return write_raw(out, b->raw_id, b);
    case BLOCK_PZX_HEADER:
    case BLOCK_PZX_BROWSE: return write_comment(out, b->text);
    case BLOCK_PZX_PULSES: return write_pzx_pulses(out, b);
    case BLOCK_PZX_DATA: return write_pzx_data(out, b);
    case BLOCK_PZX_PAUSE: return write_pzx_pause(out, b);
    case BLOCK_PZX_STOP:
        return b->count == 1 ? write_stop(out) : write_u16_block(out, BLOCK_PAUSE, 0);
    default:
        libzxf_log("libzxf_tzx_write: unknown block type 0x%02x\n", b->type);
        return ZXF_ERR_LOGIC;
    }
}

} // namespace

void tzx_write_bytes(tzx_output *out, uint32_t value, int n, const uint8_t *bytes, size_t count) {
    for (int i = 0; i < n; i++) put_u8(out, value >> (8 * i));
    if (count) std::memcpy(out->buffer + out->written, bytes, count);
    out->written += count;
}

void tzx_write_string(tzx_output *out, const char *text) {
    size_t length = text_length(text);
    size_t start = out->written + 1;
    tzx_write_bytes(out, static_cast<uint32_t>(length), 1, reinterpret_cast<const uint8_t *>(text),
                    length);
    for (size_t i = start; i < out->written; i++)
        if (out->buffer[i] == '\n') out->buffer[i] = '\r';
}

libzxf_error libzxf_tzx_write(const libzxf_tape *tape, uint8_t **buffer, size_t *length) {
    tzx_output out = {nullptr, 0, 0};
    if (reserve(&out, TZX_HEADER_SIZE)) return ZXF_ERR_NO_MEMORY;
    std::memcpy(out.buffer, TZX_SIGNATURE, sizeof TZX_SIGNATURE);
    out.buffer[8] = tape->tzx_version_kept ? tape->tzx_version[0] : 1;
    out.buffer[9] = tape->tzx_version_kept ? tape->tzx_version[1] : 20;
    out.written = TZX_HEADER_SIZE;
    libzxf_error e = write_kept(&out, tape->leading_glue, tape->leading_glue_length);
    for (const list_node *n = tape->blocks; n && !e; n = n->next) {
        const libzxf_tape_block *b = tape_block_of(n);
        e = write_block(&out, b);
        if (!e && b->glue) e = write_kept(&out, b->glue, b->glue_length);
    }
    if (e) {
        libzxf_free(out.buffer);
        *buffer = nullptr;
        return e;
    }
    *buffer = out.buffer;
    *length = out.written;
    return ZXF_OK;
}
