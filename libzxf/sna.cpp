#include "libzxf/sna.h"

#include "libzxf/machines.h"

#include <cstring>

namespace {

// Header offsets.
enum : size_t {
    SNA_I = 0,
    SNA_HL_ALT = 1,
    SNA_DE_ALT = 3,
    SNA_BC_ALT = 5,
    SNA_F_ALT = 7,
    SNA_A_ALT = 8,
    SNA_HL = 9,
    SNA_DE = 11,
    SNA_BC = 13,
    SNA_IY = 15,
    SNA_IX = 17,
    SNA_IFF = 19,
    SNA_R = 20,
    SNA_F = 21,
    SNA_A = 22,
    SNA_SP = 23,
    SNA_IM = 25,
    SNA_BORDER = 26,
};

// Offsets in the 128K data after the header.
constexpr size_t SNA_128_HEADER = 3 * LIBZXF_PAGE_SIZE; // PC, paging byte, flag byte
constexpr size_t SNA_128_HEADER_SIZE = 4;

} // namespace

libzxf_error libzxf_sna_identify(size_t length, libzxf_snap *snap, libzxf_detail *d) {
    if (length == SNA_48K_LENGTH) {
        snap->machine = LIBZXF_MACHINE_48K;
    } else if (length == SNA_128K_LENGTH || length == SNA_128K_LONG_LENGTH) {
        snap->machine = LIBZXF_MACHINE_128K;
    } else {
        return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_sna_identify",
                           "the file is %zu bytes; an SNA snapshot is %zu (48K), %zu or %zu "
                           "(128K)",
                           length, SNA_48K_LENGTH, SNA_128K_LENGTH, SNA_128K_LONG_LENGTH);
    }
    return ZXF_OK;
}

libzxf_error libzxf_sna_read_header(const uint8_t *buffer, size_t length, libzxf_snap *snap,
                                    libzxf_detail *d) {
    if (length < SNA_HEADER_SIZE)
        return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_sna_read_header",
                           "the file ends inside its %zu-byte header", SNA_HEADER_SIZE);
    snap->i = buffer[SNA_I];
    snap->hl_alt = libzxf_get_u16le(buffer + SNA_HL_ALT);
    snap->de_alt = libzxf_get_u16le(buffer + SNA_DE_ALT);
    snap->bc_alt = libzxf_get_u16le(buffer + SNA_BC_ALT);
    snap->f_alt = buffer[SNA_F_ALT];
    snap->a_alt = buffer[SNA_A_ALT];
    snap->hl = libzxf_get_u16le(buffer + SNA_HL);
    snap->de = libzxf_get_u16le(buffer + SNA_DE);
    snap->bc = libzxf_get_u16le(buffer + SNA_BC);
    snap->iy = libzxf_get_u16le(buffer + SNA_IY);
    snap->ix = libzxf_get_u16le(buffer + SNA_IX);
    snap->iff1 = snap->iff2 = (buffer[SNA_IFF] & 0x04) ? 1 : 0;
    snap->r = buffer[SNA_R];
    snap->f = buffer[SNA_F];
    snap->a = buffer[SNA_A];
    snap->sp = libzxf_get_u16le(buffer + SNA_SP);
    snap->im = buffer[SNA_IM] & 3;
    if (snap->im == 3) // the Z80 has modes 0, 1 and 2 only
        return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_sna_read_header",
                           "interrupt mode 3 at offset %zu (the Z80 has modes 0, 1 and 2)",
                           static_cast<size_t>(SNA_IM));
    snap->ula_out = buffer[SNA_BORDER] & 7;
    snap->tstates = SNA_TSTATES;
    return ZXF_OK;
}

libzxf_error libzxf_sna_read_128_header(const uint8_t *data, size_t length, libzxf_snap *snap,
                                        libzxf_detail *d) {
    if (length < SNA_128_HEADER_SIZE)
        return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_sna_read_128_header",
                           "the file ends inside the 128K fields after the first 48K");
    snap->pc = libzxf_get_u16le(data);
    snap->port_7ffd = data[2];
    return ZXF_OK;
}

libzxf_error libzxf_sna_read_128_data(const uint8_t *data, size_t length, libzxf_snap *snap,
                                      libzxf_detail *d) {
    const int paged = snap->port_7ffd & 7;
    for (int i = 0; i < 8; i++) {
        if (i == 2 || i == 5 || i == paged) continue;
        if (length < LIBZXF_PAGE_SIZE)
            return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_sna_read_128_data",
                               "the file ends inside RAM page %d", i);
        std::memcpy(snap->pages[i], data, LIBZXF_PAGE_SIZE);
        data += LIBZXF_PAGE_SIZE;
        length -= LIBZXF_PAGE_SIZE;
    }
    return ZXF_OK;
}

libzxf_error libzxf_sna_read_data(const uint8_t *data, size_t length, libzxf_snap *snap,
                                  libzxf_detail *d) {
    if (length < LIBZXF_48K_IMAGE)
        return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_sna_read_data",
                           "the file ends inside the 48K memory image");
    if (snap->machine == LIBZXF_MACHINE_48K) {
        // The program counter is on the stack; both its bytes must lie in the image.
        if (snap->sp < 0x4000 || snap->sp == 0xFFFF)
            return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_sna_read_data",
                               "the stack pointer at offset %zu is 0x%04X, so the program "
                               "counter on the stack is not in RAM",
                               static_cast<size_t>(SNA_SP), snap->sp);
        size_t at = snap->sp - 0x4000u;
        snap->pc = libzxf_get_u16le(data + at);
        snap->sp = static_cast<uint16_t>(snap->sp + 2);
        return libzxf_split_to_48k_pages(snap, data);
    }
    if (snap->machine != LIBZXF_MACHINE_128K) {
        libzxf_log("libzxf_sna_read_data: unknown machine\n");
        return ZXF_ERR_LOGIC;
    }
    for (int i = 0; i < 8; i++) {
        snap->pages[i] = static_cast<uint8_t *>(libzxf_malloc(LIBZXF_PAGE_SIZE));
        if (!snap->pages[i]) {
            for (int p = 0; p <= i; p++) {
                libzxf_free(snap->pages[p]);
                snap->pages[p] = nullptr;
            }
            libzxf_log("libzxf_sna_read_data: out of memory\n");
            return ZXF_ERR_NO_MEMORY;
        }
    }
    std::memcpy(snap->pages[5], data, LIBZXF_PAGE_SIZE);
    std::memcpy(snap->pages[2], data + LIBZXF_PAGE_SIZE, LIBZXF_PAGE_SIZE);
    if (libzxf_error e =
            libzxf_sna_read_128_header(data + SNA_128_HEADER, length - SNA_128_HEADER, snap, d))
        return e;
    const int paged = snap->port_7ffd & 7;
    const uint8_t *third = data + 2 * LIBZXF_PAGE_SIZE;
    if (paged == 5 || paged == 2) {
        if (std::memcmp(third, snap->pages[paged], LIBZXF_PAGE_SIZE) != 0)
            return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_sna_read_data",
                               "the paging byte (0x%02X) pages in RAM page %d at 0xC000, but "
                               "the memory there differs from that page's own copy",
                               snap->port_7ffd, paged);
    } else {
        std::memcpy(snap->pages[paged], third, LIBZXF_PAGE_SIZE);
    }
    size_t rest = SNA_128_HEADER + SNA_128_HEADER_SIZE;
    return libzxf_sna_read_128_data(data + rest, length - rest, snap, d);
}

libzxf_error libzxf_sna_read(const uint8_t *buffer, size_t length, libzxf_snap *snap) {
    return libzxf_sna_read(buffer, length, snap, nullptr);
}

libzxf_error libzxf_sna_read(const uint8_t *buffer, size_t length, libzxf_snap *snap,
                             libzxf_detail *d) {
    libzxf_detail_clear(d);
    if (libzxf_error e = libzxf_sna_identify(length, snap, d)) return e;
    if (libzxf_error e = libzxf_sna_read_header(buffer, length, snap, d)) return e;
    return libzxf_sna_read_data(buffer + SNA_HEADER_SIZE, length - SNA_HEADER_SIZE, snap, d);
}
