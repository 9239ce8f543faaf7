// The tape deck: one tape, the ROM loading and saving traps, and the tape signal on EAR.
#pragma once

#include "libzxf/tape.h"

#include <memory>

// The ROM routines the traps take over: the EX AF,AF' of the saving routine and the RET NZ of
// the loading routine (pc as seen after their fetch), and where each trap continues.
constexpr uint16_t TRAP_SAVE_PC = 0x04D1;
constexpr uint16_t TRAP_LOAD_PC = 0x056C;
constexpr uint16_t TRAP_SAVE_RETURN = 0x053E;
constexpr uint16_t TRAP_LOAD_RETURN = 0x05E2;
// A tape that gives this many edges in a row without signal time is stopped (a jump cycle),
// with one notice; the loader does not start it again until it is played, moved or changed.
constexpr long TAPE_MAX_EMPTY_EDGES = 1000000;

struct machine;

struct tape_deck;

// A tape's blocks, shared by the decks of a machine and its copies. The place in the blocks
// (libzxf_tape's position) belongs to each deck: the tape holds the place of the deck that used
// it last, and another deck puts its own back before it reads on (tape_of in tape.cpp).
struct shared_tape {
    libzxf_tape tape;
    tape_deck *placed_by = nullptr;
    shared_tape();
    shared_tape(const shared_tape &) = delete;
    shared_tape &operator=(const shared_tape &) = delete;
    ~shared_tape();
};

// The deck: its tape and how it plays.
struct tape_deck {
    std::shared_ptr<shared_tape> held; // never null
    libzxf_tape_position at{};         // the place on the tape, while another deck holds it
    int running;
    int ear_level;
    // Which tape is in the deck: it changes whenever the deck's tape is replaced or emptied
    // (not when the saving trap adds blocks to it), so a position knows whether its tape is
    // still there.
    uint32_t serial;
    // Edges in a row that gave no signal time.
    long empty_edges;
    bool no_signal;       // stopped for playing no signal: the loader does not start it
    bool playing_through; // a standard block left to the loader: no stop at its end

    tape_deck();
    tape_deck(const tape_deck &other);
    tape_deck &operator=(const tape_deck &other);
    ~tape_deck();
};

// Where the deck stands: all that its signal needs to go on from exactly there, and none of
// the tape's data.
struct tape_deck_position {
    uint32_t serial; // the tape it was taken from
    libzxf_tape_position at;
    int running;
    int ear_level;
    long empty_edges;
    bool no_signal;       // stopped for playing no signal: the loader does not start it
    bool playing_through; // a standard block left to the loader: no stop at its end
    int edge_pending;
    uint32_t edge_due; // when the pending edge falls due, on the machine's T-state clock
};

int tape_deck_init(machine &zx);
// Puts the tape file `path`, whose contents are `data`, in the deck: TZX, PZX or CSW (told by
// content), else TAP. 0, or a libzxf_error from the readers, reported by the file's name (the
// deck then keeps the tape it had). Blocks this machine does not play are named in a notice.
int tape_insert_data(machine &zx, const char *path, const uint8_t *data, size_t size);
// Puts a tape made elsewhere (from a sound recording) in the deck, which takes its blocks
// (`fresh` is left empty). 0, or nonzero when the deck could not take it (`fresh` is then
// emptied and the deck keeps the tape it had).
int tape_insert_tape(machine &zx, const char *path, libzxf_tape &fresh);
int tape_eject(machine &zx);
// At LD-BREAK's RET NZ in the ROM's LD-BYTES. With the traps on, a standard block is read at
// once, leaving the registers and memory as LD-BYTES itself leaves them (A, F, B, C, DE, H,
// L, IX, AF'), and 0 is returned; the ROM then returns through SA/LD-RET. Any other block,
// one whose result would depend on what follows it, or every block with the traps off,
// starts the deck playing its signal for the ROM's loader, unless the deck stopped for
// playing no signal. Nonzero: the ROM's own instruction runs.
int tape_trap_load(machine &zx);
// At SA-BYTES: the block is added to the deck's tape (the deck records no MIC signal, so
// with the loading trap off too).
int tape_trap_save(machine &zx);
int tape_rom_trappable(machine &zx);
// Plays the tape as a signal from the current block, unless the traps will take that block.
// A tape stopped for playing no signal is tried again.
int tape_start(machine &zx);
// Stops the signal; the pending edge, if any, is taken off the event queue.
int tape_halt(machine &zx);
// Plays the next edge now and schedules the one after.
int tape_edge(machine &zx);
// Plays the edge that fell due at `due` (run by EV_TAPE_EDGE; tstates may already be past it)
// and schedules the next from that time, so that the signal keeps its exact length.
int tape_edge_at(machine &zx, uint32_t due);
int tape_to_first_block(machine &zx);
// Puts the deck at block `index` (from 0), ready to play it from its start; 1 when there is no
// such block (the position is then unchanged).
int tape_to_block(machine &zx, int index);
// The current block's index, or -1 with no tape.
int tape_current_index(machine &zx);
// The deck's position now (the machine's clock is part of it: the pending edge's due time).
int tape_position_save(machine &zx, tape_deck_position *position);
// Puts the deck back at a position taken before, with the machine's clock set to the time it
// was taken: the signal then goes on exactly as it did from there, playing or not. 0. When
// the tape it was taken from is no longer in the deck (or none was), the deck's tape goes
// back to its start, stopped, as it was when it went in, and the result is 1. 2 when the
// signal could not go on (no memory for its next edge): the deck is then stopped.
int tape_position_restore(machine &zx, const tape_deck_position *position);
// The deck's tape as a TZX file: 0 with a new block the caller frees with libzxf_free, or a
// libzxf_error.
int tape_encode(machine &zx, uint8_t **buffer, size_t *length);
