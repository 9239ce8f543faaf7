#include "core/tape.h"

#include "core/machine.h"

int tape_running;
int tape_ear_level;

int tape_deck_init() {
    tape_running = 0;
    tape_ear_level = 0;
    return 0;
}

// Without a tape in the deck the ROM routines run as they are.
int tape_trap_load() {
    return 1;
}
int tape_trap_save() {
    return 1;
}

int tape_rom_trappable() {
    return active_model->type == MODEL_48K || active_model->rom_page == 1;
}

int tape_start() {
    return 1;
}

int tape_halt() {
    tape_running = 0;
    return 0;
}

int tape_edge() {
    return 0;
}
