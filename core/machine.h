// Machine models, the T-state clock, the event queue and the end-of-frame sequence.
#pragma once

#include "core/models.h"

#include <cstddef>
#include <cstdint>

enum { EV_FRAME_END = 0, EV_TAPE_EDGE = 1 };

constexpr int ROM_SIZE = 16384;
constexpr int MACHINE_MAX_ROMS = MODEL_MAX_ROMS;
constexpr int ROM_PATH_SIZE = 1024;

// A model's ROM by name, and where its image came from (the caller that supplied it says): the
// file read for the ROM of that name, and whether it is the free replacement, read because no
// ROM of the name was found.
struct rom_origin {
    char name[16];
    char path[ROM_PATH_SIZE];
    bool free_replacement;
};

struct port_handler {
    uint16_t mask;
    uint16_t value;
    uint8_t (*read)(uint16_t port); // null: the device drives nothing on a read
    void (*write)(uint16_t port, uint8_t value);
    const int *attached = nullptr; // null: always there; else only while *attached is non-zero
    // The device's decoder ignores the read/write line: a read clocks the byte on the data
    // bus (what the read returns) into it through `write`, as a write would.
    bool latches_reads = false;
};

struct machine_model {
    int type; // the model: its row in MODEL_ROWS
    const model_row *row;
    int (*reset_hook)();
    // Copied from the row for the readers on every frame.
    uint32_t cpu_hz;
    uint32_t frame_t;    // T-states from one frame interrupt to the next
    uint16_t int_length; // T-states the ULA holds the frame interrupt
    void (*map_hook)();  // fills the memory slots and their contention from the paging
    uint8_t (*read_screen)(uint16_t offset);
    void (*write_byte)(uint16_t address, uint8_t value);
    int paging_locked;
    int ram_high_page;
    int rom_page;
    int screen_page;
    uint8_t last_paging_byte;
    int rom_count;
    uint8_t **rom_images;
    rom_origin rom_origins[MACHINE_MAX_ROMS];
    const port_handler *port_map;
    int has_ay; // the row has an AY
};

struct settings_record {
    int board_issue2;
    int kempston;
    int traps_enabled;
    int tape_sound; // the tape's signal on EAR is heard, as through the real machine's speaker
};

struct event_record {
    uint32_t time;
    int type;
};

// Text that begins every core message.
extern const char *program_name;

extern uint32_t tstates;
extern uint32_t event_next_time;
extern struct list_node *event_queue;

extern machine_model **machine_list;
extern int machine_count;
extern int machine_index;
extern machine_model *active_model;
extern settings_record settings;

// Copies of the active model's memory functions, refreshed by machine_activate.
extern uint8_t (*machine_read_screen)(uint16_t offset);
extern void (*machine_write_byte)(uint16_t address, uint8_t value);
// The active model's ROM images themselves (not its table), so a ROM read is one load shorter.
extern uint8_t *machine_rom_images[MACHINE_MAX_ROMS];

// The four 16K slots of the address space as paged now: where each reads, and where each
// writes (null where some writes go through the model's write function: ROM, a page that can
// be the screen). Read them here; set them with machine_set_slot or machine_set_screen_slot.
extern const uint8_t *machine_read_slot[4];
extern uint8_t *machine_write_slot[4];
// The same slots as the memory accesses use them: a base to which the whole 16-bit address is
// added (the slot's memory less the slot's first address), so an access needs no mask. A write
// at or above the slot's machine_write_from goes to its write base; one below it (the whole
// slot where writes go through the model: 0x10000) through the model's write function.
extern uintptr_t machine_read_base[4];
extern uintptr_t machine_write_base[4];
extern uint32_t machine_write_from[4];
// Sets a slot's read and write memory (write null: through the model's write function).
void machine_set_slot(int slot, const uint8_t *read, uint8_t *write);
// The bytes of a page that the ULA shows when the page is the screen: the bitmap and the
// attributes.
constexpr uint16_t SCREEN_BYTES = 0x1B00;
// Sets a slot to a RAM page that is, or can become, the screen: read and written there
// directly, but for its first SCREEN_BYTES, written through the model's write function so the
// display sees each change at its T-state. Its machine_write_slot is null, as the slot is not
// written directly as a whole.
void machine_set_screen_slot(int slot, uint8_t *page);
// Refills the slots after a paging change.
void machine_map_memory();

inline uint8_t mem_read(uint16_t address) {
    return *reinterpret_cast<const uint8_t *>(machine_read_base[address >> 14] + address);
}
// Whether a write to `address` goes straight to memory (else through the model).
inline bool mem_write_direct(uint16_t address) {
    return address >= machine_write_from[address >> 14];
}
inline void mem_write(uint16_t address, uint8_t value) {
    if (mem_write_direct(address))
        *reinterpret_cast<uint8_t *>(machine_write_base[address >> 14] + address) = value;
    else
        machine_write_byte(address, value);
}
inline uint8_t screen_read(uint16_t offset) {
    return machine_read_screen(offset);
}

// Every matching row of the active model's port table answers; reads are ANDed, starting at 0xFF.
// A read no device answers gets the floating bus (the byte the ULA is fetching, or 0xFF). A
// matching row that latches reads then takes the value read.
uint8_t port_read(uint16_t port);
void port_write(uint16_t port, uint8_t value);

int settings_defaults();

int event_queue_init();
int event_schedule(uint32_t time, int type);
// Removes every pending event of the type.
int event_cancel(int type);
// Whether an event of the type is pending; if so, `time` is when the first of them falls due.
bool event_pending(int type, uint32_t *time);
int event_run_due();
int event_rebase(uint32_t amount);
int event_queue_clear();
int event_queue_end();
int frame_end();

// The caller's part in adding a model: the core reads no files, so `supply` gives each of the
// model's ROM images (named in m->rom_origins[i].name, i < m->rom_count) with machine_rom_set,
// filling in where each came from. 0, or non-zero (the failure reported) to stop the start.
using machine_rom_supply = int (*)(machine_model *m);
// Adds every model of MODEL_ROWS, each given its ROMs by `supply` as it is added; stops at the
// first failure, with the models added so far listed.
int machine_list_init(machine_rom_supply supply);
// Adds the model of row `type`, its figures, devices and ROM names taken from the row.
int machine_add(int type, machine_rom_supply supply);
int machine_start();
int machine_switch(int type);
int machine_activate(machine_model *m);
// Names the model's ROMs as its row does, their images still to come.
int machine_alloc_roms(machine_model *m);
// Gives the model's ROM `index` its image (copied): 0, or 1 for an image that is not 16384
// bytes long, reported by the ROM's name.
int machine_rom_set(machine_model *m, int index, const uint8_t *image, size_t size);
// Whether a model runs on a free replacement for one of its ROMs.
bool machine_runs_free_rom(const machine_model *m);
// One line for a person naming the ROM files a model runs on, e.g. "48K ROM: the free
// /usr/share/spectrum-roms/opense.rom (no 48.rom found)". The core says nothing of its ROMs
// itself: its hosts say this where they choose.
void machine_describe_roms(const machine_model *m, char *text, int size);
// The same for every model in the list, in one line ("...; 128K ROMs: ...").
void machine_list_describe_roms(char *text, int size);
int machine_list_free();
