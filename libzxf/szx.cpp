#include "libzxf/szx.h"

#include "libzxf/machines.h"

#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

constexpr uint8_t SZX_MAGIC[4] = {'Z', 'X', 'S', 'T'};

// Block identifiers, as their four characters.
constexpr uint32_t block_id(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b) << 8 |
                                 static_cast<uint8_t>(c) << 16 |
                                 static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}
constexpr uint32_t ID_CREATOR = block_id('C', 'R', 'T', 'R');
constexpr uint32_t ID_Z80REGS = block_id('Z', '8', '0', 'R');
constexpr uint32_t ID_SPECREGS = block_id('S', 'P', 'C', 'R');
constexpr uint32_t ID_RAMPAGE = block_id('R', 'A', 'M', 'P');
constexpr uint32_t ID_AY = block_id('A', 'Y', '\0', '\0');
constexpr uint32_t ID_KEYBOARD = block_id('K', 'E', 'Y', 'B');
constexpr uint32_t ID_JOYSTICK = block_id('J', 'O', 'Y', '\0');
constexpr uint32_t ID_PALETTE = block_id('P', 'L', 'T', 'T');

// Header offsets.
enum : size_t { HEADER_MAJOR = 4, HEADER_MINOR = 5, HEADER_MACHINE = 6, HEADER_FLAGS = 7 };

// ZXSTZ80REGS, after the block header.
enum : size_t {
    Z80R_AF = 0,
    Z80R_BC = 2,
    Z80R_DE = 4,
    Z80R_HL = 6,
    Z80R_AF1 = 8,
    Z80R_BC1 = 10,
    Z80R_DE1 = 12,
    Z80R_HL1 = 14,
    Z80R_IX = 16,
    Z80R_IY = 18,
    Z80R_SP = 20,
    Z80R_PC = 22,
    Z80R_I = 24,
    Z80R_R = 25,
    Z80R_IFF1 = 26,
    Z80R_IFF2 = 27,
    Z80R_IM = 28,
    Z80R_CYCLES = 29, // DWORD: T-states into the frame
    Z80R_HOLD_INT = 33,
    Z80R_FLAGS = 34,
    Z80R_MEMPTR = 35,
    Z80R_SIZE = 37,
};
// chFlags of ZXSTZ80REGS.
constexpr uint8_t Z80F_EI_LAST = 1; // interrupts are not accepted before the next instruction
constexpr uint8_t Z80F_HALTED = 2;
constexpr uint8_t Z80F_FLAGS_SET = 4; // the last instruction set F (what SCF and CCF see of Q)

// ZXSTSPECREGS.
enum : size_t { SPCR_BORDER = 0, SPCR_7FFD = 1, SPCR_1FFD = 2, SPCR_FE = 3, SPCR_SIZE = 8 };
// ZXSTRAMPAGE: a WORD of flags and the page number, then the data.
enum : size_t { RAMP_FLAGS = 0, RAMP_PAGE = 2, RAMP_DATA = 3 };
constexpr uint16_t RAMP_COMPRESSED = 1;
// ZXSTAYBLOCK.
enum : size_t { AY_FLAGS = 0, AY_SELECTED = 1, AY_REGS = 2, AY_SIZE = 18 };
// ZXSTKEYBOARD: a DWORD of flags, then (from version 1.1) the joystick the keys emulate.
enum : size_t { KEYB_FLAGS = 0, KEYB_JOYSTICK = 4, KEYB_SIZE = 5, KEYB_V10_SIZE = 4 };
constexpr uint32_t KEYB_ISSUE2 = 1;
constexpr uint8_t KEYB_JOYSTICK_KEMPSTON = 0;
constexpr uint8_t KEYB_JOYSTICK_NONE = 8;
// ZXSTPALETTE (ULAplus): flags (bit 0: the palette on), the register port's last byte, the 64
// entries, and port 0xFF's last byte (a Timex port, written 0 and not read).
enum : size_t {
    PLTT_FLAGS = 0,
    PLTT_REGISTER = 1,
    PLTT_ENTRIES = 2,
    PLTT_PORT_FF = 66,
    PLTT_SIZE = 67
};
constexpr uint8_t PLTT_ENABLED = 1;

// ZXSTJOYSTICK: a DWORD of flags and the two players' joystick types.
enum : size_t { JOY_FLAGS = 0, JOY_PLAYER1 = 4, JOY_PLAYER2 = 5, JOY_SIZE = 6 };
constexpr uint8_t JOY_KEMPSTON = 0;
constexpr uint8_t JOY_DISABLED = 8;
// ZXSTCREATOR: the program's name in 32 bytes, its major and minor version as WORDs.
constexpr size_t CRTR_NAME = 32;
constexpr size_t CRTR_SIZE = 36;
constexpr char CREATOR[] = "Vexilmo";

// Machine names by identifier, for refusing the machines this library does not carry.
constexpr const char *MACHINE_NAMES[] = {
    "16K ZX Spectrum",   "48K ZX Spectrum", "ZX Spectrum 128", "ZX Spectrum +2",
    "ZX Spectrum +2A",   "ZX Spectrum +3",  "ZX Spectrum +3e", "Pentagon 128",
    "Timex TC2048",      "Timex TC2068",    "Scorpion ZS-256", "ZX Spectrum SE",
    "Timex TS2068",      "Pentagon 512",    "Pentagon 1024",   "48K ZX Spectrum (NTSC)",
    "ZX Spectrum 128Ke",
};

// A block's id as its characters, for a detail; bytes outside printable ASCII as '?', trailing
// NULs left off ("AY").
struct id_name {
    char text[5];
};
id_name block_name(uint32_t id) {
    id_name name{};
    for (int i = 0; i < 4; i++) {
        const auto c = static_cast<uint8_t>(id >> (8 * i));
        name.text[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : c == 0 ? '\0' : '?';
    }
    return name;
}

// The header's machine identifiers (the zx-state format's ZXSTHEADER chMachineId) of the
// machines with figures, by machine id; machines without figures have none.
constexpr int NO_SZX_ID = -1;
constexpr int SZX_IDS[LIBZXF_MACHINE_COUNT] = {
    SZX_MACHINE_48K,         SZX_MACHINE_128K, NO_SZX_ID,
    SZX_MACHINE_PENTAGON128, SZX_MACHINE_16K,  SZX_MACHINE_PLUS2,
};

// The machine of a header's identifier, or -1 for one without figures here.
int machine_of_szx_id(uint8_t id) {
    for (int machine = 0; machine < LIBZXF_MACHINE_COUNT; machine++)
        if (SZX_IDS[machine] == id) return machine;
    return -1;
}

// Whether the machine has the 128K's paging, its eight pages and the AY.
bool paged_128(int machine) {
    return LIBZXF_MACHINES[machine].paged_128;
}

// The RAM pages each machine's file holds.
bool page_needed(int machine, int page) {
    return libzxf_machine_holds_page(machine, page);
}

// zlib allocates through the library's allocator, so its failures are reported like ours.
voidpf zlib_alloc(voidpf, uInt items, uInt size) {
    if (size && items > SIZE_MAX / size) return Z_NULL;
    return libzxf_malloc(static_cast<size_t>(items) * size);
}

void zlib_free(voidpf, voidpf block) {
    libzxf_free(block);
}

// A compressed page must expand to exactly one page.
libzxf_error inflate_page(const uint8_t *in, size_t length, uint8_t *page, libzxf_detail *d) {
    if (length > UINT_MAX)
        return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_szx_read",
                           "the compressed page is larger than 4 GiB");
    z_stream z{};
    z.zalloc = zlib_alloc;
    z.zfree = zlib_free;
    int r = inflateInit(&z);
    if (r != Z_OK) return r == Z_MEM_ERROR ? ZXF_ERR_NO_MEMORY : ZXF_ERR_LOGIC;
    z.next_in = const_cast<Bytef *>(in);
    z.avail_in = static_cast<uInt>(length);
    z.next_out = page;
    z.avail_out = LIBZXF_PAGE_SIZE;
    r = inflate(&z, Z_FINISH);
    const bool whole = r == Z_STREAM_END && z.avail_out == 0;
    inflateEnd(&z);
    if (r == Z_MEM_ERROR) return ZXF_ERR_NO_MEMORY;
    if (!whole)
        return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_szx_read",
                           "the compressed page does not expand to %zu bytes", LIBZXF_PAGE_SIZE);
    return ZXF_OK;
}

// What the reader has seen so far.
struct read_state {
    bool z80_regs = false;
    bool spec_regs = false;
};

// A block shorter than its fields.
libzxf_error too_short(libzxf_detail *d, size_t size, size_t need) {
    return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_szx_read",
                       "the block is %zu bytes, shorter than its %zu bytes of fields", size, need);
}

libzxf_error read_z80_regs(const uint8_t *b, size_t size, libzxf_snap *snap, libzxf_detail *d) {
    if (size < Z80R_SIZE) return too_short(d, size, Z80R_SIZE);
    snap->f = b[Z80R_AF];
    snap->a = b[Z80R_AF + 1];
    snap->bc = libzxf_get_u16le(b + Z80R_BC);
    snap->de = libzxf_get_u16le(b + Z80R_DE);
    snap->hl = libzxf_get_u16le(b + Z80R_HL);
    snap->f_alt = b[Z80R_AF1];
    snap->a_alt = b[Z80R_AF1 + 1];
    snap->bc_alt = libzxf_get_u16le(b + Z80R_BC1);
    snap->de_alt = libzxf_get_u16le(b + Z80R_DE1);
    snap->hl_alt = libzxf_get_u16le(b + Z80R_HL1);
    snap->ix = libzxf_get_u16le(b + Z80R_IX);
    snap->iy = libzxf_get_u16le(b + Z80R_IY);
    snap->sp = libzxf_get_u16le(b + Z80R_SP);
    snap->pc = libzxf_get_u16le(b + Z80R_PC);
    snap->i = b[Z80R_I];
    snap->r = b[Z80R_R];
    snap->iff1 = b[Z80R_IFF1] ? 1 : 0;
    snap->iff2 = b[Z80R_IFF2] ? 1 : 0;
    snap->im = b[Z80R_IM];
    if (snap->im > 2)
        return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_szx_read",
                           "interrupt mode %d (the Z80 has modes 0, 1 and 2)", snap->im);
    snap->tstates = libzxf_get_u32le(b + Z80R_CYCLES);
    if (snap->tstates >= LIBZXF_MACHINES[snap->machine].frame_t)
        return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_szx_read",
                           "the T-state count %u is past the end of the frame (%u)", snap->tstates,
                           LIBZXF_MACHINES[snap->machine].frame_t);
    const uint8_t flags = b[Z80R_FLAGS];
    snap->ei_delay = (flags & Z80F_EI_LAST) ? 1 : 0;
    snap->halted = (flags & Z80F_HALTED) ? 1 : 0;
    // Q holds F after an instruction that set the flags, and is cleared by any other.
    snap->q = (flags & Z80F_FLAGS_SET) ? snap->f : 0;
    snap->memptr = libzxf_get_u16le(b + Z80R_MEMPTR);
    return ZXF_OK;
}

libzxf_error read_spec_regs(const uint8_t *b, size_t size, libzxf_snap *snap, libzxf_detail *d) {
    if (size < SPCR_SIZE) return too_short(d, size, SPCR_SIZE);
    // The border comes from its own byte; of the port 0xFE value only MIC and EAR are kept.
    snap->ula_out = static_cast<uint8_t>((b[SPCR_BORDER] & 7) | (b[SPCR_FE] & 0x18));
    snap->port_7ffd = paged_128(snap->machine) ? b[SPCR_7FFD] : 0;
    return ZXF_OK;
}

libzxf_error read_ram_page(const uint8_t *b, size_t size, libzxf_snap *snap, libzxf_detail *d) {
    if (size < RAMP_DATA) return too_short(d, size, RAMP_DATA);
    const bool compressed = libzxf_get_u16le(b + RAMP_FLAGS) & RAMP_COMPRESSED;
    const int page = b[RAMP_PAGE];
    // A 16K file may hold the 48K's upper pages (0 and 2) too: the 16K has no memory there.
    if (snap->machine == LIBZXF_MACHINE_16K && !page_needed(snap->machine, page) &&
        libzxf_machine_holds_page(LIBZXF_MACHINE_48K, page))
        return ZXF_OK;
    if (page > 7 || !page_needed(snap->machine, page))
        return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_szx_read",
                           "RAM page %d is not in the %s", page,
                           LIBZXF_MACHINES[snap->machine].name);
    if (snap->pages[page])
        return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_szx_read",
                           "RAM page %d is in the file twice", page);
    const size_t data_length = size - RAMP_DATA;
    if (!compressed && data_length != LIBZXF_PAGE_SIZE)
        return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_szx_read",
                           "RAM page %d is %zu bytes, not %zu", page, data_length,
                           LIBZXF_PAGE_SIZE);
    auto *data = static_cast<uint8_t *>(libzxf_malloc(LIBZXF_PAGE_SIZE));
    if (!data) {
        libzxf_log("libzxf_szx_read: out of memory\n");
        return ZXF_ERR_NO_MEMORY;
    }
    if (compressed) {
        if (libzxf_error e = inflate_page(b + RAMP_DATA, data_length, data, d)) {
            libzxf_free(data);
            libzxf_detail_place(d, "RAM page %d", page);
            return e;
        }
    } else {
        std::memcpy(data, b + RAMP_DATA, LIBZXF_PAGE_SIZE);
    }
    snap->pages[page] = data;
    return ZXF_OK;
}

libzxf_error read_ay(const uint8_t *b, size_t size, libzxf_snap *snap, libzxf_detail *d) {
    if (size < AY_SIZE) return too_short(d, size, AY_SIZE);
    if (!paged_128(snap->machine)) return ZXF_OK; // an add-on sound box on the 48K: not fitted here
    snap->ay_selected = b[AY_SELECTED] & 0x0F;
    std::memcpy(snap->ay_regs, b + AY_REGS, 16);
    return ZXF_OK;
}

libzxf_error read_keyboard(const uint8_t *b, size_t size, libzxf_snap *snap, libzxf_detail *d) {
    if (size < KEYB_V10_SIZE) return too_short(d, size, KEYB_V10_SIZE);
    // The issue 2 keyboard is a property of the 16K and 48K boards.
    snap->issue2 =
        !paged_128(snap->machine) && (libzxf_get_u32le(b + KEYB_FLAGS) & KEYB_ISSUE2) ? 1 : 0;
    if (size >= KEYB_SIZE && b[KEYB_JOYSTICK] == KEYB_JOYSTICK_KEMPSTON) snap->kempston = 1;
    return ZXF_OK;
}

libzxf_error read_joystick(const uint8_t *b, size_t size, libzxf_snap *snap, libzxf_detail *d) {
    if (size < JOY_SIZE) return too_short(d, size, JOY_SIZE);
    if (b[JOY_PLAYER1] == JOY_KEMPSTON || b[JOY_PLAYER2] == JOY_KEMPSTON) snap->kempston = 1;
    return ZXF_OK;
}

// The last byte (port 0xFF's) is not needed: a block without it is read.
libzxf_error read_palette(const uint8_t *b, size_t size, libzxf_snap *snap, libzxf_detail *d) {
    if (size < PLTT_PORT_FF) return too_short(d, size, PLTT_PORT_FF);
    snap->ulaplus = 1;
    snap->ulaplus_mode = b[PLTT_FLAGS] & PLTT_ENABLED;
    snap->ulaplus_register = b[PLTT_REGISTER];
    std::memcpy(snap->ulaplus_palette, b + PLTT_ENTRIES, sizeof snap->ulaplus_palette);
    return ZXF_OK;
}

libzxf_error read_block(uint32_t id, const uint8_t *data, size_t size, libzxf_snap *snap,
                        read_state &seen, libzxf_detail *d) {
    switch (id) {
    case ID_Z80REGS: seen.z80_regs = true; return read_z80_regs(data, size, snap, d);
    case ID_SPECREGS: seen.spec_regs = true; return read_spec_regs(data, size, snap, d);
    case ID_RAMPAGE: return read_ram_page(data, size, snap, d);
    case ID_AY: return read_ay(data, size, snap, d);
    case ID_KEYBOARD: return read_keyboard(data, size, snap, d);
    case ID_JOYSTICK: return read_joystick(data, size, snap, d);
    case ID_PALETTE: return read_palette(data, size, snap, d);
    default: return ZXF_OK; // the creator and every other block: skipped by its length
    }
}

// A block: its id, its length, then its bytes.
libzxf_error put_block(libzxf_output &o, uint32_t id, const uint8_t *data, size_t n) {
    uint8_t header[SZX_BLOCK_HEADER];
    libzxf_put_u32le(header, id);
    libzxf_put_u32le(header + 4, static_cast<uint32_t>(n));
    if (libzxf_error e = o.put(header, sizeof header)) return e;
    return o.put(data, n);
}

libzxf_error write_z80_regs(libzxf_output &o, const libzxf_snap *snap) {
    uint8_t b[Z80R_SIZE] = {};
    b[Z80R_AF] = snap->f;
    b[Z80R_AF + 1] = snap->a;
    libzxf_put_u16le(b + Z80R_BC, snap->bc);
    libzxf_put_u16le(b + Z80R_DE, snap->de);
    libzxf_put_u16le(b + Z80R_HL, snap->hl);
    b[Z80R_AF1] = snap->f_alt;
    b[Z80R_AF1 + 1] = snap->a_alt;
    libzxf_put_u16le(b + Z80R_BC1, snap->bc_alt);
    libzxf_put_u16le(b + Z80R_DE1, snap->de_alt);
    libzxf_put_u16le(b + Z80R_HL1, snap->hl_alt);
    libzxf_put_u16le(b + Z80R_IX, snap->ix);
    libzxf_put_u16le(b + Z80R_IY, snap->iy);
    libzxf_put_u16le(b + Z80R_SP, snap->sp);
    libzxf_put_u16le(b + Z80R_PC, snap->pc);
    b[Z80R_I] = snap->i;
    b[Z80R_R] = snap->r;
    b[Z80R_IFF1] = snap->iff1 ? 1 : 0;
    b[Z80R_IFF2] = snap->iff2 ? 1 : 0;
    b[Z80R_IM] = snap->im;
    libzxf_put_u32le(b + Z80R_CYCLES, snap->tstates);
    b[Z80R_HOLD_INT] = LIBZXF_MACHINES[snap->machine].int_length;
    uint8_t flags = 0;
    if (snap->ei_delay) flags |= Z80F_EI_LAST;
    if (snap->halted) flags |= Z80F_HALTED;
    if (snap->q) flags |= Z80F_FLAGS_SET;
    b[Z80R_FLAGS] = flags;
    libzxf_put_u16le(b + Z80R_MEMPTR, snap->memptr);
    return put_block(o, ID_Z80REGS, b, sizeof b);
}

libzxf_error write_spec_regs(libzxf_output &o, const libzxf_snap *snap) {
    uint8_t b[SPCR_SIZE] = {};
    b[SPCR_BORDER] = snap->ula_out & 7;
    b[SPCR_7FFD] = paged_128(snap->machine) ? snap->port_7ffd : 0;
    b[SPCR_FE] = snap->ula_out;
    return put_block(o, ID_SPECREGS, b, sizeof b);
}

libzxf_error write_creator(libzxf_output &o) {
    uint8_t b[CRTR_SIZE] = {};
    std::memcpy(b, CREATOR, sizeof CREATOR);
    libzxf_put_u16le(b + CRTR_NAME, 0);
    libzxf_put_u16le(b + CRTR_NAME + 2, 1);
    return put_block(o, ID_CREATOR, b, sizeof b);
}

libzxf_error write_input(libzxf_output &o, const libzxf_snap *snap) {
    uint8_t keyboard[KEYB_SIZE] = {};
    libzxf_put_u32le(keyboard + KEYB_FLAGS,
                     !paged_128(snap->machine) && snap->issue2 ? KEYB_ISSUE2 : 0);
    keyboard[KEYB_JOYSTICK] = snap->kempston ? KEYB_JOYSTICK_KEMPSTON : KEYB_JOYSTICK_NONE;
    if (libzxf_error e = put_block(o, ID_KEYBOARD, keyboard, sizeof keyboard)) return e;
    uint8_t joystick[JOY_SIZE] = {};
    joystick[JOY_PLAYER1] = snap->kempston ? JOY_KEMPSTON : JOY_DISABLED;
    joystick[JOY_PLAYER2] = JOY_DISABLED;
    return put_block(o, ID_JOYSTICK, joystick, sizeof joystick);
}

libzxf_error write_palette(libzxf_output &o, const libzxf_snap *snap) {
    uint8_t b[PLTT_SIZE] = {};
    b[PLTT_FLAGS] = snap->ulaplus_mode ? PLTT_ENABLED : 0;
    b[PLTT_REGISTER] = snap->ulaplus_register;
    std::memcpy(b + PLTT_ENTRIES, snap->ulaplus_palette, sizeof snap->ulaplus_palette);
    return put_block(o, ID_PALETTE, b, sizeof b);
}

libzxf_error write_ay(libzxf_output &o, const libzxf_snap *snap) {
    uint8_t b[AY_SIZE] = {};
    b[AY_FLAGS] = 0; // the 128K's own chip
    b[AY_SELECTED] = snap->ay_selected & 0x0F;
    std::memcpy(b + AY_REGS, snap->ay_regs, 16);
    return put_block(o, ID_AY, b, sizeof b);
}

// The page compressed into `packed` (of RAMP_DATA + LIBZXF_PAGE_SIZE bytes, after the RAMP
// header); *packed_length 0 when compressing does not make it smaller.
libzxf_error deflate_page(const uint8_t *page, uint8_t *packed, size_t *packed_length) {
    z_stream z{};
    z.zalloc = zlib_alloc;
    z.zfree = zlib_free;
    int r = deflateInit(&z, Z_BEST_COMPRESSION);
    if (r != Z_OK) return r == Z_MEM_ERROR ? ZXF_ERR_NO_MEMORY : ZXF_ERR_LOGIC;
    z.next_in = const_cast<Bytef *>(page);
    z.avail_in = LIBZXF_PAGE_SIZE;
    z.next_out = packed;
    z.avail_out = LIBZXF_PAGE_SIZE - 1;
    r = deflate(&z, Z_FINISH);
    *packed_length = r == Z_STREAM_END ? LIBZXF_PAGE_SIZE - 1 - z.avail_out : 0;
    deflateEnd(&z);
    if (r == Z_MEM_ERROR) return ZXF_ERR_NO_MEMORY;
    if (r == Z_STREAM_ERROR) return ZXF_ERR_LOGIC;
    return ZXF_OK; // Z_OK or Z_BUF_ERROR: it did not fit in less than a page
}

libzxf_error write_ram_page(libzxf_output &o, const uint8_t *page, int number) {
    auto *b = static_cast<uint8_t *>(libzxf_malloc(RAMP_DATA + LIBZXF_PAGE_SIZE));
    if (!b) return ZXF_ERR_NO_MEMORY;
    size_t packed = 0;
    libzxf_error e = deflate_page(page, b + RAMP_DATA, &packed);
    if (!e) {
        libzxf_put_u16le(b + RAMP_FLAGS, packed ? RAMP_COMPRESSED : 0);
        b[RAMP_PAGE] = static_cast<uint8_t>(number);
        if (!packed) std::memcpy(b + RAMP_DATA, page, LIBZXF_PAGE_SIZE);
        e = put_block(o, ID_RAMPAGE, b, RAMP_DATA + (packed ? packed : LIBZXF_PAGE_SIZE));
    }
    libzxf_free(b);
    return e;
}

} // namespace

const char *libzxf_szx_machine_name(const uint8_t *buffer, size_t length) {
    if (length < SZX_HEADER_SIZE || std::memcmp(buffer, SZX_MAGIC, sizeof SZX_MAGIC) != 0 ||
        buffer[HEADER_MAJOR] != SZX_MAJOR_VERSION)
        return nullptr;
    const uint8_t id = buffer[HEADER_MACHINE];
    return id < sizeof MACHINE_NAMES / sizeof MACHINE_NAMES[0] ? MACHINE_NAMES[id] : nullptr;
}

libzxf_error libzxf_szx_read(const uint8_t *buffer, size_t length, libzxf_snap *snap) {
    return libzxf_szx_read(buffer, length, snap, nullptr);
}

libzxf_error libzxf_szx_read(const uint8_t *buffer, size_t length, libzxf_snap *snap,
                             libzxf_detail *d) {
    libzxf_detail_clear(d);
    if (length < SZX_HEADER_SIZE)
        return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_szx_read",
                           "the file ends inside its %zu-byte header", SZX_HEADER_SIZE);
    if (std::memcmp(buffer, SZX_MAGIC, sizeof SZX_MAGIC) != 0) {
        libzxf_log("libzxf_szx_read: not a zx-state file\n");
        return ZXF_ERR_BAD_SIGNATURE;
    }
    // Files of the same major version are read by their blocks, whatever the minor one. The
    // header of any other version may mean anything, its machine identifier too.
    if (buffer[HEADER_MAJOR] != SZX_MAJOR_VERSION)
        return libzxf_fail(d, ZXF_ERR_UNKNOWN_DATA, "libzxf_szx_read",
                           "SZX version %u.%u is unknown (version %u.x is read)",
                           buffer[HEADER_MAJOR], buffer[HEADER_MINOR], SZX_MAJOR_VERSION);
    const int machine = machine_of_szx_id(buffer[HEADER_MACHINE]);
    if (machine < 0) {
        const char *name = libzxf_szx_machine_name(buffer, length);
        if (name)
            return libzxf_fail(d, ZXF_ERR_UNKNOWN_DATA, "libzxf_szx_read",
                               "a snapshot of the %s, which is not emulated (%s)", name,
                               LIBZXF_MACHINES_CARRIED);
        return libzxf_fail(d, ZXF_ERR_UNKNOWN_DATA, "libzxf_szx_read",
                           "machine identifier %u at offset %zu is unknown", buffer[HEADER_MACHINE],
                           static_cast<size_t>(HEADER_MACHINE));
    }
    snap->machine = machine;
    read_state seen;
    size_t at = SZX_HEADER_SIZE;
    while (at < length) {
        if (length - at < SZX_BLOCK_HEADER)
            return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_szx_read",
                               "the file ends inside the 8-byte block header at offset %zu", at);
        const size_t offset = at;
        const uint32_t id = libzxf_get_u32le(buffer + at);
        const uint32_t size = libzxf_get_u32le(buffer + at + 4);
        at += SZX_BLOCK_HEADER;
        if (size > length - at)
            return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_szx_read",
                               "block %s at offset %zu: its size (%u bytes) runs past the end of "
                               "the file (%zu bytes left)",
                               block_name(id).text, offset, size, length - at);
        if (libzxf_error e = read_block(id, buffer + at, size, snap, seen, d)) {
            libzxf_detail_place(d, "block %s at offset %zu", block_name(id).text, offset);
            return e;
        }
        at += size;
    }
    if (!seen.z80_regs || !seen.spec_regs)
        return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_szx_read", "the %s block is missing",
                           seen.z80_regs ? "SPCR" : "Z80R");
    for (int page = 0; page < 8; page++) {
        if (page_needed(snap->machine, page) && !snap->pages[page])
            return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, "libzxf_szx_read", "RAM page %d is missing",
                               page);
    }
    return ZXF_OK;
}

libzxf_error libzxf_szx_write(uint8_t **buffer, size_t *length, const libzxf_snap *snap) {
    if (!libzxf_machine_known(snap->machine)) {
        libzxf_log("libzxf_szx_write: machine %d has no SZX form here\n", snap->machine);
        return ZXF_ERR_LOGIC;
    }
    for (int page = 0; page < 8; page++) {
        if (page_needed(snap->machine, page) && !snap->pages[page]) {
            libzxf_log("libzxf_szx_write: page %d missing\n", page);
            return ZXF_ERR_LOGIC;
        }
    }
    const uint8_t header[SZX_HEADER_SIZE] = {SZX_MAGIC[0],
                                             SZX_MAGIC[1],
                                             SZX_MAGIC[2],
                                             SZX_MAGIC[3],
                                             SZX_MAJOR_VERSION,
                                             SZX_MINOR_VERSION,
                                             static_cast<uint8_t>(SZX_IDS[snap->machine]),
                                             0};
    libzxf_output o;
    // The RAM pages go last: a file cut anywhere loses a page or a block's end, and is refused.
    libzxf_error e = o.put(header, sizeof header);
    if (!e) e = write_creator(o);
    if (!e) e = write_z80_regs(o, snap);
    if (!e) e = write_spec_regs(o, snap);
    if (!e) e = write_input(o, snap);
    if (!e && paged_128(snap->machine)) e = write_ay(o, snap);
    if (!e && snap->ulaplus) e = write_palette(o, snap);
    for (int page = 0; page < 8 && !e; page++)
        if (page_needed(snap->machine, page)) e = write_ram_page(o, snap->pages[page], page);
    if (e) {
        libzxf_free(o.buffer);
        libzxf_log("libzxf_szx_write: out of memory\n");
        return e;
    }
    *buffer = o.buffer;
    *length = o.used();
    return ZXF_OK;
}
