// The tape deck: one tape, the ROM loading and saving traps, and the tape signal on EAR.
#pragma once

extern int tape_running;
extern int tape_ear_level;

int tape_deck_init();
int tape_trap_load();
int tape_trap_save();
int tape_rom_trappable();
int tape_start();
int tape_halt();
int tape_edge();
