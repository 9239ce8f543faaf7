#include "core/snapshot.h"

#include "core/ay.h"
#include "core/display.h"
#include "core/file_notice.h"
#include "core/machine.h"
#include "core/ulaplus.h"
#include "core/sound.h"
#include "core/spec128.h"
#include "core/spec48.h"
#include "core/z80.h"
#include "libzxf/sna.h"
#include "libzxf/szx.h"
#include "libzxf/z80.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <strings.h>

namespace {

bool has_extension(const char *path, const char *extension) {
    size_t length = std::strlen(path);
    size_t n = std::strlen(extension);
    return length >= n && strcasecmp(path + length - n, extension) == 0;
}

libzxf_error read_snapshot(int type, const uint8_t *buffer, size_t size, libzxf_snap *snap,
                           libzxf_detail *detail) {
    switch (type) {
    case SNAPSHOT_SNA: return libzxf_sna_read(buffer, size, snap, detail);
    case SNAPSHOT_SZX: return libzxf_szx_read(buffer, size, snap, detail);
    default: return libzxf_z80_read(buffer, size, snap, detail);
    }
}

// The model whose row names the file formats' machine, or -1.
int model_of_machine(int machine) {
    for (int type = 0; type < MODEL_COUNT; type++)
        if (MODEL_ROWS[type].libzxf_machine == machine) return type;
    return -1;
}

const model_row &row_of(const libzxf_snap &snap) {
    const int type = model_of_machine(snap.machine);
    return MODEL_ROWS[type < 0 ? MODEL_48K : type];
}

// The name of a machine the formats carry but no model here runs, or null.
const char *other_machine_name(int machine) {
    if (model_of_machine(machine) >= 0 || !libzxf_machine_known(machine)) return nullptr;
    return LIBZXF_MACHINES[machine].name;
}

// Whether the reader refused the file for the machine it names (its detail says so whole).
bool refused_for_its_machine(libzxf_error e, const libzxf_detail &detail) {
    return e == ZXF_ERR_UNKNOWN_DATA &&
           std::strncmp(detail.text, "a snapshot of the ", std::strlen("a snapshot of the ")) == 0;
}

} // namespace

int snapshot_type(const char *path) {
    if (has_extension(path, ".sna")) return SNAPSHOT_SNA;
    if (has_extension(path, ".szx")) return SNAPSHOT_SZX;
    return SNAPSHOT_Z80;
}

int snapshot_load_data(machine &zx, const char *path, const uint8_t *data, size_t size) {
    libzxf_snap snap;
    libzxf_snap_init(&snap);
    const int type = snapshot_type(path);
    libzxf_detail detail{};
    libzxf_error e = read_snapshot(type, data, size, &snap, &detail);
    // A file of a machine not emulated here says which machine it is, and only that.
    const bool other_machine = refused_for_its_machine(e, detail);
    if (e != ZXF_OK) {
        if (other_machine)
            file_error_notice(zx, path, detail.text);
        else
            file_error_notice(zx, path, libzxf_error_message(e), detail.text);
        libzxf_snap_destroy(&snap);
        return 1;
    }
    if (const char *machine = other_machine_name(snap.machine)) {
        char problem[160];
        std::snprintf(problem, sizeof problem, "a snapshot of the %s, which is not emulated",
                      machine);
        file_error_notice(zx, path, problem);
        libzxf_snap_destroy(&snap);
        return 1;
    }
    int result = snapshot_to_machine(zx, &snap);
    libzxf_snap_destroy(&snap);
    return result;
}

int snapshot_to_machine(machine &zx, const libzxf_snap *snap) {
    if (snap->im > 2) {
        std::fprintf(stderr, "%s: Unknown interrupt mode %d\n", program_name, snap->im);
        return 1;
    }
    const int type = model_of_machine(snap->machine);
    if (type < 0) {
        std::fprintf(stderr, "%s: Unknown machine type %d\n", program_name, snap->machine);
        return 1;
    }
    if (machine_switch(zx, type) != 0) {
        std::fprintf(stderr, "%s: %s Spectrum unavailable\n", program_name, MODEL_ROWS[type].name);
        return 1;
    }
    zx.model->reset_hook(zx);

    zx.z80.halted = snap->halted;
    zx.z80.a = snap->a;
    zx.z80.f = snap->f;
    zx.z80.af_alt = static_cast<uint16_t>(snap->a_alt << 8 | snap->f_alt);
    zx.z80.bc = snap->bc;
    zx.z80.de = snap->de;
    zx.z80.hl = snap->hl;
    zx.z80.bc_alt = snap->bc_alt;
    zx.z80.de_alt = snap->de_alt;
    zx.z80.hl_alt = snap->hl_alt;
    zx.z80.ix = snap->ix;
    zx.z80.iy = snap->iy;
    zx.z80.i = snap->i;
    zx.z80.r = snap->r;
    zx.z80.r7 = snap->r; // LD A,R takes bit 7 from here
    zx.z80.sp = snap->sp;
    zx.z80.pc = snap->pc;
    zx.z80.iff1 = snap->iff1;
    zx.z80.iff2 = snap->iff2;
    zx.z80.im = snap->im;
    zx.z80.memptr = snap->memptr;
    zx.z80.latches = 0;
    zx.z80.q = snap->q;
    zx.z80.ei_delay = snap->ei_delay;
    if (row_of(*snap).paging == paging_device::none) zx.settings.board_issue2 = snap->issue2;

    // The speaker takes the file's level without an edge: the load itself is not heard.
    sound_beeper_restore(zx, SOUND_BEEPER, snap->ula_out & 0x10);
    ula_write(zx, 0xFE, snap->ula_out);
    const model_row &row = *zx.model->row;
    if (row.paging == paging_device::spectrum128)
        model128_paging_write(zx, 0x7FFD, snap->port_7ffd);
    if (model_has_ay(row)) {
        ay_chip_state ay{};
        ay.selected = snap->ay_selected;
        std::memcpy(ay.regs, snap->ay_regs, sizeof ay.regs);
        ay_chip_restore(zx, ay);
    }
    if (zx.settings.ulaplus) { // a file without ULAplus's state: the palette off
        ulaplus_state palette{};
        if (snap->ulaplus) {
            palette.mode = snap->ulaplus_mode;
            palette.selected = snap->ulaplus_register;
            std::memcpy(palette.palette, snap->ulaplus_palette, sizeof palette.palette);
        }
        ulaplus_restore(zx, palette);
    }
    zx.tstates = snap->tstates;
    display_beam_moved(zx);
    // Straight into RAM, past the display's write tracking: the caller redraws.
    for (int i = 0; i < 8; i++)
        if (snap->pages[i] && model_has_page(row, i))
            std::memcpy(zx.ram[i], snap->pages[i], RAM_PAGE_SIZE);
    return 0;
}

int machine_to_snapshot(machine &zx, libzxf_snap *snap) {
    const model_row &row = *zx.model->row;
    const bool paged = row.paging == paging_device::spectrum128;
    const bool ay = model_has_ay(row);
    snap->machine = row.libzxf_machine;
    snap->a = zx.z80.a;
    snap->f = zx.z80.f;
    snap->a_alt = static_cast<uint8_t>(zx.z80.af_alt >> 8);
    snap->f_alt = static_cast<uint8_t>(zx.z80.af_alt);
    snap->bc = zx.z80.bc;
    snap->de = zx.z80.de;
    snap->hl = zx.z80.hl;
    snap->bc_alt = zx.z80.bc_alt;
    snap->de_alt = zx.z80.de_alt;
    snap->hl_alt = zx.z80.hl_alt;
    snap->ix = zx.z80.ix;
    snap->iy = zx.z80.iy;
    snap->i = zx.z80.i;
    snap->r = static_cast<uint8_t>((zx.z80.r & 0x7F) | (zx.z80.r7 & 0x80));
    snap->sp = zx.z80.sp;
    snap->pc = zx.z80.pc;
    snap->iff1 = zx.z80.iff1;
    snap->iff2 = zx.z80.iff2;
    snap->im = zx.z80.im;
    snap->ula_out = zx.ula_last_out; // SZX keeps MIC and EAR too; Z80 and SNA only the border
    // A 48K file carries these too; they are written as zeros.
    snap->port_7ffd = paged ? zx.paging.last_byte : 0;
    const ay_chip_state chip = ay ? zx.ay : ay_chip_state{};
    snap->ay_selected = chip.selected;
    std::memcpy(snap->ay_regs, chip.regs, sizeof snap->ay_regs);
    snap->port_1ffd = 0;
    snap->tstates = zx.tstates;
    for (int i = 0; i < 8; i++) snap->pages[i] = zx.ram[i];
    snap->z80_version = 3;
    snap->z80_compressed = 0;
    snap->memptr = zx.z80.memptr;
    snap->q = zx.z80.q;
    snap->ei_delay = zx.z80.ei_delay;
    snap->halted = zx.z80.halted ? 1 : 0;
    snap->issue2 = !paged && zx.settings.board_issue2 ? 1 : 0;
    snap->kempston = zx.settings.kempston ? 1 : 0;
    snap->ulaplus = zx.settings.ulaplus ? 1 : 0;
    snap->ulaplus_mode = snap->ulaplus && ulaplus_palette_on(zx.ulaplus) ? 1 : 0;
    snap->ulaplus_register = snap->ulaplus ? zx.ulaplus.selected : 0;
    for (int i = 0; i < ULAPLUS_PALETTE_SIZE; i++)
        snap->ulaplus_palette[i] = snap->ulaplus ? zx.ulaplus.palette[i] : 0;
    return 0;
}

int snapshot_encode(machine &zx, const char *path, uint8_t **buffer, size_t *length) {
    libzxf_snap snap;
    libzxf_snap_init(&snap);
    if (int r = machine_to_snapshot(zx, &snap)) return r;
    const bool szx = snapshot_type(path) == SNAPSHOT_SZX;
    if (libzxf_error e = szx ? libzxf_szx_write(buffer, length, &snap)
                             : libzxf_z80_write(buffer, length, &snap)) {
        char text[256];
        std::snprintf(text, sizeof text, "%s: the machine could not be written as %s: %s",
                      program_name, szx ? "SZX" : "Z80", libzxf_error_message(e));
        machine_notice(zx, text);
        return e;
    }
    return 0;
}
