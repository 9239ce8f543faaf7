#include "libzxf/tape_read.h"

#include "libzxf/csw.h"
#include "libzxf/pzx.h"
#include "libzxf/tap.h"
#include "libzxf/tzx_read.h"

namespace {

using tape_reader = libzxf_error (*)(libzxf_tape *, const uint8_t *, size_t, libzxf_detail *);

struct tape_format {
    const char *name;
    tape_reader read;
};

// Each reader answers ZXF_ERR_BAD_SIGNATURE, touching nothing, for another format's file.
constexpr tape_format SIGNED_FORMATS[] = {
    {"TZX", libzxf_tzx_create},
    {"PZX", libzxf_pzx_create},
    {"CSW", libzxf_csw_create},
};

} // namespace

libzxf_error libzxf_tape_read(libzxf_tape *tape, const uint8_t *buffer, size_t length,
                              const char **format, libzxf_detail *detail) {
    for (const tape_format &f : SIGNED_FORMATS) {
        libzxf_error e = f.read(tape, buffer, length, detail);
        if (e == ZXF_ERR_BAD_SIGNATURE) continue;
        if (format) *format = f.name;
        return e;
    }
    if (format) *format = "TAP";
    return libzxf_tap_create(tape, buffer, length, detail);
}
