#include "core/tape.h"

#include "core/fileio.h"
#include "core/host.h"
#include "core/machine.h"
#include "core/sound.h"
#include "core/z80.h"
#include "libzxf/tape_edges.h"
#include "libzxf/tape_read.h"
#include "libzxf/tzx_write.h"

#include <cstdio>
#include <string>

libzxf_tape deck_tape;
int tape_running;
int tape_ear_level;
uint32_t tape_serial;

namespace {

// Zero-length edges since the last edge with signal time.
long empty_edges;

libzxf_tape_block *current_block() {
    return tape_block_of(deck_tape.current);
}

// Copies block B to or from memory at IX as the ROM's LD-BYTES would; only the carry of F
// tells the ROM how it went. Nothing is read outside the block.
void block_copy(const libzxf_tape_block *b) {
    const uint32_t d = z80.de;
    const uint8_t expected_flag = static_cast<uint8_t>(z80.af_alt >> 8);
    const bool load = z80.af_alt & FLAG_C;
    auto fail = [] { z80.f &= static_cast<uint8_t>(~FLAG_C); };
    if (b->length < d || b->length == 0 || b->data[0] != expected_flag) return fail();
    uint8_t parity = b->data[0];
    // The data bytes the block really holds: a block without its parity byte still loads
    // what it has, and then fails.
    const uint32_t available = b->length - 1 < d ? b->length - 1 : d;
    for (uint32_t i = 0; i < available; i++) {
        uint8_t byte = b->data[1 + i];
        uint16_t address = static_cast<uint16_t>(z80.ix + i);
        parity ^= byte;
        if (load) {
            mem_write(address, byte);
        } else if (mem_read(address) != byte) {
            return fail();
        }
    }
    if (b->length < d + 2) return fail();
    if (b->data[1 + d] == parity)
        z80.f |= FLAG_C;
    else
        fail();
}

// Names the kinds of block the tape holds that this machine does not play.
void report_skipped_blocks(const char *path) {
    std::string ids;
    for (list_node *n = deck_tape.blocks; n; n = n->next) {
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
    file_error_notice(path, problem.c_str());
}

} // namespace

int tape_deck_init() {
    libzxf_tape_empty(&deck_tape);
    tape_serial++;
    tape_running = 0;
    tape_ear_level = 0;
    empty_edges = 0;
    sound_beeper_set(SOUND_TAPE, 0);
    return 0;
}

int tape_eject() {
    if (tape_running) tape_halt();
    libzxf_tape_empty(&deck_tape);
    tape_serial++;
    return 0;
}

int tape_insert(char *path) {
    // The new tape is read aside: a file that cannot be read leaves the deck as it was.
    uint8_t *buffer = nullptr;
    int size = 0;
    if (file_load_reported(path, &buffer, &size) != 0) return 1;
    libzxf_tape fresh{};
    libzxf_detail detail{};
    libzxf_error e = libzxf_tape_read(&fresh, buffer, static_cast<size_t>(size), nullptr, &detail);
    const int freed = file_buffer_free(buffer, size);
    if (e != ZXF_OK) {
        file_error_notice(path, libzxf_error_message(e), detail.text);
        libzxf_tape_empty(&fresh);
        return e;
    }
    if (int r = tape_eject()) {
        libzxf_tape_empty(&fresh);
        return r;
    }
    deck_tape = fresh;
    tape_serial++;
    if (freed != 0) {
        file_notice("%s: Couldn't munmap `%s'", path);
        return 1;
    }
    report_skipped_blocks(path);
    return 0;
}

int tape_rom_trappable() {
    switch (active_model->type) {
    case MODEL_48K: return 1;
    case MODEL_128K: return active_model->rom_page == 1;
    case 2: return active_model->rom_page == 1;
    case 3: return 0;
    default: std::fprintf(stderr, "Impossible machine type %d\n", active_model->type); return 0;
    }
}

int tape_trap_load() {
    if (!settings.traps_enabled || tape_running) return 2;
    if (!tape_rom_trappable()) return 3;
    if (!deck_tape.blocks) return 1;
    libzxf_tape_block *b = current_block();
    list_node *next_node = deck_tape.current->next ? deck_tape.current->next : deck_tape.blocks;
    libzxf_tape_block *next = tape_block_of(next_node);
    libzxf_tape_init_block(next);
    if (b->type != BLOCK_ROM) return tape_start() == 0 ? -1 : 3;
    z80.pc = TRAP_LOAD_RETURN;
    block_copy(b);
    if (next->type == BLOCK_ROM) {
        deck_tape.current = next_node;
        return 0;
    }
    // The next block needs the signal: play this one's pause, then that block.
    b->state = EDGE_PAUSE;
    tape_start();
    return 0;
}

int tape_trap_save() {
    if (!settings.traps_enabled) return 2;
    if (!tape_rom_trappable()) return 3;
    const uint32_t count = z80.de;
    libzxf_tape_block *b = libzxf_tape_new_block(BLOCK_ROM);
    if (!b) return 1;
    b->length = count + 2;
    b->data = static_cast<uint8_t *>(libzxf_malloc(b->length));
    if (!b->data) {
        libzxf_free(b);
        return 1;
    }
    uint8_t parity = z80.a;
    b->data[0] = z80.a;
    for (uint32_t i = 0; i < count; i++) {
        uint8_t byte = mem_read(static_cast<uint16_t>(z80.ix + i));
        b->data[1 + i] = byte;
        parity ^= byte;
    }
    b->data[count + 1] = parity;
    b->pause = TAPE_DEFAULT_PAUSE;
    if (libzxf_tape_append(&deck_tape, b) != ZXF_OK) {
        libzxf_tape_block_release(b);
        libzxf_free(b);
        return 1;
    }
    if (!deck_tape.current) {
        deck_tape.current = deck_tape.blocks;
        libzxf_tape_init_block(current_block());
    }
    z80.pc = TRAP_SAVE_RETURN;
    return 0;
}

int tape_start() {
    if (!deck_tape.blocks) return 1;
    libzxf_tape_block *b = current_block();
    if (settings.traps_enabled && b->type == BLOCK_ROM && b->state != EDGE_PAUSE) return 0;
    event_cancel(EV_TAPE_EDGE); // one chain of edges only
    tape_running = 1;
    tape_ear_level = 0;
    deck_tape.level = 0;
    empty_edges = 0;
    sound_beeper_set(SOUND_TAPE, 0);
    return tape_edge();
}

int tape_halt() {
    tape_running = 0;
    event_cancel(EV_TAPE_EDGE);
    return 0;
}

int tape_edge() {
    return tape_edge_at(tstates);
}

int tape_edge_at(uint32_t due) {
    if (!tape_running) return 0;
    uint32_t edge = 0;
    int flags = 0;
    libzxf_detail why; // emptied by the edge generator
    if (libzxf_error e = libzxf_tape_get_next_edge(&deck_tape, &edge, &flags, &why)) {
        tape_halt(); // a broken tape stops, so that the traps can act again
        const std::string notice =
            std::string("the tape stopped: ") + (why.text[0] ? why.text : libzxf_error_message(e));
        error_notice(notice.c_str());
        return e;
    }
    if (tape_ear_level != deck_tape.level) { // the generator keeps the signal's level
        tape_ear_level = deck_tape.level;
        sound_beeper_set(SOUND_TAPE, tape_ear_level);
    }
    empty_edges = edge ? 0 : empty_edges + 1;
    if (flags & EDGE_FLAG_STOP) return tape_halt();
    if ((flags & EDGE_FLAG_STOP_IF_48K) && active_model->type == MODEL_48K) return tape_halt();
    if ((flags & EDGE_FLAG_BLOCK_END) && settings.traps_enabled &&
        current_block()->type == BLOCK_ROM) {
        tape_running = 0;
        return 0;
    }
    if (empty_edges >= TAPE_MAX_EMPTY_EDGES) {
        std::fprintf(stderr, "%s: the tape plays no signal, stopping it\n", program_name);
        return tape_halt();
    }
    return event_schedule(due + edge, EV_TAPE_EDGE);
}

int tape_to_first_block() {
    if (!deck_tape.blocks) return 1;
    deck_tape.current = deck_tape.blocks;
    deck_tape.loop_return = nullptr; // a rewound tape is outside every loop
    deck_tape.loop_passes = 0;
    deck_tape.call_block = nullptr;
    deck_tape.call_index = 0;
    return 0;
}

int tape_to_block(int index) {
    list_node *n = deck_tape.blocks;
    for (int i = 0; n && i < index; i++) n = n->next;
    if (index < 0 || !n) return 1;
    deck_tape.current = n;
    deck_tape.loop_return = nullptr; // a block chosen by hand starts outside every loop
    deck_tape.loop_passes = 0;
    libzxf_tape_init_block(tape_block_of(n));
    return 0;
}

int tape_current_index() {
    int i = 0;
    for (list_node *n = deck_tape.blocks; n; n = n->next, i++)
        if (n == deck_tape.current) return i;
    return -1;
}

int tape_position_save(tape_deck_position *position) {
    position->serial = tape_serial;
    libzxf_tape_get_position(&deck_tape, &position->at);
    position->running = tape_running;
    position->ear_level = tape_ear_level;
    position->empty_edges = empty_edges;
    position->edge_pending = event_pending(EV_TAPE_EDGE, &position->edge_due);
    return 0;
}

int tape_position_restore(const tape_deck_position *position) {
    tape_halt();
    if (position->serial != tape_serial) {
        // The machine goes back to before this tape went in: the tape is as it was then.
        if (tape_to_first_block() == 0) libzxf_tape_init_block(current_block());
        tape_ear_level = 0;
        sound_beeper_set(SOUND_TAPE, 0);
        return 1;
    }
    libzxf_tape_set_position(&deck_tape, &position->at);
    if (!deck_tape.current && deck_tape.blocks) {
        // Taken from an empty deck that the saving trap has written on since: the new
        // blocks stay, and play from their start.
        tape_to_first_block();
        libzxf_tape_init_block(current_block());
    }
    tape_ear_level = position->ear_level;
    sound_beeper_set(SOUND_TAPE, tape_ear_level);
    empty_edges = position->empty_edges;
    if (!position->running || !deck_tape.current) return 0;
    tape_running = 1;
    // The same edge again at the same time: the signal keeps its exact timing.
    if (!position->edge_pending) return tape_edge() == 0 ? 0 : 2;
    if (event_schedule(position->edge_due, EV_TAPE_EDGE) == 0) return 0;
    tape_halt();
    return 2;
}

int tape_store(const char *path) {
    uint8_t *buffer = nullptr;
    size_t length = 0;
    if (libzxf_error e = libzxf_tzx_write(&deck_tape, &buffer, &length)) {
        std::fprintf(stderr, "%s: error during libzxf_tzx_write: %s\n", program_name,
                     libzxf_error_message(e));
        return e;
    }
    int failed = file_save_reported(path, buffer, length);
    libzxf_free(buffer);
    return failed;
}
