// TAP files: records of a 2-byte length and a block as the Spectrum ROM saves it.
#pragma once

#include "libzxf/tape.h"

// Appends one BLOCK_ROM per record to an empty tape and makes the first current. All or
// nothing: on an error the tape is empty. An empty input is ZXF_ERR_CORRUPT_DATA. `detail`
// names the block and its offset.
libzxf_error libzxf_tap_create(libzxf_tape *tape, const uint8_t *buffer, size_t length);
libzxf_error libzxf_tap_create(libzxf_tape *tape, const uint8_t *buffer, size_t length,
                               libzxf_detail *detail);
