// The machine as a value: two machines in one process run as each runs alone, and a copy runs on
// exactly as the original does, sharing its tape but not its place on it.
#include "core/machine.h"
#include "core/tape.h"
#include "host/headless_host.h"
#include "tests/support/tape_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// All that a run leaves: the clock, the registers, the memory, the picture and the sound.
struct run_record {
    uint32_t tstates;
    z80_regs regs;
    std::vector<uint8_t> ram;
    std::vector<uint8_t> frame;
    std::vector<uint8_t> audio;

    bool operator==(const run_record &o) const {
        return tstates == o.tstates && std::memcmp(&regs, &o.regs, sizeof regs) == 0 &&
               ram == o.ram && frame == o.frame && audio == o.audio;
    }
};

run_record record_of(headless_machine &h) {
    run_record r{};
    r.tstates = h.zx.tstates;
    r.regs = h.zx.z80;
    const auto *ram = &h.zx.ram[0][0];
    r.ram.assign(ram, ram + sizeof h.zx.ram);
    const auto *frame = &h.out.frame[0][0];
    r.frame.assign(frame, frame + sizeof h.out.frame);
    r.audio = h.out.audio;
    return r;
}

std::unique_ptr<headless_machine> started(int model) {
    auto h = std::make_unique<headless_machine>();
    EXPECT_EQ(headless_core_start(h->zx), 0);
    EXPECT_EQ(machine_switch(h->zx, model), 0);
    return h;
}

// A program of its own on each machine: the 48K cycles the border and the speaker and fills
// the screen; the 128K pages each bank in turn at 0xC000 and writes the AY's tone registers,
// both under the ROM's frame interrupt.
void place_program(machine &zx) {
    const bool is128 = zx.model->row->paging != paging_device::none;
    const std::vector<uint8_t> code48 = {
        0x21, 0x00, 0x40, //       ld hl,0x4000
        0x7D,             // loop: ld a,l
        0xE6, 0x17,       //       and 0x17 (border and speaker)
        0xD3, 0xFE,       //       out (0xfe),a
        0x77,             //       ld (hl),a
        0x23,             //       inc hl
        0x7C,             //       ld a,h
        0xFE, 0x58,       //       cp 0x58 (the bitmap's end)
        0x20, 0xF4,       //       jr nz,loop
        0x21, 0x00, 0x40, //       ld hl,0x4000
        0x18, 0xEF,       //       jr loop
    };
    const std::vector<uint8_t> code128 = {
        0x01, 0xFD, 0x7F, //       ld bc,0x7ffd
        0x7B,             // loop: ld a,e
        0xE6, 0x07,       //       and 7
        0xF6, 0x10,       //       or 0x10 (the 48K BASIC ROM stays in)
        0xED, 0x79,       //       out (c),a
        0x32, 0x00, 0xC0, //       ld (0xc000),a
        0x06, 0xFF,       //       ld b,0xff
        0xAF,             //       xor a
        0xED, 0x79,       //       out (c),a (0xFFFD: AY register 0)
        0x06, 0xBF,       //       ld b,0xbf
        0xED, 0x59,       //       out (c),e (0xBFFD: tone A's fine period)
        0x06, 0x7F,       //       ld b,0x7f
        0x1C,             //       inc e
        0x76,             //       halt
        0x18, 0xE7,       //       jr loop
    };
    const std::vector<uint8_t> &code = is128 ? code128 : code48;
    for (size_t i = 0; i < code.size(); i++)
        mem_write(zx, static_cast<uint16_t>(0x8000 + i), code[i]);
    zx.z80.pc = 0x8000;
    zx.z80.sp = 0x7F00;
    zx.z80.im = 1;
    zx.z80.iff1 = zx.z80.iff2 = 1;
    zx.z80.iy = 0x5C3A; // the ROM's interrupt routine keeps its variables through IY
}

constexpr int FRAMES = 120;

run_record run_alone(int model) {
    auto h = started(model);
    headless_run_frames(h->zx, 50); // the ROM starts
    place_program(h->zx);
    headless_run_frames(h->zx, FRAMES);
    return record_of(*h);
}

TEST(MachineValue, TwoMachinesInterleavedRunAsEachAlone) {
    const run_record alone48 = run_alone(MODEL_48K);
    const run_record alone128 = run_alone(MODEL_128K);
    ASSERT_FALSE(alone48 == alone128);

    auto a = started(MODEL_48K);
    auto b = started(MODEL_128K);
    for (int f = 0; f < 50; f++) {
        headless_run_frames(a->zx, 1);
        headless_run_frames(b->zx, 1);
    }
    place_program(a->zx);
    place_program(b->zx);
    for (int f = 0; f < FRAMES; f++) {
        // Not only at frame ends: each also stops mid-frame while the other runs.
        headless_run(a->zx, 30000);
        headless_run(b->zx, 12345);
        headless_run_frames(a->zx, 1);
        headless_run_frames(b->zx, 1);
    }
    // The interleaved runs took the first stop of each frame as a frame of its own.
    EXPECT_TRUE(record_of(*a) == alone48);
    EXPECT_TRUE(record_of(*b) == alone128);
}

// The ROM's LD-BYTES loading a block of 600 bytes from the tape's signal (the traps off) to
// 0x9000, returning to a JR $ at 0x8800.
std::unique_ptr<headless_machine> loading_machine(const tape_bytes &tap) {
    auto h = started(MODEL_48K);
    headless_run_frames(h->zx, 50);
    machine &zx = h->zx;
    zx.settings.traps_enabled = 0;
    EXPECT_EQ(tape_insert_data(zx, "t.tap", tap.data(), tap.size()), 0);
    mem_write(zx, 0x8800, 0x18); // jr $
    mem_write(zx, 0x8801, 0xFE);
    zx.z80.sp = 0x8F00;
    mem_write(zx, 0x8EFE, 0x00); // the return address, 0x8800
    mem_write(zx, 0x8EFF, 0x88);
    zx.z80.sp = 0x8EFE;
    zx.z80.a = 0xFF;   // the flag byte wanted
    zx.z80.f = FLAG_C; // load, not verify
    zx.z80.ix = 0x9000;
    zx.z80.de = 600;
    zx.z80.pc = 0x0556; // LD-BYTES
    return h;
}

// Runs on from a frame's end (where the frame interrupt may have just been taken) until the
// processor is back in the JR $ the load returned to.
void to_the_loop(machine &zx) {
    for (int n = 0; n < 10000 && zx.z80.pc != 0x8800; n++) machine_step(zx);
}

TEST(MachineValue, ACopyRunsOnAsTheOriginalDoesFromItsOwnPlaceOnTheTape) {
    tape_bytes payload(600);
    for (size_t i = 0; i < payload.size(); i++) payload[i] = static_cast<uint8_t>(i * 7 + 3);
    const tape_bytes tap = make_tap({rom_block(0xFF, payload)});
    // A block of 600 bytes: 3223 pilot pulses (about 100 frames), then about 170 frames of data.
    constexpr int LOAD_FRAMES = 320, COPY_AT = 160;

    auto reference = loading_machine(tap);
    headless_run_frames(reference->zx, LOAD_FRAMES);
    to_the_loop(reference->zx);
    const run_record loaded = record_of(*reference);
    ASSERT_EQ(reference->zx.z80.pc, 0x8800) << "the load did not end";
    ASSERT_TRUE(reference->zx.z80.f & FLAG_C) << "the load failed";
    ASSERT_EQ(0, std::memcmp(&reference->zx.ram[2][0x1000], payload.data(), payload.size()));

    auto original = loading_machine(tap);
    headless_run_frames(original->zx, COPY_AT);
    ASSERT_TRUE(original->zx.deck.running) << "the copy is to be taken mid-load";
    auto copy = std::make_unique<headless_machine>();
    copy->zx = original->zx;   // the machine's state, its host kept
    copy->out = original->out; // and what its host has shown and played so far
    copy->zx.host.user = &copy->out;
    // Both go on, in turns: each puts its own place on the shared tape back as it reads on.
    for (int f = COPY_AT; f < LOAD_FRAMES; f++) {
        headless_run_frames(original->zx, 1);
        headless_run_frames(copy->zx, 1);
    }
    to_the_loop(original->zx);
    to_the_loop(copy->zx);
    EXPECT_TRUE(record_of(*original) == loaded);
    EXPECT_TRUE(record_of(*copy) == loaded);
}

// A device's trap on an opcode's fetch: taken only at its own address, where its handler either
// carries the routine out (and moves the PC) or lets the instruction run; a copy of the machine
// keeps the machine's traps, and a trap taken away is never offered again.
int trap_calls = 0;
int trap_answer = 0;
int counting_trap(machine &zx) {
    trap_calls++;
    if (trap_answer == 0) zx.z80.pc = 0x9000;
    return trap_answer;
}

TEST(MachineValue, AnOfferedTrapTakesOnlyItsOwnFetch) {
    struct trapped_opcode {
        trap_opcode slot;
        uint8_t opcode;
    };
    constexpr trapped_opcode OPCODES[] = {{TRAP_ON_EX_AF, 0x08}, {TRAP_ON_RET_NZ, 0xC0}};
    for (const trapped_opcode &t : OPCODES) {
        SCOPED_TRACE(t.opcode);
        auto h = started(MODEL_48K);
        machine &m = h->zx;
        m.z80.iff1 = m.z80.iff2 = 0;
        m.z80.sp = 0xF000;
        m.z80.f = FLAG_Z; // RET NZ falls through
        mem_write(m, 0x8000, t.opcode);
        mem_write(m, 0x8001, t.opcode);
        machine_offer_trap(m, t.slot, 0x8002, counting_trap);
        // Not at its address: the instruction runs and no handler is called.
        trap_calls = 0;
        m.z80.pc = 0x8000;
        machine_step(m);
        EXPECT_EQ(m.z80.pc, 0x8001);
        EXPECT_EQ(trap_calls, 0);
        // At its address, declined: the instruction runs after the handler.
        trap_answer = 1;
        const uint16_t af_alt = m.z80.af_alt;
        machine_step(m);
        EXPECT_EQ(trap_calls, 1);
        EXPECT_EQ(m.z80.pc, 0x8002);
        if (t.opcode == 0x08) {
            EXPECT_NE(m.z80.af_alt, af_alt) << "EX AF,AF' did not run";
        }
        // Taken, in a copy: the handler's PC, the instruction skipped.
        trap_answer = 0;
        auto copy = std::make_unique<headless_machine>();
        copy->zx = m;
        copy->zx.host.user = &copy->out;
        copy->zx.z80.pc = 0x8001;
        const uint16_t copy_af_alt = copy->zx.z80.af_alt;
        machine_step(copy->zx);
        EXPECT_EQ(trap_calls, 2);
        EXPECT_EQ(copy->zx.z80.pc, 0x9000);
        EXPECT_EQ(copy->zx.z80.af_alt, copy_af_alt);
        // Taken away: the fetch is the plain instruction's again.
        machine_offer_trap(m, t.slot, 0x8002, nullptr);
        m.z80.pc = 0x8001;
        machine_step(m);
        EXPECT_EQ(trap_calls, 2);
        EXPECT_EQ(m.z80.pc, 0x8002);
    }
}

} // namespace
