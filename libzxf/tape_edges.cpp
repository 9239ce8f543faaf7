#include "libzxf/tape_edges.h"

#include <cstring>

namespace {

struct block_name {
    int type;
    const char *text;
};

constexpr block_name BLOCK_NAMES[] = {
    {BLOCK_ROM, "Standard Speed Data Block"},
    {BLOCK_TURBO, "Turbo Speed Data Block"},
    {BLOCK_PURE_TONE, "Pure Tone Block"},
    {BLOCK_PULSES, "List of Pulses"},
    {BLOCK_PURE_DATA, "Pure Data Block"},
    {BLOCK_PAUSE, "Pause Block"},
    {BLOCK_GROUP_START, "Group Start Block"},
    {BLOCK_GROUP_END, "Group End Block"},
    {BLOCK_JUMP, "Jump Block"},
    {BLOCK_LOOP_START, "Loop Start Block"},
    {BLOCK_LOOP_END, "Loop End Block"},
    {BLOCK_SELECT, "Select Block"},
    {BLOCK_STOP_IF_48K, "Stop Tape If In 48K Mode Block"},
    {BLOCK_COMMENT, "Comment Block"},
    {BLOCK_MESSAGE, "Message Block"},
    {BLOCK_ARCHIVE_INFO, "Archive Info Block"},
    {BLOCK_HARDWARE, "Hardware Information Block"},
    {BLOCK_CUSTOM, "Custom Info Block"},
};

// Pulse lengths of the bits of a data block.
struct bit_timing {
    uint32_t zero, one;
};

// Advances to the next bit; with `partial_last` only `last_byte_bits` of the final byte play
// (0 counts as 8).
void next_bit(libzxf_tape_block *b, bit_timing timing, bool partial_last) {
    if (++b->bit_count == 8) {
        b->byte_index++;
        if (b->byte_index >= static_cast<int>(b->length)) {
            b->state = EDGE_PAUSE;
            return;
        }
        b->shift_byte = b->data[b->byte_index];
        b->bit_count = 0;
        if (partial_last && b->byte_index == static_cast<int>(b->length) - 1) {
            uint32_t bits = b->last_byte_bits;
            if (bits == 0 || bits > 8) bits = 8;
            b->bit_count = static_cast<int>(8 - bits);
        }
    }
    bool one = b->shift_byte & 0x80;
    b->shift_byte = static_cast<uint8_t>(b->shift_byte << 1);
    b->bit_pulse = one ? timing.one : timing.zero;
    b->state = EDGE_BIT_FIRST;
}

struct data_timing {
    uint32_t pilot, sync_1, sync_2;
    bit_timing bits;
    bool partial_last;
};

// The pilot, sync, bits and pause of a ROM or turbo block.
libzxf_error data_block_edge(libzxf_tape_block *b, const data_timing &t, const char *name,
                             uint32_t *edge, bool *ends) {
    switch (b->state) {
    case EDGE_PILOT:
        *edge = t.pilot;
        if (b->pulses_left <= 1) {
            b->pulses_left = 0;
            b->state = EDGE_SYNC_1;
        } else {
            b->pulses_left--;
        }
        return ZXF_OK;
    case EDGE_SYNC_1:
        *edge = t.sync_1;
        b->state = EDGE_SYNC_2;
        return ZXF_OK;
    case EDGE_SYNC_2:
        *edge = t.sync_2;
        next_bit(b, t.bits, t.partial_last);
        return ZXF_OK;
    case EDGE_BIT_FIRST:
        *edge = b->bit_pulse;
        b->state = EDGE_BIT_SECOND;
        return ZXF_OK;
    case EDGE_BIT_SECOND:
        *edge = b->bit_pulse;
        next_bit(b, t.bits, t.partial_last);
        return ZXF_OK;
    case EDGE_PAUSE:
        *edge = pause_tstates(b->pause);
        *ends = true;
        return ZXF_OK;
    default: libzxf_log("%s: unknown state %d\n", name, b->state); return ZXF_ERR_LOGIC;
    }
}

libzxf_error rom_edge(libzxf_tape_block *b, uint32_t *edge, bool *ends) {
    const data_timing rom = {
        ROM_PILOT_PULSE, ROM_SYNC_1, ROM_SYNC_2, {ROM_ZERO_PULSE, ROM_ONE_PULSE}, false};
    return data_block_edge(b, rom, "rom_edge", edge, ends);
}

libzxf_error turbo_edge(libzxf_tape_block *b, uint32_t *edge, bool *ends) {
    const data_timing turbo = {
        b->pilot_pulse, b->sync_pulse_1, b->sync_pulse_2, {b->zero_pulse, b->one_pulse}, true};
    return data_block_edge(b, turbo, "turbo_edge", edge, ends);
}

libzxf_error pure_data_edge(libzxf_tape_block *b, uint32_t *edge, bool *ends) {
    switch (b->state) {
    case EDGE_BIT_FIRST:
    case EDGE_BIT_SECOND:
    case EDGE_PAUSE: {
        const data_timing pure = {0, 0, 0, {b->zero_pulse, b->one_pulse}, true};
        return data_block_edge(b, pure, "pure_data_edge", edge, ends);
    }
    default: libzxf_log("pure_data_edge: unknown state %d\n", b->state); return ZXF_ERR_LOGIC;
    }
}

} // namespace

void libzxf_pure_data_next_bit(libzxf_tape_block *block) {
    next_bit(block, {block->zero_pulse, block->one_pulse}, true);
}

libzxf_error tape_jump_relative(libzxf_tape *tape, int offset) {
    int position = list_index(tape->blocks, tape->current ? tape->current->element : nullptr);
    if (position < 0) return ZXF_ERR_LOGIC;
    if (offset == 0) { // a jump to itself would never move
        libzxf_log("tape_jump_relative: jump of 0\n");
        return ZXF_ERR_CORRUPT_DATA;
    }
    long target = static_cast<long>(position) + offset;
    list_node *node = target < 0 ? nullptr : list_nth(tape->blocks, static_cast<int>(target));
    if (!node) {
        libzxf_log("tape_jump_relative: jump outside the tape\n");
        return ZXF_ERR_CORRUPT_DATA;
    }
    tape->current = node;
    return ZXF_OK;
}

libzxf_error libzxf_tape_get_next_edge(libzxf_tape *tape, uint32_t *tstates, int *flags) {
    *flags = 0;
    libzxf_tape_block *b = tape_block_of(tape->current);
    if (!b) return ZXF_ERR_LOGIC;
    uint32_t edge = 0;
    bool ends = false;
    bool moved = false;
    libzxf_error e = ZXF_OK;
    switch (b->type) {
    case BLOCK_ROM: e = rom_edge(b, &edge, &ends); break;
    case BLOCK_TURBO: e = turbo_edge(b, &edge, &ends); break;
    case BLOCK_PURE_DATA: e = pure_data_edge(b, &edge, &ends); break;
    case BLOCK_PURE_TONE:
        if (b->pulses_left == 0) { // no pulses at all: one empty edge
            ends = true;
            break;
        }
        edge = b->tone_pulse;
        ends = --b->pulses_left == 0;
        break;
    case BLOCK_PULSES:
        if (b->next_pulse >= b->count) {
            ends = true;
            break;
        }
        edge = b->pulse_list[b->next_pulse++];
        ends = b->next_pulse == b->count;
        break;
    case BLOCK_PAUSE:
        edge = pause_tstates(b->length);
        ends = true;
        if (edge == 0) *flags |= EDGE_FLAG_STOP;
        break;
    case BLOCK_JUMP:
        if ((e = tape_jump_relative(tape, b->offset))) return e;
        ends = moved = true;
        break;
    case BLOCK_LOOP_START:
        tape->loop_return = tape->current->next;
        tape->loop_passes = static_cast<int>(b->count);
        ends = true;
        break;
    case BLOCK_LOOP_END:
        // Without a loop start the block passes on; a count of 0 plays the loop once.
        if (tape->loop_return && --tape->loop_passes > 0) {
            tape->current = tape->loop_return;
            moved = true;
        } else {
            tape->loop_return = nullptr;
        }
        ends = true;
        break;
    case BLOCK_STOP_IF_48K:
        *flags |= EDGE_FLAG_STOP_IF_48K;
        ends = true;
        break;
    case BLOCK_GROUP_START:
    case BLOCK_GROUP_END:
    case BLOCK_SELECT:
    case BLOCK_COMMENT:
    case BLOCK_MESSAGE:
    case BLOCK_ARCHIVE_INFO:
    case BLOCK_HARDWARE:
    case BLOCK_CUSTOM: ends = true; break;
    default:
        libzxf_log("libzxf_tape_get_next_edge: unknown block type 0x%02x\n", b->type);
        *flags = 0;
        return ZXF_ERR_LOGIC;
    }
    if (e) {
        *flags = 0;
        return e;
    }
    *tstates = edge;
    if (!ends) return ZXF_OK;
    *flags |= EDGE_FLAG_BLOCK_END;
    if (!moved) {
        tape->current = tape->current->next;
        if (!tape->current) {
            *flags |= EDGE_FLAG_STOP;
            tape->current = tape->blocks;
        }
    }
    return libzxf_tape_init_block(tape_block_of(tape->current));
}

int libzxf_tape_block_description(const libzxf_tape_block *block, char *buffer, size_t length) {
    for (const block_name &n : BLOCK_NAMES) {
        if (n.type != block->type) continue;
        std::strncpy(buffer, n.text, length);
        buffer[length - 1] = '\0';
        return 0;
    }
    libzxf_log("libzxf_tape_block_description: unknown block type 0x%02x\n", block->type);
    return ZXF_ERR_LOGIC;
}
