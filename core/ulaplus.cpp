/*
 * Holds the ULAplus registers in the machine and keeps the display in step with them. A select
 * write latches one byte, which later data reads and writes decode into a palette entry or the
 * mode. A change to the colours in use is bracketed: display_colours_changing runs while the old
 * values still stand, the matching changed call once the new ones are stored.
 */
#include "core/ulaplus.h"

#include "core/display.h"
#include "core/machine.h"

#include <cstring>

namespace {

bool attached(const machine &zx) {
    return zx.settings.ulaplus != 0;
}

void set_mode(machine &zx, uint8_t mode) {
    mode &= ULAPLUS_MODE_PALETTE_ON; // the later revisions' other mode bits are not kept
    // Compared after masking, so writing 0xFF with the palette already on (0xFF & 1 = 1) does
    // nothing.
    if (mode == zx.ulaplus.mode) return;
    display_colours_changing(zx);
    zx.ulaplus.mode = mode;
    display_colour_mode_changed(zx);
}

// `entry` must be 0 to 63; ulaplus_write ensures it by masking with 0x3F.
void set_entry(machine &zx, int entry, uint8_t colour) {
    if (zx.ulaplus.palette[entry] == colour) return;
    const bool shown = ulaplus_palette_on(zx.ulaplus); // else the picture does not use it
    if (shown) display_colours_changing(zx);
    zx.ulaplus.palette[entry] = colour;
    if (shown) display_palette_changed(zx);
}

} // namespace

void ulaplus_select(machine &zx, uint16_t port, uint8_t value) {
    (void)port;
    if (attached(zx)) zx.ulaplus.selected = value;
}

uint8_t ulaplus_read(machine &zx, uint16_t port) {
    (void)port;
    const uint8_t selected = zx.ulaplus.selected;
    switch (selected & ULAPLUS_GROUP_MASK) {
    case ULAPLUS_GROUP_PALETTE: return zx.ulaplus.palette[selected & 0x3F];
    case ULAPLUS_GROUP_MODE: return zx.ulaplus.mode;
    default: return 0xFF;
    }
}

void ulaplus_write(machine &zx, uint16_t port, uint8_t value) {
    (void)port;
    if (!attached(zx)) return;
    const uint8_t selected = zx.ulaplus.selected;
    switch (selected & ULAPLUS_GROUP_MASK) {
    case ULAPLUS_GROUP_PALETTE: set_entry(zx, selected & 0x3F, value); break;
    case ULAPLUS_GROUP_MODE: set_mode(zx, value); break;
    default: break;
    }
}

void ulaplus_reset(machine &zx) {
    // Goes first: with the palette off, the entries can be cleared below without telling the
    // display.
    set_mode(zx, 0);
    zx.ulaplus.selected = 0;
    for (uint8_t &entry : zx.ulaplus.palette) entry = 0;
}

void ulaplus_attach(machine &zx, bool on) {
    zx.settings.ulaplus = on ? 1 : 0;
    // The entries and the selection survive, but attaching again leaves the palette off until the
    // mode is written.
    if (!on) set_mode(zx, 0);
}

void ulaplus_restore(machine &zx, const ulaplus_state &state) {
    display_colours_changing(zx);
    const bool mode_changed = (state.mode & ULAPLUS_MODE_PALETTE_ON) != zx.ulaplus.mode;
    zx.ulaplus.selected = state.selected;
    // Stored before the palette test below, which must see the new mode.
    zx.ulaplus.mode = state.mode & ULAPLUS_MODE_PALETTE_ON;
    if (std::memcmp(zx.ulaplus.palette, state.palette, sizeof state.palette) != 0) {
        std::memcpy(zx.ulaplus.palette, state.palette, sizeof state.palette);
        if (ulaplus_palette_on(zx.ulaplus)) display_palette_changed(zx);
    }
    if (mode_changed) display_colour_mode_changed(zx);
}
