#include "core/z80.h"

#include "core/machine.h"
#include "core/ula.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

enum repeat_outcome { REPEAT_FINISHED, REPEAT_STOPPED, REPEAT_FALLBACK };

// The latches of z80_regs as one word: q in the low byte, then ei_delay, then ir_read; these
// set each latch at 1.
constexpr uint32_t LATCH_EI_DELAY = 1u << 8;
constexpr uint32_t LATCH_IR_READ = 1u << 16;

// The processor while it runs: the clock (the machine's tstates), PC, R, and where the run
// loop next looks beyond the instruction itself. The run loop (run_span) holds one as a local,
// where no byte written to RAM can alias them as it could a global, so they stay in registers.
// They are handed back before each call out that may look at them (ports, writes through the
// model, traps a device offers) and when a run ends, and taken up again after each. Every member is
// inlined into the run loop; the parts that run out of line take the state and give it back by
// value, so its address is never taken. The loop is a function of its own, not a member: the
// table of its cases' labels can only be in the one function that holds them.
//
// CONTENDED: whether its cycles look for the ULA's waits. Outside the ULA's contention window
// no cycle can wait, so up to the window's start, less the longest instruction, the loop runs
// without looking; a stretch inside it looks at every cycle and ends at the window's end only
// to run faster again (z80_run chooses).
template <bool CONTENDED> struct run_state {
    machine &zx;
    uint32_t cpu_clock;
    // The next event's T-state, or 0 while the interrupt line is raised, when every
    // instruction boundary may take it.
    uint32_t check_at;
    uint16_t cpu_pc;
    uint8_t cpu_r;
    uint32_t cpu_latches; // z80.latches: what the last instruction leaves for the next

    explicit run_state(machine &m) : zx(m) {}
    run_state(const run_state &) = default;
    // The same machine's state, handed back by value from the parts that run out of line.
    run_state &operator=(const run_state &other) {
        cpu_clock = other.cpu_clock;
        check_at = other.check_at;
        cpu_pc = other.cpu_pc;
        cpu_r = other.cpu_r;
        cpu_latches = other.cpu_latches;
        return *this;
    }

    [[gnu::always_inline]] void check_at_refresh();
    // Where the run must stop: the next event, or the caller's limit.
    [[gnu::always_inline]] uint32_t stop_time() const {
        return std::min(zx.events.next_time, zx.run_until);
    }
    [[gnu::always_inline]] void clock_out();
    // Calls out may also move PC (a device's trap), raise the line or schedule events.
    [[gnu::always_inline]] void clock_in();

    // Bus cycles.
    [[gnu::always_inline]] void contend(uint16_t address);
    [[gnu::always_inline]] uint8_t fetch_opcode();
    // The opcode fetch after a CB or ED prefix: the same cycle as fetch_opcode's.
    [[gnu::always_inline]] uint8_t fetch_prefixed();
    [[gnu::always_inline]] uint8_t read_byte(uint16_t address);
    [[gnu::always_inline]] void write_byte(uint16_t address, uint8_t value);
    [[gnu::always_inline]] void idle(uint16_t address, unsigned count);
    [[gnu::always_inline]] void idle_ir(unsigned count);
    [[gnu::always_inline]] uint8_t fetch8();
    [[gnu::always_inline]] uint16_t fetch16();
    [[gnu::always_inline]] uint16_t read16(uint16_t address);
    [[gnu::always_inline]] void write16(uint16_t address, uint16_t value);
    [[gnu::always_inline]] void push16(uint16_t value);
    [[gnu::always_inline]] uint16_t pop16();
    [[gnu::always_inline]] void io_begin(uint16_t port);
    [[gnu::always_inline]] void io_end(uint16_t port);
    [[gnu::always_inline]] uint8_t io_read(uint16_t port);
    [[gnu::always_inline]] void io_write(uint16_t port, uint8_t value);

    // Jumps, calls and returns.
    [[gnu::always_inline]] void jr();
    [[gnu::always_inline]] void jr_if(bool taken);
    [[gnu::always_inline]] void jp_if(bool taken);
    [[gnu::always_inline]] void call_if(bool taken);
    [[gnu::always_inline]] void ret();
    [[gnu::always_inline]] void ret_if(bool taken);
    [[gnu::always_inline]] void rst(uint16_t target);
    [[gnu::always_inline]] void ex_sp(uint16_t &pair);

    // Interrupts, HALT and the traps devices offer.
    [[gnu::always_inline]] int offer_trap(trap_opcode opcode);
    [[gnu::always_inline]] void accept_interrupt(bool after_ld_a_ir);
    [[gnu::always_inline]] bool interrupt_check(uint32_t latches);
    [[gnu::always_inline]] void halted_steps();

    // Flags. Every instruction that writes F also leaves it in Q (the low byte of cpu_latches).
    [[gnu::always_inline]] void set_f(unsigned f);
    [[gnu::always_inline]] void add_a(unsigned v, unsigned carry);
    [[gnu::always_inline]] void sub_a(unsigned v, unsigned carry);
    [[gnu::always_inline]] void alu_add(uint8_t v);
    [[gnu::always_inline]] void alu_adc(uint8_t v);
    [[gnu::always_inline]] void alu_sub(uint8_t v);
    [[gnu::always_inline]] void alu_sbc(uint8_t v);
    [[gnu::always_inline]] void alu_and(uint8_t v);
    [[gnu::always_inline]] void alu_xor(uint8_t v);
    [[gnu::always_inline]] void alu_or(uint8_t v);
    [[gnu::always_inline]] void alu_cp(uint8_t v);
    [[gnu::always_inline]] void alu_by_code(unsigned code, uint8_t v);
    [[gnu::always_inline]] uint8_t inc8(uint8_t v);
    [[gnu::always_inline]] uint8_t dec8(uint8_t v);
    [[gnu::always_inline]] uint16_t add16(uint16_t x, uint16_t y);
    [[gnu::always_inline]] void adc_hl(uint16_t v);
    [[gnu::always_inline]] void sbc_hl(uint16_t v);
    [[gnu::always_inline]] uint8_t shift_op(unsigned kind, uint8_t v);
    [[gnu::always_inline]] void bit_test(unsigned n, uint8_t v, uint8_t shown);
    [[gnu::always_inline]] uint8_t cb_result(unsigned group, unsigned kind, uint8_t v);
    [[gnu::always_inline]] void in_flags(uint8_t value);
    [[gnu::always_inline]] void block_io_flags(uint8_t byte, unsigned k);
    [[gnu::always_inline]] void repeat_flags(uint16_t at, bool io, uint8_t byte);

    // The instruction sets.
    [[gnu::always_inline]] void cb_set();
    template <unsigned OP> [[gnu::always_inline]] void cb_register();
    template <unsigned OP> [[gnu::always_inline]] void ed_pair();
    [[gnu::always_inline]] void ed_set();
    [[gnu::always_inline]] bool index_set(uint8_t op, uint16_t &xy);
    [[gnu::always_inline]] bool prefix_ends_here();
    [[gnu::always_inline]] uint16_t indexed_address(uint16_t xy);
    [[gnu::always_inline]] void index_cb(uint16_t xy);

    // The block instructions.
    [[gnu::always_inline]] void ed_block(uint8_t op);
    [[gnu::always_inline]] bool block_ld(uint16_t step);
    [[gnu::always_inline]] bool block_cp(uint16_t step);
    [[gnu::always_inline]] bool block_in(uint16_t step);
    [[gnu::always_inline]] bool block_out(uint16_t step);
    [[gnu::always_inline]] void repeat_idle(unsigned kind, uint16_t step);
    [[gnu::always_inline]] repeat_outcome copy_repeat_fast(uint16_t step, uint16_t at);
    // The traced build's record of the cycles the fast paths run without the bus functions,
    // as the cycle-by-cycle path would show them (nothing in other builds).
    [[gnu::always_inline]] void trace_cycle(uint32_t t, int kind, uint16_t address);
    [[gnu::always_inline]] void trace_repeat_pass(uint32_t t, uint16_t hl, uint16_t de, bool copy,
                                                  bool repeats, bool fetches_again, uint16_t at);
    [[gnu::always_inline]] void copy_repeat_cycles(uint16_t step, uint16_t at, uint8_t op);
    [[gnu::always_inline]] repeat_outcome compare_repeat_fast(uint16_t step, uint16_t at);
};

template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::check_at_refresh() {
    check_at = zx.int_pending ? 0 : std::min(zx.events.next_time, zx.run_limit);
}
template <bool CONTENDED> [[gnu::always_inline]] inline void run_state<CONTENDED>::clock_out() {
    zx.tstates = cpu_clock;
    zx.z80.pc = cpu_pc;
    zx.z80.r = cpu_r;
    zx.z80.latches = cpu_latches;
}
template <bool CONTENDED> [[gnu::always_inline]] inline void run_state<CONTENDED>::clock_in() {
    cpu_clock = zx.tstates;
    cpu_pc = zx.z80.pc;
    cpu_r = zx.z80.r;
    cpu_latches = zx.z80.latches;
    if (CONTENDED) zx.ir_contended = zx.contention.slot[zx.z80.i >> 6];
    check_at_refresh();
}

// The block instructions run out of line: the state goes in and comes back by value. Each
// has its own copy, with its direction, repeat and kind known.
#define ED_BLOCK_ROW(row)                                                                          \
    case row + 0: state.ed_block(row + 0); break;                                                  \
    case row + 1: state.ed_block(row + 1); break;                                                  \
    case row + 2: state.ed_block(row + 2); break;                                                  \
    case row + 3: state.ed_block(row + 3); break;
template <bool CONTENDED>
[[gnu::noinline]] run_state<CONTENDED> ed_block_out_of_line(run_state<CONTENDED> state,
                                                            uint8_t op) {
    switch (op) {
        ED_BLOCK_ROW(0xA0)
        ED_BLOCK_ROW(0xA8)
        ED_BLOCK_ROW(0xB0)
        ED_BLOCK_ROW(0xB8)
    default: break;
    }
    return state;
}
#undef ED_BLOCK_ROW

} // namespace

#ifdef VEXIL_Z80_BUS_TRACE
// A build for the per-cycle tests reports every bus cycle as it starts.
#ifdef VEXIL_Z80_TRACED_COPY
// The debugger's copy of the processor (core/z80_traced.cpp) reports its cycles to the machine.
#define z80_bus_trace machine_bus_cycle
#endif
void z80_bus_trace(machine &zx, int kind, uint16_t address);
#define BUS_TRACE(kind, address) (clock_out(), z80_bus_trace(zx, kind, address))
#else
#define BUS_TRACE(kind, address) ((void)0)
#endif

namespace {

constexpr uint8_t FLAGS_SZP = FLAG_S | FLAG_Z | FLAG_PV;
constexpr uint8_t FLAGS_53 = FLAG_5 | FLAG_3;

// ---------------------------------------------------------------------------------------------
// Bus cycles. Each waits for the ULA at its start when its address is contended. The lengths
// are the Z80's: opcode fetch (M1) 4 T-states, memory read or write 3, I/O 4, and single
// T-states where only an address is on the bus (the "address:1" entries of core/z80_cycles.h).

enum { CYCLE_M1 = 0, CYCLE_READ = 1, CYCLE_WRITE = 2, CYCLE_IO = 3, CYCLE_IDLE = 4 };
static_assert(CYCLE_READ == Z80_BUS_READ);

template <bool CONTENDED>
[[gnu::always_inline]] inline void
run_state<CONTENDED>::trace_cycle([[maybe_unused]] uint32_t t, [[maybe_unused]] int kind,
                                  [[maybe_unused]] uint16_t address) {
#ifdef VEXIL_Z80_BUS_TRACE
    cpu_clock = t; // the caller sets the clock again after
    BUS_TRACE(kind, address);
#endif
}

// One pass of LDIR/LDDR (copy) or CPIR/CPDR starting at T-state t, with no cycle waiting:
// LDxR hl:3, de(write):3, de:1 x2, and to repeat de:1 x5; CPxR hl:3, hl:1 x5, and to repeat
// hl:1 x5; then, when the next pass follows here, ED op fetched again (pc:4, pc+1:4).
template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::trace_repeat_pass(
    [[maybe_unused]] uint32_t t, [[maybe_unused]] uint16_t hl, [[maybe_unused]] uint16_t de,
    [[maybe_unused]] bool copy, [[maybe_unused]] bool repeats, [[maybe_unused]] bool fetches_again,
    [[maybe_unused]] uint16_t at) {
#ifdef VEXIL_Z80_BUS_TRACE
    const uint16_t idle_at = copy ? de : hl;
    trace_cycle(t, CYCLE_READ, hl);
    t += 3;
    if (copy) {
        trace_cycle(t, CYCLE_WRITE, de);
        t += 3;
    }
    for (int k = 0; k < (copy ? 2 : 5); k++) trace_cycle(t++, CYCLE_IDLE, idle_at);
    if (!repeats) return;
    for (int k = 0; k < 5; k++) trace_cycle(t++, CYCLE_IDLE, idle_at);
    if (!fetches_again) return;
    trace_cycle(t, CYCLE_M1, at);
    trace_cycle(t + 4, CYCLE_M1, static_cast<uint16_t>(at + 1));
#endif
}

template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::contend(uint16_t address) {
    if (CONTENDED && zx.contention.slot[address >> 14])
        cpu_clock += zx.contention.delays[cpu_clock & CONTENTION_MASK];
}

// A DD or FD followed by another is a prefix that changes nothing (4 T-states, R counted), and
// the next one starts over. A chain of them may be as long as memory, so where the loop must
// look beyond the instruction (an event, the stretch's end, the interrupt line), the chain ends
// after a prefix that has another after it: it goes on from that one, with no interrupt taken
// in between, as none is after a prefix.
template <bool CONTENDED>
[[gnu::always_inline]] inline bool run_state<CONTENDED>::prefix_ends_here() {
    if (cpu_clock < check_at) return false;
    const uint8_t next = mem_read(zx, cpu_pc);
    if (next != 0xDD && next != 0xFD) return false;
    cpu_latches = LATCH_EI_DELAY;
    return true;
}

template <bool CONTENDED>
[[gnu::always_inline]] inline uint8_t run_state<CONTENDED>::fetch_prefixed() {
    const uint16_t at = cpu_pc;
    BUS_TRACE(CYCLE_M1, at);
    contend(at);
    uint8_t op = mem_read(zx, at);
    cpu_pc = static_cast<uint16_t>(at + 1);
    cpu_clock += 4;
    cpu_r++;
    return op;
}

template <bool CONTENDED>
[[gnu::always_inline]] inline uint8_t run_state<CONTENDED>::fetch_opcode() {
    const uint8_t op = fetch_prefixed();
    // R, PC and the clock as counted here, not as GCC would derive them from a later prefix's
    // fetch (it otherwise computes pc + 2, r + 2 and clock + 8 on every fetch and steps back
    // for the others). After CB and ED the same pinning only costs register moves; after DD
    // and FD it keeps ROM BASIC's index instructions faster on the host, if longer.
    asm("" : "+r"(cpu_r), "+r"(cpu_pc), "+r"(cpu_clock));
    return op;
}

template <bool CONTENDED>
[[gnu::always_inline]] inline uint8_t run_state<CONTENDED>::read_byte(uint16_t address) {
    BUS_TRACE(CYCLE_READ, address);
    contend(address);
    uint8_t v = mem_read(zx, address);
    cpu_clock += 3;
    return v;
}

template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::write_byte(uint16_t address,
                                                                    uint8_t value) {
    BUS_TRACE(CYCLE_WRITE, address);
    contend(address);
    if (mem_write_direct(zx, address)) {
        *reinterpret_cast<uint8_t *>(zx.mem.write_base[address >> 14] + address) = value;
    } else {
        clock_out();
        zx.mem.write_byte(zx, address, value);
        clock_in();
    }
    cpu_clock += 3;
}

// T-states with only `address` on the bus: each one is contended on its own.
template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::idle(uint16_t address, unsigned count) {
    if (CONTENDED && zx.contention.slot[address >> 14]) {
        for (unsigned k = 0; k < count; k++) {
            BUS_TRACE(CYCLE_IDLE, address);
            cpu_clock += zx.contention.delays[cpu_clock & CONTENTION_MASK] + 1;
        }
        return;
    }
#ifdef VEXIL_Z80_BUS_TRACE
    for (unsigned k = 0; k < count; k++) {
        BUS_TRACE(CYCLE_IDLE, address);
        cpu_clock++;
    }
#else
    cpu_clock += count;
#endif
}

// Idle T-states right after an opcode fetch, with IR on the bus (the last refresh address):
// contended by I alone.
template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::idle_ir(unsigned count) {
#ifdef VEXIL_Z80_BUS_TRACE
    idle(static_cast<uint16_t>(zx.z80.i << 8 | ((cpu_r - 1) & 0x7F) | (zx.z80.r7 & 0x80)), count);
#else
    if (CONTENDED && zx.ir_contended) {
        for (unsigned k = 0; k < count; k++)
            cpu_clock += zx.contention.delays[cpu_clock & CONTENTION_MASK] + 1;
        return;
    }
    cpu_clock += count;
#endif
}

template <bool CONTENDED> [[gnu::always_inline]] inline uint8_t run_state<CONTENDED>::fetch8() {
    return read_byte(cpu_pc++);
}

template <bool CONTENDED> [[gnu::always_inline]] inline uint16_t run_state<CONTENDED>::fetch16() {
    uint8_t lo = fetch8();
    uint8_t hi = fetch8();
    return static_cast<uint16_t>(lo | (hi << 8));
}

template <bool CONTENDED>
[[gnu::always_inline]] inline uint16_t run_state<CONTENDED>::read16(uint16_t address) {
    uint8_t lo = read_byte(address);
    uint8_t hi = read_byte(static_cast<uint16_t>(address + 1));
    return static_cast<uint16_t>(lo | (hi << 8));
}

template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::write16(uint16_t address, uint16_t value) {
    write_byte(address, static_cast<uint8_t>(value));
    write_byte(static_cast<uint16_t>(address + 1), static_cast<uint8_t>(value >> 8));
}

// SP is held in a local across the two cycles: a write to RAM could otherwise alias z80.sp.
template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::push16(uint16_t value) {
    const uint16_t sp = zx.z80.sp;
    write_byte(static_cast<uint16_t>(sp - 1), static_cast<uint8_t>(value >> 8));
    write_byte(static_cast<uint16_t>(sp - 2), static_cast<uint8_t>(value));
    zx.z80.sp = static_cast<uint16_t>(sp - 2);
}

template <bool CONTENDED> [[gnu::always_inline]] inline uint16_t run_state<CONTENDED>::pop16() {
    const uint16_t sp = zx.z80.sp;
    uint8_t lo = read_byte(sp);
    uint8_t hi = read_byte(static_cast<uint16_t>(sp + 1));
    zx.z80.sp = static_cast<uint16_t>(sp + 2);
    return static_cast<uint16_t>(lo | (hi << 8));
}

// An I/O cycle's first T-state: contended when the high byte would address contended memory
// (the ULA decodes it as an address).
template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::io_begin(uint16_t port) {
    BUS_TRACE(CYCLE_IO, port);
    contend(port);
    cpu_clock += 1;
}

// Its last three. Source: the comp.sys.sinclair FAQ, "Contended I/O": with the high byte
// contended, an even port (the ULA's) is C:1, C:3 and an odd one C:1, C:1, C:1, C:1; with it
// uncontended, even N:1, C:3 and odd N:4.
template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::io_end(uint16_t port) {
    if (!(port & 1)) {
        if (CONTENDED) cpu_clock += zx.contention.delays[cpu_clock & CONTENTION_MASK];
        cpu_clock += 3;
    } else if (CONTENDED && zx.contention.slot[port >> 14]) {
        for (int k = 0; k < 3; k++)
            cpu_clock += zx.contention.delays[cpu_clock & CONTENTION_MASK] + 1;
    } else {
        cpu_clock += 3;
    }
}

template <bool CONTENDED>
[[gnu::always_inline]] inline uint8_t run_state<CONTENDED>::io_read(uint16_t port) {
    io_begin(port);
    clock_out();
    uint8_t value = port_read(zx, port);
    clock_in();
    io_end(port);
    return value;
}

template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::io_write(uint16_t port, uint8_t value) {
    io_begin(port);
    clock_out();
    port_write(zx, port, value);
    clock_in();
    io_end(port);
}

// ---------------------------------------------------------------------------------------------
// Flags. Every instruction that writes F also leaves it in Q.

template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::set_f(unsigned f) {
    zx.z80.f = static_cast<uint8_t>(f);
    cpu_latches = static_cast<uint8_t>(f); // the instruction has set no other latch before
}

// H: the carry or borrow into bit 4 of first +/- second (+/- carry) is bit 4 of
// first ^ second ^ result.
[[gnu::always_inline]] inline unsigned half_carry(unsigned first, unsigned second,
                                                  unsigned result) {
    return (first ^ second ^ result) & FLAG_H;
}

// P/V as overflow: an addition overflows when both operands' signs differ from the result's,
// a subtraction when the operands' signs differ and the result's differs from the first's.
// `sign` is the operands' sign bit (0x80, or 0x8000 for 16 bits).
[[gnu::always_inline]] inline unsigned overflow_add(unsigned first, unsigned second,
                                                    unsigned result, unsigned sign) {
    return ((first ^ result) & (second ^ result) & sign) ? FLAG_PV : 0;
}
[[gnu::always_inline]] inline unsigned overflow_sub(unsigned first, unsigned second,
                                                    unsigned result, unsigned sign) {
    return ((first ^ second) & (first ^ result) & sign) ? FLAG_PV : 0;
}

// In an 8-bit addition or subtraction (carry or borrow in included), each bit of
// first ^ second ^ result is the carry (or borrow) into that bit: bit 4 is H, bit 8 is C, and
// the operation overflows where the carries into and out of bit 7 (bits 7 and 8) differ. So
// H, P/V and C (and N for a subtraction) follow from bits 4-8 alone.
constexpr std::array<uint8_t, 32> make_carry_flags(uint8_t n) {
    std::array<uint8_t, 32> flags{};
    for (unsigned bits = 0; bits < 32; bits++) {
        const unsigned carries = bits << 4;
        const bool overflow = ((carries >> 7) ^ (carries >> 8)) & 1;
        flags[bits] = static_cast<uint8_t>((carries & FLAG_H) | (overflow ? FLAG_PV : 0) |
                                           ((carries >> 8) & FLAG_C) | n);
    }
    return flags;
}
constexpr std::array<uint8_t, 32> ADD_CARRY_FLAGS = make_carry_flags(0);
constexpr std::array<uint8_t, 32> SUB_CARRY_FLAGS = make_carry_flags(FLAG_N);

// INC r and DEC r: every flag but C (which they keep) follows from the result. INC carries
// into bit 4 when the low digit comes out 0 and overflows to 0x80; DEC borrows from bit 4 when
// it comes out 0x0F and overflows to 0x7F.
constexpr uint8_t sz53_of(unsigned v) {
    return static_cast<uint8_t>((v & (FLAG_S | FLAG_5 | FLAG_3)) | (v == 0 ? FLAG_Z : 0));
}
constexpr std::array<uint8_t, 256> make_inc_dec_flags(bool dec) {
    std::array<uint8_t, 256> flags{};
    for (unsigned res = 0; res < 256; res++) {
        const bool half = dec ? (res & 0x0F) == 0x0F : (res & 0x0F) == 0;
        const bool overflow = res == (dec ? 0x7Fu : 0x80u);
        flags[res] = static_cast<uint8_t>(sz53_of(res) | (half ? FLAG_H : 0) |
                                          (overflow ? FLAG_PV : 0) | (dec ? FLAG_N : 0));
    }
    return flags;
}
constexpr std::array<uint8_t, 256> INC_FLAGS = make_inc_dec_flags(false);
constexpr std::array<uint8_t, 256> DEC_FLAGS = make_inc_dec_flags(true);

[[gnu::always_inline]] inline unsigned carry_bits(unsigned first, unsigned second,
                                                  unsigned result) {
    return ((first ^ second ^ result) >> 4) & 0x1F;
}

template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::add_a(unsigned v, unsigned carry) {
    const unsigned a = zx.z80.a;
    unsigned res = a + v + carry;
    zx.z80.a = static_cast<uint8_t>(res);
    set_f(ADD_CARRY_FLAGS[carry_bits(a, v, res)] | flags_sz53[res & 0xFF]);
}

template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::sub_a(unsigned v, unsigned carry) {
    const unsigned a = zx.z80.a;
    unsigned res = a - v - carry;
    zx.z80.a = static_cast<uint8_t>(res);
    set_f(SUB_CARRY_FLAGS[carry_bits(a, v, res)] | flags_sz53[res & 0xFF]);
}

template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::alu_add(uint8_t v) {
    add_a(v, 0);
}
template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::alu_adc(uint8_t v) {
    add_a(v, zx.z80.f & FLAG_C);
}
template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::alu_sub(uint8_t v) {
    sub_a(v, 0);
}
template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::alu_sbc(uint8_t v) {
    sub_a(v, zx.z80.f & FLAG_C);
}
template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::alu_and(uint8_t v) {
    zx.z80.a &= v;
    set_f(flags_sz53p[zx.z80.a] | FLAG_H);
}
template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::alu_xor(uint8_t v) {
    zx.z80.a ^= v;
    set_f(flags_sz53p[zx.z80.a]);
}
template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::alu_or(uint8_t v) {
    zx.z80.a |= v;
    set_f(flags_sz53p[zx.z80.a]);
}
// As SUB without storing A; bits 5 and 3 come from the operand.
template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::alu_cp(uint8_t v) {
    const unsigned a = zx.z80.a;
    unsigned res = a - v;
    set_f(SUB_CARRY_FLAGS[carry_bits(a, v, res)] | (flags_sz53[res & 0xFF] & ~FLAGS_53) |
          (v & FLAGS_53));
}

// The ALU operation selected by bits 5-3 of an 80-BF opcode.
template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::alu_by_code(unsigned code, uint8_t v) {
    switch (code & 7) {
    case 0: alu_add(v); break;
    case 1: alu_adc(v); break;
    case 2: alu_sub(v); break;
    case 3: alu_sbc(v); break;
    case 4: alu_and(v); break;
    case 5: alu_xor(v); break;
    case 6: alu_or(v); break;
    default: alu_cp(v); break;
    }
}

template <bool CONTENDED>
[[gnu::always_inline]] inline uint8_t run_state<CONTENDED>::inc8(uint8_t v) {
    uint8_t res = static_cast<uint8_t>(v + 1);
    set_f((zx.z80.f & FLAG_C) | INC_FLAGS[res]);
    return res;
}

template <bool CONTENDED>
[[gnu::always_inline]] inline uint8_t run_state<CONTENDED>::dec8(uint8_t v) {
    uint8_t res = static_cast<uint8_t>(v - 1);
    set_f((zx.z80.f & FLAG_C) | DEC_FLAGS[res]);
    return res;
}

template <bool CONTENDED>
[[gnu::always_inline]] inline uint16_t run_state<CONTENDED>::add16(uint16_t x, uint16_t y) {
    unsigned res = static_cast<unsigned>(x) + y;
    set_f((zx.z80.f & FLAGS_SZP) | ((res >> 16) & FLAG_C) | ((res >> 8) & FLAGS_53) |
          half_carry(x >> 8, y >> 8, res >> 8));
    return static_cast<uint16_t>(res);
}

template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::adc_hl(uint16_t v) {
    const unsigned hl = zx.z80.hl;
    unsigned res = hl + v + (zx.z80.f & FLAG_C);
    zx.z80.hl = static_cast<uint16_t>(res);
    set_f(((res >> 16) & FLAG_C) | overflow_add(hl, v, res, 0x8000) |
          ((res >> 8) & (FLAG_S | FLAGS_53)) | ((res & 0xFFFF) ? 0 : FLAG_Z) |
          half_carry(hl >> 8, v >> 8, res >> 8));
}

template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::sbc_hl(uint16_t v) {
    const unsigned hl = zx.z80.hl;
    unsigned res = hl - v - (zx.z80.f & FLAG_C);
    zx.z80.hl = static_cast<uint16_t>(res);
    set_f(((res >> 16) & FLAG_C) | FLAG_N | overflow_sub(hl, v, res, 0x8000) |
          ((res >> 8) & (FLAG_S | FLAGS_53)) | ((res & 0xFFFF) ? 0 : FLAG_Z) |
          half_carry(hl >> 8, v >> 8, res >> 8));
}

// The eight rotations and shifts of the CB set, by bits 5-3 of the operation byte.
template <bool CONTENDED>
[[gnu::always_inline]] inline uint8_t run_state<CONTENDED>::shift_op(unsigned kind, uint8_t v) {
    unsigned res;
    unsigned carry;
    switch (kind & 7) {
    case 0: // RLC
        res = (v << 1) | (v >> 7);
        carry = v >> 7;
        break;
    case 1: // RRC
        res = (v >> 1) | (v << 7);
        carry = v & 1;
        break;
    case 2: // RL
        res = (v << 1) | (zx.z80.f & FLAG_C);
        carry = v >> 7;
        break;
    case 3: // RR
        res = (v >> 1) | ((zx.z80.f & FLAG_C) << 7);
        carry = v & 1;
        break;
    case 4: // SLA
        res = v << 1;
        carry = v >> 7;
        break;
    case 5: // SRA
        res = (v >> 1) | (v & 0x80);
        carry = v & 1;
        break;
    case 6: // SLL
        res = (v << 1) | 1;
        carry = v >> 7;
        break;
    default: // SRL
        res = v >> 1;
        carry = v & 1;
        break;
    }
    uint8_t out = static_cast<uint8_t>(res);
    set_f(flags_sz53p[out] | carry);
    return out;
}

// BIT n: bits 5 and 3 come from `shown` (the register tested, or MEMPTR's high byte for a
// byte in memory).
template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::bit_test(unsigned n, uint8_t v,
                                                                  uint8_t shown) {
    unsigned f = (zx.z80.f & FLAG_C) | FLAG_H | (shown & FLAGS_53);
    if (!(v & (1u << n)))
        f |= FLAG_Z | FLAG_PV;
    else if (n == 7)
        f |= FLAG_S;
    set_f(f);
}

// The result of RES/SET (kinds 2 and 3 of the CB set's top bits) or a shift (kind 0).
template <bool CONTENDED>
[[gnu::always_inline]] inline uint8_t run_state<CONTENDED>::cb_result(unsigned group, unsigned kind,
                                                                      uint8_t v) {
    switch (group) {
    case 0: return shift_op(kind, v);
    case 2: return static_cast<uint8_t>(v & ~(1u << kind));
    default: return static_cast<uint8_t>(v | (1u << kind));
    }
}

// DAA for every input: the correction from H, C and the digits, applied up or down by N.
// Returns the flags.
unsigned daa(machine &zx) {
    const uint8_t a = zx.z80.a;
    unsigned adjust = 0;
    unsigned carry = zx.z80.f & FLAG_C;
    if ((zx.z80.f & FLAG_H) || (a & 0x0F) > 9) adjust = 0x06;
    if (carry || a > 0x99) {
        adjust |= 0x60;
        carry = FLAG_C;
    }
    unsigned h;
    if (zx.z80.f & FLAG_N) {
        zx.z80.a = static_cast<uint8_t>(a - adjust);
        h = ((zx.z80.f & FLAG_H) && (a & 0x0F) < 6) ? FLAG_H : 0;
    } else {
        zx.z80.a = static_cast<uint8_t>(a + adjust);
        h = (a & 0x0F) > 9 ? FLAG_H : 0;
    }
    return (zx.z80.f & FLAG_N) | h | flags_sz53p[zx.z80.a] | carry;
}

// SCF and CCF: bits 5 and 3 from A, ORed with F's own where the last instruction left F alone.
inline unsigned undocumented_53(machine &zx, uint8_t q) {
    return ((q ^ zx.z80.f) | zx.z80.a) & FLAGS_53;
}

template <bool CONTENDED> [[gnu::always_inline]] inline void run_state<CONTENDED>::jr() {
    auto d = static_cast<int8_t>(fetch8());
    idle(static_cast<uint16_t>(cpu_pc - 1), 5);
    cpu_pc = static_cast<uint16_t>(cpu_pc + d);
    zx.z80.memptr = cpu_pc;
}

template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::jr_if(bool taken) {
    if (taken) {
        jr();
    } else {
        fetch8();
    }
}

template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::jp_if(bool taken) {
    uint16_t target = fetch16();
    zx.z80.memptr = target;
    if (taken) cpu_pc = target;
}

template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::call_if(bool taken) {
    uint16_t target = fetch16();
    zx.z80.memptr = target;
    if (taken) {
        idle(static_cast<uint16_t>(cpu_pc - 1), 1);
        push16(cpu_pc);
        cpu_pc = target;
    }
}

template <bool CONTENDED> [[gnu::always_inline]] inline void run_state<CONTENDED>::ret() {
    cpu_pc = pop16();
    zx.z80.memptr = cpu_pc;
}

template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::ret_if(bool taken) {
    idle_ir(1);
    if (taken) ret();
}

template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::rst(uint16_t target) {
    idle_ir(1);
    push16(cpu_pc);
    cpu_pc = target;
    zx.z80.memptr = target;
}

// EX (SP),HL / IX / IY: sp:3, sp+1:3, sp+1:1, sp+1(write):3, sp(write):3, sp:1 x2.
template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::ex_sp(uint16_t &pair) {
    const uint16_t sp1 = static_cast<uint16_t>(zx.z80.sp + 1);
    uint8_t lo = read_byte(zx.z80.sp);
    uint8_t hi = read_byte(sp1);
    idle(sp1, 1);
    write_byte(sp1, static_cast<uint8_t>(pair >> 8));
    write_byte(zx.z80.sp, static_cast<uint8_t>(pair));
    idle(zx.z80.sp, 2);
    pair = static_cast<uint16_t>(lo | (hi << 8));
    zx.z80.memptr = pair;
}

[[gnu::always_inline]] inline bool condition(machine &zx, unsigned code) {
    switch (code & 7) {
    case 0: return !(zx.z80.f & FLAG_Z);
    case 1: return zx.z80.f & FLAG_Z;
    case 2: return !(zx.z80.f & FLAG_C);
    case 3: return zx.z80.f & FLAG_C;
    case 4: return !(zx.z80.f & FLAG_PV);
    case 5: return zx.z80.f & FLAG_PV;
    case 6: return !(zx.z80.f & FLAG_S);
    default: return zx.z80.f & FLAG_S;
    }
}

// Register operands by their 3-bit code, as offsets in z80_regs; 6 is (HL) and has none.
constexpr size_t NO_REGISTER = ~size_t{0};
constexpr size_t REG8_OFFSET[8] = {
    offsetof(z80_regs, b), offsetof(z80_regs, c), offsetof(z80_regs, d), offsetof(z80_regs, e),
    offsetof(z80_regs, h), offsetof(z80_regs, l), NO_REGISTER,           offsetof(z80_regs, a)};
[[gnu::always_inline]] inline uint8_t *reg8_of(z80_regs &regs, unsigned code) {
    const size_t offset = REG8_OFFSET[code & 7];
    return offset == NO_REGISTER ? nullptr : reinterpret_cast<uint8_t *>(&regs) + offset;
}
#define REG8(code) reg8_of(zx.z80, code)

[[gnu::always_inline]] inline uint16_t &pair_of(machine &zx, unsigned code) {
    switch (code & 3) {
    case 0: return zx.z80.bc;
    case 1: return zx.z80.de;
    case 2: return zx.z80.hl;
    default: return zx.z80.sp;
    }
}

inline uint8_t &high_of(uint16_t &pair) {
    return reinterpret_cast<uint8_t *>(&pair)[1];
}
inline uint8_t &low_of(uint16_t &pair) {
    return reinterpret_cast<uint8_t *>(&pair)[0];
}

// ---------------------------------------------------------------------------------------------
// Interrupts.

// The fetch of a trapped opcode at its trap's address, offered to the device that set it, which
// may take the routine over and move the clock.
template <bool CONTENDED>
[[gnu::always_inline]] inline int run_state<CONTENDED>::offer_trap(trap_opcode opcode) {
    clock_out();
    int result = zx.traps[opcode].handler(zx);
    clock_in();
    return result;
}

// The acknowledge: an M1 cycle of 7 T-states with no memory read (IM 0 takes the 0xFF the
// Spectrum's bus floats at as RST 38), then the push of PC; IM 2 then reads its vector from
// I * 256 + 0xFF. 13 T-states in IM 0 and 1, 19 in IM 2.
template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::accept_interrupt(bool after_ld_a_ir) {
    if (after_ld_a_ir) zx.z80.f &= static_cast<uint8_t>(~FLAG_PV); // the NMOS Z80's P/V fault
    zx.int_pending = 0;
    zx.z80.halted = 0;
    zx.z80.iff1 = zx.z80.iff2 = 0;
    cpu_r++;
    cpu_clock += 7;
    switch (zx.z80.im) {
    case 0:
    case 1:
        push16(cpu_pc);
        cpu_pc = 0x0038;
        break;
    case 2: {
        push16(cpu_pc);
        uint16_t vector = static_cast<uint16_t>(zx.z80.i * 256 + 255);
        cpu_pc = read16(vector);
        break;
    }
    default: {
        // Loads refuse such a state; should one arise, say so once, not at every frame.
        if (!zx.im_fault_reported) std::fprintf(stderr, "Unknown interrupt mode %d\n", zx.z80.im);
        zx.im_fault_reported = true;
        push16(cpu_pc);
        break;
    }
    }
    zx.z80.memptr = cpu_pc;
}

// At an instruction boundary with the line raised: true when the interrupt was taken.
template <bool CONTENDED>
[[gnu::always_inline]] inline bool run_state<CONTENDED>::interrupt_check(uint32_t latches) {
    if (cpu_clock >= zx.int_end) {
        zx.int_pending = 0;
        return false;
    }
    const bool ei_delay = (latches >> 8) & 0xFF;
    const bool ir_read = (latches >> 16) & 0xFF;
    if (!zx.z80.iff1 || ei_delay) return false;
    accept_interrupt(ir_read);
    return true;
}

// HALT repeats an opcode fetch at pc (4 T-states, R counting) until an interrupt is taken.
template <bool CONTENDED> [[gnu::always_inline]] inline void run_state<CONTENDED>::halted_steps() {
    if (zx.int_pending && interrupt_check(0)) return;
    const uint32_t stop = std::min(zx.events.next_time, zx.run_limit);
    if (cpu_clock >= stop) return;
    if (zx.contention.slot[cpu_pc >> 14]) {
        while (cpu_clock < stop) {
            cpu_clock += zx.contention.delays[cpu_clock & CONTENTION_MASK] + 4;
            cpu_r++;
        }
        return;
    }
    uint32_t steps = (stop - cpu_clock + 3) / 4;
    cpu_clock += steps * 4;
    cpu_r = static_cast<uint8_t>(cpu_r + steps);
}

} // namespace

#ifndef VEXIL_Z80_TRACED_COPY // the debugger's copy has only its own run
int z80_reset(machine &zx) {
    zx.z80 = z80_regs{};
    zx.int_pending = 0;
    return 0;
}

int z80_irq(machine &zx) {
    if (!zx.z80.iff1 || zx.z80.ei_delay) return 0;
    run_state<true> state(zx);
    state.clock_in();
    state.accept_interrupt(zx.z80.ir_read);
    state.clock_out();
    return 1;
}

void z80_int_raise(machine &zx, uint32_t until) {
    if (z80_irq(zx)) return;
    zx.int_pending = 1;
    zx.int_end = until;
}
#endif

// Each case of the instruction set is also a label, op_ and its opcode in hex, so that the
// dispatch is one jump through a table of their addresses (a switch's table of offsets costs
// two more instructions in a position-independent program).
// clang-format off
#define OPCODE(hex) case 0x##hex: op_##hex:
// Operand cases of a register group: B, C, D, E, H, L, (HL), A; in the row's first half (0 to
// 7 in the low digit) or its second (8 to F).
#define REG_CASES_0(row, ACTION)                                                                   \
    OPCODE(row##0) ACTION(zx.z80.b); NEXT;                                                        \
    OPCODE(row##1) ACTION(zx.z80.c); NEXT;                                                        \
    OPCODE(row##2) ACTION(zx.z80.d); NEXT;                                                        \
    OPCODE(row##3) ACTION(zx.z80.e); NEXT;                                                        \
    OPCODE(row##4) ACTION(zx.z80.h); NEXT;                                                        \
    OPCODE(row##5) ACTION(zx.z80.l); NEXT;                                                        \
    OPCODE(row##6) ACTION(state.read_byte(zx.z80.hl)); NEXT;                                      \
    OPCODE(row##7) ACTION(zx.z80.a); NEXT;
#define REG_CASES_8(row, ACTION)                                                                   \
    OPCODE(row##8) ACTION(zx.z80.b); NEXT;                                                        \
    OPCODE(row##9) ACTION(zx.z80.c); NEXT;                                                        \
    OPCODE(row##A) ACTION(zx.z80.d); NEXT;                                                        \
    OPCODE(row##B) ACTION(zx.z80.e); NEXT;                                                        \
    OPCODE(row##C) ACTION(zx.z80.h); NEXT;                                                        \
    OPCODE(row##D) ACTION(zx.z80.l); NEXT;                                                        \
    OPCODE(row##E) ACTION(state.read_byte(zx.z80.hl)); NEXT;                                      \
    OPCODE(row##F) ACTION(zx.z80.a); NEXT;
#define OPCODE_ROW(row)                                                                            \
    &&op_##row##0, &&op_##row##1, &&op_##row##2, &&op_##row##3, &&op_##row##4, &&op_##row##5,      \
    &&op_##row##6, &&op_##row##7, &&op_##row##8, &&op_##row##9, &&op_##row##A, &&op_##row##B,      \
    &&op_##row##C, &&op_##row##D, &&op_##row##E, &&op_##row##F
// clang-format on

// The next instruction, dispatched from the end of each case (a jump of its own for each, which
// the host predicts better than one shared jump): the loop head where the clock has reached
// the next check, else the fetch and the jump to its case.
#define NEXT                                                                                       \
    {                                                                                              \
        if (state.cpu_clock >= state.check_at) continue;                                           \
        state.cpu_latches = 0;                                                                     \
        op = state.fetch_opcode();                                                                 \
        goto *opcode_cases[op];                                                                    \
    }

#define LD_B(v) zx.z80.b = (v)
#define LD_C(v) zx.z80.c = (v)
#define LD_D(v) zx.z80.d = (v)
#define LD_E(v) zx.z80.e = (v)
#define LD_H(v) zx.z80.h = (v)
#define LD_L(v) zx.z80.l = (v)
#define LD_A(v) zx.z80.a = (v)

namespace {

// The cycles of each case are those of core/z80_cycles.h.
template <bool CONTENDED> [[gnu::noinline]] void run_span(machine &zx, uint32_t limit) {
    static void *const OPCODE_CASES[256] = {
        OPCODE_ROW(0), OPCODE_ROW(1), OPCODE_ROW(2), OPCODE_ROW(3), OPCODE_ROW(4), OPCODE_ROW(5),
        OPCODE_ROW(6), OPCODE_ROW(7), OPCODE_ROW(8), OPCODE_ROW(9), OPCODE_ROW(A), OPCODE_ROW(B),
        OPCODE_ROW(C), OPCODE_ROW(D), OPCODE_ROW(E), OPCODE_ROW(F)};
    // The table's address held in a register, not taken again at each dispatch.
    void *const *opcode_cases = OPCODE_CASES;
    asm("" : "+r"(opcode_cases));
    run_state<CONTENDED> state(zx);
    zx.run_limit = limit;
    state.clock_in();
    for (;;) {
        if (zx.z80.halted) {
            state.halted_steps();
            if (zx.z80.halted) goto span_end;
        }
        state.check_at_refresh();
        for (;;) {
            const uint32_t latches = state.cpu_latches;
            if (state.cpu_clock >= state.check_at) {
                if (state.cpu_clock >= zx.events.next_time || state.cpu_clock >= zx.run_limit)
                    break;
                if (zx.int_pending) {
                    state.cpu_latches = 0;
                    const bool taken = state.interrupt_check(latches);
                    state.check_at_refresh();
                    if (taken) continue;
                }
            }
            state.cpu_latches = 0;
            unsigned op = state.fetch_opcode();
        dispatch:
            // The case's label; the switch only holds the case labels (each case ends in NEXT).
            goto *opcode_cases[op];
            // clang-format off
            switch (op) {
            OPCODE(00) NEXT;
            OPCODE(01) zx.z80.bc = state.fetch16(); NEXT;
            OPCODE(02)
                state.write_byte(zx.z80.bc, zx.z80.a);
                zx.z80.memptr = static_cast<uint16_t>(zx.z80.a << 8 | ((zx.z80.bc + 1) & 0xFF));
                NEXT;
            OPCODE(03)
                state.idle_ir(2);
                zx.z80.bc++;
                NEXT;
            OPCODE(04) zx.z80.b = state.inc8(zx.z80.b); NEXT;
            OPCODE(05) zx.z80.b = state.dec8(zx.z80.b); NEXT;
            OPCODE(06) zx.z80.b = state.fetch8(); NEXT;
            OPCODE(07)
                zx.z80.a = static_cast<uint8_t>((zx.z80.a << 1) | (zx.z80.a >> 7));
                state.set_f((zx.z80.f & FLAGS_SZP) | (zx.z80.a & (FLAGS_53 | FLAG_C)));
                NEXT;
            OPCODE(08)
                if (state.cpu_pc == zx.traps[TRAP_ON_EX_AF].after_fetch &&
                    state.offer_trap(TRAP_ON_EX_AF) == 0)
                    NEXT;
                {
                    uint16_t t = zx.z80.af;
                    zx.z80.af = zx.z80.af_alt;
                    zx.z80.af_alt = t;
                }
                NEXT;
            OPCODE(09)
                state.idle_ir(7);
                zx.z80.memptr = static_cast<uint16_t>(zx.z80.hl + 1);
                zx.z80.hl = state.add16(zx.z80.hl, zx.z80.bc);
                NEXT;
            OPCODE(0A)
                zx.z80.a = state.read_byte(zx.z80.bc);
                zx.z80.memptr = static_cast<uint16_t>(zx.z80.bc + 1);
                NEXT;
            OPCODE(0B)
                state.idle_ir(2);
                zx.z80.bc--;
                NEXT;
            OPCODE(0C) zx.z80.c = state.inc8(zx.z80.c); NEXT;
            OPCODE(0D) zx.z80.c = state.dec8(zx.z80.c); NEXT;
            OPCODE(0E) zx.z80.c = state.fetch8(); NEXT;
            OPCODE(0F)
                zx.z80.a = static_cast<uint8_t>((zx.z80.a >> 1) | (zx.z80.a << 7));
                state.set_f((zx.z80.f & FLAGS_SZP) | (zx.z80.a & FLAGS_53) | (zx.z80.a >> 7));
                NEXT;
            OPCODE(10) {
                state.idle_ir(1);
                if (--zx.z80.b)
                    state.jr();
                else
                    state.fetch8();
                NEXT;
            }
            OPCODE(11) zx.z80.de = state.fetch16(); NEXT;
            OPCODE(12)
                state.write_byte(zx.z80.de, zx.z80.a);
                zx.z80.memptr = static_cast<uint16_t>(zx.z80.a << 8 | ((zx.z80.de + 1) & 0xFF));
                NEXT;
            OPCODE(13)
                state.idle_ir(2);
                zx.z80.de++;
                NEXT;
            OPCODE(14) zx.z80.d = state.inc8(zx.z80.d); NEXT;
            OPCODE(15) zx.z80.d = state.dec8(zx.z80.d); NEXT;
            OPCODE(16) zx.z80.d = state.fetch8(); NEXT;
            OPCODE(17) {
                uint8_t old = zx.z80.a;
                zx.z80.a = static_cast<uint8_t>((old << 1) | (zx.z80.f & FLAG_C));
                state.set_f((zx.z80.f & FLAGS_SZP) | (zx.z80.a & FLAGS_53) | (old >> 7));
                NEXT;
            }
            OPCODE(18) state.jr(); NEXT;
            OPCODE(19)
                state.idle_ir(7);
                zx.z80.memptr = static_cast<uint16_t>(zx.z80.hl + 1);
                zx.z80.hl = state.add16(zx.z80.hl, zx.z80.de);
                NEXT;
            OPCODE(1A)
                zx.z80.a = state.read_byte(zx.z80.de);
                zx.z80.memptr = static_cast<uint16_t>(zx.z80.de + 1);
                NEXT;
            OPCODE(1B)
                state.idle_ir(2);
                zx.z80.de--;
                NEXT;
            OPCODE(1C) zx.z80.e = state.inc8(zx.z80.e); NEXT;
            OPCODE(1D) zx.z80.e = state.dec8(zx.z80.e); NEXT;
            OPCODE(1E) zx.z80.e = state.fetch8(); NEXT;
            OPCODE(1F) {
                uint8_t old = zx.z80.a;
                zx.z80.a = static_cast<uint8_t>((old >> 1) | (zx.z80.f << 7));
                state.set_f((zx.z80.f & FLAGS_SZP) | (zx.z80.a & FLAGS_53) | (old & 1));
                NEXT;
            }
            OPCODE(20) state.jr_if(!(zx.z80.f & FLAG_Z)); NEXT;
            OPCODE(21) zx.z80.hl = state.fetch16(); NEXT;
            OPCODE(22) {
                uint16_t address = state.fetch16();
                state.write16(address, zx.z80.hl);
                zx.z80.memptr = static_cast<uint16_t>(address + 1);
                NEXT;
            }
            OPCODE(23)
                state.idle_ir(2);
                zx.z80.hl++;
                NEXT;
            OPCODE(24) zx.z80.h = state.inc8(zx.z80.h); NEXT;
            OPCODE(25) zx.z80.h = state.dec8(zx.z80.h); NEXT;
            OPCODE(26) zx.z80.h = state.fetch8(); NEXT;
            OPCODE(27) state.set_f(daa(zx)); NEXT;
            OPCODE(28) state.jr_if(zx.z80.f & FLAG_Z); NEXT;
            OPCODE(29)
                state.idle_ir(7);
                zx.z80.memptr = static_cast<uint16_t>(zx.z80.hl + 1);
                zx.z80.hl = state.add16(zx.z80.hl, zx.z80.hl);
                NEXT;
            OPCODE(2A) {
                uint16_t address = state.fetch16();
                zx.z80.hl = state.read16(address);
                zx.z80.memptr = static_cast<uint16_t>(address + 1);
                NEXT;
            }
            OPCODE(2B)
                state.idle_ir(2);
                zx.z80.hl--;
                NEXT;
            OPCODE(2C) zx.z80.l = state.inc8(zx.z80.l); NEXT;
            OPCODE(2D) zx.z80.l = state.dec8(zx.z80.l); NEXT;
            OPCODE(2E) zx.z80.l = state.fetch8(); NEXT;
            OPCODE(2F)
                zx.z80.a = static_cast<uint8_t>(~zx.z80.a);
                state.set_f((zx.z80.f & (FLAGS_SZP | FLAG_C)) | FLAG_H | FLAG_N |
                            (zx.z80.a & FLAGS_53));
                NEXT;
            OPCODE(30) state.jr_if(!(zx.z80.f & FLAG_C)); NEXT;
            OPCODE(31) zx.z80.sp = state.fetch16(); NEXT;
            OPCODE(32) {
                uint16_t address = state.fetch16();
                state.write_byte(address, zx.z80.a);
                zx.z80.memptr = static_cast<uint16_t>(zx.z80.a << 8 | ((address + 1) & 0xFF));
                NEXT;
            }
            OPCODE(33)
                state.idle_ir(2);
                zx.z80.sp++;
                NEXT;
            OPCODE(34) {
                uint8_t v = state.read_byte(zx.z80.hl);
                state.idle(zx.z80.hl, 1);
                state.write_byte(zx.z80.hl, state.inc8(v));
                NEXT;
            }
            OPCODE(35) {
                uint8_t v = state.read_byte(zx.z80.hl);
                state.idle(zx.z80.hl, 1);
                state.write_byte(zx.z80.hl, state.dec8(v));
                NEXT;
            }
            OPCODE(36) state.write_byte(zx.z80.hl, state.fetch8()); NEXT;
            OPCODE(37)
                state.set_f((zx.z80.f & FLAGS_SZP) |
                            undocumented_53(zx, static_cast<uint8_t>(latches)) | FLAG_C);
                NEXT;
            OPCODE(38) state.jr_if(zx.z80.f & FLAG_C); NEXT;
            OPCODE(39)
                state.idle_ir(7);
                zx.z80.memptr = static_cast<uint16_t>(zx.z80.hl + 1);
                zx.z80.hl = state.add16(zx.z80.hl, zx.z80.sp);
                NEXT;
            OPCODE(3A) {
                uint16_t address = state.fetch16();
                zx.z80.a = state.read_byte(address);
                zx.z80.memptr = static_cast<uint16_t>(address + 1);
                NEXT;
            }
            OPCODE(3B)
                state.idle_ir(2);
                zx.z80.sp--;
                NEXT;
            OPCODE(3C) zx.z80.a = state.inc8(zx.z80.a); NEXT;
            OPCODE(3D) zx.z80.a = state.dec8(zx.z80.a); NEXT;
            OPCODE(3E) zx.z80.a = state.fetch8(); NEXT;
            OPCODE(3F)
                state.set_f((zx.z80.f & FLAGS_SZP) | ((zx.z80.f & FLAG_C) ? FLAG_H : FLAG_C) |
                            undocumented_53(zx, static_cast<uint8_t>(latches)));
                NEXT;

                REG_CASES_0(4, LD_B)
                REG_CASES_8(4, LD_C)
                REG_CASES_0(5, LD_D)
                REG_CASES_8(5, LD_E)
                REG_CASES_0(6, LD_H)
                REG_CASES_8(6, LD_L)
            OPCODE(70) state.write_byte(zx.z80.hl, zx.z80.b); NEXT;
            OPCODE(71) state.write_byte(zx.z80.hl, zx.z80.c); NEXT;
            OPCODE(72) state.write_byte(zx.z80.hl, zx.z80.d); NEXT;
            OPCODE(73) state.write_byte(zx.z80.hl, zx.z80.e); NEXT;
            OPCODE(74) state.write_byte(zx.z80.hl, zx.z80.h); NEXT;
            OPCODE(75) state.write_byte(zx.z80.hl, zx.z80.l); NEXT;
            OPCODE(76) zx.z80.halted = 1; goto halted;
            OPCODE(77)
                state.write_byte(zx.z80.hl, zx.z80.a);
                NEXT;
                REG_CASES_8(7, LD_A)

                REG_CASES_0(8, state.alu_add)
                REG_CASES_8(8, state.alu_adc)
                REG_CASES_0(9, state.alu_sub)
                REG_CASES_8(9, state.alu_sbc)
                REG_CASES_0(A, state.alu_and)
                REG_CASES_8(A, state.alu_xor)
                REG_CASES_0(B, state.alu_or)
                REG_CASES_8(B, state.alu_cp)

            OPCODE(C0)
                state.idle_ir(1);
                if (state.cpu_pc == zx.traps[TRAP_ON_RET_NZ].after_fetch &&
                    state.offer_trap(TRAP_ON_RET_NZ) == 0)
                    NEXT;
                if (!(zx.z80.f & FLAG_Z)) state.ret();
                NEXT;
            OPCODE(C8) state.ret_if(condition(zx, 1)); NEXT;
            OPCODE(D0) state.ret_if(condition(zx, 2)); NEXT;
            OPCODE(D8) state.ret_if(condition(zx, 3)); NEXT;
            OPCODE(E0) state.ret_if(condition(zx, 4)); NEXT;
            OPCODE(E8) state.ret_if(condition(zx, 5)); NEXT;
            OPCODE(F0) state.ret_if(condition(zx, 6)); NEXT;
            OPCODE(F8) state.ret_if(condition(zx, 7)); NEXT;
            OPCODE(C1) zx.z80.bc = state.pop16(); NEXT;
            OPCODE(D1) zx.z80.de = state.pop16(); NEXT;
            OPCODE(E1) zx.z80.hl = state.pop16(); NEXT;
            OPCODE(F1) zx.z80.af = state.pop16(); NEXT;
            OPCODE(C2) state.jp_if(condition(zx, 0)); NEXT;
            OPCODE(CA) state.jp_if(condition(zx, 1)); NEXT;
            OPCODE(D2) state.jp_if(condition(zx, 2)); NEXT;
            OPCODE(DA) state.jp_if(condition(zx, 3)); NEXT;
            OPCODE(E2) state.jp_if(condition(zx, 4)); NEXT;
            OPCODE(EA) state.jp_if(condition(zx, 5)); NEXT;
            OPCODE(F2) state.jp_if(condition(zx, 6)); NEXT;
            OPCODE(FA) state.jp_if(condition(zx, 7)); NEXT;
            OPCODE(C3) state.jp_if(true); NEXT;
            OPCODE(C4) state.call_if(condition(zx, 0)); NEXT;
            OPCODE(CC) state.call_if(condition(zx, 1)); NEXT;
            OPCODE(D4) state.call_if(condition(zx, 2)); NEXT;
            OPCODE(DC) state.call_if(condition(zx, 3)); NEXT;
            OPCODE(E4) state.call_if(condition(zx, 4)); NEXT;
            OPCODE(EC) state.call_if(condition(zx, 5)); NEXT;
            OPCODE(F4) state.call_if(condition(zx, 6)); NEXT;
            OPCODE(FC) state.call_if(condition(zx, 7)); NEXT;
            OPCODE(CD) state.call_if(true); NEXT;
            OPCODE(C5)
                state.idle_ir(1);
                state.push16(zx.z80.bc);
                NEXT;
            OPCODE(D5)
                state.idle_ir(1);
                state.push16(zx.z80.de);
                NEXT;
            OPCODE(E5)
                state.idle_ir(1);
                state.push16(zx.z80.hl);
                NEXT;
            OPCODE(F5)
                state.idle_ir(1);
                state.push16(zx.z80.af);
                NEXT;
            OPCODE(C6) state.alu_add(state.fetch8()); NEXT;
            OPCODE(CE) state.alu_adc(state.fetch8()); NEXT;
            OPCODE(D6) state.alu_sub(state.fetch8()); NEXT;
            OPCODE(DE) state.alu_sbc(state.fetch8()); NEXT;
            OPCODE(E6) state.alu_and(state.fetch8()); NEXT;
            OPCODE(EE) state.alu_xor(state.fetch8()); NEXT;
            OPCODE(F6) state.alu_or(state.fetch8()); NEXT;
            OPCODE(FE) state.alu_cp(state.fetch8()); NEXT;
            OPCODE(C7) state.rst(0x00); NEXT;
            OPCODE(CF) state.rst(0x08); NEXT;
            OPCODE(D7) state.rst(0x10); NEXT;
            OPCODE(DF) state.rst(0x18); NEXT;
            OPCODE(E7) state.rst(0x20); NEXT;
            OPCODE(EF) state.rst(0x28); NEXT;
            OPCODE(F7) state.rst(0x30); NEXT;
            OPCODE(FF) state.rst(0x38); NEXT;
            OPCODE(C9) state.ret(); NEXT;
            OPCODE(CB) state.cb_set(); NEXT;
            OPCODE(D3) {
                uint8_t n = state.fetch8();
                state.io_write(static_cast<uint16_t>(zx.z80.a << 8 | n), zx.z80.a);
                zx.z80.memptr = static_cast<uint16_t>(zx.z80.a << 8 | ((n + 1) & 0xFF));
                NEXT;
            }
            OPCODE(D9) {
                uint16_t t = zx.z80.bc;
                zx.z80.bc = zx.z80.bc_alt;
                zx.z80.bc_alt = t;
                t = zx.z80.de;
                zx.z80.de = zx.z80.de_alt;
                zx.z80.de_alt = t;
                t = zx.z80.hl;
                zx.z80.hl = zx.z80.hl_alt;
                zx.z80.hl_alt = t;
                NEXT;
            }
            OPCODE(DB) {
                uint8_t n = state.fetch8();
                uint16_t port = static_cast<uint16_t>(zx.z80.a << 8 | n);
                zx.z80.memptr = static_cast<uint16_t>(port + 1);
                zx.z80.a = state.io_read(port);
                NEXT;
            }
            OPCODE(DD)
                op = state.fetch_opcode();
                if (!state.index_set(op, zx.z80.ix)) {
                    if ((op == 0xDD || op == 0xFD) && state.prefix_ends_here()) NEXT;
                    goto dispatch;
                }
                NEXT;
            OPCODE(E3) state.ex_sp(zx.z80.hl); NEXT;
            OPCODE(E9) state.cpu_pc = zx.z80.hl; NEXT;
            OPCODE(EB) {
                uint16_t t = zx.z80.de;
                zx.z80.de = zx.z80.hl;
                zx.z80.hl = t;
                NEXT;
            }
            OPCODE(ED) state.ed_set(); NEXT;
            OPCODE(F3) zx.z80.iff1 = zx.z80.iff2 = 0; NEXT;
            OPCODE(F9)
                state.idle_ir(2);
                zx.z80.sp = zx.z80.hl;
                NEXT;
            OPCODE(FB)
                zx.z80.iff1 = zx.z80.iff2 = 1;
                state.cpu_latches = LATCH_EI_DELAY;
                NEXT;
            OPCODE(FD)
                op = state.fetch_opcode();
                if (!state.index_set(op, zx.z80.iy)) {
                    if ((op == 0xDD || op == 0xFD) && state.prefix_ends_here()) NEXT;
                    goto dispatch;
                }
                NEXT;
            }
            // clang-format on
        }
        goto span_end;
    halted:;
    }
span_end:
    state.clock_out();
}

} // namespace

namespace {

// The T-states an instruction may run on past the boundary where it starts: more than the
// longest (23), or an interrupt's acknowledge (19) and its push.
constexpr uint32_t LONGEST_STEP = 64;

struct contention_span {
    bool contended;
    uint32_t until;
};

// From `clock`: inside the ULA's contention window (less LONGEST_STEP before it), where the
// cycles look for waits, to its end; or outside it, where none can wait, up to that point of
// the next window. The delay table repeats every CONTENTION_TABLE_SIZE T-states.
contention_span contention_span_at(machine &zx, uint32_t clock) {
    uint32_t first, end;
    contention_window(zx, &first, &end);
    if (first == end) return {false, ~0u};
    const uint32_t open = first > LONGEST_STEP ? first - LONGEST_STEP : 0;
    const uint32_t t = clock & CONTENTION_MASK;
    const uint64_t base = clock - t;
    if (t < open) return {false, static_cast<uint32_t>(base + open)};
    if (t < end) return {true, static_cast<uint32_t>(base + end)};
    const uint64_t next = base + CONTENTION_TABLE_SIZE + open;
    return {false, static_cast<uint32_t>(std::min<uint64_t>(next, ~0u))};
}

} // namespace

#ifdef VEXIL_Z80_TRACED_COPY
#define z80_run z80_run_traced
#endif
int z80_run(machine &zx, uint32_t until) {
    zx.run_until = until;
    do {
        const contention_span span = contention_span_at(zx, zx.tstates);
        const uint32_t limit = std::min(span.until, until);
        if (span.contended)
            run_span<true>(zx, limit);
        else
            run_span<false>(zx, limit);
    } while (zx.tstates < zx.events.next_time && zx.tstates < until);
    return 0;
}

namespace {

// A CB operation on a register, its register and operation known from OP.
template <bool CONTENDED>
template <unsigned OP>
[[gnu::always_inline]] inline void run_state<CONTENDED>::cb_register() {
    constexpr unsigned group = OP >> 6;
    constexpr unsigned kind = (OP >> 3) & 7;
    uint8_t &target = *REG8(OP & 7);
    if constexpr (group == 1)
        bit_test(kind, target, target);
    else
        target = cb_result(group, kind, target);
}

// The register operands of a row of eight CB operations (code 6 is (HL)).
#define CB_REGISTER_ROW(row)                                                                       \
    case row + 0: cb_register<row + 0>(); return;                                                  \
    case row + 1: cb_register<row + 1>(); return;                                                  \
    case row + 2: cb_register<row + 2>(); return;                                                  \
    case row + 3: cb_register<row + 3>(); return;                                                  \
    case row + 4: cb_register<row + 4>(); return;                                                  \
    case row + 5: cb_register<row + 5>(); return;                                                  \
    case row + 7:                                                                                  \
        cb_register<row + 7>();                                                                    \
        return;
#define CB_REGISTER_ROWS(first)                                                                    \
    CB_REGISTER_ROW(first + 0x00)                                                                  \
    CB_REGISTER_ROW(first + 0x08)                                                                  \
    CB_REGISTER_ROW(first + 0x10)                                                                  \
    CB_REGISTER_ROW(first + 0x18)                                                                  \
    CB_REGISTER_ROW(first + 0x20)                                                                  \
    CB_REGISTER_ROW(first + 0x28)                                                                  \
    CB_REGISTER_ROW(first + 0x30)                                                                  \
    CB_REGISTER_ROW(first + 0x38)

// CB op: pc:4, pc+1:4; on (HL) then hl:3, hl:1 and, but for BIT, hl(write):3.
template <bool CONTENDED> [[gnu::always_inline]] inline void run_state<CONTENDED>::cb_set() {
    const unsigned op = fetch_prefixed();
    switch (op) {
        CB_REGISTER_ROWS(0x00)
        CB_REGISTER_ROWS(0x40)
        CB_REGISTER_ROWS(0x80)
        CB_REGISTER_ROWS(0xC0)
    default: break;
    }
    const unsigned group = op >> 6;
    const unsigned kind = (op >> 3) & 7;
    uint8_t v = read_byte(zx.z80.hl);
    idle(zx.z80.hl, 1);
    if (group == 1) {
        bit_test(kind, v, static_cast<uint8_t>(zx.z80.memptr >> 8));
        return;
    }
    write_byte(zx.z80.hl, cb_result(group, kind, v));
}

template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::in_flags(uint8_t value) {
    set_f((zx.z80.f & FLAG_C) | flags_sz53p[value]);
}

// LDI/LDD: hl:3, de:3, de:1 x2. The flags' bits 3 and 5 are bits 3 and 1 of byte + A.
template <bool CONTENDED>
[[gnu::always_inline]] inline bool run_state<CONTENDED>::block_ld(uint16_t step) {
    uint8_t byte = read_byte(zx.z80.hl);
    write_byte(zx.z80.de, byte);
    idle(zx.z80.de, 2);
    zx.z80.hl += step;
    zx.z80.de += step;
    zx.z80.bc--;
    uint8_t n = static_cast<uint8_t>(byte + zx.z80.a);
    set_f((zx.z80.f & (FLAG_S | FLAG_Z | FLAG_C)) | (n & FLAG_3) | ((n & 0x02) << 4) |
          (zx.z80.bc ? FLAG_PV : 0));
    return zx.z80.bc != 0;
}

// CPI/CPD: hl:3, hl:1 x5. Bits 3 and 5 from bits 3 and 1 of A - byte - H.
template <bool CONTENDED>
[[gnu::always_inline]] inline bool run_state<CONTENDED>::block_cp(uint16_t step) {
    uint8_t byte = read_byte(zx.z80.hl);
    idle(zx.z80.hl, 5);
    zx.z80.hl += step;
    zx.z80.bc--;
    zx.z80.memptr += step;
    unsigned res = zx.z80.a - byte;
    unsigned h = half_carry(zx.z80.a, byte, res);
    uint8_t n = static_cast<uint8_t>(res - (h ? 1 : 0));
    set_f((zx.z80.f & FLAG_C) | FLAG_N | h | (zx.z80.bc ? FLAG_PV : 0) | (res & FLAG_S) |
          ((res & 0xFF) ? 0 : FLAG_Z) | (n & FLAG_3) | ((n & 0x02) << 4));
    return zx.z80.bc != 0 && (res & 0xFF) != 0;
}

// The block I/O flags: S, Z, 5, 3 from B; N from bit 7 of the byte; H and C from the carry of
// byte + k (k the low byte of the other side of the transfer); P/V the parity of that sum's
// low three bits XOR B.
template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::block_io_flags(uint8_t byte, unsigned k) {
    unsigned sum = byte + k;
    set_f(flags_sz53[zx.z80.b] | ((byte & 0x80) ? FLAG_N : 0) | (sum > 0xFF ? FLAG_H | FLAG_C : 0) |
          flags_parity[(sum & 7) ^ zx.z80.b]);
}

// INI/IND: ir:1, IO, hl:3.
template <bool CONTENDED>
[[gnu::always_inline]] inline bool run_state<CONTENDED>::block_in(uint16_t step) {
    idle_ir(1);
    uint8_t value = io_read(zx.z80.bc);
    write_byte(zx.z80.hl, value);
    zx.z80.memptr = static_cast<uint16_t>(zx.z80.bc + step);
    zx.z80.b--;
    zx.z80.hl += step;
    block_io_flags(value, static_cast<uint8_t>(zx.z80.c + step));
    return zx.z80.b != 0;
}

// OUTI/OUTD: ir:1, hl:3, IO (with B already decremented).
template <bool CONTENDED>
[[gnu::always_inline]] inline bool run_state<CONTENDED>::block_out(uint16_t step) {
    idle_ir(1);
    uint8_t value = read_byte(zx.z80.hl);
    zx.z80.b--;
    io_write(zx.z80.bc, value);
    zx.z80.memptr = static_cast<uint16_t>(zx.z80.bc + step);
    zx.z80.hl += step;
    block_io_flags(value, zx.z80.l);
    return zx.z80.b != 0;
}

// A repeating block instruction that goes round again shows bits 13 and 11 of its own
// address in flags 5 and 3; the I/O ones also change H and P/V (measured on the NMOS Z80).
template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::repeat_flags(uint16_t at, bool io,
                                                                      uint8_t byte) {
    unsigned f = (zx.z80.f & ~FLAGS_53) | ((at >> 8) & FLAGS_53);
    if (io) {
        const uint8_t b = zx.z80.b;
        unsigned parity_of;
        if (f & FLAG_C) {
            f &= ~FLAG_H;
            if (byte & 0x80) {
                parity_of = (b - 1) & 7;
                if ((b & 0x0F) == 0x00) f |= FLAG_H;
            } else {
                parity_of = (b + 1) & 7;
                if ((b & 0x0F) == 0x0F) f |= FLAG_H;
            }
        } else {
            parity_of = b & 7;
        }
        // P/V flips when those three bits have odd parity.
        if (!flags_parity[parity_of]) f ^= FLAG_PV;
    }
    set_f(f);
}

// The repeat's five T-states, on the address the pass left on the bus.
template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::repeat_idle(unsigned kind, uint16_t step) {
    switch (kind) {
    case 0: idle(static_cast<uint16_t>(zx.z80.de - step), 5); break;
    case 1: idle(static_cast<uint16_t>(zx.z80.hl - step), 5); break;
    case 2: idle(static_cast<uint16_t>(zx.z80.hl - step), 5); break;
    default: idle(zx.z80.bc, 5); break;
    }
}

// How many passes of a repeating block instruction starting at `t` may run before one that
// must end the run because an event is due: each pass is 8 T-states, 5 to repeat (where the
// clock is tested) and 8 to fetch the instruction again.
inline uint32_t passes_until(uint32_t t, uint32_t until) {
    if (until <= t + 13) return 1;
    return (until - t - 13 + 20) / 21 + 1;
}

// Passes left in the 16K slot of `address`, moving by `step`.
inline uint32_t room_in_slot(uint16_t address, uint16_t step) {
    return step == 1 ? 0x4000 - (address & 0x3FFF) : (address & 0x3FFF) + 1u;
}

// Passes left from `address`, moving by `step`, that write memory directly (none where the
// address's write goes through the model).
inline uint32_t room_to_write(machine &zx, uint16_t address, uint16_t step) {
    const uint32_t from = zx.mem.write_from[address >> 14];
    if (address < from) return 0;
    return step == 1 ? room_in_slot(address, step) : address - from + 1;
}

// LDIR and LDDR passes over memory that no cycle waits for and that is not written through the
// model, a run of bytes at a time: nothing on the bus can see the registers or the clock
// there, and the cycles are those of the table all the same. In the contended form that is
// memory of uncontended slots; in the other, where no cycle waits, any memory, up to the end
// of the stretch. Returns at the start of a pass it cannot do so (FALLBACK), when the count ran
// out (FINISHED), or when the loop must fetch the instruction again itself (STOPPED: an event
// is due or the stretch ends, an interrupt waits, or the copy wrote over the instruction).
template <bool CONTENDED>
[[gnu::always_inline]] inline repeat_outcome run_state<CONTENDED>::copy_repeat_fast(uint16_t step,
                                                                                    uint16_t at) {
    if ((CONTENDED && (zx.contention.slot[at >> 14] ||
                       zx.contention.slot[static_cast<uint16_t>(at + 1) >> 14])) ||
        zx.int_pending)
        return REPEAT_FALLBACK;
    const uint32_t until = CONTENDED ? stop_time() : std::min(stop_time(), zx.run_limit);
    uint16_t hl = zx.z80.hl, de = zx.z80.de;
    uint32_t bc = zx.z80.bc ? zx.z80.bc : 0x10000;
    uint32_t t = cpu_clock;
    uint32_t passes = 0;
    uint8_t byte = 0;
    bool stop = false;
    while (!stop && bc) {
        const uint32_t writable = room_to_write(zx, de, step);
        if (!writable ||
            (CONTENDED && (zx.contention.slot[hl >> 14] || zx.contention.slot[de >> 14])))
            break;
        auto *into = reinterpret_cast<uint8_t *>(zx.mem.write_base[de >> 14] + (de & 0xC000));
        const uint8_t *from = zx.mem.read_slot[hl >> 14];
        uint32_t n = bc;
        n = std::min(n, room_in_slot(hl, step));
        n = std::min(n, writable);
        uint32_t by_time = passes_until(t, until);
        if (by_time <= n) {
            n = by_time;
            stop = true;
        }
        // A pass that writes the instruction's own bytes is the last here.
        for (uint16_t own : {at, static_cast<uint16_t>(at + 1)}) {
            uint32_t k = static_cast<uint16_t>((own - de) * (step == 1 ? 1 : -1));
            if (k < n) {
                n = k + 1;
                stop = true;
            }
        }
        for (uint32_t k = 0; k < n; k++)
            trace_repeat_pass(t + 21 * k, static_cast<uint16_t>(hl + k * step),
                              static_cast<uint16_t>(de + k * step), true, bc - k > 1,
                              k + 1 < n || !stop, at);
        const int delta = step == 1 ? 1 : -1;
        int src = hl & 0x3FFF, dst = de & 0x3FFF;
        for (uint32_t k = 0; k < n; k++) {
            byte = from[src];
            into[dst] = byte;
            src += delta;
            dst += delta;
        }
        hl = static_cast<uint16_t>(hl + n * step);
        de = static_cast<uint16_t>(de + n * step);
        bc -= n;
        passes += n;
        t += 21 * n;
    }
    if (!passes) return REPEAT_FALLBACK;
    zx.z80.hl = hl;
    zx.z80.de = de;
    zx.z80.bc = static_cast<uint16_t>(bc);
    const uint8_t n = static_cast<uint8_t>(byte + zx.z80.a);
    unsigned f = (zx.z80.f & (FLAG_S | FLAG_Z | FLAG_C)) | (n & FLAG_3) | ((n & 0x02) << 4) |
                 (bc ? FLAG_PV : 0);
    repeat_outcome outcome;
    if (!bc) {
        t -= 13; // the last pass neither repeats nor fetches again
        if (passes > 1) zx.z80.memptr = static_cast<uint16_t>(at + 1); // set by those that did
        outcome = REPEAT_FINISHED;
    } else {
        // The last pass repeats: its bits 5 and 3 are the instruction's address's.
        f = (f & ~FLAGS_53) | ((at >> 8) & FLAGS_53);
        zx.z80.memptr = static_cast<uint16_t>(at + 1);
        if (stop) {
            t -= 8; // the loop fetches it again itself
            cpu_pc = at;
            outcome = REPEAT_STOPPED;
        } else {
            outcome = REPEAT_FALLBACK; // at the start of a pass the slow path does
        }
    }
    // Each pass that went round again fetched ED op: two refresh counts.
    cpu_r = static_cast<uint8_t>(cpu_r + 2 * (passes - (outcome == REPEAT_FALLBACK ? 0 : 1)));
    cpu_clock = t;
    set_f(f);
    return outcome;
}

// LDIR and LDDR where the run above cannot go (contended memory, or memory written through the
// model, as screen memory is): pass by pass with the cycles of the table, each cycle waiting
// by table lookup at its own T-state, the registers and the clock in locals. The clock is
// stored before each write through the model, which sees the T-state of its cycle (the
// display draws up to it). Ends where the cycle-by-cycle loop would: when the count runs out,
// or after a pass that repeats once an event is due, an interrupt waits, or the instruction
// was overwritten.
template <bool CONTENDED>
[[gnu::always_inline]] inline void
run_state<CONTENDED>::copy_repeat_cycles(uint16_t step, uint16_t at, uint8_t op) {
    const uint8_t *const delays = zx.contention.delays;
    uint32_t t = cpu_clock;
    uint16_t hl = zx.z80.hl, de = zx.z80.de, bc = zx.z80.bc;
    uint8_t r = cpu_r;
    const uint8_t kept = zx.z80.f & (FLAG_S | FLAG_Z | FLAG_C);
    unsigned f;
    bool repeated = false;
    for (;;) {
        // hl:3, de(write):3, de:1 x2
        if (zx.contention.slot[hl >> 14]) t += delays[t & CONTENTION_MASK];
        trace_cycle(t, CYCLE_READ, hl);
        const uint8_t byte = mem_read(zx, hl);
        t += 3;
        const bool de_contended = zx.contention.slot[de >> 14];
        if (de_contended) t += delays[t & CONTENTION_MASK];
        trace_cycle(t, CYCLE_WRITE, de);
        if (mem_write_direct(zx, de)) {
            *reinterpret_cast<uint8_t *>(zx.mem.write_base[de >> 14] + de) = byte;
        } else {
            zx.tstates = t;
            zx.mem.write_byte(zx, de, byte);
        }
        t += 3;
        for (int k = 0; k < 2; k++) {
            if (de_contended) t += delays[t & CONTENTION_MASK];
            trace_cycle(t, CYCLE_IDLE, de);
            t += 1;
        }
        const uint16_t written = de;
        hl = static_cast<uint16_t>(hl + step);
        de = static_cast<uint16_t>(de + step);
        bc--;
        const uint8_t n = static_cast<uint8_t>(byte + zx.z80.a);
        f = kept | (n & FLAG_3) | ((n & 0x02) << 4) | (bc ? FLAG_PV : 0);
        if (!bc) break;
        // The repeat: de:1 x5 on the address just written, then pc back at the ED byte.
        for (int k = 0; k < 5; k++) {
            if (de_contended) t += delays[t & CONTENTION_MASK];
            trace_cycle(t, CYCLE_IDLE, written);
            t += 1;
        }
        f = (f & ~FLAGS_53) | ((at >> 8) & FLAGS_53);
        repeated = true;
        if (t >= stop_time() || zx.int_pending || mem_read(zx, at) != 0xED ||
            mem_read(zx, static_cast<uint16_t>(at + 1)) != op) {
            cpu_pc = at;
            break;
        }
        // ED op fetched again: pc:4, pc+1:4.
        if (zx.contention.slot[at >> 14]) t += delays[t & CONTENTION_MASK];
        trace_cycle(t, CYCLE_M1, at);
        t += 4;
        const uint16_t at1 = static_cast<uint16_t>(at + 1);
        if (zx.contention.slot[at1 >> 14]) t += delays[t & CONTENTION_MASK];
        trace_cycle(t, CYCLE_M1, at1);
        t += 4;
        r = static_cast<uint8_t>(r + 2);
    }
    if (repeated) zx.z80.memptr = static_cast<uint16_t>(at + 1);
    zx.z80.hl = hl;
    zx.z80.de = de;
    zx.z80.bc = bc;
    cpu_r = r;
    cpu_clock = t;
    set_f(f);
}

// CPIR and CPDR in the same way; they write nothing, and a match ends them too.
template <bool CONTENDED>
[[gnu::always_inline]] inline repeat_outcome
run_state<CONTENDED>::compare_repeat_fast(uint16_t step, uint16_t at) {
    if (zx.contention.slot[at >> 14] || zx.contention.slot[static_cast<uint16_t>(at + 1) >> 14] ||
        zx.int_pending)
        return REPEAT_FALLBACK;
    uint16_t hl = zx.z80.hl;
    uint32_t bc = zx.z80.bc ? zx.z80.bc : 0x10000;
    const uint8_t a = zx.z80.a;
    uint32_t t = cpu_clock;
    uint32_t passes = 0;
    uint8_t byte = 0;
    bool stop = false, matched = false;
    while (!stop && !matched && bc) {
        if (zx.contention.slot[hl >> 14]) break;
        const uint8_t *from = zx.mem.read_slot[hl >> 14];
        uint32_t n = std::min(bc, room_in_slot(hl, step));
        uint32_t by_time = passes_until(t, stop_time());
        if (by_time <= n) {
            n = by_time;
            stop = true;
        }
        const int delta = step == 1 ? 1 : -1;
        int src = hl & 0x3FFF;
        uint32_t done = 0;
        while (done < n) {
            byte = from[src];
            src += delta;
            trace_repeat_pass(t + 21 * done, static_cast<uint16_t>(hl + done * step), 0, false,
                              byte != a && bc - done > 1, done + 1 < n || !stop, at);
            done++;
            if (byte == a) {
                matched = true;
                break;
            }
        }
        hl = static_cast<uint16_t>(hl + done * step);
        bc -= done;
        passes += done;
        t += 21 * done;
    }
    if (!passes) return REPEAT_FALLBACK;
    zx.z80.hl = hl;
    zx.z80.bc = static_cast<uint16_t>(bc);
    const unsigned res = a - byte;
    const unsigned h = half_carry(a, byte, res);
    const uint8_t n = static_cast<uint8_t>(res - (h ? 1 : 0));
    unsigned f = (zx.z80.f & FLAG_C) | FLAG_N | h | (bc ? FLAG_PV : 0) | (res & FLAG_S) |
                 ((res & 0xFF) ? 0 : FLAG_Z) | (n & FLAG_3) | ((n & 0x02) << 4);
    repeat_outcome outcome;
    if (!bc || matched) {
        t -= 13; // the last pass neither repeats nor fetches again
        zx.z80.memptr = static_cast<uint16_t>((passes > 1 ? at + 1 : zx.z80.memptr) + step);
        outcome = REPEAT_FINISHED;
    } else {
        f = (f & ~FLAGS_53) | ((at >> 8) & FLAGS_53);
        zx.z80.memptr = static_cast<uint16_t>(at + 1);
        if (stop) {
            t -= 8;
            cpu_pc = at;
            outcome = REPEAT_STOPPED;
        } else {
            outcome = REPEAT_FALLBACK;
        }
    }
    cpu_r = static_cast<uint8_t>(cpu_r + 2 * (passes - (outcome == REPEAT_FALLBACK ? 0 : 1)));
    cpu_clock = t;
    set_f(f);
    return outcome;
}

// LDI/CPI/INI/OUTI and their decrementing and repeating forms: bit 3 of the byte selects
// the direction, bit 4 the repeat. A repeat sets pc back to the ED byte; while no event is due,
// no interrupt is waiting and the instruction is still there, the next pass runs here, with
// the same cycles as fetching ED op again.
template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::ed_block(uint8_t op) {
    const uint16_t step = (op & 0x08) ? 0xFFFF : 1;
    const unsigned kind = op & 3;
    const bool repeat = op & 0x10;
    const uint16_t at = static_cast<uint16_t>(cpu_pc - 2);
    for (;;) {
        if (repeat && kind < 2) {
            repeat_outcome done =
                kind == 0 ? copy_repeat_fast(step, at) : compare_repeat_fast(step, at);
            if (done != REPEAT_FALLBACK) return;
            if (kind == 0) {
                copy_repeat_cycles(step, at, op);
                return;
            }
        }
        bool again;
        uint8_t byte = 0;
        switch (kind) {
        case 0: again = block_ld(step); break;
        case 1: again = block_cp(step); break;
        case 2:
            again = block_in(step);
            byte = mem_read(zx, static_cast<uint16_t>(zx.z80.hl - step));
            break;
        default:
            again = block_out(step);
            byte = mem_read(zx, static_cast<uint16_t>(zx.z80.hl - step));
            break;
        }
        if (!repeat || !again) return;
        repeat_idle(kind, step);
        repeat_flags(at, kind >= 2, byte);
        cpu_pc = at;
        zx.z80.memptr = static_cast<uint16_t>(at + 1);
        if (cpu_clock >= std::min(zx.events.next_time, zx.run_limit) || zx.int_pending ||
            mem_read(zx, at) != 0xED || mem_read(zx, static_cast<uint16_t>(at + 1)) != op)
            return;
        fetch_opcode();
        fetch_opcode();
    }
}

// SBC HL,rr, ADC HL,rr, LD (nn),rr and LD rr,(nn), the pair known from OP.
template <bool CONTENDED>
template <unsigned OP>
[[gnu::always_inline]] inline void run_state<CONTENDED>::ed_pair() {
    uint16_t &pair = pair_of(zx, OP >> 4);
    switch (OP & 0x0F) {
    case 0x02:
        idle_ir(7);
        zx.z80.memptr = static_cast<uint16_t>(zx.z80.hl + 1);
        sbc_hl(pair);
        break;
    case 0x0A:
        idle_ir(7);
        zx.z80.memptr = static_cast<uint16_t>(zx.z80.hl + 1);
        adc_hl(pair);
        break;
    case 0x03: {
        uint16_t address = fetch16();
        write16(address, pair);
        zx.z80.memptr = static_cast<uint16_t>(address + 1);
        break;
    }
    default: {
        uint16_t address = fetch16();
        pair = read16(address);
        zx.z80.memptr = static_cast<uint16_t>(address + 1);
        break;
    }
    }
}

// One of those operations on each of BC, DE, HL and SP.
#define ED_PAIR_COLUMN(op)                                                                         \
    case op + 0x00: ed_pair<op + 0x00>(); break;                                                   \
    case op + 0x10: ed_pair<op + 0x10>(); break;                                                   \
    case op + 0x20: ed_pair<op + 0x20>(); break;                                                   \
    case op + 0x30: ed_pair<op + 0x30>(); break;

// ED op: pc:4, pc+1:4, then as listed.
template <bool CONTENDED> [[gnu::always_inline]] inline void run_state<CONTENDED>::ed_set() {
    const uint8_t op = fetch_prefixed();
    switch (op) {
    case 0x40:
    case 0x48:
    case 0x50:
    case 0x58:
    case 0x60:
    case 0x68:
    case 0x78: {
        uint8_t value = io_read(zx.z80.bc);
        zx.z80.memptr = static_cast<uint16_t>(zx.z80.bc + 1);
        *REG8((op >> 3) & 7) = value;
        in_flags(value);
        break;
    }
    case 0x70:
        in_flags(io_read(zx.z80.bc));
        zx.z80.memptr = static_cast<uint16_t>(zx.z80.bc + 1);
        break;
    case 0x41:
    case 0x49:
    case 0x51:
    case 0x59:
    case 0x61:
    case 0x69:
    case 0x79:
        io_write(zx.z80.bc, *REG8((op >> 3) & 7));
        zx.z80.memptr = static_cast<uint16_t>(zx.z80.bc + 1);
        break;
    case 0x71:
        io_write(zx.z80.bc, 0);
        zx.z80.memptr = static_cast<uint16_t>(zx.z80.bc + 1);
        break;
        ED_PAIR_COLUMN(0x42)
        ED_PAIR_COLUMN(0x4A)
        ED_PAIR_COLUMN(0x43)
        ED_PAIR_COLUMN(0x4B)
    case 0x44:
    case 0x4C:
    case 0x54:
    case 0x5C:
    case 0x64:
    case 0x6C:
    case 0x74:
    case 0x7C: {
        uint8_t v = zx.z80.a;
        zx.z80.a = 0;
        sub_a(v, 0);
        break;
    }
    case 0x45:
    case 0x4D:
    case 0x55:
    case 0x5D:
    case 0x65:
    case 0x6D:
    case 0x75:
    case 0x7D:
        zx.z80.iff1 = zx.z80.iff2;
        ret();
        break;
    case 0x46:
    case 0x4E:
    case 0x66:
    case 0x6E: zx.z80.im = 0; break;
    case 0x56:
    case 0x76: zx.z80.im = 1; break;
    case 0x5E:
    case 0x7E: zx.z80.im = 2; break;
    case 0x47:
        idle_ir(1);
        zx.z80.i = zx.z80.a;
        zx.ir_contended = zx.contention.slot[zx.z80.i >> 6];
        break;
    case 0x4F:
        idle_ir(1);
        zx.r_moved = static_cast<uint8_t>(zx.r_moved + zx.z80.a - cpu_r);
        cpu_r = zx.z80.r7 = zx.z80.a;
        break;
    case 0x57:
        idle_ir(1);
        zx.z80.a = zx.z80.i;
        set_f((zx.z80.f & FLAG_C) | flags_sz53[zx.z80.a] | (zx.z80.iff2 ? FLAG_PV : 0));
        cpu_latches |= LATCH_IR_READ;
        break;
    case 0x5F:
        idle_ir(1);
        zx.z80.a = static_cast<uint8_t>((cpu_r & 0x7F) | (zx.z80.r7 & 0x80));
        set_f((zx.z80.f & FLAG_C) | flags_sz53[zx.z80.a] | (zx.z80.iff2 ? FLAG_PV : 0));
        cpu_latches |= LATCH_IR_READ;
        break;
    case 0x67: { // RRD: hl:3, hl:1 x4, hl(write):3
        uint8_t m = read_byte(zx.z80.hl);
        idle(zx.z80.hl, 4);
        write_byte(zx.z80.hl, static_cast<uint8_t>((zx.z80.a << 4) | (m >> 4)));
        zx.z80.a = static_cast<uint8_t>((zx.z80.a & 0xF0) | (m & 0x0F));
        in_flags(zx.z80.a);
        zx.z80.memptr = static_cast<uint16_t>(zx.z80.hl + 1);
        break;
    }
    case 0x6F: { // RLD: the same cycles
        uint8_t m = read_byte(zx.z80.hl);
        idle(zx.z80.hl, 4);
        write_byte(zx.z80.hl, static_cast<uint8_t>((m << 4) | (zx.z80.a & 0x0F)));
        zx.z80.a = static_cast<uint8_t>((zx.z80.a & 0xF0) | (m >> 4));
        in_flags(zx.z80.a);
        zx.z80.memptr = static_cast<uint16_t>(zx.z80.hl + 1);
        break;
    }
    case 0xA0:
    case 0xA1:
    case 0xA2:
    case 0xA3:
    case 0xA8:
    case 0xA9:
    case 0xAA:
    case 0xAB:
    case 0xB0:
    case 0xB1:
    case 0xB2:
    case 0xB3:
    case 0xB8:
    case 0xB9:
    case 0xBA:
    case 0xBB: *this = ed_block_out_of_line(*this, op); break;
    default: break; // the other bytes are 8 T-state no-ops
    }
}

// (IX+d): the displacement at pc+2 (3 T-states), then pc+2:1 x5 while the sum is formed.
template <bool CONTENDED>
[[gnu::always_inline]] inline uint16_t run_state<CONTENDED>::indexed_address(uint16_t xy) {
    auto d = static_cast<int8_t>(fetch8());
    idle(static_cast<uint16_t>(cpu_pc - 1), 5);
    uint16_t address = static_cast<uint16_t>(xy + d);
    zx.z80.memptr = address;
    return address;
}

// DD CB d op / FD CB d op: pc:4, pc+1:4, pc+2:3, pc+3:3, pc+3:1 x2, ii+d:3, ii+d:1 and, but for
// BIT, ii+d(write):3. The operation byte is read, not fetched (R does not count it). Always on
// the byte at IX+d; register forms also copy the result.
template <bool CONTENDED>
[[gnu::always_inline]] inline void run_state<CONTENDED>::index_cb(uint16_t xy) {
    auto d = static_cast<int8_t>(fetch8());
    const uint8_t op = fetch8();
    idle(static_cast<uint16_t>(cpu_pc - 1), 2);
    const uint16_t address = static_cast<uint16_t>(xy + d);
    zx.z80.memptr = address;
    const unsigned group = op >> 6;
    const unsigned kind = (op >> 3) & 7;
    uint8_t v = read_byte(address);
    idle(address, 1);
    if (group == 1) {
        bit_test(kind, v, static_cast<uint8_t>(address >> 8));
        return;
    }
    v = cb_result(group, kind, v);
    write_byte(address, v);
    if (uint8_t *copy = REG8(op & 7)) *copy = v;
}

// DD and FD: the HL instructions with IX or IY, H and L becoming its halves, after the prefix
// (pc:4) and the opcode (pc+1:4). False for a byte the prefix does not change: it then runs as
// an opcode of its own, already fetched.
template <bool CONTENDED>
[[gnu::always_inline]] inline bool run_state<CONTENDED>::index_set(uint8_t op, uint16_t &xy) {
    uint8_t &xh = high_of(xy);
    uint8_t &xl = low_of(xy);
    switch (op) {
    case 0x09:
    case 0x19:
    case 0x29:
    case 0x39: {
        idle_ir(7);
        zx.z80.memptr = static_cast<uint16_t>(xy + 1);
        uint16_t other = op == 0x29 ? xy : pair_of(zx, op >> 4);
        xy = add16(xy, other);
        break;
    }
    case 0x21: xy = fetch16(); break;
    case 0x22: {
        uint16_t address = fetch16();
        write16(address, xy);
        zx.z80.memptr = static_cast<uint16_t>(address + 1);
        break;
    }
    case 0x2A: {
        uint16_t address = fetch16();
        xy = read16(address);
        zx.z80.memptr = static_cast<uint16_t>(address + 1);
        break;
    }
    case 0x23:
        idle_ir(2);
        xy++;
        break;
    case 0x2B:
        idle_ir(2);
        xy--;
        break;
    case 0x24: xh = inc8(xh); break;
    case 0x2C: xl = inc8(xl); break;
    case 0x25: xh = dec8(xh); break;
    case 0x2D: xl = dec8(xl); break;
    case 0x26: xh = fetch8(); break;
    case 0x2E: xl = fetch8(); break;
    case 0x34: { // ii+d:3, ii+d:1, ii+d(write):3
        uint16_t address = indexed_address(xy);
        uint8_t v = read_byte(address);
        idle(address, 1);
        write_byte(address, inc8(v));
        break;
    }
    case 0x35: {
        uint16_t address = indexed_address(xy);
        uint8_t v = read_byte(address);
        idle(address, 1);
        write_byte(address, dec8(v));
        break;
    }
    case 0x36: { // pc+2:3, pc+3:3, pc+3:1 x2, ii+d(write):3
        auto d = static_cast<int8_t>(fetch8());
        uint8_t n = fetch8();
        idle(static_cast<uint16_t>(cpu_pc - 1), 2);
        uint16_t address = static_cast<uint16_t>(xy + d);
        zx.z80.memptr = address;
        write_byte(address, n);
        break;
    }
    case 0x44:
    case 0x4C:
    case 0x54:
    case 0x5C:
    case 0x7C: *REG8((op >> 3) & 7) = xh; break;
    case 0x45:
    case 0x4D:
    case 0x55:
    case 0x5D:
    case 0x7D: *REG8((op >> 3) & 7) = xl; break;
    case 0x60:
    case 0x61:
    case 0x62:
    case 0x63:
    case 0x67: xh = *REG8(op & 7); break;
    case 0x64: break;
    case 0x65: xh = xl; break;
    case 0x68:
    case 0x69:
    case 0x6A:
    case 0x6B:
    case 0x6F: xl = *REG8(op & 7); break;
    case 0x6C: xl = xh; break;
    case 0x6D: break;
    case 0x46:
    case 0x4E:
    case 0x56:
    case 0x5E:
    case 0x66:
    case 0x6E:
    case 0x7E: {
        uint16_t address = indexed_address(xy);
        *REG8((op >> 3) & 7) = read_byte(address);
        break;
    }
    case 0x70:
    case 0x71:
    case 0x72:
    case 0x73:
    case 0x74:
    case 0x75:
    case 0x77: {
        uint16_t address = indexed_address(xy);
        write_byte(address, *REG8(op & 7));
        break;
    }
    case 0x84:
    case 0x8C:
    case 0x94:
    case 0x9C:
    case 0xA4:
    case 0xAC:
    case 0xB4:
    case 0xBC: alu_by_code(op >> 3, xh); break;
    case 0x85:
    case 0x8D:
    case 0x95:
    case 0x9D:
    case 0xA5:
    case 0xAD:
    case 0xB5:
    case 0xBD: alu_by_code(op >> 3, xl); break;
    case 0x86:
    case 0x8E:
    case 0x96:
    case 0x9E:
    case 0xA6:
    case 0xAE:
    case 0xB6:
    case 0xBE: {
        uint16_t address = indexed_address(xy);
        alu_by_code(op >> 3, read_byte(address));
        break;
    }
    case 0xCB: index_cb(xy); break;
    case 0xE1: xy = pop16(); break;
    case 0xE5:
        idle_ir(1);
        push16(xy);
        break;
    case 0xE3: ex_sp(xy); break;
    case 0xE9: cpu_pc = xy; break;
    case 0xF9:
        idle_ir(2);
        zx.z80.sp = xy;
        break;
    default: return false;
    }
    return true;
}

} // namespace
