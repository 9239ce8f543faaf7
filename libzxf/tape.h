// The tape record: typed blocks in tape order, and a play position.
#pragma once

#include "base/list.h"
#include "libzxf/libzxf.h"

// Block types are the TZX block IDs of their kinds.
enum : int {
    BLOCK_ROM = 0x10,
    BLOCK_TURBO = 0x11,
    BLOCK_PURE_TONE = 0x12,
    BLOCK_PULSES = 0x13,
    BLOCK_PURE_DATA = 0x14,
    BLOCK_DIRECT = 0x15,
    BLOCK_CSW = 0x18,
    BLOCK_GENERALIZED = 0x19,
    BLOCK_PAUSE = 0x20,
    BLOCK_GROUP_START = 0x21,
    BLOCK_GROUP_END = 0x22,
    BLOCK_JUMP = 0x23,
    BLOCK_LOOP_START = 0x24,
    BLOCK_LOOP_END = 0x25,
    BLOCK_CALL_SEQUENCE = 0x26,
    BLOCK_RETURN = 0x27,
    BLOCK_SELECT = 0x28,
    BLOCK_STOP_IF_48K = 0x2A,
    BLOCK_SET_LEVEL = 0x2B,
    BLOCK_COMMENT = 0x30,
    BLOCK_MESSAGE = 0x31,
    BLOCK_ARCHIVE_INFO = 0x32,
    BLOCK_HARDWARE = 0x33,
    BLOCK_CUSTOM = 0x35,
    // A TZX block this machine does not play (C64 blocks, emulation info, snapshots, kinds newer
    // than the reader): kept whole, id in `raw_id`, body in `data`, so it is written back.
    BLOCK_SKIPPED = 0x100,
    // The PZX file's blocks, which have no TZX block of their own.
    BLOCK_PZX_HEADER = 0x101, // PZXT: version in `count`, the info texts in `text`
    BLOCK_PZX_PULSES = 0x102, // PULS: `count` runs of `repeats[i]` pulses of `pulse_list[i]`
    BLOCK_PZX_DATA = 0x103,   // DATA: `bit_total` bits, `sequences` for 0 and 1, `tail`
    BLOCK_PZX_PAUSE = 0x104,  // PAUS: `length` T-states at `level`
    BLOCK_PZX_BROWSE = 0x105, // BRWS: `text`
    BLOCK_PZX_STOP = 0x106,   // STOP: `count` 1 stops only on the 48K
};

// One symbol of a generalized data block: the polarity of its first pulse and its pulses.
enum : int {
    SYMBOL_EDGE = 0,       // the first pulse starts with an edge
    SYMBOL_NO_EDGE = 1,    // the first pulse continues the level before it
    SYMBOL_FORCE_LOW = 2,  // the first pulse is low
    SYMBOL_FORCE_HIGH = 3, // the first pulse is high
};
// The parsed tables of a generalized data block; they point into the block's `data`.
struct libzxf_generalized {
    uint32_t pilot_total;         // TOTP: pilot and sync symbols (runs)
    uint32_t pilot_max_pulses;    // NPP
    uint32_t pilot_alphabet;      // ASP (1..256)
    uint32_t data_total;          // TOTD: data symbols
    uint32_t data_max_pulses;     // NPD
    uint32_t data_alphabet;       // ASD (1..256)
    uint32_t bits_per_symbol;     // NB
    const uint8_t *pilot_symbols; // ASP records of 1 + 2 * NPP bytes
    const uint8_t *pilot_stream;  // TOTP records of symbol, WORD repeat count
    const uint8_t *data_symbols;  // ASD records of 1 + 2 * NPD bytes
    const uint8_t *data_stream;   // NB bits per symbol, most significant first
};

// Edge-generator states of the data blocks.
enum : int {
    EDGE_PILOT = 0,
    EDGE_SYNC_1 = 1,
    EDGE_SYNC_2 = 2,
    EDGE_BIT_FIRST = 3,
    EDGE_BIT_SECOND = 4,
    EDGE_PAUSE = 5,
};

// Pilot pulses of a ROM block: a header (flag byte below 0x80) has the long pilot.
constexpr uint32_t ROM_PILOT_HEADER = 8063;
constexpr uint32_t ROM_PILOT_DATA = 3223;
// Pause of a TAP block and of a block the saving trap makes.
constexpr uint32_t TAPE_DEFAULT_PAUSE = 1000;
// The most blocks a tape file may hold. A block costs a few hundred bytes of memory, so a file
// of one-byte TZX blocks would otherwise take hundreds of times its size; real tapes hold a
// few thousand blocks at most.
constexpr uint32_t TAPE_MAX_BLOCKS = 1u << 18;

// One block; which fields mean anything depends on `type`. What it points to is its own.
// A block's playback, set by libzxf_tape_init_block and the edge generator: each block's own,
// and what a tape's position (libzxf_tape_position) keeps of the block being played.
struct libzxf_block_playback {
    int state;
    uint32_t pulses_left;
    int byte_index;
    int bit_count;
    uint8_t shift_byte;
    uint32_t bit_pulse;
    uint32_t next_pulse;
    // new kinds: the position in the block's pulses, and the level of the pulse being played
    uint64_t play_index;
    uint64_t play_samples; // CSW: samples played, so T-states never drift
    uint32_t play_left;
    uint32_t play_symbol;
    int play_level;
};

struct libzxf_tape_block : libzxf_block_playback {
    int type;
    // ROM, turbo, pure data, custom (`length` is the pause in ms for BLOCK_PAUSE)
    uint32_t length;
    uint32_t last_byte_bits;
    uint8_t *data;
    uint32_t pause;
    uint32_t pilot_pulse, pilot_count, sync_pulse_1, sync_pulse_2, zero_pulse, one_pulse;
    // pure tone
    uint32_t tone_pulse, tone_count;
    // pulses, select, archive info, hardware: entries; loop start: passes
    uint32_t count;
    uint32_t *pulse_list;
    int offset; // jump, in blocks from the jump itself
    uint32_t *entry_offsets;
    char **entry_texts;
    char *name; // group start
    char *text; // comment, message
    uint32_t seconds;
    uint32_t *text_ids;
    char **texts;
    uint32_t *hw_types, *hw_ids, *hw_values;
    char ident[17];
    // direct recording: T-states per sample; CSW: samples per second
    uint32_t sample_rate;
    // CSW: 1 RLE, 2 Z-RLE; `count` the pulses the header gives; `data` the payload as stored
    // (null when the pulses came from elsewhere); `rle` the pulses as RLE bytes
    uint32_t compression;
    uint8_t *rle;
    uint32_t rle_length;
    // The level of the first pulse, 0 or 1; -1 for an edge from the level before (CSW, PZX
    // data and pause; set signal level)
    int level;
    libzxf_generalized *generalized;
    int32_t *call_offsets; // call sequence: `count` offsets from the call block
    uint32_t *repeats;     // PZX pulses
    uint32_t bit_total;    // PZX data
    uint32_t tail;         // PZX data: the pulse after the last bit, or 0
    uint32_t sequence_length[2];
    uint32_t *sequences[2]; // PZX data: the pulses of a 0 bit and of a 1 bit
    int raw_id;             // skipped block
    // A block read from TZX whose fields do not give its bytes back (a text holding a line
    // feed or a NUL, a length field that leaves bytes over, a level byte other than 0 or 1):
    // its body after the id as the file held it, which the TZX writer writes in their place.
    // Whoever changes such a block's fields frees this first.
    uint8_t *kept_body;
    uint32_t kept_length;
    // The joined-file markers (0x5A blocks, id included) that follow this block in the file.
    // They make no block of their own: a jump, a loop or the traps never meet them.
    uint8_t *glue;
    uint32_t glue_length;
};

struct libzxf_tape {
    list_node *blocks;
    list_node *current;
    list_node *loop_return; // the block after the loop start being played, or null
    int loop_passes;
    list_node *last;       // the final block, so that appending does not walk the tape
    list_node *call_block; // the call sequence being played, or null
    uint32_t call_index;
    // The signal level of the pulse begun by the last edge the generator gave (0 or 1).
    int level;
    // What a TZX file holds beside its blocks, so that it is written back as it was: the
    // header's version, and the joined-file markers before the first block. A tape read from
    // any other format has none, and is written as TZX 1.20.
    bool tzx_version_kept;
    uint8_t tzx_version[2]; // major, minor
    uint8_t *leading_glue;
    uint32_t leading_glue_length;
};

// Where a tape stands in playing: the block being played and how far into it, the loop and
// the call sequence being played, and the signal's level. It points into the tape's blocks
// and copies none of their data, so it holds only for the tape it was taken from, and only
// while that tape keeps its blocks (emptying it ends every position taken from it).
struct libzxf_tape_position {
    list_node *current;
    list_node *loop_return;
    int loop_passes;
    list_node *call_block;
    uint32_t call_index;
    int level;
    libzxf_block_playback playback; // of `current`'s block
};

inline libzxf_tape_block *tape_block_of(const list_node *node) {
    return node ? static_cast<libzxf_tape_block *>(node->element) : nullptr;
}

// A zeroed block of the given type from the library's allocator, or null.
libzxf_tape_block *libzxf_tape_new_block(int type);
// Appends a block the tape then owns, in constant time. ZXF_ERR_NO_MEMORY when no list node can
// be had (the block is not taken).
libzxf_error libzxf_tape_append(libzxf_tape *tape, libzxf_tape_block *block);
// Prepares a block for playing from its start. 0, or ZXF_ERR_LOGIC for an unknown type.
int libzxf_tape_init_block(libzxf_tape_block *block);
// The tape's position now; and the tape put back at a position taken from it before, so that
// its signal goes on exactly as it went on from there.
void libzxf_tape_get_position(const libzxf_tape *tape, libzxf_tape_position *position);
void libzxf_tape_set_position(libzxf_tape *tape, const libzxf_tape_position *position);
// Releases every block and what the file held beside them, and clears the play position, the
// loop and call state.
int libzxf_tape_empty(libzxf_tape *tape);
void libzxf_tape_block_release(libzxf_tape_block *block);
// The pure-data bit step, shared with the edge generator.
void libzxf_pure_data_next_bit(libzxf_tape_block *block);
