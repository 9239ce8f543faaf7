#include "core/tape.h"

#include "core/file_notice.h"
#include "core/machine.h"
#include "core/sound.h"
#include "core/z80.h"
#include "libzxf/tape_edges.h"
#include "libzxf/tape_read.h"
#include "libzxf/tzx_write.h"

#include <cstdio>
#include <string>

shared_tape::shared_tape() : tape{} {}

shared_tape::~shared_tape() {
    libzxf_tape_empty(&tape);
}

tape_deck::tape_deck() : held(std::make_shared<shared_tape>()) {
    running = 0;
    ear_level = 0;
    serial = 0;
    empty_edges = 0;
    no_signal = false;
    playing_through = false;
}

namespace {

// The place the deck stands on its tape now.
libzxf_tape_position place_of(const tape_deck &deck) {
    if (deck.held->placed_by != &deck) return deck.at;
    libzxf_tape_position now;
    libzxf_tape_get_position(&deck.held->tape, &now);
    return now;
}

void copy_deck(tape_deck &to, const tape_deck &from) {
    to.held = from.held;
    to.at = place_of(from);
    to.running = from.running;
    to.ear_level = from.ear_level;
    to.serial = from.serial;
    to.empty_edges = from.empty_edges;
    to.no_signal = from.no_signal;
    to.playing_through = from.playing_through;
}

void let_go(tape_deck &deck) {
    if (deck.held && deck.held->placed_by == &deck) {
        libzxf_tape_get_position(&deck.held->tape, &deck.at);
        deck.held->placed_by = nullptr;
    }
}

// The deck's tape, standing where this deck stands on it: a deck that shares the tape and used
// it last keeps its own place first.
libzxf_tape &tape_of(machine &zx) {
    shared_tape &s = *zx.deck.held;
    if (s.placed_by != &zx.deck) {
        if (s.placed_by) libzxf_tape_get_position(&s.tape, &s.placed_by->at);
        libzxf_tape_set_position(&s.tape, &zx.deck.at);
        s.placed_by = &zx.deck;
    }
    return s.tape;
}

} // namespace

tape_deck::tape_deck(const tape_deck &other) {
    copy_deck(*this, other);
}

tape_deck &tape_deck::operator=(const tape_deck &other) {
    if (this == &other) return *this;
    let_go(*this);
    copy_deck(*this, other);
    return *this;
}

tape_deck::~tape_deck() {
    let_go(*this);
}

namespace {

libzxf_tape_block *current_block(machine &zx) {
    return tape_block_of(tape_of(zx).current);
}

// The ROM's LD-BYTES (0x0556), as its own code reads a standard block. Each byte comes into L
// and is folded into the parity in H; then LD A,D : OR E asks whether DE bytes remain. The
// first byte is the flag when INC D left Z clear (D was not 0xFF), compared with A' at
// LD-FLAG; the rest are loaded to IX or compared with it at LD-VERIFY (the carry of F' says
// which), IX advancing and DE counting down. It leaves in one of three ways:
//  - LD-FLAG's or LD-VERIFY's RET NZ, the first mismatch: A the difference, F of its XOR;
//  - the end (0x05DF), the byte after the last as parity: A = H, CP 1 (carry when H is 0);
//  - LD-8-BITS's RET NC when no edge comes (the block ended early): A 0, F of INC B from 0xFF.
// B is 0xB0 after every whole byte (LD B,0xB0 before LD-8-BITS's JP NC) and 0 after the
// wait. C holds the border colour and the EAR level of the last edge: every edge complements
// it, LD-SYNC XORs it with 3, and RL C : ... : RRA puts it back around the flag's compare. A
// standard block's pilot and sync are an even number of edges (8063 or 3223 pilot pulses, two
// sync pulses, then the edge that ends the second) and each byte sixteen, so C after the sync
// is the C of LD-BREAK XOR 3, complemented once more when the deck rests at level 1 (its
// signal starts from level 0).
struct ld_bytes_exit {
    uint8_t a, f, b, c, h, l;
    uint16_t de, ix, af_alt;
    bool ran_out; // the block ended before LD-BYTES did: it left waiting for an edge
};

// F after CP 1 with A = a (bits 5 and 3 come from the operand, 1).
constexpr uint8_t compare_one_flags(uint8_t a) {
    const auto r = static_cast<uint8_t>(a - 1);
    return static_cast<uint8_t>((r & FLAG_S) | (r ? 0 : FLAG_Z) | ((a & 0x0F) == 0 ? FLAG_H : 0) |
                                (a == 0x80 ? FLAG_PV : 0) | FLAG_N | (a == 0 ? FLAG_C : 0));
}

// F after LD-SAMPLE's INC B from 0xFF, the carry cleared by the AND before it.
constexpr uint8_t EDGE_WAIT_OVER_FLAGS = FLAG_Z | FLAG_H;
// LD-8-BITS gives up on an edge within about 5,000 T-states of the last (B counts up from
// 0xB2 through LD-SAMPLE's 59 T-state loop): a pause this long ends a block for it.
constexpr uint32_t LD_BYTES_SILENCE_MS = 2;

// What LD-BYTES leaves after reading block `b` from the registers at LD-BREAK; memory is
// written only with `commit`. Nothing is read outside the block.
ld_bytes_exit ld_bytes_read(machine &zx, const libzxf_tape_block *b, bool commit) {
    const auto expected_flag = static_cast<uint8_t>(zx.z80.af_alt >> 8);
    const auto alt_flags = static_cast<uint8_t>(zx.z80.af_alt);
    const uint8_t load = alt_flags & FLAG_C;
    bool flag_byte = !(alt_flags & FLAG_Z);
    const auto synced_c = static_cast<uint8_t>(zx.z80.c ^ 0x03 ^ (zx.deck.ear_level ? 0xFF : 0));
    ld_bytes_exit x{zx.z80.a, zx.z80.f,  zx.z80.b,  synced_c,      0,
                    zx.z80.l, zx.z80.de, zx.z80.ix, zx.z80.af_alt, false};
    for (uint32_t i = 0;; i++) {
        if (i >= b->length) {
            x.a = 0;
            x.f = EDGE_WAIT_OVER_FLAGS;
            x.b = 0;
            x.l = 1; // LD-MARKER's LD L,1 before the wait
            x.ran_out = true;
            return x;
        }
        x.l = b->data[i];
        x.h ^= x.l;
        x.b = 0xB0;
        if (x.de == 0) {
            x.a = x.h;
            x.f = compare_one_flags(x.h);
            return x;
        }
        // A and F (flags_sz53p: of XOR and OR) of LD A,D : OR E, which the EX AF,AF' at LD-LOOP
        // puts in AF'.
        const auto remaining = static_cast<uint8_t>(x.de >> 8 | (x.de & 0xFF));
        const auto remaining_af = static_cast<uint16_t>(remaining << 8 | flags_sz53p[remaining]);
        if (flag_byte) {
            x.a = expected_flag ^ x.l;
            if (x.a) {
                x.c = static_cast<uint8_t>(synced_c << 1 | load); // RL C
                x.f = flags_sz53p[x.a];
                x.af_alt = remaining_af;
                return x;
            }
            // LD A,C : RRA : LD C,A takes the carry back out of C, and bit 7 from the
            // carry that XOR L cleared; AF' keeps that A and F (the carry now the load flag).
            flag_byte = false;
            x.c = synced_c & 0x7F;
            x.af_alt = static_cast<uint16_t>(x.c << 8 | FLAG_Z | FLAG_PV |
                                             (x.c & (FLAG_5 | FLAG_3)) | load);
            continue;
        }
        if (load) {
            if (commit) mem_write(zx, x.ix, x.l);
        } else {
            x.a = mem_read(zx, x.ix) ^ x.l;
            if (x.a) {
                x.f = flags_sz53p[x.a];
                x.af_alt = remaining_af;
                return x;
            }
            x.af_alt = flags_sz53p[0]; // A' 0
        }
        x.ix++;
        x.de--;
    }
}

// True when the trap leaves what the ROM would: a block that ends before LD-BYTES does needs
// the silence after it, or the ROM goes on reading what follows.
bool ld_bytes_trappable(machine &zx, const libzxf_tape_block *b) {
    if (b->length == 0) return false;
    return !ld_bytes_read(zx, b, false).ran_out || b->pause >= LD_BYTES_SILENCE_MS;
}

void ld_bytes_trap(machine &zx, const libzxf_tape_block *b) {
    const ld_bytes_exit x = ld_bytes_read(zx, b, true);
    zx.z80.a = x.a;
    zx.z80.f = x.f;
    zx.z80.b = x.b;
    zx.z80.c = x.c;
    zx.z80.h = x.h;
    zx.z80.l = x.l;
    zx.z80.de = x.de;
    zx.z80.ix = x.ix;
    zx.z80.af_alt = x.af_alt;
}

// Plays the tape as a signal from where it stands.
int start_signal(machine &zx) {
    event_cancel(zx, EV_TAPE_EDGE); // one chain of edges only
    zx.deck.playing_through = false;
    zx.deck.running = 1;
    zx.deck.ear_level = 0;
    tape_of(zx).level = 0;
    zx.deck.empty_edges = 0;
    sound_beeper_set(zx, SOUND_TAPE, 0);
    return tape_edge(zx);
}

// Names the kinds of block the tape holds that this machine does not play.
void report_skipped_blocks(machine &zx, const char *path) {
    std::string ids;
    for (list_node *n = tape_of(zx).blocks; n; n = n->next) {
        const libzxf_tape_block *b = tape_block_of(n);
        if (b->type != BLOCK_SKIPPED) continue;
        char id[8];
        std::snprintf(id, sizeof id, "0x%02X", b->raw_id & 0xFF);
        if (ids.find(id) != std::string::npos) continue;
        if (!ids.empty()) ids += ", ";
        ids += id;
    }
    if (ids.empty()) return;
    std::string problem = "blocks of kind " + ids + " skipped (not for this machine)";
    file_error_notice(zx, path, problem.c_str());
}

} // namespace

int tape_deck_init(machine &zx) {
    let_go(zx.deck);
    zx.deck.held = std::make_shared<shared_tape>();
    zx.deck.at = {};
    zx.deck.serial++;
    zx.deck.running = 0;
    zx.deck.ear_level = 0;
    zx.deck.empty_edges = 0;
    zx.deck.no_signal = false;
    sound_beeper_set(zx, SOUND_TAPE, 0);
    machine_offer_trap(zx, TRAP_ON_EX_AF, TRAP_SAVE_PC, tape_trap_save);
    machine_offer_trap(zx, TRAP_ON_RET_NZ, TRAP_LOAD_PC, tape_trap_load);
    return 0;
}

int tape_eject(machine &zx) {
    if (zx.deck.running) tape_halt(zx);
    zx.deck.no_signal = false;
    // A copy of the machine that shares the tape keeps it.
    let_go(zx.deck);
    zx.deck.held = std::make_shared<shared_tape>();
    zx.deck.at = {};
    zx.deck.serial++;
    return 0;
}

int tape_insert_data(machine &zx, const char *path, const uint8_t *data, size_t size) {
    // The new tape is read aside: a file that cannot be read leaves the deck as it was.
    libzxf_tape fresh{};
    libzxf_detail detail{};
    libzxf_error e = libzxf_tape_read(&fresh, data, size, nullptr, &detail);
    if (e != ZXF_OK) {
        file_error_notice(zx, path, libzxf_error_message(e), detail.text);
        libzxf_tape_empty(&fresh);
        return e;
    }
    return tape_insert_tape(zx, path, fresh);
}

int tape_insert_tape(machine &zx, const char *path, libzxf_tape &fresh) {
    if (int r = tape_eject(zx)) {
        libzxf_tape_empty(&fresh);
        return r;
    }
    zx.deck.held->tape = fresh; // the deck's own, empty tape since the eject
    fresh = libzxf_tape{};
    zx.deck.held->placed_by = &zx.deck;
    zx.deck.serial++;
    report_skipped_blocks(zx, path);
    return 0;
}

int tape_rom_trappable(machine &zx) {
    // The traps are at the 48K BASIC ROM's addresses: only while that ROM is paged in.
    return zx.paging.rom_page == zx.model->row->basic48_rom;
}

int tape_trap_load(machine &zx) {
    if (zx.deck.running) return 2;
    if (!tape_rom_trappable(zx)) return 3;
    if (!tape_of(zx).blocks || zx.deck.no_signal) return 1;
    libzxf_tape_block *b = current_block(zx);
    if (!zx.settings.traps_enabled || b->type != BLOCK_ROM || !ld_bytes_trappable(zx, b)) {
        if (start_signal(zx) != 0) return 3;
        zx.deck.playing_through = b->type == BLOCK_ROM; // the loader reads the signal
        return -1;
    }
    list_node *next_node =
        tape_of(zx).current->next ? tape_of(zx).current->next : tape_of(zx).blocks;
    libzxf_tape_block *next = tape_block_of(next_node);
    libzxf_tape_init_block(next);
    zx.z80.pc = TRAP_LOAD_RETURN;
    ld_bytes_trap(zx, b);
    if (next->type == BLOCK_ROM) {
        tape_of(zx).current = next_node;
        return 0;
    }
    // The next block needs the signal: play this one's pause, then that block.
    b->state = EDGE_PAUSE;
    start_signal(zx);
    return 0;
}

int tape_trap_save(machine &zx) {
    // With the loading trap off too: the deck records no MIC signal, so SAVE goes through here.
    if (!tape_rom_trappable(zx)) return 3;
    const uint32_t count = zx.z80.de;
    libzxf_tape_block *b = libzxf_tape_new_block(BLOCK_ROM);
    if (!b) return 1;
    b->length = count + 2;
    b->data = static_cast<uint8_t *>(libzxf_malloc(b->length));
    if (!b->data) {
        libzxf_free(b);
        return 1;
    }
    uint8_t parity = zx.z80.a;
    b->data[0] = zx.z80.a;
    for (uint32_t i = 0; i < count; i++) {
        uint8_t byte = mem_read(zx, static_cast<uint16_t>(zx.z80.ix + i));
        b->data[1 + i] = byte;
        parity ^= byte;
    }
    b->data[count + 1] = parity;
    b->pause = TAPE_DEFAULT_PAUSE;
    if (libzxf_tape_append(&tape_of(zx), b) != ZXF_OK) {
        libzxf_tape_block_release(b);
        libzxf_free(b);
        return 1;
    }
    if (!tape_of(zx).current) {
        tape_of(zx).current = tape_of(zx).blocks;
        libzxf_tape_init_block(current_block(zx));
    }
    zx.z80.pc = TRAP_SAVE_RETURN;
    return 0;
}

int tape_start(machine &zx) {
    if (!tape_of(zx).blocks) return 1;
    zx.deck.no_signal = false;
    libzxf_tape_block *b = current_block(zx);
    if (zx.settings.traps_enabled && b->type == BLOCK_ROM && b->state != EDGE_PAUSE) return 0;
    return start_signal(zx);
}

int tape_halt(machine &zx) {
    zx.deck.running = 0;
    event_cancel(zx, EV_TAPE_EDGE);
    return 0;
}

int tape_edge(machine &zx) {
    return tape_edge_at(zx, zx.tstates);
}

int tape_edge_at(machine &zx, uint32_t due) {
    // Edges without signal time all fall at `due`: they are played here, not as events.
    while (zx.deck.running) {
        uint32_t edge = 0;
        int flags = 0;
        libzxf_detail why; // emptied by the edge generator
        if (libzxf_error e = libzxf_tape_get_next_edge(&tape_of(zx), &edge, &flags, &why)) {
            tape_halt(zx); // a broken tape stops, so that the traps can act again
            const std::string notice = std::string("the tape stopped: ") +
                                       (why.text[0] ? why.text : libzxf_error_message(e));
            machine_notice(zx, notice.c_str());
            return e;
        }
        if (zx.deck.ear_level != tape_of(zx).level) { // the generator keeps the signal's level
            zx.deck.ear_level = tape_of(zx).level;
            sound_beeper_set(zx, SOUND_TAPE, zx.deck.ear_level);
        }
        zx.deck.empty_edges = edge ? 0 : zx.deck.empty_edges + 1;
        if (flags & EDGE_FLAG_STOP) return tape_halt(zx);
        if ((flags & EDGE_FLAG_STOP_IF_48K) && zx.model->row->paging == paging_device::none)
            return tape_halt(zx); // a 48K: the block says stop here
        if (flags & EDGE_FLAG_BLOCK_END) {
            const bool through = zx.deck.playing_through;
            zx.deck.playing_through = false;
            if (zx.settings.traps_enabled && current_block(zx)->type == BLOCK_ROM && !through) {
                zx.deck.running = 0;
                return 0;
            }
        }
        if (zx.deck.empty_edges >= TAPE_MAX_EMPTY_EDGES) {
            tape_halt(zx);
            zx.deck.no_signal = true;
            char text[128];
            std::snprintf(text, sizeof text, "%s: the tape plays no signal, stopping it",
                          program_name);
            machine_notice(zx, text);
            return 0;
        }
        if (edge) return event_schedule(zx, due + edge, EV_TAPE_EDGE);
    }
    return 0;
}

int tape_to_first_block(machine &zx) {
    if (!tape_of(zx).blocks) return 1;
    zx.deck.no_signal = false;
    tape_of(zx).current = tape_of(zx).blocks;
    tape_of(zx).loop_return = nullptr; // a rewound tape is outside every loop
    tape_of(zx).loop_passes = 0;
    tape_of(zx).call_block = nullptr;
    tape_of(zx).call_index = 0;
    return 0;
}

int tape_to_block(machine &zx, int index) {
    list_node *n = tape_of(zx).blocks;
    for (int i = 0; n && i < index; i++) n = n->next;
    if (index < 0 || !n) return 1;
    zx.deck.no_signal = false;
    tape_of(zx).current = n;
    tape_of(zx).loop_return = nullptr; // a block chosen by hand starts outside every loop
    tape_of(zx).loop_passes = 0;
    libzxf_tape_init_block(tape_block_of(n));
    return 0;
}

int tape_current_index(machine &zx) {
    int i = 0;
    for (list_node *n = tape_of(zx).blocks; n; n = n->next, i++)
        if (n == tape_of(zx).current) return i;
    return -1;
}

int tape_position_save(machine &zx, tape_deck_position *position) {
    position->serial = zx.deck.serial;
    libzxf_tape_get_position(&tape_of(zx), &position->at);
    position->running = zx.deck.running;
    position->ear_level = zx.deck.ear_level;
    position->empty_edges = zx.deck.empty_edges;
    position->no_signal = zx.deck.no_signal;
    position->playing_through = zx.deck.playing_through;
    position->edge_pending = event_pending(zx, EV_TAPE_EDGE, &position->edge_due);
    return 0;
}

int tape_position_restore(machine &zx, const tape_deck_position *position) {
    tape_halt(zx);
    if (position->serial != zx.deck.serial) {
        // The machine goes back to before this tape went in: the tape is as it was then.
        if (tape_to_first_block(zx) == 0) libzxf_tape_init_block(current_block(zx));
        zx.deck.ear_level = 0;
        sound_beeper_set(zx, SOUND_TAPE, 0);
        return 1;
    }
    libzxf_tape_set_position(&tape_of(zx), &position->at);
    if (!tape_of(zx).current && tape_of(zx).blocks) {
        // Taken from an empty deck that the saving trap has written on since: the new
        // blocks stay, and play from their start.
        tape_to_first_block(zx);
        libzxf_tape_init_block(current_block(zx));
    }
    zx.deck.ear_level = position->ear_level;
    sound_beeper_set(zx, SOUND_TAPE, zx.deck.ear_level);
    zx.deck.empty_edges = position->empty_edges;
    zx.deck.no_signal = position->no_signal;
    zx.deck.playing_through = position->playing_through;
    if (!position->running || !tape_of(zx).current) return 0;
    zx.deck.running = 1;
    // The same edge again at the same time: the signal keeps its exact timing.
    if (!position->edge_pending) return tape_edge(zx) == 0 ? 0 : 2;
    if (event_schedule(zx, position->edge_due, EV_TAPE_EDGE) == 0) return 0;
    tape_halt(zx);
    return 2;
}

int tape_encode(machine &zx, uint8_t **buffer, size_t *length) {
    if (libzxf_error e = libzxf_tzx_write(&tape_of(zx), buffer, length)) {
        const std::string text =
            std::string(program_name) +
            ": the tape could not be written as TZX: " + libzxf_error_message(e);
        machine_notice(zx, text.c_str());
        return e;
    }
    return 0;
}
