// Reading a tape file of any of the formats, told apart by content.
#pragma once

#include "libzxf/tape.h"

// Fills an empty tape: TZX, PZX and CSW by their signatures, TAP otherwise. `format` (may be
// null) receives "TZX", "PZX", "CSW" or "TAP". The reader's own result; on an error the tape
// is empty, and `detail` (may be null) says where and why.
libzxf_error libzxf_tape_read(libzxf_tape *tape, const uint8_t *buffer, size_t length,
                              const char **format, libzxf_detail *detail = nullptr);
