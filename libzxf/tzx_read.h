// TZX tape images (revision 1.20): the header, then blocks; every kind a Spectrum tape uses is
// read, the concatenation header of joined files kept beside the blocks, and any other kind kept
// unplayed (BLOCK_SKIPPED) after the length the format gives it. Only damaged input fails. What
// the fields of a block cannot hold is kept with it, so that the writer gives back the file it
// was read from, byte for byte.
#pragma once

#include "libzxf/tape.h"

constexpr uint8_t TZX_SIGNATURE[8] = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A};
constexpr size_t TZX_HEADER_SIZE = 10;
constexpr uint8_t TZX_CONCAT_ID = 0x5A;

// Fills an empty tape; all or nothing. ZXF_ERR_BAD_SIGNATURE when the input is not TZX (the
// tape is untouched); a header with no blocks is ZXF_ERR_CORRUPT_DATA. `detail` names the block
// (number, ID, offset) and the field that failed.
libzxf_error libzxf_tzx_create(libzxf_tape *tape, const uint8_t *buffer, size_t length);
libzxf_error libzxf_tzx_create(libzxf_tape *tape, const uint8_t *buffer, size_t length,
                               libzxf_detail *detail);

// Each reads one block body at *position (advancing it) and appends the block; `detail` (may
// be null) says which field failed.
libzxf_error tzx_read_rom_block(libzxf_tape *tape, const uint8_t **position, const uint8_t *end,
                                libzxf_detail *detail);
libzxf_error tzx_read_turbo_block(libzxf_tape *tape, const uint8_t **position, const uint8_t *end,
                                  libzxf_detail *detail);
libzxf_error tzx_read_pure_tone(libzxf_tape *tape, const uint8_t **position, const uint8_t *end,
                                libzxf_detail *detail);
libzxf_error tzx_read_pulses_block(libzxf_tape *tape, const uint8_t **position, const uint8_t *end,
                                   libzxf_detail *detail);
libzxf_error tzx_read_pure_data(libzxf_tape *tape, const uint8_t **position, const uint8_t *end,
                                libzxf_detail *detail);
libzxf_error tzx_read_pause(libzxf_tape *tape, const uint8_t **position, const uint8_t *end,
                            libzxf_detail *detail);
libzxf_error tzx_read_group_start(libzxf_tape *tape, const uint8_t **position, const uint8_t *end,
                                  libzxf_detail *detail);
libzxf_error tzx_read_empty_block(libzxf_tape *tape, const uint8_t **position, const uint8_t *end,
                                  int type, libzxf_detail *detail);
libzxf_error tzx_read_jump(libzxf_tape *tape, const uint8_t **position, const uint8_t *end,
                           libzxf_detail *detail);
libzxf_error tzx_read_loop_start(libzxf_tape *tape, const uint8_t **position, const uint8_t *end,
                                 libzxf_detail *detail);
libzxf_error tzx_read_select(libzxf_tape *tape, const uint8_t **position, const uint8_t *end,
                             libzxf_detail *detail);
libzxf_error tzx_read_stop(libzxf_tape *tape, const uint8_t **position, const uint8_t *end,
                           libzxf_detail *detail);
libzxf_error tzx_read_comment(libzxf_tape *tape, const uint8_t **position, const uint8_t *end,
                              libzxf_detail *detail);
libzxf_error tzx_read_message(libzxf_tape *tape, const uint8_t **position, const uint8_t *end,
                              libzxf_detail *detail);
libzxf_error tzx_read_archive_info(libzxf_tape *tape, const uint8_t **position, const uint8_t *end,
                                   libzxf_detail *detail);
libzxf_error tzx_read_hardware(libzxf_tape *tape, const uint8_t **position, const uint8_t *end,
                               libzxf_detail *detail);
libzxf_error tzx_read_custom(libzxf_tape *tape, const uint8_t **position, const uint8_t *end,
                             libzxf_detail *detail);
libzxf_error tzx_read_direct(libzxf_tape *tape, const uint8_t **position, const uint8_t *end,
                             libzxf_detail *detail);
libzxf_error tzx_read_csw(libzxf_tape *tape, const uint8_t **position, const uint8_t *end,
                          libzxf_detail *detail);
libzxf_error tzx_read_generalized(libzxf_tape *tape, const uint8_t **position, const uint8_t *end,
                                  libzxf_detail *detail);
libzxf_error tzx_read_set_level(libzxf_tape *tape, const uint8_t **position, const uint8_t *end,
                                libzxf_detail *detail);
libzxf_error tzx_read_call_sequence(libzxf_tape *tape, const uint8_t **position, const uint8_t *end,
                                    libzxf_detail *detail);
libzxf_error tzx_read_skipped(libzxf_tape *tape, int id, const uint8_t **position,
                              const uint8_t *end, libzxf_detail *detail);
libzxf_error tzx_read_concat(const uint8_t **position, const uint8_t *end, libzxf_detail *detail);

// An n-byte length (n = 2, 3 or 4), then that many bytes into a new buffer (one byte more
// when `for_text`).
libzxf_error tzx_read_data(const uint8_t **position, const uint8_t *end, uint32_t *length, int n,
                           uint8_t **bytes, libzxf_detail *detail, bool for_text = false);
// A one-byte length and that many characters as a NUL-terminated text; carriage returns
// become line feeds. `exact`, when given, is cleared if the text would not be written back as
// it was (it holds a line feed or a NUL).
libzxf_error tzx_read_text(const uint8_t **position, const uint8_t *end, char **text,
                           libzxf_detail *detail, bool *exact = nullptr);
