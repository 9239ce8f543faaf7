#include "host/profile.h"

#include "core/machine.h"
#include "core/z80_cycles.h"
#include "platform/atomic_file.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

namespace {

// The largest wait the ULA makes a cycle take (its pattern 6,5,4,3,2,1,0,0).
constexpr int MAX_WAIT = 6;

// How a conditional instruction tells whether its condition held.
enum condition_kind : int {
    CONDITION_DJNZ = 0, // B was not 1
    CONDITION_FLAG,     // cc of the opcode's bits 3-5 held (JR cc: bits 3-4 over NZ Z NC C)
    CONDITION_REPEAT,   // a block instruction's repeating form went round again
};

struct cycle_cost {
    int tstates = 0, conditional = 0, cycles = 0;
    bool then_base = false; // "+base": the next byte's own cycles follow
};

// Sums a cycle list of core/z80_cycles.h: "pc:4 ir:1x2 IO [sp:3 sp+1:3]".
cycle_cost sum_cycles(const char *text) {
    cycle_cost c;
    bool in_condition = false;
    for (const char *p = text; *p;) {
        while (*p == ' ') p++;
        if (!*p) break;
        if (*p == '[') {
            in_condition = true;
            p++;
            continue;
        }
        const char *end = p;
        while (*end && *end != ' ' && *end != ']') end++;
        const std::string token(p, end);
        int tstates = 0, count = 0;
        if (token == "IO") {
            tstates = 4;
            count = 4;
        } else if (token == "+base") {
            c.then_base = true;
        } else if (size_t colon = token.find(':'); colon != std::string::npos) {
            const int length = std::atoi(token.c_str() + colon + 1);
            const size_t times = token.find('x', colon);
            const int repeat =
                times == std::string::npos ? 1 : std::atoi(token.c_str() + times + 1);
            tstates = length * repeat;
            count = repeat;
        }
        (in_condition ? c.conditional : c.tstates) += tstates;
        c.cycles += count;
        if (*end == ']') {
            in_condition = false;
            end++;
        }
        p = end;
    }
    return c;
}

constexpr int SET_COUNT = 5;
using cost_table = std::array<std::array<cycle_cost, 256>, SET_COUNT>;

const cost_table &costs_by_opcode() {
    static const cost_table table = [] {
        cost_table t{};
        for (int set = 0; set < SET_COUNT; set++)
            for (int op = 0; op < 256; op++)
                t[set][op] = sum_cycles(
                    z80_cycles_of(static_cast<z80_cycle_set>(set), static_cast<uint8_t>(op))
                        .cycles);
        return t;
    }();
    return table;
}

bool flag_condition(uint8_t f, int cc) {
    switch (cc) {
    case 0: return !(f & FLAG_Z);
    case 1: return f & FLAG_Z;
    case 2: return !(f & FLAG_C);
    case 3: return f & FLAG_C;
    case 4: return !(f & FLAG_PV);
    case 5: return f & FLAG_PV;
    case 6: return !(f & FLAG_S);
    default: return f & FLAG_S;
    }
}

uncontended_step from_cost(const cycle_cost &c) {
    uncontended_step s;
    s.tstates = c.tstates;
    s.conditional = c.conditional;
    s.cycles = c.cycles;
    return s;
}

// The condition of a base-set opcode with a conditional part, encoded as kind * 16 + cc.
int base_condition(uint8_t op) {
    if (op == 0x10) return CONDITION_DJNZ * 16;
    if ((op & 0xE7) == 0x20) return CONDITION_FLAG * 16 + ((op >> 3) & 3); // JR cc
    return CONDITION_FLAG * 16 + ((op >> 3) & 7);                          // RET cc, CALL cc
}

// Where the costs of an address are kept, by what is paged there: the ROM images, then the
// fixed RAM of 0x4000-0xBFFF, then the eight pages that 0xC000 can hold.
constexpr uint32_t ROM_PLACES = MACHINE_MAX_ROMS * 0x4000u;
constexpr uint32_t FIXED_PLACES = 0x8000;
constexpr uint32_t PLACE_COUNT = ROM_PLACES + FIXED_PLACES + RAM_PAGE_COUNT * 0x4000u;

bool pages_high_ram(const machine &zx) {
    return zx.model->row->paging != paging_device::none;
}

uint32_t place_of(const machine &zx, uint16_t address) {
    const uint32_t offset = address & 0x3FFF;
    switch (address >> 14) {
    case 0: return static_cast<uint32_t>(zx.paging.rom_page % MACHINE_MAX_ROMS) * 0x4000 + offset;
    case 3:
        if (pages_high_ram(zx))
            return ROM_PLACES + FIXED_PLACES +
                   static_cast<uint32_t>(zx.paging.high_page % RAM_PAGE_COUNT) * 0x4000 + offset;
        return ROM_PLACES + FIXED_PLACES + offset; // the 48K's fixed RAM there: page 0's place
    default: return ROM_PLACES + address - 0x4000u;
    }
}

// What a place holds: its address and the ROM or RAM page (-1 for 0x4000-0xBFFF).
struct place_origin {
    uint16_t address;
    int page;
};

place_origin origin_of(uint32_t place) {
    if (place < ROM_PLACES)
        return {static_cast<uint16_t>(place & 0x3FFF), static_cast<int>(place / 0x4000)};
    place -= ROM_PLACES;
    if (place < FIXED_PLACES) return {static_cast<uint16_t>(0x4000 + place), -1};
    place -= FIXED_PLACES;
    return {static_cast<uint16_t>(0xC000 + (place & 0x3FFF)), static_cast<int>(place / 0x4000)};
}

// A function for code no symbol names: the region of memory it is in.
std::string region_name(place_origin o, bool paged) {
    char name[48];
    if (o.address < 0x4000)
        std::snprintf(name, sizeof name, paged ? "ROM %d" : "ROM", o.page);
    else if (o.address < 0x8000)
        std::snprintf(name, sizeof name, "RAM 4000-7FFF");
    else if (o.address < 0xC000)
        std::snprintf(name, sizeof name, "RAM 8000-BFFF");
    else if (paged)
        std::snprintf(name, sizeof name, "RAM C000-FFFF (bank %d)", o.page);
    else
        std::snprintf(name, sizeof name, "RAM C000-FFFF");
    return name;
}

} // namespace

uncontended_step uncontended_of(machine &zx) {
    const cost_table &t = costs_by_opcode();
    uncontended_step s;
    if (zx.int_pending && zx.tstates < zx.int_end && zx.z80.iff1 && !zx.z80.ei_delay) {
        // The acknowledge: 13 T-states in IM 0 and 1, 19 in IM 2.
        s.tstates = zx.z80.im == 2 ? 19 : 13;
        s.cycles = zx.z80.im == 2 ? 5 : 3;
        s.acknowledge = true;
        return s;
    }
    if (zx.z80.halted) {
        s.tstates = 4; // an opcode fetch at the HALT, repeated
        s.cycles = 1;
        return s;
    }
    const uint16_t pc = zx.z80.pc;
    const uint8_t op = mem_read(zx, pc);
    const auto at = [&zx, pc](int offset) {
        return mem_read(zx, static_cast<uint16_t>(pc + offset));
    };
    if (op == 0xCB) return from_cost(t[Z80_SET_CB][at(1)]);
    if (op == 0xED) {
        s = from_cost(t[Z80_SET_ED][at(1)]);
        if (s.conditional) s.condition = CONDITION_REPEAT * 16;
        return s;
    }
    if (op == 0xDD || op == 0xFD) {
        const uint8_t next = at(1);
        if (next == 0xCB) return from_cost(t[Z80_SET_INDEX_CB][at(3)]);
        const cycle_cost &index = t[Z80_SET_INDEX][next];
        if (!index.then_base) return from_cost(index);
        if (next == 0xDD || next == 0xFD || next == 0xED) {
            // The prefix alone: the next prefix starts a step of its own.
            s.tstates = 4;
            s.cycles = 1;
            return s;
        }
        const cycle_cost &base = t[Z80_SET_BASE][next];
        s = from_cost(base);
        s.tstates += index.tstates;
        s.cycles += index.cycles;
        if (s.conditional) s.condition = base_condition(next);
        return s;
    }
    s = from_cost(t[Z80_SET_BASE][op]);
    if (s.conditional) s.condition = base_condition(op);
    return s;
}

instruction_profile::instruction_profile() : costs_(PLACE_COUNT) {}

void instruction_profile::before(machine &zx) {
    step_ = uncontended_of(zx);
    start_t_ = zx.tstates;
    start_pc_ = zx.z80.pc;
    start_b_ = zx.z80.b;
    start_f_ = zx.z80.f;
    // A HALT's waiting steps are the HALT's (the PC is past it).
    const uint16_t address =
        zx.z80.halted && !step_.acknowledge ? static_cast<uint16_t>(start_pc_ - 1) : start_pc_;
    place_ = place_of(zx, address);
    paged_ = pages_high_ram(zx);
}

void instruction_profile::after(machine &zx) {
    int uncontended = step_.tstates;
    if (step_.condition >= 0) {
        const int kind = step_.condition / 16, cc = step_.condition % 16;
        const bool held = kind == CONDITION_DJNZ     ? start_b_ != 1
                          : kind == CONDITION_REPEAT ? zx.z80.pc == start_pc_
                                                     : flag_condition(start_f_, cc);
        if (held) uncontended += step_.conditional;
    }
    const uint32_t took = zx.tstates - start_t_;
    const int64_t waits = static_cast<int64_t>(took) - uncontended;
    // The acknowledge is the interrupt routine's: it is counted at the routine's start.
    profile_costs &c = costs_[step_.acknowledge ? place_of(zx, zx.z80.pc) : place_];
    c.instructions += step_.acknowledge ? 0 : 1;
    c.tstates += took;
    // More than the ULA can add is a trap's work (a tape block loaded at once), not waits.
    if (waits > 0 && waits <= static_cast<int64_t>(step_.cycles) * MAX_WAIT) {
        c.contended += static_cast<uint64_t>(waits);
        contended_ += static_cast<uint64_t>(waits);
    }
}

const profile_costs &instruction_profile::at(machine &zx, uint16_t address) const {
    return costs_[place_of(zx, address)];
}

std::string instruction_profile::write(const std::string &path, const libzxf_symbols *symbols,
                                       const std::string &symbol_file,
                                       const std::string &command) const {
    struct cost_line {
        uint16_t address;
        const profile_costs *costs;
    };
    // By file, then function: the lines of each, by address.
    std::map<std::pair<std::string, std::string>, std::vector<cost_line>> functions;
    profile_costs total;
    const std::string unnamed_file = symbol_file.empty() ? "(memory)" : symbol_file;
    for (uint32_t place = 0; place < costs_.size(); place++) {
        const profile_costs &c = costs_[place];
        if (!c.instructions && !c.tstates) continue;
        total.instructions += c.instructions;
        total.tstates += c.tstates;
        total.contended += c.contended;
        const place_origin o = origin_of(place);
        // Symbols name RAM pages only where the machine pages them, at 0xC000.
        const int page = paged_ && o.address >= 0xC000 ? o.page : -1;
        const libzxf_symbol *sym =
            symbols ? libzxf_symbol_at_or_before(*symbols, o.address, page) : nullptr;
        std::string file = unnamed_file, function = region_name(o, paged_);
        if (sym) {
            function = sym->name;
            const libzxf_source_line *line = libzxf_line_of(*symbols, sym->address, sym->page);
            if (sym->file >= 0)
                file = symbols->files[sym->file];
            else if (line && line->address == sym->address)
                file = symbols->files[line->file];
        }
        functions[{file, function}].push_back({o.address, &c});
    }
    atomic_file out;
    if (std::string err = out.open(path); !err.empty()) return err;
    FILE *f = out.stream();
    std::fprintf(f,
                 "# callgrind format\nversion: 1\ncreator: vexil-run\ncmd: %s\n"
                 "positions: instr\nevents: Instructions Tstates Contended\n"
                 "summary: %" PRIu64 " %" PRIu64 " %" PRIu64 "\n",
                 command.c_str(), total.instructions, total.tstates, total.contended);
    for (auto &[name, lines] : functions) {
        std::sort(lines.begin(), lines.end(),
                  [](const cost_line &a, const cost_line &b) { return a.address < b.address; });
        std::fprintf(f, "\nfl=%s\nfn=%s\n", name.first.c_str(), name.second.c_str());
        for (const cost_line &l : lines)
            std::fprintf(f, "0x%04X %" PRIu64 " %" PRIu64 " %" PRIu64 "\n", l.address,
                         l.costs->instructions, l.costs->tstates, l.costs->contended);
    }
    if (std::ferror(f)) return out.write_failure();
    return out.commit();
}
