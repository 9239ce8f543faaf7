// CSW tape images ("Compressed Square Wave"): the signal as pulse lengths in samples, version 1
// (RLE) and version 2 (RLE or zlib-compressed RLE). The same pulse data is the body of the TZX
// CSW recording block.
#pragma once

#include "libzxf/tape.h"

constexpr uint8_t CSW_SIGNATURE[23] = {'C', 'o', 'm', 'p', 'r', 'e', 's', 's', 'e', 'd', ' ', 'S',
                                       'q', 'u', 'a', 'r', 'e', ' ', 'W', 'a', 'v', 'e', 0x1A};
constexpr uint32_t CSW_RLE = 1;
constexpr uint32_t CSW_Z_RLE = 2;
// The most RLE bytes the compressed payloads of one tape may expand to, all together.
constexpr size_t CSW_MAX_RLE = 64u << 20;

// Fills an empty tape with one CSW recording block; all or nothing. ZXF_ERR_BAD_SIGNATURE when
// the input is not CSW (the tape is untouched), ZXF_ERR_UNKNOWN_DATA for a version or a
// compression this reader does not know, ZXF_ERR_CORRUPT_DATA for a damaged file or one
// without pulses. `detail` names the field or the offset that failed.
libzxf_error libzxf_csw_create(libzxf_tape *tape, const uint8_t *buffer, size_t length);
libzxf_error libzxf_csw_create(libzxf_tape *tape, const uint8_t *buffer, size_t length,
                               libzxf_detail *detail);

// Sets the block's `rle` from a payload in the block's `compression`: RLE is used as it is
// (`rle` is then `payload`, which the block must own as its `data`), Z-RLE is inflated.
// `detail` (may be null) says what failed.
libzxf_error csw_decode(libzxf_tape_block *block, uint8_t *payload, size_t length,
                        libzxf_detail *detail);
// The pulses of an RLE stream (a cut long pulse is not counted).
uint64_t csw_count_pulses(const uint8_t *rle, size_t length);
// The samples the pulses of an RLE stream last, all together (a cut long pulse is not counted).
uint64_t csw_count_samples(const uint8_t *rle, size_t length);
