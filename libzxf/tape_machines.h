// What a tape says of the machines it runs on: the TZX hardware information block (0x33), whose
// entries name a hardware type and id and say how the program gets on with it, and the
// archive information block (0x32), whose texts may name a machine.
#pragma once

#include "libzxf/tape.h"

#include <cstdint>
#include <vector>

// A hardware entry's type for computers (the TZX format's hardware type list).
constexpr uint32_t TZX_HARDWARE_COMPUTER = 0x00;

// How a program gets on with a piece of hardware: a hardware entry's third byte.
enum class tzx_hardware_state : uint8_t {
    runs = 0,          // runs on it, and may or may not use its special features
    uses_features = 1, // uses its special features
    runs_plainly = 2,  // runs on it, but uses none of its special features
    does_not_run = 3,
};

// The libzxf machine (machines.h) of a TZX computer id, or -1 for a computer the formats here
// do not carry. The ids (the TZX format's computer list): 0x00 the 16K, 0x01 the 48K and
// Plus, 0x02 the 48K issue 1, 0x03 the 128K, 0x04 the grey +2, 0x05 the +2A/+3, 0x08 the
// Pentagon 128.
int tzx_computer_machine(uint32_t id);

// One computer a hardware block names.
struct tape_machine_entry {
    int machine; // libzxf's id
    tzx_hardware_state state;
};

// The computer entries of the tape's hardware blocks that name a machine with figures here, in
// the tape's order (entries of other hardware, other computers and unknown states are left out).
std::vector<tape_machine_entry> tape_hardware_machines(const libzxf_tape &tape);

// The one machine the tape's archive information texts name ("128K", "ZX Spectrum +2",
// "Pentagon"), or -1 when they name none, or more than one.
int tape_archive_machine(const libzxf_tape &tape);
