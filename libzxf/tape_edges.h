// The tape as a signal: one edge at a time, each the time in T-states to the next edge.
#pragma once

#include "libzxf/machines.h"
#include "libzxf/tape.h"

enum : int {
    EDGE_FLAG_BLOCK_END = 1,   // the block ended with this edge; the position moved on
    EDGE_FLAG_STOP = 2,        // a zero pause block, or the end of the tape was passed
    EDGE_FLAG_STOP_IF_48K = 4, // a Stop-48K block was passed
};

// The Spectrum ROM's own timings, in T-states.
constexpr uint32_t ROM_PILOT_PULSE = 2168;
constexpr uint32_t ROM_SYNC_1 = 667;
constexpr uint32_t ROM_SYNC_2 = 735;
constexpr uint32_t ROM_ZERO_PULSE = 855;
constexpr uint32_t ROM_ONE_PULSE = 1710;

// Milliseconds of pause as T-states: a 48K frame's T-states per 20 ms, whatever the machine.
constexpr uint32_t pause_tstates(uint32_t ms) {
    return static_cast<uint32_t>(static_cast<uint64_t>(ms) * LIBZXF_TAPE_FRAME_T /
                                 LIBZXF_TAPE_FRAME_MS);
}

// The tape must have a current block. A block without signal gives one zero-length edge. On
// an error `detail` (may be null) names the block that stopped the tape and why.
libzxf_error libzxf_tape_get_next_edge(libzxf_tape *tape, uint32_t *tstates, int *flags,
                                       libzxf_detail *detail = nullptr);
// Moves `current` by `offset` blocks. ZXF_ERR_CORRUPT_DATA outside the tape, or for 0, with
// the reason in `detail` (may be null).
libzxf_error tape_jump_relative(libzxf_tape *tape, int offset, libzxf_detail *detail = nullptr);
// The block kind's name, cut to fit `length` bytes (at least 1) with a NUL.
int libzxf_tape_block_description(const libzxf_tape_block *block, char *buffer, size_t length);
