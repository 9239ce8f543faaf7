#include "core/machine.h"

#include "base/list.h"
#include "core/contention.h"
#include "core/display.h"
#include "core/host.h"
#include "core/sound.h"
#include "core/spec128.h"
#include "core/spec48.h"
#include "core/tape.h"
#include "core/ula.h"
#include "core/z80.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

const char *program_name = "vexil";

uint32_t tstates;
uint32_t event_next_time = 0xFFFFFFFF;
list_node *event_queue;

machine_model **machine_list;
int machine_count;
int machine_index;
machine_model *active_model;
settings_record settings;

uint8_t (*machine_read_screen)(uint16_t offset);
void (*machine_write_byte)(uint16_t address, uint8_t value);
uint8_t *machine_rom_images[MACHINE_MAX_ROMS];
const uint8_t *machine_read_slot[4];
uint8_t *machine_write_slot[4];
uintptr_t machine_read_base[4];
uintptr_t machine_write_base[4];
uint32_t machine_write_from[4] = {0x10000, 0x10000, 0x10000, 0x10000};

namespace {

constexpr uint32_t NO_DIRECT_WRITES = 0x10000;

uint32_t slot_start(int slot) {
    return static_cast<uint32_t>(slot) * 0x4000;
}

} // namespace

void machine_set_slot(int slot, const uint8_t *read, uint8_t *write) {
    const uint32_t start = slot_start(slot);
    machine_read_slot[slot] = read;
    machine_write_slot[slot] = write;
    machine_read_base[slot] = reinterpret_cast<uintptr_t>(read) - start;
    machine_write_base[slot] = write ? reinterpret_cast<uintptr_t>(write) - start : 0;
    machine_write_from[slot] = write ? start : NO_DIRECT_WRITES;
}

void machine_set_screen_slot(int slot, uint8_t *page) {
    const uint32_t start = slot_start(slot);
    machine_read_slot[slot] = page;
    machine_write_slot[slot] = nullptr;
    machine_read_base[slot] = reinterpret_cast<uintptr_t>(page) - start;
    machine_write_base[slot] = reinterpret_cast<uintptr_t>(page) - start;
    machine_write_from[slot] = start + SCREEN_BYTES;
}

namespace {

constexpr uint32_t NO_EVENT = 0xFFFFFFFF;
constexpr int MESSAGE_SIZE = 1024;

int out_of_memory(int line) {
    std::fprintf(stderr, "%s: out of memory at %s:%d\n", program_name, "machine", line);
    return 1;
}

int compare_event_times(const void *new_element, const void *listed_element) {
    uint32_t a = static_cast<const event_record *>(new_element)->time;
    uint32_t b = static_cast<const event_record *>(listed_element)->time;
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The time of the earliest queued event, or none.
uint32_t head_time() {
    return event_queue ? static_cast<event_record *>(event_queue->element)->time : NO_EVENT;
}

void free_event(void *element, void *) {
    std::free(element);
}

const char *model_name(int type) {
    return MODEL_ROWS[type].name;
}

int model_setup(machine_model *m, int type);

} // namespace

int settings_defaults() {
    settings.board_issue2 = 0;
    settings.kempston = 0;
    settings.traps_enabled = 1;
    settings.tape_sound = 1;
    return 0;
}

int event_queue_init() {
    event_queue = nullptr;
    event_next_time = NO_EVENT;
    return 0;
}

int event_schedule(uint32_t time, int type) {
    auto *event = static_cast<event_record *>(std::malloc(sizeof(event_record)));
    if (!event) return 1;
    event->time = time;
    event->type = type;
    list_node *head = list_insert_sorted(event_queue, event, compare_event_times);
    if (list_index(head, event) < 0) { // the list could not get a node
        std::free(event);
        return 1;
    }
    event_queue = head;
    if (time < event_next_time) event_next_time = time;
    return 0;
}

int event_cancel(int type) {
    list_node **link = &event_queue;
    while (*link) {
        auto *event = static_cast<event_record *>((*link)->element);
        if (event->type != type) {
            link = &(*link)->next;
            continue;
        }
        list_node *gone = *link;
        *link = gone->next;
        gone->next = nullptr;
        list_free(gone);
        std::free(event);
    }
    event_next_time = head_time();
    return 0;
}

bool event_pending(int type, uint32_t *time) {
    for (list_node *n = event_queue; n; n = n->next) { // in time order
        const auto *event = static_cast<const event_record *>(n->element);
        if (event->type != type) continue;
        *time = event->time;
        return true;
    }
    return false;
}

int event_run_due() {
    if (event_next_time > tstates) return 0;
    do {
        auto *event = static_cast<event_record *>(event_queue->element);
        event_queue = list_remove(event_queue, event);
        int type = event->type;
        uint32_t due = event->time;
        std::free(event);
        switch (type) {
        case EV_FRAME_END:
            frame_end();
            shell_frame_end();
            break;
        case EV_TAPE_EDGE: tape_edge_at(due); break;
        default: std::fprintf(stderr, "%s: unknown event type %d\n", program_name, type); break;
        }
        // A handler may have scheduled or cleared events; the head is the truth.
        event_next_time = head_time();
    } while (event_queue && event_next_time <= tstates);
    return 0;
}

int event_rebase(uint32_t amount) {
    for (list_node *n = event_queue; n; n = n->next)
        static_cast<event_record *>(n->element)->time -= amount;
    event_next_time = head_time();
    return 0;
}

int event_queue_clear() {
    list_foreach(event_queue, free_event, nullptr);
    list_free(event_queue);
    event_queue = nullptr;
    event_next_time = NO_EVENT;
    return 0;
}

int event_queue_end() {
    return event_queue_clear();
}

int frame_end() {
    uint32_t frame = active_model->frame_t;
    tstates -= frame;
    event_rebase(frame);
    if (sound_enabled) sound_end_frame();
    if (display_end_frame() != 0) return 1;
    z80_int_raise(active_model->int_length);
    return event_schedule(frame, EV_FRAME_END) ? 1 : 0;
}

int machine_alloc_roms(machine_model *m) {
    const int count = m->row->rom_count;
    if (count < 1 || count > MACHINE_MAX_ROMS) return 1;
    m->rom_count = count;
    m->rom_images = static_cast<uint8_t **>(std::calloc(count, sizeof(uint8_t *)));
    if (!m->rom_images) {
        m->rom_count = 0;
        return out_of_memory(__LINE__);
    }
    for (int index = 0; index < count; index++) {
        rom_origin &origin = m->rom_origins[index];
        std::snprintf(origin.name, sizeof origin.name, "%s", m->row->roms[index].name);
        origin.path[0] = '\0';
        origin.free_replacement = false;
    }
    return 0;
}

bool machine_runs_free_rom(const machine_model *m) {
    for (int i = 0; i < m->rom_count; i++)
        if (m->rom_images[i] && m->rom_origins[i].free_replacement) return true;
    return false;
}

void machine_describe_roms(const machine_model *m, char *text, int size) {
    std::string line = std::string(model_name(m->type)) + (m->rom_count > 1 ? " ROMs: " : " ROM: ");
    std::string missing;
    for (int i = 0; i < m->rom_count; i++) {
        if (!m->rom_images[i]) continue;
        const rom_origin &origin = m->rom_origins[i];
        line +=
            std::string(i ? ", " : "") + (origin.free_replacement ? "the free " : "") + origin.path;
        if (origin.free_replacement)
            missing += std::string(missing.empty() ? "" : ", ") + origin.name;
    }
    if (!missing.empty()) line += " (no " + missing + " found)";
    std::snprintf(text, static_cast<size_t>(size), "%s", line.c_str());
}

void machine_list_describe_roms(char *text, int size) {
    std::string line;
    for (int i = 0; i < machine_count; i++) {
        char model[2 * ROM_PATH_SIZE + 64];
        machine_describe_roms(machine_list[i], model, sizeof model);
        line += std::string(i ? "; " : "") + model;
    }
    std::snprintf(text, static_cast<size_t>(size), "%s", line.c_str());
}

int machine_rom_set(machine_model *m, int index, const uint8_t *image, size_t size) {
    if (index < 0 || index >= m->rom_count) return 1;
    // Memory reads index every image as 16384 bytes: anything else would read past it.
    if (size != ROM_SIZE) {
        char text[MESSAGE_SIZE];
        std::snprintf(text, sizeof text, "%s: ROM `%s' is %zu bytes long, not %d", program_name,
                      m->rom_origins[index].name, size, ROM_SIZE);
        error_notice(text);
        return 1;
    }
    auto *copy = static_cast<uint8_t *>(std::malloc(ROM_SIZE));
    if (!copy) return out_of_memory(__LINE__);
    std::memcpy(copy, image, ROM_SIZE);
    std::free(m->rom_images[index]);
    m->rom_images[index] = copy;
    return 0;
}

int machine_add(int type, machine_rom_supply supply) {
    if (type < 0 || type >= MODEL_COUNT) return 1;
    auto **grown = static_cast<machine_model **>(
        std::realloc(machine_list, sizeof(machine_model *) * (machine_count + 1)));
    if (!grown) return out_of_memory(__LINE__);
    machine_list = grown;
    auto *m = static_cast<machine_model *>(std::calloc(1, sizeof(machine_model)));
    if (!m) return out_of_memory(__LINE__);
    machine_list[machine_count++] = m;
    if (int r = model_setup(m, type)) return r;
    return supply(m);
}

int machine_list_init(machine_rom_supply supply) {
    contention_setup();
    for (int type = 0; type < MODEL_COUNT; type++)
        if (int result = machine_add(type, supply)) return result;
    return 0;
}

int machine_start() {
    machine_index = 0;
    // Power on: the ULA's port 0xFE latch holds 0 (a black border, speaker and MIC low) until
    // the ROM writes it, whatever an earlier start in this process left.
    ula_last_out = 0;
    display_border = 0;
    return machine_activate(machine_list[0]);
}

int machine_switch(int type) {
    for (int i = 0; i < machine_count; i++) {
        if (machine_list[i]->type == type) {
            machine_index = i;
            return machine_activate(machine_list[i]);
        }
    }
    std::fprintf(stderr, "%s: Machine type `%d' unavailable\n", program_name, type);
    return 1;
}

int machine_activate(machine_model *m) {
    for (int i = 0; i < m->rom_count; i++) {
        if (m->rom_images[i]) continue;
        std::fprintf(stderr, "%s: the %s model has no ROM `%s'\n", program_name,
                     model_name(m->type), m->rom_origins[i].name);
        return 1;
    }
    active_model = m;
    tstates = 0;
    display_beam_moved();
    event_queue_clear();
    if (event_schedule(m->frame_t, EV_FRAME_END) != 0) return 1;
    tape_halt();
    contention_select(m->type);
    machine_read_screen = m->read_screen;
    machine_write_byte = m->write_byte;
    for (int i = 0; i < MACHINE_MAX_ROMS; i++)
        machine_rom_images[i] = i < m->rom_count ? m->rom_images[i] : nullptr;
    m->reset_hook();
    machine_map_memory();
    return 0;
}

void machine_map_memory() {
    active_model->map_hook();
}

int machine_list_free() {
    for (int i = 0; i < machine_count; i++) {
        machine_model *m = machine_list[i];
        for (int r = 0; r < m->rom_count; r++) std::free(m->rom_images[r]);
        std::free(m->rom_images);
        std::free(m);
    }
    std::free(machine_list);
    machine_list = nullptr;
    machine_count = 0;
    machine_index = 0;
    active_model = nullptr;
    return 0;
}

namespace {

// The T-state at which the Z80 samples the data bus: the I/O cycle's last, two after its T2
// (where tstates stands during a port access), later by the waits an odd port gets when its
// high byte is contended (C:1 on each T-state).
uint32_t io_sample_t(uint16_t port) {
    uint32_t t = tstates;
    if ((port & 1) && contention_slot[port >> 14]) {
        for (int k = 0; k < 2; k++) t += contention_delays[t & CONTENTION_MASK] + 1;
        return t + contention_delays[t & CONTENTION_MASK];
    }
    return t + 2;
}

} // namespace

uint8_t port_read(uint16_t port) {
    uint8_t result = 0xFF;
    bool answered = false;
    const port_handler *latch = nullptr;
    for (const port_handler *row = active_model->port_map; row->mask; row++) {
        if ((port & row->mask) != row->value) continue;
        if (!row->read) {
            if (row->latches_reads) latch = row; // a latch drives nothing on a read
            continue;
        }
        if (row->attached && !*row->attached) continue;
        result &= row->read(port);
        answered = true;
    }
    if (!answered) result = ula_floating_bus(io_sample_t(port));
    if (latch) latch->write(port, result);
    return result;
}

void port_write(uint16_t port, uint8_t value) {
    for (const port_handler *row = active_model->port_map; row->mask; row++)
        if ((port & row->mask) == row->value) row->write(port, value);
}

namespace {

// The devices that decode a model's paging and map its memory, by the row's paging_device.
struct paging_functions {
    int (*reset)();
    void (*map)();
    uint8_t (*read_screen)(uint16_t offset);
    void (*write_byte)(uint16_t address, uint8_t value);
    const port_handler *ports;
};
paging_functions paging_of(paging_device device) {
    switch (device) {
    case paging_device::spectrum128:
        return {model128_reset, model128_map, model128_read_screen, model128_write,
                spec128_port_table};
    case paging_device::none: break;
    }
    return {model48_reset, model48_map, model48_read_screen, model48_write, spec48_port_table};
}

int model_setup(machine_model *m, int type) {
    const model_row &row = MODEL_ROWS[type];
    m->type = type;
    m->row = &row;
    m->cpu_hz = row.cpu_hz;
    m->frame_t = model_frame_t(row);
    m->int_length = row.int_length;
    const paging_functions paging = paging_of(row.paging);
    m->reset_hook = paging.reset;
    m->map_hook = paging.map;
    m->read_screen = paging.read_screen;
    m->write_byte = paging.write_byte;
    m->port_map = paging.ports;
    m->has_ay = model_has_ay(row) ? 1 : 0;
    return machine_alloc_roms(m);
}

} // namespace
