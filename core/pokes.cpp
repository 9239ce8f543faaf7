#include "core/pokes.h"

#include "core/display.h"
#include "core/machine.h"

namespace {

// A byte of a RAM page, seen by the display when the page is the screen.
void write_page(machine &zx, int page, uint16_t offset, uint8_t value) {
    // The 48K's screen is page 5, which it has no paging latch to change.
    const bool paged = zx.model->row->paging != paging_device::none;
    const int screen = paged ? zx.paging.screen_page : 5;
    if (page == screen && offset < SCREEN_BYTES)
        display_write(zx, static_cast<uint16_t>(0x4000 + offset), value);
    zx.ram[page][offset] = value;
}

// Why the poke cannot be applied on this machine, or empty.
std::string refusal(const machine &zx, const libzxf_poke &p, int asked) {
    if (libzxf_poke_asks(p) && (asked < 0 || asked > 255))
        return "the poke at " + std::to_string(p.address) + " asks for a value (0-255)";
    if (libzxf_poke_banked(p) && !model_has_page(*zx.model->row, libzxf_poke_bank(p)))
        return "the poke at " + std::to_string(p.address) + " names RAM bank " +
               std::to_string(libzxf_poke_bank(p)) + ", which the " + zx.model->row->name +
               " does not have";
    return "";
}

} // namespace

bool pokes_apply(machine &zx, const libzxf_trainer &trainer, int asked, std::string &why) {
    for (const libzxf_poke &p : trainer.pokes) {
        why = refusal(zx, p, asked);
        if (!why.empty()) return false;
    }
    for (const libzxf_poke &p : trainer.pokes) {
        const uint8_t value = static_cast<uint8_t>(libzxf_poke_asks(p) ? asked : p.value);
        if (libzxf_poke_banked(p))
            write_page(zx, libzxf_poke_bank(p), p.address & 0x3FFF, value);
        else
            mem_write(zx, p.address, value);
    }
    return true;
}
