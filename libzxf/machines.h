// The machines the snapshot and tape formats name, by the library's own machine id (the
// `machine` of libzxf_snap), with the figures the formats store or count in. The core's model
// rows name these ids and check their own figures against these at compile time.
#pragma once

#include <cstdint>

// The Z80 reader also names the +2A/+3 and the Pentagon, whose state the formats here do not
// carry whole; they have no figures below.
enum : int {
    LIBZXF_MACHINE_48K = 0,
    LIBZXF_MACHINE_128K = 1,
    LIBZXF_MACHINE_PLUS3 = 2,
    LIBZXF_MACHINE_PENTAGON = 3,
};
// The machines with figures: the first two.
constexpr int LIBZXF_MACHINE_COUNT = 2;

struct libzxf_machine_figures {
    // T-states from one frame interrupt to the next: an SZX file's T-state is below it, and a
    // Z80 file's T-state counter counts down quarters of it.
    uint32_t frame_t;
    uint8_t int_length; // SZX ZXSTZ80REGS chHoldIntReqCycles
    // The file holds all eight RAM pages, the paging byte of port 0x7FFD and the AY's registers
    // (else pages 5, 2 and 0 alone, and no paging or AY).
    bool paged_128;
};

// Sources: the zx-state format's ZXSTZ80REGS notes (the interrupt's length); the frames of the
// comp.sys.sinclair FAQ's ULA timing notes (312 x 224 and 311 x 228 T-states).
constexpr libzxf_machine_figures LIBZXF_MACHINES[LIBZXF_MACHINE_COUNT] = {
    {69888, 32, false}, // 48K
    {70908, 36, true},  // 128K
};

// T-states a second of tape time, whatever the machine: TZX and PZX pulse lengths are counted
// in T-states of the 48K's 3.5 MHz clock (the TZX format's notes), and CSW sample rates are
// converted with it.
constexpr uint32_t LIBZXF_TAPE_CLOCK_HZ = 3500000;
// A tape's pauses in milliseconds as T-states: one 48K frame of T-states every 20 ms, the
// figure tapes have been timed by (the TZX format's pause notes leave the machine open).
constexpr uint32_t LIBZXF_TAPE_FRAME_T = LIBZXF_MACHINES[LIBZXF_MACHINE_48K].frame_t;
constexpr uint32_t LIBZXF_TAPE_FRAME_MS = 20;

inline bool libzxf_machine_known(int machine) {
    return machine >= 0 && machine < LIBZXF_MACHINE_COUNT;
}
