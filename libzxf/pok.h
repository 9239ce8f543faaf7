// POKE files (.pok): the trainers of a game, each a name and the bytes it stores. A text file
// read line by line by its first character: 'N' starts a trainer and names it (the rest of the
// line), 'M' is one of its pokes with more to come, 'Z' its last poke, 'Y' ends the file (what
// follows is ignored). A poke line holds four decimal fields, separated by spaces: the bank
// (bits 0-2 the 128K's RAM bank, bit 3 set: no bank, the address as the memory is paged), the
// address (16384-65535), the value (0-255, or 256: the user is asked for it) and the original
// value the address held (what takes the trainer off again).
#pragma once

#include "libzxf/libzxf.h"

#include <cstdint>
#include <string>
#include <vector>

// A poke's bank field with bit 3 set names no bank (8 is how the files write it).
constexpr uint8_t POK_NO_BANK = 8;
// A poke's value that the user gives when the trainer is applied.
constexpr uint16_t POK_ASK_VALUE = 256;
// The lowest address a poke may name: below it is the ROM.
constexpr uint16_t POK_FIRST_ADDRESS = 16384;

struct libzxf_poke {
    uint8_t bank = POK_NO_BANK;
    uint16_t address = 0;
    uint16_t value = 0; // 0-255, or POK_ASK_VALUE
    uint8_t original = 0;
};

// Whether the poke names a RAM bank (else it goes to its address as the memory is paged).
constexpr bool libzxf_poke_banked(const libzxf_poke &poke) {
    return (poke.bank & POK_NO_BANK) == 0;
}
// The bank a banked poke names (0-7).
constexpr int libzxf_poke_bank(const libzxf_poke &poke) {
    return poke.bank & 7;
}
constexpr bool libzxf_poke_asks(const libzxf_poke &poke) {
    return poke.value == POK_ASK_VALUE;
}

struct libzxf_trainer {
    std::string name;
    std::vector<libzxf_poke> pokes; // at least one
};

struct libzxf_pokes {
    std::vector<libzxf_trainer> trainers; // at least one
};

// Whether any poke of the trainer asks the user for its value.
bool libzxf_trainer_asks(const libzxf_trainer &trainer);

// Reads a POKE file into `out` (replaced on success, untouched on failure). ZXF_ERR_CORRUPT_DATA
// for a line that breaks the format, a trainer without pokes, a file without trainers or one
// that ends before its 'Y' line (`detail` names the line, from 1, and what is wrong);
// ZXF_ERR_NO_MEMORY.
libzxf_error libzxf_pok_read(const uint8_t *buffer, size_t length, libzxf_pokes *out,
                             libzxf_detail *detail = nullptr);
