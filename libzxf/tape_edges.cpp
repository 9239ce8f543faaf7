#include "libzxf/tape_edges.h"

#include <cstdint>
#include <cstdio>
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
    {BLOCK_DIRECT, "Direct Recording Block"},
    {BLOCK_CSW, "CSW Recording Block"},
    {BLOCK_GENERALIZED, "Generalized Data Block"},
    {BLOCK_PAUSE, "Pause Block"},
    {BLOCK_GROUP_START, "Group Start Block"},
    {BLOCK_GROUP_END, "Group End Block"},
    {BLOCK_JUMP, "Jump Block"},
    {BLOCK_LOOP_START, "Loop Start Block"},
    {BLOCK_LOOP_END, "Loop End Block"},
    {BLOCK_CALL_SEQUENCE, "Call Sequence Block"},
    {BLOCK_RETURN, "Return From Sequence Block"},
    {BLOCK_SELECT, "Select Block"},
    {BLOCK_STOP_IF_48K, "Stop Tape If In 48K Mode Block"},
    {BLOCK_SET_LEVEL, "Set Signal Level Block"},
    {BLOCK_COMMENT, "Comment Block"},
    {BLOCK_MESSAGE, "Message Block"},
    {BLOCK_ARCHIVE_INFO, "Archive Info Block"},
    {BLOCK_HARDWARE, "Hardware Information Block"},
    {BLOCK_CUSTOM, "Custom Info Block"},
    {BLOCK_PZX_HEADER, "PZX Header Block"},
    {BLOCK_PZX_PULSES, "PZX Pulse Sequence Block"},
    {BLOCK_PZX_DATA, "PZX Data Block"},
    {BLOCK_PZX_PAUSE, "PZX Pause Block"},
    {BLOCK_PZX_BROWSE, "PZX Browse Point Block"},
    {BLOCK_PZX_STOP, "PZX Stop Tape Block"},
};

// The TZX blocks that are read but not played, by id.
constexpr block_name SKIPPED_NAMES[] = {
    {0x16, "C64 ROM Type Data Block"},
    {0x17, "C64 Turbo Tape Data Block"},
    {0x34, "Emulation Info Block"},
    {0x40, "Snapshot Block"},
};

constexpr uint64_t TAPE_CLOCK_HZ = LIBZXF_TAPE_CLOCK_HZ;

// One step of a block kind: the next pulse's length, whether the block ended, and the level of
// that pulse (-1: an edge from the level before when the pulse has any length).
struct edge_step {
    uint32_t edge = 0;
    bool ends = false;
    int level = -1;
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

// Direct recording: each sample bit is the level for one sample; runs of equal bits make one
// pulse. The last byte holds `last_byte_bits` samples (0 counts as 8).
uint32_t direct_bits(const libzxf_tape_block *b) {
    if (b->length == 0) return 0;
    uint32_t last = b->last_byte_bits == 0 || b->last_byte_bits > 8 ? 8 : b->last_byte_bits;
    return (b->length - 1) * 8 + last;
}

int direct_bit(const libzxf_tape_block *b, uint64_t index) {
    return (b->data[index / 8] >> (7 - index % 8)) & 1;
}

edge_step direct_edge(libzxf_tape_block *b) {
    edge_step step;
    const uint32_t total = direct_bits(b);
    if (b->play_index < total && b->sample_rate > 0) {
        const int bit = direct_bit(b, b->play_index);
        uint64_t length = 0;
        // A run longer than an edge can hold continues as a second pulse at the same level.
        while (b->play_index < total && direct_bit(b, b->play_index) == bit &&
               length + b->sample_rate <= UINT32_MAX) {
            length += b->sample_rate;
            b->play_index++;
        }
        step.edge = static_cast<uint32_t>(length);
        step.level = bit;
        return step;
    }
    step.edge = pause_tstates(b->pause);
    step.ends = true;
    return step;
}

// The next pulse of an RLE stream in samples; false at its end (a cut long pulse ends it too).
bool rle_next(const libzxf_tape_block *b, uint64_t *at, uint32_t *samples) {
    if (*at >= b->rle_length) return false;
    uint8_t first = b->rle[(*at)++];
    if (first != 0) {
        *samples = first;
        return true;
    }
    if (b->rle_length - *at < 4) {
        *at = b->rle_length;
        return false;
    }
    *samples = libzxf_get_u32le(b->rle + *at);
    *at += 4;
    return true;
}

// CSW pulses alternate in level; the T-states come from the running sample count, so rounding
// never adds up.
edge_step csw_edge(libzxf_tape_block *b, const libzxf_tape *tape) {
    edge_step step;
    uint32_t samples = 0;
    if (b->state != EDGE_PAUSE && b->sample_rate > 0 && rle_next(b, &b->play_index, &samples)) {
        const uint64_t before = b->play_samples * TAPE_CLOCK_HZ / b->sample_rate;
        b->play_samples += samples;
        const uint64_t after = b->play_samples * TAPE_CLOCK_HZ / b->sample_rate;
        const uint64_t length = after - before;
        step.edge = length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
        if (b->play_symbol == 0) { // the first pulse
            b->play_symbol = 1;
            b->play_level = b->level >= 0 ? b->level : !tape->level;
        } else {
            b->play_level = !b->play_level;
        }
        step.level = b->play_level;
        return step;
    }
    b->state = EDGE_PAUSE;
    step.edge = pause_tstates(b->pause);
    step.ends = true;
    return step;
}

// Generalized data: the pilot and sync symbols as runs, then the data symbols of NB bits, then
// the pause. Each symbol's pulses end at its first zero length.
const uint8_t *symbol_record(const uint8_t *table, uint32_t max_pulses, uint32_t symbol) {
    return table + static_cast<size_t>(symbol) * (1 + 2 * max_pulses);
}

uint32_t symbol_pulse(const uint8_t *record, uint32_t max_pulses, uint32_t n) {
    return n < max_pulses ? libzxf_get_u16le(record + 1 + 2 * n) : 0;
}

uint32_t data_symbol_at(const libzxf_generalized *g, uint64_t index) {
    uint32_t symbol = 0;
    for (uint32_t i = 0; i < g->bits_per_symbol; i++) {
        uint64_t bit = index * g->bits_per_symbol + i;
        symbol = symbol << 1 | ((g->data_stream[bit / 8] >> (7 - bit % 8)) & 1);
    }
    return symbol;
}

// The level of a symbol's pulse `n` after a pulse at `level`.
int symbol_level(const uint8_t *record, uint32_t n, int level) {
    if (n > 0) return !level;
    switch (record[0] & 3) {
    case SYMBOL_EDGE: return !level;
    case SYMBOL_NO_EDGE: return level;
    case SYMBOL_FORCE_LOW: return 0;
    default: return 1;
    }
}

// Generalized data playing: `state` EDGE_PILOT / EDGE_BIT_FIRST / EDGE_PAUSE; `play_index` the
// run or data symbol, `play_left` the repeats left of a run, `next_pulse` the pulse within the
// symbol.
edge_step generalized_edge(libzxf_tape_block *b, const libzxf_tape *tape) {
    edge_step step;
    const libzxf_generalized *g = b->generalized;
    if (!g) { // a block made without its tables plays only its pause
        step.edge = pause_tstates(b->pause);
        step.ends = true;
        return step;
    }
    if (b->state == EDGE_PILOT) {
        while (b->play_index < g->pilot_total) {
            const uint8_t *run = g->pilot_stream + 3 * b->play_index;
            const uint8_t *record = symbol_record(g->pilot_symbols, g->pilot_max_pulses, run[0]);
            uint32_t pulse = symbol_pulse(record, g->pilot_max_pulses, b->next_pulse);
            if (b->play_left == 0 || (pulse == 0 && b->next_pulse == 0)) {
                // a run done, or one of a symbol without pulses: the whole run passes
                b->play_index++;
                b->next_pulse = 0;
                if (b->play_index < g->pilot_total)
                    b->play_left = libzxf_get_u16le(g->pilot_stream + 3 * b->play_index + 1);
                continue;
            }
            step.edge = pulse;
            step.level = symbol_level(record, b->next_pulse, tape->level);
            b->next_pulse++;
            if (symbol_pulse(record, g->pilot_max_pulses, b->next_pulse) == 0) {
                b->next_pulse = 0;
                b->play_left--;
            }
            return step;
        }
        b->state = EDGE_BIT_FIRST;
        b->play_index = 0;
        b->next_pulse = 0;
    }
    if (b->state == EDGE_BIT_FIRST) {
        if (b->play_index < g->data_total) {
            uint32_t symbol = data_symbol_at(g, b->play_index);
            const uint8_t *record = symbol_record(g->data_symbols, g->data_max_pulses, symbol);
            uint32_t pulse = symbol_pulse(record, g->data_max_pulses, b->next_pulse);
            if (pulse == 0) { // a symbol without pulses: an empty edge, no level change
                b->play_index++;
                b->next_pulse = 0;
                return step;
            }
            step.edge = pulse;
            step.level = symbol_level(record, b->next_pulse, tape->level);
            b->next_pulse++;
            if (symbol_pulse(record, g->data_max_pulses, b->next_pulse) == 0) {
                b->next_pulse = 0;
                b->play_index++;
            }
            return step;
        }
        b->state = EDGE_PAUSE;
    }
    step.edge = pause_tstates(b->pause);
    step.ends = true;
    return step;
}

// PZX pulses: the first is low, every pulse (one of no length too) changes the level.
edge_step pzx_pulses_edge(libzxf_tape_block *b) {
    edge_step step;
    while (b->play_index < b->count && b->play_left == 0) {
        if (++b->play_index < b->count) b->play_left = b->repeats[b->play_index];
    }
    if (b->play_index >= b->count) {
        step.ends = true;
        return step;
    }
    step.edge = b->pulse_list[b->play_index];
    step.level = b->play_level;
    b->play_level = !b->play_level;
    b->play_left--;
    if (b->play_left == 0 && b->play_index + 1 >= b->count) step.ends = true;
    return step;
}

// PZX data: each bit is its sequence of pulses, the first at the block's initial level; then
// the tail pulse, if any.
edge_step pzx_data_edge(libzxf_tape_block *b) {
    edge_step step;
    if (b->play_index < b->bit_total) {
        const uint64_t i = b->play_index;
        const int bit = (b->data[i / 8] >> (7 - i % 8)) & 1;
        if (b->next_pulse >= b->sequence_length[bit]) { // a bit without pulses
            b->play_index++;
            b->next_pulse = 0;
            return step;
        }
        step.edge = b->sequences[bit][b->next_pulse++];
        step.level = b->play_level;
        b->play_level = !b->play_level;
        if (b->next_pulse >= b->sequence_length[bit]) {
            b->next_pulse = 0;
            b->play_index++;
        }
        if (b->play_index < b->bit_total || b->tail) return step;
        step.ends = true;
        return step;
    }
    step.edge = b->tail;
    step.level = b->tail ? b->play_level : -1;
    step.ends = true;
    return step;
}

} // namespace

namespace {

// The level of the pulse that begins now: as the block says, else an edge when the pulse has
// any length (or the tape stops).
void set_level(libzxf_tape *tape, uint32_t edge, int level, int flags) {
    if (level >= 0)
        tape->level = level;
    else if (edge != 0 || (flags & EDGE_FLAG_STOP))
        tape->level = !tape->level;
}

} // namespace

void libzxf_pure_data_next_bit(libzxf_tape_block *block) {
    next_bit(block, {block->zero_pulse, block->one_pulse}, true);
}

libzxf_error tape_jump_relative(libzxf_tape *tape, int offset, libzxf_detail *detail) {
    int position = list_index(tape->blocks, tape->current ? tape->current->element : nullptr);
    if (position < 0) return ZXF_ERR_LOGIC;
    if (offset == 0) // a jump to itself would never move
        return libzxf_fail(detail, ZXF_ERR_CORRUPT_DATA, "tape_jump_relative",
                           "it jumps by 0 blocks, to itself, so the tape would never move on");
    long target = static_cast<long>(position) + offset;
    list_node *node = target < 0 ? nullptr : list_nth(tape->blocks, static_cast<int>(target));
    if (!node)
        return libzxf_fail(detail, ZXF_ERR_CORRUPT_DATA, "tape_jump_relative",
                           "it jumps by %d blocks, to block %ld, outside the tape of %d blocks",
                           offset, target, list_length(tape->blocks));
    tape->current = node;
    return ZXF_OK;
}

namespace {

// The block `offset` blocks from `from`; null outside the tape.
list_node *block_from(const libzxf_tape *tape, const list_node *from, long offset) {
    int position = list_index(tape->blocks, from ? from->element : nullptr);
    if (position < 0) return nullptr;
    long target = position + offset;
    return target < 0 ? nullptr : list_nth(tape->blocks, static_cast<int>(target));
}

// Names a block of the tape in a detail: "block 4 (Jump Block)".
void place_block(libzxf_detail *detail, const libzxf_tape *tape, const list_node *node) {
    char name[64] = "";
    if (const libzxf_tape_block *b = tape_block_of(node))
        libzxf_tape_block_description(b, name, sizeof name);
    libzxf_detail_place(detail, "block %d (%s)",
                        list_index(tape->blocks, node ? node->element : nullptr), name);
}

// Plays the call sequence's next call, or leaves it. True when `current` was moved.
libzxf_error call_next(libzxf_tape *tape, bool *moved, libzxf_detail *detail) {
    libzxf_tape_block *call = tape_block_of(tape->call_block);
    if (tape->call_index >= call->count) {
        // Every call made: on from the sequence block, as if it had just been played.
        tape->current = tape->call_block;
        tape->call_block = nullptr;
        tape->call_index = 0;
        return ZXF_OK;
    }
    int32_t offset = call->call_offsets[tape->call_index];
    list_node *target = offset ? block_from(tape, tape->call_block, offset) : nullptr;
    if (!target) {
        tape->call_block = nullptr;
        return libzxf_fail(detail, ZXF_ERR_CORRUPT_DATA, "libzxf_tape_get_next_edge",
                           "call %u of its sequence is by %d blocks, %s", tape->call_index + 1,
                           offset, offset ? "outside the tape" : "to the sequence itself");
    }
    tape->current = target;
    *moved = true;
    return ZXF_OK;
}

} // namespace

libzxf_error libzxf_tape_get_next_edge(libzxf_tape *tape, uint32_t *tstates, int *flags,
                                       libzxf_detail *detail) {
    libzxf_detail_clear(detail);
    *flags = 0;
    libzxf_tape_block *b = tape_block_of(tape->current);
    if (!b) return ZXF_ERR_LOGIC;
    uint32_t edge = 0;
    bool ends = false;
    bool moved = false;
    int level = -1;
    libzxf_error e = ZXF_OK;
    edge_step step;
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
        if ((e = tape_jump_relative(tape, b->offset, detail))) {
            place_block(detail, tape, tape->current);
            return e;
        }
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
    case BLOCK_DIRECT: step = direct_edge(b); break;
    case BLOCK_CSW: step = csw_edge(b, tape); break;
    case BLOCK_GENERALIZED: step = generalized_edge(b, tape); break;
    case BLOCK_PZX_PULSES: step = pzx_pulses_edge(b); break;
    case BLOCK_PZX_DATA: step = pzx_data_edge(b); break;
    case BLOCK_PZX_PAUSE:
        step.edge = b->length;
        step.level = b->level;
        step.ends = true;
        break;
    case BLOCK_SET_LEVEL:
        step.level = b->level;
        step.ends = true;
        break;
    case BLOCK_CALL_SEQUENCE:
        ends = true;
        if (b->count == 0 || tape->call_block) break; // no calls; calls do not nest
        tape->call_block = tape->current;
        tape->call_index = 0;
        if ((e = call_next(tape, &moved, detail))) place_block(detail, tape, tape->current);
        break;
    case BLOCK_RETURN:
        ends = true;
        if (!tape->call_block) break; // a return outside a sequence passes on
        tape->call_index++;
        if ((e = call_next(tape, &moved, detail))) place_block(detail, tape, tape->call_block);
        break;
    case BLOCK_PZX_STOP:
        *flags |= b->count == 1 ? EDGE_FLAG_STOP_IF_48K : EDGE_FLAG_STOP;
        ends = true;
        break;
    case BLOCK_SKIPPED:
    case BLOCK_PZX_HEADER:
    case BLOCK_PZX_BROWSE:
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
    if (step.edge || step.ends || step.level >= 0) {
        edge = step.edge;
        ends = ends || step.ends;
        level = step.level;
    }
    *tstates = edge;
    if (!ends) {
        set_level(tape, edge, level, *flags);
        return ZXF_OK;
    }
    *flags |= EDGE_FLAG_BLOCK_END;
    if (!moved) {
        tape->current = tape->current->next;
        if (!tape->current) {
            *flags |= EDGE_FLAG_STOP;
            tape->current = tape->blocks;
        }
    }
    set_level(tape, edge, level, *flags);
    return libzxf_tape_init_block(tape_block_of(tape->current));
}

int libzxf_tape_block_description(const libzxf_tape_block *block, char *buffer, size_t length) {
    if (block->type == BLOCK_SKIPPED) {
        const char *name = "Unknown Block";
        for (const block_name &n : SKIPPED_NAMES)
            if (n.type == block->raw_id) name = n.text;
        std::snprintf(buffer, length, "%s 0x%02X (skipped)", name, block->raw_id & 0xFF);
        return 0;
    }
    for (const block_name &n : BLOCK_NAMES) {
        if (n.type != block->type) continue;
        std::strncpy(buffer, n.text, length);
        buffer[length - 1] = '\0';
        return 0;
    }
    libzxf_log("libzxf_tape_block_description: unknown block type 0x%02x\n", block->type);
    return ZXF_ERR_LOGIC;
}
