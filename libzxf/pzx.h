// PZX tape images: blocks of a 4-character tag, a 32-bit size and a body, the first a PZXT
// header. PULS, DATA, PAUS, BRWS and STOP become blocks of the tape; other tags are skipped.
#pragma once

#include "libzxf/tape.h"

constexpr uint8_t PZX_SIGNATURE[4] = {'P', 'Z', 'X', 'T'};
constexpr uint32_t PZX_MAJOR_VERSION = 1;

// Fills an empty tape; all or nothing. ZXF_ERR_BAD_SIGNATURE when the input does not start with
// a PZXT block (the tape is untouched), ZXF_ERR_UNKNOWN_DATA for a newer major version,
// ZXF_ERR_CORRUPT_DATA for a damaged file. `detail` names the block (number, tag, offset) and
// what is wrong in it.
libzxf_error libzxf_pzx_create(libzxf_tape *tape, const uint8_t *buffer, size_t length);
libzxf_error libzxf_pzx_create(libzxf_tape *tape, const uint8_t *buffer, size_t length,
                               libzxf_detail *detail);
