#include "core/machine.h"

#include "core/disasm.h"
#include "core/display.h"
#include "core/recording.h"
#include "core/sound.h"
#include "core/spec128.h"
#include "core/spec48.h"
#include "core/tape.h"
#include "core/ula.h"
#include "core/z80.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

machine::machine() {
    events.next_time = 0xFFFFFFFF;
    for (uint32_t &from : mem.write_from) from = 0x10000;
    keyboard_init(*this);
    settings_defaults(*this);
    tape_deck_init(*this);
    display_init(*this);
}

machine::~machine() = default;

machine::machine(const machine &other) : machine_state(other) {
    std::memcpy(ram, other.ram, sizeof ram);
    if (model) machine_map_memory(*this);
}

machine &machine::operator=(const machine &other) {
    if (this == &other) return *this;
    machine_state::operator=(other);
    std::memcpy(ram, other.ram, sizeof ram);
    if (model) machine_map_memory(*this);
    return *this;
}

namespace {

constexpr uint32_t NO_DIRECT_WRITES = 0x10000;

uint32_t slot_start(int slot) {
    return static_cast<uint32_t>(slot) * 0x4000;
}

} // namespace

void machine_set_slot(machine &zx, int slot, const uint8_t *read, uint8_t *write) {
    const uint32_t start = slot_start(slot);
    zx.mem.read_slot[slot] = read;
    zx.mem.write_slot[slot] = write;
    zx.mem.read_base[slot] = reinterpret_cast<uintptr_t>(read) - start;
    zx.mem.write_base[slot] = write ? reinterpret_cast<uintptr_t>(write) - start : 0;
    zx.mem.write_from[slot] = write ? start : NO_DIRECT_WRITES;
}

void machine_set_screen_slot(machine &zx, int slot, uint8_t *page) {
    const uint32_t start = slot_start(slot);
    zx.mem.read_slot[slot] = page;
    zx.mem.write_slot[slot] = nullptr;
    zx.mem.read_base[slot] = reinterpret_cast<uintptr_t>(page) - start;
    zx.mem.write_base[slot] = reinterpret_cast<uintptr_t>(page) - start;
    zx.mem.write_from[slot] = start + SCREEN_BYTES;
}

namespace {

constexpr uint32_t NO_EVENT = 0xFFFFFFFF;
constexpr int MESSAGE_SIZE = 1024;

int out_of_memory(int line) {
    std::fprintf(stderr, "%s: out of memory at %s:%d\n", program_name, "machine", line);
    return 1;
}

// The time of the earliest queued event, or none.
uint32_t head_time(const machine &zx) {
    return zx.events.count ? zx.events.pending[0].time : NO_EVENT;
}

const char *model_name(int type) {
    return MODEL_ROWS[type].name;
}

int model_setup(machine_model *m, int type);

} // namespace

int settings_defaults(machine &zx) {
    zx.settings.board_issue2 = 0;
    zx.settings.kempston = 0;
    zx.settings.traps_enabled = 1;
    zx.settings.tape_sound = 1;
    zx.settings.ay_stereo = AY_STEREO_ABC;
    return 0;
}

int event_queue_init(machine &zx) {
    zx.events.count = 0;
    zx.events.next_time = NO_EVENT;
    zx.frame_ended = false; // a frame end the last run gave belongs to the queue now gone
    return 0;
}

int event_schedule(machine &zx, uint32_t time, int type) {
    event_queue &q = zx.events;
    if (q.count == EVENT_QUEUE_SIZE) return 1;
    int at = q.count;
    while (at > 0 && q.pending[at - 1].time >= time) { // before those due at the same time
        q.pending[at] = q.pending[at - 1];
        at--;
    }
    q.pending[at] = {time, type};
    q.count++;
    q.next_time = q.pending[0].time;
    return 0;
}

int event_cancel(machine &zx, int type) {
    event_queue &q = zx.events;
    int kept = 0;
    for (int i = 0; i < q.count; i++)
        if (q.pending[i].type != type) q.pending[kept++] = q.pending[i];
    q.count = kept;
    q.next_time = head_time(zx);
    return 0;
}

bool event_pending(machine &zx, int type, uint32_t *time) {
    for (int i = 0; i < zx.events.count; i++) { // in time order
        if (zx.events.pending[i].type != type) continue;
        *time = zx.events.pending[i].time;
        return true;
    }
    return false;
}

int event_run_due(machine &zx) {
    event_queue &q = zx.events;
    while (q.count && q.pending[0].time <= zx.tstates) {
        const event_record event = q.pending[0];
        q.count--;
        for (int i = 0; i < q.count; i++) q.pending[i] = q.pending[i + 1];
        q.next_time = head_time(zx);
        switch (event.type) {
        case EV_FRAME_END:
            frame_end(zx);
            zx.frame_ended = true;
            break;
        case EV_TAPE_EDGE: tape_edge_at(zx, event.time); break;
        default:
            std::fprintf(stderr, "%s: unknown event type %d\n", program_name, event.type);
            break;
        }
        // A handler may have scheduled or cleared events; the head is the truth.
        q.next_time = head_time(zx);
    }
    return 0;
}

int event_rebase(machine &zx, uint32_t amount) {
    for (int i = 0; i < zx.events.count; i++) zx.events.pending[i].time -= amount;
    zx.events.next_time = head_time(zx);
    return 0;
}

int event_queue_clear(machine &zx) {
    return event_queue_init(zx);
}

int event_queue_end(machine &zx) {
    return event_queue_clear(zx);
}

namespace {

// The frame's end after `length` T-states.
int end_frame_after(machine &zx, uint32_t length) {
    zx.tstates -= length;
    event_rebase(zx, length);
    if (zx.sound.enabled) sound_end_frame(zx);
    if (display_end_frame(zx) != 0) return 1;
    z80_int_raise(zx, zx.model->int_length);
    return event_schedule(zx, zx.model->frame_t, EV_FRAME_END) ? 1 : 0;
}

} // namespace

int frame_end(machine &zx) {
    return end_frame_after(zx, zx.model->frame_t);
}

int machine_end_frame_now(machine &zx, uint32_t length) {
    event_cancel(zx, EV_FRAME_END);
    const int result = end_frame_after(zx, std::min(length, zx.tstates));
    zx.frame_ended = true;
    return result;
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

void machine_list_describe_roms(machine &zx, char *text, int size) {
    std::string line;
    const int count = zx.models ? zx.models->count : 0;
    for (int i = 0; i < count; i++) {
        char model[2 * ROM_PATH_SIZE + 64];
        machine_describe_roms(zx.models->list[i], model, sizeof model);
        line += std::string(i ? "; " : "") + model;
    }
    std::snprintf(text, static_cast<size_t>(size), "%s", line.c_str());
}

int machine_rom_set(machine &zx, machine_model *m, int index, const uint8_t *image, size_t size) {
    if (index < 0 || index >= m->rom_count) return 1;
    // Memory reads index every image as 16384 bytes: anything else would read past it.
    if (size != ROM_SIZE) {
        char text[MESSAGE_SIZE];
        std::snprintf(text, sizeof text, "%s: ROM `%s' is %zu bytes long, not %d", program_name,
                      m->rom_origins[index].name, size, ROM_SIZE);
        machine_notice(zx, text);
        return 1;
    }
    auto *copy = static_cast<uint8_t *>(std::malloc(ROM_SIZE));
    if (!copy) return out_of_memory(__LINE__);
    std::memcpy(copy, image, ROM_SIZE);
    std::free(m->rom_images[index]);
    m->rom_images[index] = copy;
    return 0;
}

int machine_add(machine &zx, model_set &set, int type, machine_rom_supply supply) {
    if (type < 0 || type >= MODEL_COUNT) return 1;
    auto **grown = static_cast<machine_model **>(
        std::realloc(set.list, sizeof(machine_model *) * (set.count + 1)));
    if (!grown) return out_of_memory(__LINE__);
    set.list = grown;
    auto *m = static_cast<machine_model *>(std::calloc(1, sizeof(machine_model)));
    if (!m) return out_of_memory(__LINE__);
    set.list[set.count++] = m;
    if (int r = model_setup(m, type)) return r;
    return supply(zx, m);
}

model_set::~model_set() {
    for (int i = 0; i < count; i++) {
        machine_model *m = list[i];
        for (int r = 0; r < m->rom_count; r++) std::free(m->rom_images[r]);
        std::free(m->rom_images);
        std::free(m);
    }
    std::free(list);
}

int machine_list_init(machine &zx, machine_rom_supply supply) {
    zx.model = nullptr;
    zx.models = std::make_shared<model_set>();
    for (int type = 0; type < MODEL_COUNT; type++)
        if (int result = machine_add(zx, *zx.models, type, supply)) return result;
    return 0;
}

void machine_offer_trap(machine &zx, trap_opcode opcode, uint16_t after_fetch,
                        int (*handler)(machine &zx)) {
    zx.traps[opcode] = handler ? fetch_trap{after_fetch, handler} : fetch_trap{};
}

int machine_start(machine &zx) {
    zx.model_index = 0;
    // Power on: the ULA's port 0xFE latch holds 0 (a black border, speaker and MIC low) until
    // the ROM writes it.
    zx.ula_last_out = 0;
    zx.display.border = 0;
    if (!zx.models || !zx.models->count) return 1;
    return machine_activate(zx, zx.models->list[0]);
}

int machine_switch(machine &zx, int type) {
    const int count = zx.models ? zx.models->count : 0;
    for (int i = 0; i < count; i++) {
        if (zx.models->list[i]->type == type) {
            zx.model_index = i;
            return machine_activate(zx, zx.models->list[i]);
        }
    }
    std::fprintf(stderr, "%s: Machine type `%d' unavailable\n", program_name, type);
    return 1;
}

int machine_activate(machine &zx, const machine_model *m) {
    for (int i = 0; i < m->rom_count; i++) {
        if (m->rom_images[i]) continue;
        std::fprintf(stderr, "%s: the %s model has no ROM `%s'\n", program_name,
                     model_name(m->type), m->rom_origins[i].name);
        return 1;
    }
    zx.model = m;
    zx.tstates = 0;
    display_beam_moved(zx);
    event_queue_clear(zx);
    if (event_schedule(zx, m->frame_t, EV_FRAME_END) != 0) return 1;
    tape_halt(zx);
    contention_select(zx, m->type);
    zx.mem.read_screen = m->read_screen;
    zx.mem.write_byte = m->write_byte;
    for (int i = 0; i < MACHINE_MAX_ROMS; i++)
        zx.mem.rom[i] = i < m->rom_count ? m->rom_images[i] : nullptr;
    m->reset_hook(zx);
    machine_map_memory(zx);
    return 0;
}

namespace {

// While memory writes are watched: every write comes here, is noted, then goes where the model
// would send it (its own write function takes any address it maps).
void watched_write(machine &zx, uint16_t address, uint8_t value) {
    machine_watch_note(zx, watch_kind::memory_write, address, value);
    zx.model->write_byte(zx, address, value);
}

} // namespace

void machine_map_memory(machine &zx) {
    zx.model->map_hook(zx);
    if (zx.watch.memory_writes) {
        for (uint32_t &from : zx.mem.write_from) from = 0x10000; // every write through the model
        zx.mem.write_byte = watched_write;
    } else {
        zx.mem.write_byte = zx.model->write_byte;
    }
}

namespace {

void watches_changed(machine &zx) {
    zx.watch.memory_writes = false;
    zx.watch.ports = false;
    zx.watch.memory_reads = false;
    for (int i = 0; i < zx.watch.count; i++) {
        const watch_kind kind = zx.watch.ranges[i].kind;
        zx.watch.memory_writes |= kind == watch_kind::memory_write;
        zx.watch.ports |= kind == watch_kind::port_in || kind == watch_kind::port_out;
        zx.watch.memory_reads |= kind == watch_kind::memory_read;
    }
    if (zx.model) machine_map_memory(zx);
}

} // namespace

bool machine_watch_add(machine &zx, watch_range range) {
    if (zx.watch.count == MACHINE_MAX_WATCHES) return false;
    zx.watch.ranges[zx.watch.count++] = range;
    watches_changed(zx);
    return true;
}

void machine_watches_clear(machine &zx) {
    zx.watch.count = 0;
    zx.watch.hit = {};
    watches_changed(zx);
}

void machine_bus_cycle(machine &zx, int kind, uint16_t address) {
    if (kind != Z80_BUS_READ || !zx.watch.memory_reads) return;
    const auto into_instruction = static_cast<uint16_t>(address - zx.watch.instruction_at);
    if (into_instruction < zx.watch.instruction_length) return; // its operand
    machine_watch_note(zx, watch_kind::memory_read, address, mem_read(zx, address));
}

void machine_watch_note(machine &zx, watch_kind kind, uint16_t address, uint8_t value) {
    for (int i = 0; i < zx.watch.count; i++) {
        const watch_range &r = zx.watch.ranges[i];
        if (r.kind == kind && address >= r.first && address <= r.last) {
            if (!zx.watch.hit.hit) zx.watch.hit = {true, kind, address, value}; // the first
            return;
        }
    }
}

int machine_list_free(machine &zx) {
    zx.models.reset();
    zx.model_index = 0;
    zx.model = nullptr;
    return 0;
}

void machine_notice(machine &zx, const char *text) {
    if (zx.host.notice)
        zx.host.notice(zx.host.user, text);
    else
        std::fprintf(stderr, "%s\n", text);
}

namespace {

// One instruction, on the traced processor while memory reads are watched.
void one_instruction(machine &zx) {
    if (!zx.watch.memory_reads) {
        z80_run(zx, zx.tstates + 1);
        return;
    }
    zx.watch.instruction_at = zx.z80.pc;
    zx.watch.instruction_length = static_cast<uint8_t>(z80_instruction_length(
        [&zx](uint16_t address) { return mem_read(zx, address); }, zx.z80.pc));
    z80_run_traced(zx, zx.tstates + 1);
}

} // namespace

run_end machine_step(machine &zx) {
    zx.frame_ended = false;
    zx.watch.hit.hit = false;
    one_instruction(zx);
    event_run_due(zx);
    if (zx.frame_ended) return run_end::frame_end;
    return zx.watch.hit.hit ? run_end::breakpoint : run_end::t_state;
}

run_end machine_run(machine &zx, uint32_t until) {
    if (zx.watch.count) {
        // With watches, one instruction at a time: what each accessed is looked at after it.
        do {
            const run_end end = machine_step(zx);
            if (end != run_end::t_state) return end;
        } while (zx.tstates < until);
        return run_end::t_state;
    }
    zx.frame_ended = false;
    while (zx.tstates < until) {
        z80_run(zx, until);
        event_run_due(zx);
        if (zx.frame_ended) return run_end::frame_end;
    }
    return run_end::t_state;
}

namespace {

// The T-state at which the Z80 samples the data bus: the I/O cycle's last, two after its T2
// (where tstates stands during a port access), later by the waits an odd port gets when its
// high byte is contended (C:1 on each T-state).
uint32_t io_sample_t(machine &zx, uint16_t port) {
    uint32_t t = zx.tstates;
    if ((port & 1) && zx.contention.slot[port >> 14]) {
        for (int k = 0; k < 2; k++) t += zx.contention.delays[t & CONTENTION_MASK] + 1;
        return t + zx.contention.delays[t & CONTENTION_MASK];
    }
    return t + 2;
}

} // namespace

uint8_t port_read(machine &zx, uint16_t port) {
    uint8_t result = 0xFF;
    bool answered = false;
    const port_handler *latch = nullptr;
    for (const port_handler *row = zx.model->port_map; row->mask; row++) {
        if ((port & row->mask) != row->value) continue;
        if (!row->read) {
            if (row->latches_reads) latch = row; // a latch drives nothing on a read
            continue;
        }
        if (row->attached && !(zx.settings.*row->attached)) continue;
        result &= row->read(zx, port);
        answered = true;
    }
    if (!answered) result = ula_floating_bus(zx, io_sample_t(zx, port));
    if (zx.recording) [[unlikely]]
        result = recording_port_in(zx, result);
    if (latch) latch->write(zx, port, result);
    if (zx.watch.ports) machine_watch_note(zx, watch_kind::port_in, port, result);
    return result;
}

void port_write(machine &zx, uint16_t port, uint8_t value) {
    if (zx.watch.ports) machine_watch_note(zx, watch_kind::port_out, port, value);
    for (const port_handler *row = zx.model->port_map; row->mask; row++)
        if ((port & row->mask) == row->value) row->write(zx, port, value);
}

namespace {

// The devices that decode a model's paging and map its memory, by the row's paging_device.
struct paging_functions {
    int (*reset)(machine &zx);
    void (*map)(machine &zx);
    uint8_t (*read_screen)(machine &zx, uint16_t offset);
    void (*write_byte)(machine &zx, uint16_t address, uint8_t value);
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
