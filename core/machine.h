// Machine models, the T-state clock, the event queue and the end-of-frame sequence.
#pragma once

#include "core/ay.h"
#include "core/display.h"
#include "core/kempston_mouse.h"
#include "core/keyboard.h"
#include "core/models.h"
#include "core/sound.h"
#include "core/tape.h"
#include "core/ula.h"
#include "core/ulaplus.h"
#include "core/z80.h"

#include <cstddef>
#include <cstdint>
#include <memory>

enum { EV_FRAME_END = 0, EV_TAPE_EDGE = 1 };

constexpr int ROM_SIZE = 16384;
constexpr int MACHINE_MAX_ROMS = MODEL_MAX_ROMS;
constexpr int ROM_PATH_SIZE = 1024;
constexpr int RAM_PAGE_SIZE = 16384;
constexpr int RAM_PAGE_COUNT = 8;
// Text that begins every core message.
constexpr const char *program_name = "vexil";

// A model's ROM by name, and where its image came from (the caller that supplied it says): the
// file read for the ROM of that name, and whether it is the free replacement, read because no
// ROM of the name was found.
struct rom_origin {
    char name[16];
    char path[ROM_PATH_SIZE];
    bool free_replacement;
};

struct machine;
struct recording_state;

// Settings that change how the machine behaves, kept with it.
struct settings_record {
    int board_issue2;
    int kempston;
    int traps_enabled;
    int tape_sound;     // the tape's signal on EAR is heard, as through the real machine's speaker
    int ay_on_48k;      // an AY interface on the 48K (ports 0xFFFD and 0xBFFD as on the 128K)
    int kempston_mouse; // the Kempston mouse interface (ports 0xFADF, 0xFBDF, 0xFFDF)
    int ulaplus;        // the ULAplus palette (ports 0xBF3B and 0xFF3B)
    int ay_stereo;      // where the AY's channels are heard (an ay_stereo_mode)
};

struct port_handler {
    uint16_t mask;
    uint16_t value;
    uint8_t (*read)(machine &zx, uint16_t port); // null: the device drives nothing on a read
    void (*write)(machine &zx, uint16_t port, uint8_t value);
    // Null: always there; else only while this setting (a member of settings_record) is on.
    int settings_record::*attached = nullptr;
    // The device's decoder ignores the read/write line: a read clocks the byte on the data
    // bus (what the read returns) into it through `write`, as a write would.
    bool latches_reads = false;
};

// A model as the machine runs it: its row, its devices and its ROM images. Built once, when
// the model set is made, and read only after that: machines (and their copies) share it.
struct machine_model {
    int type; // the model: its row in MODEL_ROWS
    const model_row *row;
    int (*reset_hook)(machine &zx);
    // Copied from the row for the readers on every frame.
    uint32_t cpu_hz;
    uint32_t frame_t;              // T-states from one frame interrupt to the next
    uint16_t int_length;           // T-states the ULA holds the frame interrupt
    void (*map_hook)(machine &zx); // fills the memory slots and their contention from the paging
    uint8_t (*read_screen)(machine &zx, uint16_t offset);
    void (*write_byte)(machine &zx, uint16_t address, uint8_t value);
    int rom_count;
    uint8_t **rom_images;
    rom_origin rom_origins[MACHINE_MAX_ROMS];
    const port_handler *port_map;
    int has_ay; // the row has an AY
};

// Every model a program offers, with its ROMs: made once by the host (which reads the ROM
// files) and shared by every machine made from it.
struct model_set {
    machine_model **list = nullptr;
    int count = 0;
    model_set() = default;
    model_set(const model_set &) = delete;
    model_set &operator=(const model_set &) = delete;
    ~model_set();
};

// What the paging latch holds now (the 48K's is fixed: its screen page 5).
struct paging_state {
    int locked;
    int high_page;   // RAM page at 0xC000
    int rom_page;    // ROM at 0x0000
    int screen_page; // the page the ULA shows
    uint8_t last_byte;
};

struct event_record {
    uint32_t time;
    int type;
};

// The pending events in time order (of two due at once, the one scheduled later first). There are
// few kinds, and at most one of each is ever pending.
constexpr int EVENT_QUEUE_SIZE = 8;
struct event_queue {
    uint32_t next_time; // the first event's time, or none (0xFFFFFFFF)
    int count;
    event_record pending[EVENT_QUEUE_SIZE];
};

// The address space as paged now (see machine_set_slot) and the model's memory functions.
struct memory_map {
    // A base to which the whole 16-bit address is added (the slot's memory less the slot's
    // first address), so an access needs no mask. A write at or above the slot's write_from
    // goes to its write base; one below it (the whole slot where writes go through the model:
    // 0x10000) through the model's write function.
    uintptr_t read_base[4];
    uint32_t write_from[4];
    uintptr_t write_base[4];
    void (*write_byte)(machine &zx, uint16_t address, uint8_t value);
    uint8_t (*read_screen)(machine &zx, uint16_t offset);
    // The active model's ROM images themselves (not its table), so a ROM read is one load
    // shorter.
    uint8_t *rom[MACHINE_MAX_ROMS];
    // Where each slot reads, and where it writes (null where some writes go through the
    // model's write function: ROM, a page that can be the screen).
    const uint8_t *read_slot[4];
    uint8_t *write_slot[4];
};

// What the machine gives the program that runs it, set per machine. Each is called while the
// machine runs (the picture and the sound at a frame's end or when asked for), and none may
// call back into the machine. `user` is handed back to each.
struct machine_host {
    void *user = nullptr;
    // A run of `count` pixels of the 320x240 frame (the 256x192 picture at 32,24, the border
    // round it) from (x, y) rightwards, as palette indices 0..15, one byte a pixel; x and count
    // are multiples of 8 and the run stays within line y. Sent where pixels changed since the
    // host last received them: when the picture is asked for (display_update), and at the
    // frame's end. The host keeps the frame; `pixels` is valid only during the call.
    void (*picture)(void *user, int x, int y, int count, const uint8_t *pixels) = nullptr;
    // 0 on success; the host writes the sample rate it grants. The sound is mono, one
    // unsigned byte a sample.
    int (*audio_open)(void *user, int *rate) = nullptr;
    void (*audio_write)(void *user, const uint8_t *samples, int bytes) = nullptr;
    void (*audio_close)(void *user) = nullptr;
    // Shows a message to the user (a file that could not be read, a tape that stopped).
    void (*notice)(void *user, const char *text) = nullptr;
    // Set by a host that plays stereo: a frame heard in stereo (sound_stereo) comes here instead
    // of audio_write, `frames` pairs of unsigned bytes, the left sample then the right, at the
    // rate audio_open granted.
    void (*audio_write_stereo)(void *user, const uint8_t *left_right, int frames) = nullptr;
};

// Why a run returned to its caller.
enum class run_end { frame_end, t_state, breakpoint };

// Accesses a debugger watches: memory written or read over a range, a port written or read
// (a port range matches by the whole 16-bit port, as the address bus shows it).
enum class watch_kind : uint8_t { memory_write, memory_read, port_out, port_in };
struct watch_range {
    watch_kind kind;
    uint16_t first, last;
};
// The access that met a watched range during the last instruction, if any.
struct watch_hit {
    bool hit;
    watch_kind kind;
    uint16_t address;
    uint8_t value;
};
constexpr int MACHINE_MAX_WATCHES = 16;
struct machine_watch {
    int count;
    watch_range ranges[MACHINE_MAX_WATCHES];
    bool memory_writes; // some range watches memory writes: every write goes through the check
    bool ports;         // some range watches ports
    bool memory_reads;  // some range watches memory reads: the traced processor runs
    // The instruction running on the traced processor: its own bytes (opcode and operands)
    // are fetched, not read as data, and do not meet a read range.
    uint16_t instruction_at;
    uint8_t instruction_length;
    watch_hit hit;
};

// A Spectrum: everything that changes as it runs. Nothing in the core keeps state elsewhere;
// every function of the core takes the machine it works on. Constant tables (the models' rows,
// their contention tables, the processor's flag tables) are shared.
// A routine of the ROM that a device takes over, as the tape deck takes over the ROM's loading
// and saving routines. The processor offers the fetch of the two opcodes at which those
// routines are entered (EX AF,AF' and RET NZ) to the trap set on that opcode: where the PC
// after the fetch is the trap's `after_fetch`, the handler runs, and either carries the routine
// out itself (returns 0; it may move the PC and the clock) or leaves the instruction to run
// (non-zero). A device offers its traps with machine_offer_trap; the processor knows none.
enum trap_opcode { TRAP_ON_EX_AF, TRAP_ON_RET_NZ, TRAP_OPCODE_COUNT };
constexpr uint32_t NO_TRAP = 0x10000; // beyond every PC: never matches
struct fetch_trap {
    uint32_t after_fetch = NO_TRAP;
    int (*handler)(machine &zx) = nullptr;
};

struct machine_state {
    z80_regs z80{};
    uint32_t tstates = 0;     // T-states since the frame interrupt
    uint8_t int_pending = 0;  // the maskable interrupt line, held until tstates reaches int_end
    uint8_t ir_contended = 0; // I addresses contended memory (set as a run takes up the state)
    uint32_t int_end = 0;
    uint32_t run_limit = 0; // the end of the stretch the processor runs in
    uint32_t run_until = 0; // where the caller asked the run to stop
    memory_map mem{};
    fetch_trap traps[TRAP_OPCODE_COUNT]{};
    contention_state contention{};
    event_queue events{};
    keyboard_state keys{};
    // The last byte written to the ULA's port 0xFE: the border (bits 0-2), MIC (bit 3) and EAR
    // (bit 4, the speaker). A snapshot keeps it; loading one writes it back through ula_write.
    uint8_t ula_last_out = 0;
    ay_chip_state ay{};
    settings_record settings{};
    paging_state paging{};
    const machine_model *model = nullptr; // the model running, from `models`
    int model_index = 0;
    std::shared_ptr<model_set> models;
    bool frame_ended = false;
    machine_watch watch{};
    bool im_fault_reported = false; // an impossible interrupt mode was said, once
    machine_host host{};
    tape_deck deck{};
    display_state display{};
    sound_state sound{};
    kempston_mouse_state mouse{};
    ulaplus_state ulaplus{};
    // What LD R,A has moved R by, summed (mod 256): R less this steps once at every opcode
    // fetch, as the input recordings' fetch counter does (core/recording.h).
    uint8_t r_moved = 0;
    // The input recording playing or being made, if any (core/recording.h): while one is, every
    // port read goes through it. Copies of the machine share it.
    std::shared_ptr<recording_state> recording;
};

struct machine : machine_state {
    // Eight RAM pages: the 48K uses 5, 2 and 0. Never cleared by a reset or a model change.
    // Kept apart from the rest so that a copy moves them as one block.
    alignas(64) uint8_t ram[RAM_PAGE_COUNT][RAM_PAGE_SIZE]{};

    machine();
    ~machine();
    // A copy is the same Spectrum at the same T-state: it runs on from there exactly as the
    // original would. It shares the models and the tape's blocks (file data: playing never
    // changes them, though the saving trap adds to them) and keeps its own place on the tape.
    // A machine and its copies that share a tape run on one thread.
    machine(const machine &other);
    machine &operator=(const machine &other);
};

// Whether an AY is there: the model's own, or an interface on a model without one.
inline bool machine_has_ay(const machine &zx) {
    return zx.model->has_ay || zx.settings.ay_on_48k;
}

// Sets the trap on an opcode's fetch at `after_fetch` (the PC once the opcode is fetched), or
// takes it away (handler null).
void machine_offer_trap(machine &zx, trap_opcode opcode, uint16_t after_fetch,
                        int (*handler)(machine &zx));

// Shows a message through the machine's host (or on standard error when it has none).
void machine_notice(machine &zx, const char *text);

// Sets a slot's read and write memory (write null: through the model's write function).
void machine_set_slot(machine &zx, int slot, const uint8_t *read, uint8_t *write);
// The bytes of a page that the ULA shows when the page is the screen: the bitmap and the
// attributes.
constexpr uint16_t SCREEN_BYTES = 0x1B00;
// Sets a slot to a RAM page that is, or can become, the screen: read and written there
// directly, but for its first SCREEN_BYTES, written through the model's write function so the
// display sees each change at its T-state. Its machine_write_slot is null, as the slot is not
// written directly as a whole.
void machine_set_screen_slot(machine &zx, int slot, uint8_t *page);
// Refills the slots after a paging change.
void machine_map_memory(machine &zx);

[[gnu::always_inline]] inline uint8_t mem_read(machine &zx, uint16_t address) {
    return *reinterpret_cast<const uint8_t *>(zx.mem.read_base[address >> 14] + address);
}
// Whether a write to `address` goes straight to memory (else through the model).
[[gnu::always_inline]] inline bool mem_write_direct(machine &zx, uint16_t address) {
    return address >= zx.mem.write_from[address >> 14];
}
inline void mem_write(machine &zx, uint16_t address, uint8_t value) {
    if (mem_write_direct(zx, address))
        *reinterpret_cast<uint8_t *>(zx.mem.write_base[address >> 14] + address) = value;
    else
        zx.mem.write_byte(zx, address, value);
}
inline uint8_t screen_read(machine &zx, uint16_t offset) {
    return zx.mem.read_screen(zx, offset);
}

// Every matching row of the active model's port table answers; reads are ANDed, starting at 0xFF.
// A read no device answers gets the floating bus (the byte the ULA is fetching, or 0xFF). A
// matching row that latches reads then takes the value read.
uint8_t port_read(machine &zx, uint16_t port);
void port_write(machine &zx, uint16_t port, uint8_t value);

int settings_defaults(machine &zx);

int event_queue_init(machine &zx);
int event_schedule(machine &zx, uint32_t time, int type);
// Removes every pending event of the type.
int event_cancel(machine &zx, int type);
// Whether an event of the type is pending; if so, `time` is when the first of them falls due.
bool event_pending(machine &zx, int type, uint32_t *time);
// Runs the events due by tstates (a frame's end sets frame_ended).
int event_run_due(machine &zx);
int event_rebase(machine &zx, uint32_t amount);
int event_queue_clear(machine &zx);
int event_queue_end(machine &zx);
int frame_end(machine &zx);
// Ends the frame now, counting it `length` T-states long (at most tstates; what is past it
// belongs to the next frame, as at the frame end the machine times itself): the picture and
// the sound of the frame are finished, the T-state clock goes back by `length` with the frame
// interrupt raised, and the next frame end is due a frame from then (a recording's playback
// ends its frames where the recording's fetch counts say).
int machine_end_frame_now(machine &zx, uint32_t length);

// Runs the machine until its frame ends, tstates reaches `until` (a T-state of this frame) or
// an access the machine watches is made (machine_watch_add), and returns which; the caller acts
// between runs. Events due on the way (tape edges) run inside. Each run executes at least one
// instruction (or interrupt acknowledge, or HALT cycle) when tstates is below `until`.
constexpr uint32_t RUN_NO_LIMIT = 0xFFFFFFFF;
run_end machine_run(machine &zx, uint32_t until = RUN_NO_LIMIT);
// One instruction (or the acknowledge of an interrupt, or a HALT cycle); a frame's end on the
// way is run.
run_end machine_step(machine &zx);
// Watches accesses over a range: a run stops after the instruction that made one (as at a
// breakpoint), with zx.watch.hit saying which. Memory writes are watched by sending every write
// through the check while a write range is set, memory reads by running the traced processor
// while a read range is set. False when there is no room.
bool machine_watch_add(machine &zx, watch_range range);
void machine_watches_clear(machine &zx);
// A bus cycle of the traced processor starting (its kind, its address): a read is noted.
void machine_bus_cycle(machine &zx, int kind, uint16_t address);
// Notes an access if a range watches it (the ports and the memory write check call this).
void machine_watch_note(machine &zx, watch_kind kind, uint16_t address, uint8_t value);

// The caller's part in adding a model: the core reads no files, so `supply` gives each of the
// model's ROM images (named in m->rom_origins[i].name, i < m->rom_count) with machine_rom_set,
// filling in where each came from. 0, or non-zero (the failure reported) to stop the start.
using machine_rom_supply = int (*)(machine &zx, machine_model *m);
// Makes the machine a model set of every model of MODEL_ROWS, each given its ROMs by `supply`
// as it is added; stops at the first failure, with the models added so far listed.
int machine_list_init(machine &zx, machine_rom_supply supply);
// Adds the model of row `type`, its figures, devices and ROM names taken from the row.
int machine_add(machine &zx, model_set &set, int type, machine_rom_supply supply);
int machine_start(machine &zx);
int machine_switch(machine &zx, int type);
int machine_activate(machine &zx, const machine_model *m);
// Names the model's ROMs as its row does, their images still to come.
int machine_alloc_roms(machine_model *m);
// Gives the model's ROM `index` its image (copied): 0, or 1 for an image that is not 16384
// bytes long, reported by the ROM's name.
int machine_rom_set(machine &zx, machine_model *m, int index, const uint8_t *image, size_t size);
// Whether a model runs on a free replacement for one of its ROMs.
bool machine_runs_free_rom(const machine_model *m);
// One line for a person naming the ROM files a model runs on, e.g. "48K ROM: the free
// /usr/share/spectrum-roms/opense.rom (no 48.rom found)". The core says nothing of its ROMs
// itself: its hosts say this where they choose.
void machine_describe_roms(const machine_model *m, char *text, int size);
// The same for every model in the list, in one line ("...; 128K ROMs: ...").
void machine_list_describe_roms(machine &zx, char *text, int size);
int machine_list_free(machine &zx);
