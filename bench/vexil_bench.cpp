// vexil-bench: fixed workloads, timed, and the processor against a peer core.
//
// The workloads: a mixed Z80 program (about half its T-states are LDIR/CPIR passes), and the
// snapshots bench/make_workloads.sh makes at build time from bench/workloads: ROM BASIC (a FOR
// loop with arithmetic and PRINT AT), a game (masked sprites, table lookups, the keyboard, a
// HALT a frame, no block copies) and the drawing program (every attribute, 512 bitmap bytes,
// the border and the speaker each frame), each on the 48K and the 128K.
//
// Lines, in order: the sound frame end, the tape signal generator, the 48K machine running a
// loop (its speed in real time), each machine workload's time per frame, then the mixed
// program, ROM BASIC and the game run on this core and on libz80ex (Debian's standalone Z80
// library, linked into this program only) over one flat 64 KiB RAM with the same port answers
// and no contention, in interleaved pairs; the two must end with the same RAM, registers,
// T-states and port writes or the program fails. This core also runs the program with the 48K's
// contention (it ends alike, later). Then the whole 48K machine (display and sound included)
// per frame against libz80ex's bare core at the same T-states. The last line is the bare-core
// ratios, the medians of the pairs:
//   speed vs libz80ex: R x (the program), R x (ROM BASIC), R x (the game)
//
// Options:
//   vexil-bench [--workloads DIR] ...   where the workload snapshots are (default: the build's)
//   vexil-bench [frames]          everything above; frames is the 48K loop's run length
//   vexil-bench --check           only runs both cores over the three workloads, briefly, and
//                                 compares their ends
//   vexil-bench --callgrind MODE [count]
//       runs one workload inside measured_region(), for counting host instructions with
//         valgrind --tool=callgrind --collect-atstart=no --toggle-collect='measured_region*'
//       and prints how many units ran; the count in the output file's "totals:" line divided
//       by that is the figure. MODE is one of
//         core        this core on the flat bus, the mixed program: per Z80 instruction
//         peer        libz80ex on the flat bus, the mixed program: per Z80 instruction
//         contended   this core with the 48K's contention on 0x4000-0x7FFF: likewise
//         core-basic, peer-basic, core-game, peer-game
//                     either core on the flat bus running ROM BASIC or the game for `count`
//                     48K frames' worth of T-states (default 10): per Z80 instruction
//         machine48, machine128   the whole machine running the mixed program: per frame
//         basic48, basic128, game48, game128, draw48, draw128
//                     the whole machine running that snapshot: per frame
//         idle48      the 48K machine at the BASIC prompt, nothing typed: per frame
//         idle128     the 128K machine at the BASIC prompt, nothing typed: per frame
//         ay-tones    the 128K's sound frame end with the AY playing three plain tones
//       bench/callgrind.sh runs them all and prints the figures.
#include "core/ula.h"
#include "core/machine.h"
#include "core/snapshot.h"
#include "core/sound.h"
#include "core/spec128.h"
#include "core/spec48.h"
#include "core/tape.h"
#include "core/z80.h"
#include "host/headless_host.h"
#include "host/machine_files.h"
#include "libzxf/tape_edges.h"
#include "libzxf/tzx_read.h"

#include <z80ex/z80ex.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A loop over a mix of instruction kinds, at 0x8000 (assembled from):
//   start: ld hl,0x4000 / ld de,0x4001 / ld bc,0x00ff / ld (hl),0x55 / ldir
//          ld ix,0x9000 / ld b,0x40
//   loop1: ld a,(ix+0) / add a,b / ld (ix+1),a / rlc (ix+2) / inc ix / srl a / bit 3,a
//          jr z,skip / and 0x0f
//   skip:  sbc hl,de / call sub1 / djnz loop1
//          ld a,(iy+1) / ld hl,0x5800 / ld b,0x20
//   loop2: ld a,(hl) / xor 0x3f / ld (hl),a / inc hl / djnz loop2
//          ld hl,0x9000 / ld de,0xa000 / ld bc,0x0100 / ldir
//          ld hl,0xa000 / ld bc,0x0100 / ld a,0xff / cpir / jp start
//   sub1:  push bc / ld c,a / ld b,0 / add hl,bc / ex de,hl / ex de,hl / neg / daa / pop bc / ret
constexpr uint8_t WORKLOAD[] = {
    0x21, 0x00, 0x40, 0x11, 0x01, 0x40, 0x01, 0xff, 0x00, 0x36, 0x55, 0xed, 0xb0, 0xdd,
    0x21, 0x00, 0x90, 0x06, 0x40, 0xdd, 0x7e, 0x00, 0x80, 0xdd, 0x77, 0x01, 0xdd, 0xcb,
    0x02, 0x06, 0xdd, 0x23, 0xcb, 0x3f, 0xcb, 0x5f, 0x28, 0x02, 0xe6, 0x0f, 0xed, 0x52,
    0xcd, 0x56, 0x80, 0x10, 0xe4, 0xfd, 0x7e, 0x01, 0x21, 0x00, 0x58, 0x06, 0x20, 0x7e,
    0xee, 0x3f, 0x77, 0x23, 0x10, 0xf9, 0x21, 0x00, 0x90, 0x11, 0x00, 0xa0, 0x01, 0x00,
    0x01, 0xed, 0xb0, 0x21, 0x00, 0xa0, 0x01, 0x00, 0x01, 0x3e, 0xff, 0xed, 0xb1, 0xc3,
    0x00, 0x80, 0xc5, 0x4f, 0x06, 0x00, 0x09, 0xeb, 0xeb, 0xed, 0x44, 0x27, 0xc1, 0xc9,
};
constexpr uint16_t WORKLOAD_ORIGIN = 0x8000;
constexpr long BOOT_FRAMES = 150;
constexpr long WORKLOAD_FRAMES = 5000;
constexpr int BENCH_RUNS = 5;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double bench_processor(machine &zx, long frames) {
    headless_reset(zx);
    if (headless_core_start(zx) != 0) {
        std::fprintf(stderr, "vexil-bench: the machine did not start\n");
        std::exit(1);
    }
    auto boot = std::chrono::steady_clock::now();
    headless_run_frames(zx, BOOT_FRAMES);
    double boot_s = seconds_since(boot);
    std::printf("boot: %ld frames in %.3f ms\n", BOOT_FRAMES, boot_s * 1000);

    for (size_t i = 0; i < sizeof WORKLOAD; i++)
        mem_write(zx, static_cast<uint16_t>(WORKLOAD_ORIGIN + i), WORKLOAD[i]);
    zx.z80.pc = WORKLOAD_ORIGIN;
    zx.z80.halted = 0;

    // The best of several runs: the machine may be shared, and only the fastest run shows
    // what the code itself costs.
    double best = 0;
    for (int run = 0; run < BENCH_RUNS; run++) {
        auto start = std::chrono::steady_clock::now();
        headless_run_frames(zx, frames);
        double s = seconds_since(start);
        std::printf("workload run %d: %ld frames in %.3f s\n", run + 1, frames, s);
        if (best == 0 || s < best) best = s;
    }
    double rate = static_cast<double>(frames) * zx.model->frame_t / best;
    headless_core_stop(zx);
    return rate;
}

void ay_write(machine &zx, int reg, uint8_t value) {
    port_write(zx, 0xFFFD, static_cast<uint8_t>(reg));
    port_write(zx, 0xBFFD, value);
}

enum sound_load { BEEPER_ONLY, AY_PLAYING, AY_SILENT };
constexpr const char *SOUND_LOAD_NAMES[] = {"beeper only", "beeper, AY tones, noise, envelope",
                                            "beeper, 128K with the AY silent"};

// The cost of sound_end_frame, with a handful of beeper edges in every frame and, on the
// 128K, all three AY tones, noise and the envelope running, or the chip as reset (silent).
double bench_sound_frame(machine &zx, sound_load load, long frames) {
    headless_reset(zx);
    headless_of(zx).keep_audio = false;
    if (headless_core_start(zx) != 0) std::exit(1);
    const bool with_ay = load == AY_PLAYING;
    if (load != BEEPER_ONLY) machine_switch(zx, MODEL_128K);
    if (with_ay) {
        ay_write(zx, 0, 0xFE);
        ay_write(zx, 2, 0x7D);
        ay_write(zx, 4, 0x3A);
        ay_write(zx, 6, 0x07);
        ay_write(zx, 7, 0x30); // all tones, noise on A and B
        ay_write(zx, 8, 15);
        ay_write(zx, 9, 0x10); // B follows the envelope
        ay_write(zx, 10, 11);
        ay_write(zx, 11, 0x40);
        ay_write(zx, 12, 0x00);
        ay_write(zx, 13, 0x0E);
    }
    auto start = std::chrono::steady_clock::now();
    for (long f = 0; f < frames; f++) {
        for (int edge = 0; edge < 8; edge++) {
            zx.tstates = static_cast<uint32_t>(edge * 8000 + (f & 63));
            sound_beeper_set(zx, SOUND_BEEPER, edge & 1);
        }
        if (with_ay) {
            zx.tstates = 30000;
            ay_write(zx, 8, static_cast<uint8_t>(f & 15));
        }
        zx.tstates = 0;
        sound_end_frame(zx);
    }
    double s = seconds_since(start);
    headless_core_stop(zx);
    return s / frames * 1e6;
}

// Edges per second of the signal generator on a long turbo block with the ROM's timings.
void bench_tape_edges() {
    std::vector<uint8_t> tzx = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20};
    const uint32_t length = 60000;
    const uint8_t turbo[] = {0x11,
                             0x78,
                             0x08,
                             0x9B,
                             0x02,
                             0xDF,
                             0x02,
                             0x57,
                             0x03,
                             0xAE,
                             0x06,
                             0x97,
                             0x0C,
                             8,
                             0xE8,
                             0x03,
                             static_cast<uint8_t>(length),
                             static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(length >> 16)};
    tzx.insert(tzx.end(), turbo, turbo + sizeof turbo);
    for (uint32_t i = 0; i < length; i++) tzx.push_back(static_cast<uint8_t>(i * 37));
    libzxf_tape tape{};
    if (libzxf_tzx_create(&tape, tzx.data(), tzx.size()) != ZXF_OK) std::exit(1);
    double best_rate = 0;
    double tstates_per_edge = 0;
    for (int run = 0; run < BENCH_RUNS; run++) {
        long edges = 0;
        uint64_t total = 0;
        auto start = std::chrono::steady_clock::now();
        for (;;) {
            uint32_t edge = 0;
            int flags = 0;
            libzxf_tape_get_next_edge(&tape, &edge, &flags);
            edges++;
            total += edge;
            if (flags & EDGE_FLAG_STOP) break;
        }
        double rate = edges / seconds_since(start);
        if (rate > best_rate) best_rate = rate;
        tstates_per_edge = static_cast<double>(total) / edges;
    }
    libzxf_tape_empty(&tape);
    double real_time = LIBZXF_TAPE_CLOCK_HZ / tstates_per_edge;
    std::printf("tape edges: %.0f edges/s, %.0fx what real-time playing needs (%.0f edges/s)\n",
                best_rate, best_rate / real_time, real_time);
}

// Milliseconds to insert a tape file through the deck (read, parse, list), best of the runs.
double bench_tape_insert(machine &zx, const std::vector<uint8_t> &file) {
    char path[] = "/tmp/vexil-bench-tape-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) {
        std::fprintf(stderr, "vexil-bench: cannot write %s\n", path);
        std::exit(1);
    }
    close(fd);
    double best = 0;
    for (int run = 0; run < BENCH_RUNS; run++) {
        std::string name = path;
        auto start = std::chrono::steady_clock::now();
        if (tape_insert(zx, name.data()) != 0) {
            std::fprintf(stderr, "vexil-bench: the tape %s did not insert\n", path);
            std::exit(1);
        }
        double ms = seconds_since(start) * 1000;
        if (best == 0 || ms < best) best = ms;
        tape_eject(zx);
        if (ms > 1000) break; // a slow insert is not repeated
    }
    unlink(path);
    return best;
}

// Tapes of many small blocks: a TZX of 131,000 one-byte Group End blocks and a TAP of 65,535
// records with no data.
void bench_tape_inserts(machine &zx) {
    std::vector<uint8_t> tzx = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20};
    tzx.resize(tzx.size() + 131000, 0x22);
    std::vector<uint8_t> tap(65535 * 2, 0);
    // The largest tape of the tests: ten standard blocks of 60,002 bytes and a program.
    std::vector<uint8_t> large = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20};
    for (int block = 0; block < 12; block++) {
        const uint32_t length = block < 2 ? 40 : 60002;
        large.insert(large.end(), {0x10, 0xE8, 0x03, static_cast<uint8_t>(length),
                                   static_cast<uint8_t>(length >> 8)});
        for (uint32_t i = 0; i < length; i++) large.push_back(static_cast<uint8_t>(i * 7 + block));
    }
    std::printf("tape insert: TZX of %zu bytes, 12 blocks: %.2f ms\n", large.size(),
                bench_tape_insert(zx, large));
    std::printf("tape insert: TZX of %zu bytes, 131000 blocks: %.2f ms\n", tzx.size(),
                bench_tape_insert(zx, tzx));
    std::printf("tape insert: TAP of %zu bytes, 65535 empty blocks: %.2f ms\n", tap.size(),
                bench_tape_insert(zx, tap));
}

// ---- The processor against libz80ex on a bare bus ----

// A program for both cores, at 0x8000 (assembled from):
//   start: ld sp,0xff00
//   outer: ld hl,0x4000 / ld de,0x4001 / ld bc,0x00ff / ld (hl),0x55 / ldir
//          ld ix,0x9000 / ld b,0x40
//   loop1: ld a,(ix+0) / add a,b / ld (ix+1),a / rlc (ix+2) / inc ix / srl a / bit 3,a
//          jr z,skip / and 0x0f
//   skip:  sbc hl,de / call sub1 / djnz loop1
//          ld a,(iy+1) / ld hl,0x5800 / ld b,0x20
//   loop2: ld a,(hl) / xor 0x3f / ld (hl),a / inc hl / djnz loop2
//          ld bc,0xfefe / ld hl,0x9200
//   ports: in a,(c) / ld (hl),a / inc hl / ld a,b / and 0x17 / out (0xfe),a / rlc b / jr c,ports
//          ld hl,0x9300 / rld / inc (hl) / ld de,0x1234 / adc hl,de
//          push hl / ex (sp),hl / pop hl / exx / ld hl,0x9400 / ld b,16
//   loop3: ld a,(hl) / rrca / cpl / add a,l / ld (hl),a / inc l / djnz loop3
//          exx / ld hl,0x9000 / ld de,0xa000 / ld bc,0x0100 / ldir
//          ld hl,0xa000 / ld bc,0x0100 / ld a,0xff / cpir
//          ld hl,(count) / dec hl / ld (count),hl / ld a,h / or l / jp nz,outer
//   done:  jr done
//   sub1:  push bc / ld c,a / ld b,0 / add hl,bc / ex de,hl / ex de,hl / neg / add a,c / daa
//          pop bc / ret
//   count: dw 0     (the passes to run; 0 is 65536)
// It keeps to instructions whose every result both cores document alike, so the end states
// can be compared whole. On the 48K machine the OUTs set the border and move the speaker twice
// a pass, and the program runs under the ROM's frame interrupt.
constexpr uint8_t PEER_WORKLOAD[] = {
    0x31, 0x00, 0xff, 0x21, 0x00, 0x40, 0x11, 0x01, 0x40, 0x01, 0xff, 0x00, 0x36, 0x55, 0xed,
    0xb0, 0xdd, 0x21, 0x00, 0x90, 0x06, 0x40, 0xdd, 0x7e, 0x00, 0x80, 0xdd, 0x77, 0x01, 0xdd,
    0xcb, 0x02, 0x06, 0xdd, 0x23, 0xcb, 0x3f, 0xcb, 0x5f, 0x28, 0x02, 0xe6, 0x0f, 0xed, 0x52,
    0xcd, 0x94, 0x80, 0x10, 0xe4, 0xfd, 0x7e, 0x01, 0x21, 0x00, 0x58, 0x06, 0x20, 0x7e, 0xee,
    0x3f, 0x77, 0x23, 0x10, 0xf9, 0x01, 0xfe, 0xfe, 0x21, 0x00, 0x92, 0xed, 0x78, 0x77, 0x23,
    0x78, 0xe6, 0x17, 0xd3, 0xfe, 0xcb, 0x00, 0x38, 0xf3, 0x21, 0x00, 0x93, 0xed, 0x6f, 0x34,
    0x11, 0x34, 0x12, 0xed, 0x5a, 0xe5, 0xe3, 0xe1, 0xd9, 0x21, 0x00, 0x94, 0x06, 0x10, 0x7e,
    0x0f, 0x2f, 0x85, 0x77, 0x2c, 0x10, 0xf8, 0xd9, 0x21, 0x00, 0x90, 0x11, 0x00, 0xa0, 0x01,
    0x00, 0x01, 0xed, 0xb0, 0x21, 0x00, 0xa0, 0x01, 0x00, 0x01, 0x3e, 0xff, 0xed, 0xb1, 0x2a,
    0xa1, 0x80, 0x2b, 0x22, 0xa1, 0x80, 0x7c, 0xb5, 0xc2, 0x03, 0x80, 0x18, 0xfe, 0xc5, 0x4f,
    0x06, 0x00, 0x09, 0xeb, 0xeb, 0xed, 0x44, 0x81, 0x27, 0xc1, 0xc9, 0x00, 0x00,
};
constexpr uint16_t PEER_ORIGIN = 0x8000;
constexpr uint16_t PEER_DONE = 0x8092;  // `done`
constexpr uint16_t PEER_COUNT = 0x80A1; // `count`
constexpr uint16_t PEER_IY = 0x5C3A;    // where the ROM keeps IY, so the machine runs alike
constexpr int PEER_PASSES = 2000;
constexpr int CHECK_PASSES = 20;
constexpr int PAIRS = 7;
constexpr long MACHINE_FRAMES = 400;
constexpr uint32_t FRAME_48K = model_frame_t(MODEL_ROWS[MODEL_48K]);
constexpr double CLOCK_48K = MODEL_ROWS[MODEL_48K].cpu_hz;
// The snapshot workloads on the bare bus run this many 48K frames' worth of T-states: timed,
// in --check, and under callgrind unless a count is given.
constexpr uint32_t BARE_FRAMES = 100;
constexpr uint32_t CHECK_FRAMES = 5;
constexpr uint32_t CALLGRIND_BARE_FRAMES = 10;
// The game's frame loop waits for the frame interrupt with a HALT here (`frame` in
// bench/workloads/game.asm). The bare bus raises no interrupt, so there it is a NOP.
constexpr uint16_t GAME_HALT = 0x8003;
constexpr uint8_t OP_HALT = 0x76;
constexpr uint8_t OP_NOP = 0x00;

// The flat bus both cores see: 64 KiB of RAM everywhere, every port answering as the workload
// chose, every port write folded into one checksum.
alignas(64) uint8_t ours_ram[65536];
alignas(64) uint8_t peer_ram[65536];
uint32_t ours_port_sum;
uint32_t peer_port_sum;

// For the mixed program: every port answers with a function of its address.
uint8_t port_pattern(uint16_t port) {
    return static_cast<uint8_t>((port >> 8) ^ (port << 3) ^ 0xA5);
}
// For the Spectrum's programs: no key held and no device on any port, so every read is 0xFF
// (the ROM then sees no BREAK, the game no key).
uint8_t port_idle(uint16_t) {
    return 0xFF;
}
uint8_t (*port_answer)(uint16_t) = port_pattern;

inline uint32_t port_fold(uint32_t sum, uint16_t port, uint8_t value) {
    return sum * 31u + (static_cast<uint32_t>(port) << 8 | value);
}

// Where a run on the bare bus starts (all 64 KiB, every register, what the ports answer) and
// where it stops: when the PC reaches `done_pc`, or (done_pc 0) at the first instruction
// boundary at or after T-state `until`.
struct bare_workload {
    const char *name;
    std::vector<uint8_t> ram;
    z80_regs regs;
    uint8_t (*ports)(uint16_t);
    uint16_t done_pc;
    uint32_t until;
};

// The mixed program, `passes` passes (0 is 65536), from a reset processor.
bare_workload program_workload(machine &zx, int passes) {
    bare_workload w{"the program", std::vector<uint8_t>(65536, 0), {}, port_pattern, PEER_DONE, 0};
    std::memcpy(w.ram.data() + PEER_ORIGIN, PEER_WORKLOAD, sizeof PEER_WORKLOAD);
    w.ram[PEER_COUNT] = static_cast<uint8_t>(passes);
    w.ram[PEER_COUNT + 1] = static_cast<uint8_t>(passes >> 8);
    z80_reset(zx);
    w.regs = zx.z80;
    w.regs.pc = PEER_ORIGIN;
    w.regs.iy = PEER_IY;
    w.regs.im = 1;
    return w;
}

// Where the workload snapshots are (made by bench/make_workloads.sh at build time).
std::string workload_folder = VEXIL_BENCH_WORKLOADS;

std::string workload_file(const char *name) {
    return workload_folder + "/" + name;
}

// Boots the core and loads a workload snapshot (its model is the snapshot's).
void start_machine_with(machine &zx, const char *file) {
    headless_reset(zx);
    headless_of(zx).keep_audio = false;
    if (headless_core_start(zx) != 0) {
        std::fprintf(stderr, "vexil-bench: the machine did not start\n");
        std::exit(1);
    }
    std::string path = workload_file(file);
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    if (snapshot_load(zx, name.data()) != 0) {
        std::fprintf(stderr,
                     "vexil-bench: cannot load the workload %s (bench/make_workloads.sh makes "
                     "it; --workloads DIR says where it is)\n",
                     path.c_str());
        std::exit(1);
    }
}

// A 48K workload snapshot as a bare start: the free ROM and the RAM as the machine holds them,
// and its registers. MEMPTR and the last instruction's latches start at 0, as libz80ex's do.
bare_workload snapshot_workload(machine &zx, const char *name, const char *file, uint32_t frames) {
    start_machine_with(zx, file);
    bare_workload w{name, std::vector<uint8_t>(65536), zx.z80, port_idle, 0, frames * FRAME_48K};
    for (int a = 0; a < 65536; a++) w.ram[a] = mem_read(zx, static_cast<uint16_t>(a));
    headless_core_stop(zx);
    w.regs.memptr = 0;
    w.regs.latches = 0;
    return w;
}

bare_workload basic_workload(machine &zx, uint32_t frames) {
    bare_workload w = snapshot_workload(zx, "ROM BASIC", "basic48.z80", frames);
    if (w.regs.halted) {
        std::fprintf(stderr, "vexil-bench: the ROM BASIC snapshot stands in a HALT\n");
        std::exit(1);
    }
    return w;
}

bare_workload game_workload(machine &zx, uint32_t frames) {
    bare_workload w = snapshot_workload(zx, "the game", "game48.z80", frames);
    if (w.ram[GAME_HALT] != OP_HALT) {
        std::fprintf(stderr, "vexil-bench: the game has no HALT at %04X\n", GAME_HALT);
        std::exit(1);
    }
    w.ram[GAME_HALT] = OP_NOP;
    w.regs.halted = 0; // a snapshot taken in the HALT carries on after it
    return w;
}

// This core, through the machine's own memory and port paths pointed at the flat bus.
void bare_write(machine &, uint16_t address, uint8_t value) {
    ours_ram[address] = value;
}
uint8_t bare_read_screen(machine &, uint16_t offset) {
    return ours_ram[0x4000 + (offset & 0x3FFF)];
}
uint8_t bare_port_in(machine &, uint16_t port) {
    return port_answer(port);
}
void bare_port_out(machine &, uint16_t port, uint8_t value) {
    ours_port_sum = port_fold(ours_port_sum, port, value);
}
// Two rows that between them match every port exactly once.
const port_handler BARE_PORTS[] = {
    {0x8000, 0x0000, bare_port_in, bare_port_out, nullptr},
    {0x8000, 0x8000, bare_port_in, bare_port_out, nullptr},
    {0, 0, nullptr, nullptr, nullptr},
};
machine_model bare_model;
const uint8_t NO_CONTENTION[CONTENTION_TABLE_SIZE] = {};

void ours_prepare(machine &zx, const bare_workload &w) {
    bare_model.type = MODEL_48K;
    bare_model.row = &MODEL_ROWS[MODEL_48K];
    bare_model.frame_t = FRAME_48K;
    bare_model.read_screen = bare_read_screen;
    bare_model.write_byte = bare_write;
    bare_model.port_map = BARE_PORTS;
    zx.model = &bare_model;
    zx.paging = paging_state{};
    zx.paging.screen_page = 5;
    zx.mem.read_screen = bare_read_screen;
    zx.mem.write_byte = bare_write;
    // The machine's memory slots over the same flat RAM, none of it contended, and no delay
    // at any T-state (the ULA's own port is contended wherever it sits).
    for (int slot = 0; slot < 4; slot++) {
        machine_set_slot(zx, slot, ours_ram + slot * 0x4000, ours_ram + slot * 0x4000);
        zx.contention.slot[slot] = 0;
    }
    contention_use(zx, NO_CONTENTION);
    event_queue_clear(zx);
    std::memcpy(ours_ram, w.ram.data(), sizeof ours_ram);
    port_answer = w.ports;
    ours_port_sum = 0;
    z80_reset(zx);
    zx.z80 = w.regs;
    zx.tstates = 0;
}

// The processor alone (no events are pending); it stops at the first instruction boundary at
// or after `until`.
void ours_run(machine &zx, uint32_t until) {
    while (zx.tstates < until) z80_run(zx, until);
}

// libz80ex, through its callbacks on its own copy of the same bus.
Z80EX_BYTE peer_mem_read(Z80EX_CONTEXT *, Z80EX_WORD address, int, void *) {
    return peer_ram[address];
}
void peer_mem_write(Z80EX_CONTEXT *, Z80EX_WORD address, Z80EX_BYTE value, void *) {
    peer_ram[address] = value;
}
Z80EX_BYTE peer_port_in(Z80EX_CONTEXT *, Z80EX_WORD port, void *) {
    return port_answer(port);
}
void peer_port_out(Z80EX_CONTEXT *, Z80EX_WORD port, Z80EX_BYTE value, void *) {
    peer_port_sum = port_fold(peer_port_sum, port, value);
}
Z80EX_BYTE peer_int_vector(Z80EX_CONTEXT *, void *) {
    return 0xFF;
}

Z80EX_CONTEXT *peer_cpu;
uint32_t peer_tstates;

void peer_prepare(const bare_workload &w) {
    if (!peer_cpu) {
        peer_cpu = z80ex_create(peer_mem_read, nullptr, peer_mem_write, nullptr, peer_port_in,
                                nullptr, peer_port_out, nullptr, peer_int_vector, nullptr);
        if (!peer_cpu) {
            std::fprintf(stderr, "vexil-bench: libz80ex could not create a processor\n");
            std::exit(1);
        }
    }
    z80ex_reset(peer_cpu);
    std::memcpy(peer_ram, w.ram.data(), sizeof peer_ram);
    port_answer = w.ports;
    peer_port_sum = 0;
    const z80_regs &r = w.regs;
    const struct {
        Z80_REG_T reg;
        unsigned value;
    } start[] = {
        {regAF, r.af},      {regBC, r.bc},      {regDE, r.de},         {regHL, r.hl},
        {regAF_, r.af_alt}, {regBC_, r.bc_alt}, {regDE_, r.de_alt},    {regHL_, r.hl_alt},
        {regIX, r.ix},      {regIY, r.iy},      {regSP, r.sp},         {regPC, r.pc},
        {regI, r.i},        {regR, r.r},        {regR7, r.r7 & 0x80u}, {regIM, r.im},
        {regIFF1, r.iff1},  {regIFF2, r.iff2},
    };
    for (const auto &s : start) z80ex_set_reg(peer_cpu, s.reg, static_cast<Z80EX_WORD>(s.value));
    peer_tstates = 0;
}

// libz80ex steps a prefix on its own; the stop waits for the whole instruction.
void peer_run(uint32_t until) {
    uint32_t t = peer_tstates;
    while (t < until) t += static_cast<uint32_t>(z80ex_step(peer_cpu));
    while (z80ex_last_op_type(peer_cpu) != 0) t += static_cast<uint32_t>(z80ex_step(peer_cpu));
    peer_tstates = t;
}

// How long the workload takes on libz80ex, and how many instructions (each repeat of a block
// instruction counted as one, as the processor runs it).
struct workload_size {
    uint32_t tstates;
    uint64_t instructions;
};

workload_size measure_workload(const bare_workload &w) {
    peer_prepare(w);
    workload_size size{0, 0};
    for (;;) {
        size.tstates += static_cast<uint32_t>(z80ex_step(peer_cpu));
        if (z80ex_last_op_type(peer_cpu) != 0) continue;
        size.instructions++;
        if (w.done_pc ? z80ex_get_reg(peer_cpu, regPC) == w.done_pc : size.tstates >= w.until)
            break;
    }
    return size;
}

// Fails the program unless both cores stand in the same state (the same T-state too, unless
// this core ran with contention).
void compare_cores(machine &zx, const char *workload, bool same_tstates = true) {
    struct reg_pair {
        const char *name;
        unsigned ours;
        Z80_REG_T peer;
    };
    const reg_pair regs[] = {
        {"AF", zx.z80.af, regAF},       {"BC", zx.z80.bc, regBC},
        {"DE", zx.z80.de, regDE},       {"HL", zx.z80.hl, regHL},
        {"AF'", zx.z80.af_alt, regAF_}, {"BC'", zx.z80.bc_alt, regBC_},
        {"DE'", zx.z80.de_alt, regDE_}, {"HL'", zx.z80.hl_alt, regHL_},
        {"IX", zx.z80.ix, regIX},       {"IY", zx.z80.iy, regIY},
        {"SP", zx.z80.sp, regSP},       {"PC", zx.z80.pc, regPC},
        {"I", zx.z80.i, regI},          {"IM", zx.z80.im, regIM},
        {"IFF1", zx.z80.iff1, regIFF1}, {"IFF2", zx.z80.iff2, regIFF2},
    };
    int faults = 0;
    for (const reg_pair &r : regs) {
        unsigned peer = z80ex_get_reg(peer_cpu, r.peer);
        if (r.ours != peer) {
            std::fprintf(stderr, "vexil-bench: %s: %s is %04X here, %04X on libz80ex\n", workload,
                         r.name, r.ours, peer);
            faults++;
        }
    }
    unsigned ours_r = (zx.z80.r & 0x7Fu) | (zx.z80.r7 & 0x80u);
    unsigned peer_r =
        (z80ex_get_reg(peer_cpu, regR) & 0x7Fu) | (z80ex_get_reg(peer_cpu, regR7) & 0x80u);
    if (ours_r != peer_r) {
        std::fprintf(stderr, "vexil-bench: %s: R is %02X here, %02X on libz80ex\n", workload,
                     ours_r, peer_r);
        faults++;
    }
    if (same_tstates && zx.tstates != peer_tstates) {
        std::fprintf(stderr, "vexil-bench: %s: ended at T-state %u here, %u on libz80ex\n",
                     workload, zx.tstates, peer_tstates);
        faults++;
    }
    if (ours_port_sum != peer_port_sum) {
        std::fprintf(stderr, "vexil-bench: %s: the port writes differ from libz80ex's\n", workload);
        faults++;
    }
    for (int a = 0; a < 65536; a++) {
        if (ours_ram[a] == peer_ram[a]) continue;
        int differing = 0;
        for (int b = a; b < 65536; b++) differing += ours_ram[b] != peer_ram[b];
        std::fprintf(stderr,
                     "vexil-bench: %s: RAM differs from libz80ex's at %d bytes, the first at "
                     "%04X (%02X here, %02X there)\n",
                     workload, differing, a, ours_ram[a], peer_ram[a]);
        faults++;
        break;
    }
    if (faults) {
        std::fprintf(stderr, "vexil-bench: FAILED: this core and libz80ex ended differently\n");
        std::exit(1);
    }
}

double time_ours(machine &zx, const bare_workload &w, uint32_t until) {
    ours_prepare(zx, w);
    auto start = std::chrono::steady_clock::now();
    ours_run(zx, until);
    return seconds_since(start);
}

double time_peer(const bare_workload &w, uint32_t until) {
    peer_prepare(w);
    auto start = std::chrono::steady_clock::now();
    peer_run(until);
    return seconds_since(start);
}

// ---- This core with the 48K's contention ----
// The same flat bus with 0x4000-0x7FFF contended as on the 48K, run a frame at a time (the
// frame's T-states counted from 0 again, no interrupt) so every frame meets the ULA's pattern.
// The program then takes more T-states, so it runs to its end (`done`), where RAM, registers
// and port writes must match libz80ex's.
struct contended_end {
    uint32_t frames;
    uint32_t tstates; // in the last frame
};

void ours_prepare_contended(machine &zx, const bare_workload &w) {
    ours_prepare(zx, w);
    contention_select(zx, MODEL_48K);
    zx.contention.slot[1] = 1;
}

// Where the contended run reaches `done`, found an instruction at a time.
contended_end find_contended_end(machine &zx, const bare_workload &w) {
    ours_prepare_contended(zx, w);
    contended_end end{0, 0};
    while (zx.z80.pc != w.done_pc) {
        z80_run(zx, zx.tstates + 1);
        if (zx.tstates >= FRAME_48K) {
            zx.tstates -= FRAME_48K;
            end.frames++;
        }
    }
    end.tstates = zx.tstates;
    return end;
}

void ours_run_contended(machine &zx, const contended_end &end) {
    for (uint32_t f = 0; f < end.frames; f++) {
        ours_run(zx, FRAME_48K);
        zx.tstates -= FRAME_48K;
    }
    ours_run(zx, end.tstates);
}

double time_ours_contended(machine &zx, const bare_workload &w, const contended_end &end) {
    ours_prepare_contended(zx, w);
    auto start = std::chrono::steady_clock::now();
    ours_run_contended(zx, end);
    return seconds_since(start);
}

// ---- The whole machines ----

// The machine booted to the BASIC prompt, with the mixed program loaded and started (its pass
// count 0: it does not end within any run here), or left idle.
void machine_with_workload(machine &zx, int model, bool workload) {
    headless_reset(zx);
    headless_of(zx).keep_audio = false;
    if (headless_core_start(zx) != 0) {
        std::fprintf(stderr, "vexil-bench: the machine did not start\n");
        std::exit(1);
    }
    if (model != MODEL_48K && machine_switch(zx, model) != 0) std::exit(1);
    headless_run_frames(zx, BOOT_FRAMES);
    if (!workload) return;
    for (size_t i = 0; i < sizeof PEER_WORKLOAD; i++)
        mem_write(zx, static_cast<uint16_t>(PEER_ORIGIN + i), PEER_WORKLOAD[i]);
    mem_write(zx, PEER_COUNT, 0);
    mem_write(zx, PEER_COUNT + 1, 0);
    zx.z80.pc = PEER_ORIGIN;
    zx.z80.halted = 0;
}

// The machine workloads: the mixed program and idling as above, the others from their
// snapshots.
struct machine_workload {
    const char *mode; // its name under --callgrind
    const char *what;
    int model;
    const char *snapshot; // null: the mixed program (or idle, below)
    bool program;
};
constexpr machine_workload MACHINE_WORKLOADS[] = {
    {"machine48", "48K, the program", MODEL_48K, nullptr, true},
    {"machine128", "128K, the program", MODEL_128K, nullptr, true},
    {"basic48", "48K, ROM BASIC", MODEL_48K, "basic48.z80", false},
    {"basic128", "128K, ROM BASIC", MODEL_128K, "basic128.z80", false},
    {"game48", "48K, the game", MODEL_48K, "game48.z80", false},
    {"game128", "128K, the game", MODEL_128K, "game128.z80", false},
    {"draw48", "48K, the drawing program", MODEL_48K, "draw48.z80", false},
    {"draw128", "128K, the drawing program", MODEL_128K, "draw128.z80", false},
    {"idle48", "48K, idle at the prompt", MODEL_48K, nullptr, false},
    {"idle128", "128K, idle at the prompt", MODEL_128K, nullptr, false},
};

void start_machine_workload(machine &zx, const machine_workload &m) {
    if (m.snapshot) {
        start_machine_with(zx, m.snapshot);
        if (zx.model->type != m.model) {
            std::fprintf(stderr, "vexil-bench: %s is not a snapshot of the expected model\n",
                         m.snapshot);
            std::exit(1);
        }
    } else {
        machine_with_workload(zx, m.model, m.program);
    }
}

double time_machine(machine &zx, const machine_workload &m, long frames) {
    start_machine_workload(zx, m);
    auto start = std::chrono::steady_clock::now();
    headless_run_frames(zx, frames);
    double s = seconds_since(start);
    headless_core_stop(zx);
    return s;
}

// Each machine workload's time per frame, the best of the runs.
void bench_machines(machine &zx) {
    for (const machine_workload &m : MACHINE_WORKLOADS) {
        double best = 0;
        uint32_t frame_t = 0;
        for (int run = 0; run < 3; run++) {
            double s = time_machine(zx, m, MACHINE_FRAMES);
            if (best == 0 || s < best) best = s;
        }
        start_machine_workload(zx, m);
        frame_t = zx.model->frame_t;
        const uint32_t hz = zx.model->cpu_hz;
        headless_core_stop(zx);
        const double frame_us = best / MACHINE_FRAMES * 1e6;
        std::printf("machine %s: %.1f us per frame (%.0fx real time)\n", m.what, frame_us,
                    1e6 * frame_t / hz / frame_us);
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The three bare workloads: the mixed program, ROM BASIC and the game.
std::vector<bare_workload> bare_workloads(machine &zx, int passes, uint32_t frames) {
    std::vector<bare_workload> all;
    all.push_back(program_workload(zx, passes));
    all.push_back(basic_workload(zx, frames));
    all.push_back(game_workload(zx, frames));
    return all;
}

// Both cores over each workload, then compared: the ends must agree before any speed counts.
// With contention this core must end alike on the program too, and later; the contended run
// goes first so the bare run after it shows that nothing of it stays behind.
void check_cores(machine &zx, int passes, uint32_t frames) {
    for (const bare_workload &w : bare_workloads(zx, passes, frames)) {
        workload_size size = measure_workload(w);
        peer_prepare(w);
        peer_run(size.tstates);
        uint64_t contended_t = 0;
        if (w.done_pc) {
            contended_end contended = find_contended_end(zx, w);
            contended_t = uint64_t{contended.frames} * FRAME_48K + contended.tstates;
            compare_cores(zx, w.name, false);
            if (contended_t <= size.tstates) {
                std::fprintf(stderr,
                             "vexil-bench: FAILED: the contended run took %llu T-states, no "
                             "more than the bare one\n",
                             static_cast<unsigned long long>(contended_t));
                std::exit(1);
            }
        }
        ours_prepare(zx, w);
        ours_run(zx, size.tstates);
        compare_cores(zx, w.name);
        std::printf("this core and libz80ex agree on %s: %llu instructions, %u T-states", w.name,
                    static_cast<unsigned long long>(size.instructions), size.tstates);
        if (w.done_pc)
            std::printf(" (%llu with the 48K's contention)",
                        static_cast<unsigned long long>(contended_t));
        std::printf("\n");
    }
}

// Interleaved pairs; in each, both cores run every workload in turn (this core with contention
// right after the program, while libz80ex still holds the program's end), then the whole 48K
// machine runs the program.
void bench_against_peer(machine &zx) {
    const std::vector<bare_workload> workloads = bare_workloads(zx, PEER_PASSES, BARE_FRAMES);
    std::vector<workload_size> sizes;
    for (const bare_workload &w : workloads) {
        sizes.push_back(measure_workload(w));
        std::printf("bare workload %s: %llu Z80 instructions, %u T-states\n", w.name,
                    static_cast<unsigned long long>(sizes.back().instructions),
                    sizes.back().tstates);
    }
    const bare_workload &program = workloads[0];
    contended_end contended = find_contended_end(zx, program);
    std::vector<std::vector<double>> ratios(workloads.size());
    std::vector<double> contended_ratios, machine_ratios;
    for (int pair = 0; pair < PAIRS; pair++) {
        std::printf("pair %d:", pair + 1);
        double program_peer = 0;
        for (size_t i = 0; i < workloads.size(); i++) {
            double ours = time_ours(zx, workloads[i], sizes[i].tstates);
            double peer = time_peer(workloads[i], sizes[i].tstates);
            compare_cores(zx, workloads[i].name);
            ratios[i].push_back(peer / ours);
            std::printf(" %s %.1f ms, libz80ex %.1f ms (%.2f x);", workloads[i].name, ours * 1000,
                        peer * 1000, peer / ours);
            if (i != 0) continue;
            program_peer = peer;
            double ours_contended = time_ours_contended(zx, program, contended);
            compare_cores(zx, program.name, false);
            contended_ratios.push_back(peer / ours_contended);
            std::printf(" contended %.1f ms (%.2f x);", ours_contended * 1000,
                        peer / ours_contended);
        }
        double machine = time_machine(zx, MACHINE_WORKLOADS[0], MACHINE_FRAMES);
        double peer_frame = program_peer / sizes[0].tstates * FRAME_48K;
        double machine_frame = machine / MACHINE_FRAMES;
        machine_ratios.push_back(peer_frame / machine_frame);
        std::printf(" 48K machine %.1f us per frame, libz80ex %.1f us per frame of T-states "
                    "(%.2f x)\n",
                    machine_frame * 1e6, peer_frame * 1e6, peer_frame / machine_frame);
    }
    std::printf("this core with the 48K's contention vs libz80ex bare, the program: %.2f x\n",
                median(contended_ratios));
    std::printf("48K machine (display and sound) vs libz80ex bare core, per frame: %.2f x\n",
                median(machine_ratios));
    // The program first, as the line always began; then the workloads without its block copies.
    std::printf("speed vs libz80ex: %.2f x (%s)", median(ratios[0]), workloads[0].name);
    for (size_t i = 1; i < workloads.size(); i++)
        std::printf(", %.2f x (%s)", median(ratios[i]), workloads[i].name);
    std::printf("\n");
}

// ---- The AY alone ----

// The 128K's sound frame end with the AY playing three plain tones (noise and envelope off, as
// after a reset), no beeper edges.
void start_ay_tones(machine &zx) {
    headless_reset(zx);
    headless_of(zx).keep_audio = false;
    if (headless_core_start(zx) != 0 || machine_switch(zx, MODEL_128K) != 0) std::exit(1);
    const uint8_t tones[][2] = {{0, 0xFE}, {2, 0x7D}, {4, 0x3A}, {7, 0x38},
                                {8, 15},   {9, 13},   {10, 11}};
    for (const auto &w : tones) ay_write(zx, w[0], w[1]);
}

void ay_frames(machine &zx, long frames) {
    for (long f = 0; f < frames; f++) {
        zx.tstates = 0;
        sound_end_frame(zx);
    }
}

// ---- Callgrind: one workload inside measured_region ----

void work_core(machine &zx, long until) {
    ours_run(zx, static_cast<uint32_t>(until));
}
void work_peer(machine &, long until) {
    peer_run(static_cast<uint32_t>(until));
}
contended_end callgrind_contended_end;
void work_contended(machine &zx, long) {
    ours_run_contended(zx, callgrind_contended_end);
}
void work_frames(machine &zx, long frames) {
    headless_run_frames(zx, frames);
}

int run_callgrind(machine &zx, const std::string &mode, long count);

} // namespace

// The only code counted under callgrind (--toggle-collect='measured_region*'); outside
// the anonymous namespace so its name is plain.
[[gnu::noinline]] void measured_region(void (*work)(machine &, long), machine &zx, long count) {
    work(zx, count);
    asm volatile("" ::: "memory");
}

namespace {

// The bare workload a core mode names: `core`/`peer` the program (count: passes),
// `core-basic`/`core-game` and their `peer-` twins the snapshots (count: frames of T-states).
bool bare_mode(machine &zx, const std::string &mode, long count, bool *peer, bare_workload *w) {
    const std::string name = mode.substr(0, mode.find('-'));
    if (name != "core" && name != "peer") return false;
    *peer = name == "peer";
    const std::string kind = mode.size() > name.size() ? mode.substr(name.size() + 1) : "";
    const uint32_t frames = count > 0 ? static_cast<uint32_t>(count) : CALLGRIND_BARE_FRAMES;
    if (kind.empty())
        *w = program_workload(zx, count > 0 ? static_cast<int>(count) : 50);
    else if (kind == "basic")
        *w = basic_workload(zx, frames);
    else if (kind == "game")
        *w = game_workload(zx, frames);
    else
        return false;
    return true;
}

int run_callgrind(machine &zx, const std::string &mode, long count) {
    if (mode == "contended") {
        const bare_workload w = program_workload(zx, count > 0 ? static_cast<int>(count) : 50);
        workload_size size = measure_workload(w);
        callgrind_contended_end = find_contended_end(zx, w);
        ours_prepare_contended(zx, w);
        measured_region(work_contended, zx, 0);
        std::printf("callgrind %s: %llu Z80 instructions\n", mode.c_str(),
                    static_cast<unsigned long long>(size.instructions));
        peer_prepare(w);
        peer_run(size.tstates);
        compare_cores(zx, w.name, false);
        return 0;
    }
    bool peer = false;
    bare_workload w;
    if (bare_mode(zx, mode, count, &peer, &w)) {
        workload_size size = measure_workload(w);
        if (!peer) {
            ours_prepare(zx, w);
            measured_region(work_core, zx, size.tstates);
        } else {
            peer_prepare(w);
            measured_region(work_peer, zx, size.tstates);
        }
        std::printf("callgrind %s: %llu Z80 instructions\n", mode.c_str(),
                    static_cast<unsigned long long>(size.instructions));
        // The units are only meaningful if both cores ran the same program to the same end.
        if (!peer) {
            peer_prepare(w);
            peer_run(size.tstates);
        } else {
            ours_prepare(zx, w);
            ours_run(zx, size.tstates);
        }
        compare_cores(zx, w.name);
        return 0;
    }
    const long frames = count > 0 ? count : 50;
    if (mode == "ay-tones") {
        start_ay_tones(zx);
        measured_region(ay_frames, zx, frames);
        headless_core_stop(zx);
        std::printf("callgrind %s: %ld frames\n", mode.c_str(), frames);
        return 0;
    }
    for (const machine_workload &m : MACHINE_WORKLOADS) {
        if (mode != m.mode) continue;
        start_machine_workload(zx, m);
        const uint32_t frame_t = zx.model->frame_t;
        measured_region(work_frames, zx, frames);
        headless_core_stop(zx);
        std::printf("callgrind %s: %ld frames of %u T-states\n", m.mode, frames, frame_t);
        return 0;
    }
    std::fprintf(stderr, "vexil-bench: unknown callgrind mode `%s'\n", mode.c_str());
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    // The one machine every part of the benchmark runs, made ready for the headless host; on
    // the heap, as a machine is too large for the stack.
    const auto bench_machine = std::make_unique<headless_machine>();
    machine &zx = bench_machine->zx;
    headless_take_stereo(zx, true); // heard as the desktop and vexil-run hear it: a 128K in stereo
    long frames = WORKLOAD_FRAMES;
    if (argc > 2 && std::strcmp(argv[1], "--workloads") == 0) {
        workload_folder = argv[2];
        argc -= 2;
        argv += 2;
    }
    if (argc > 1 && std::strcmp(argv[1], "--check") == 0) {
        check_cores(zx, CHECK_PASSES, CHECK_FRAMES);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--tapes") == 0) { // the tape figures alone
        bench_tape_edges();
        bench_tape_inserts(zx);
        return 0;
    }
    if (argc > 2 && std::strcmp(argv[1], "--callgrind") == 0)
        return run_callgrind(zx, argv[2], argc > 3 ? std::atol(argv[3]) : 0);
    if (argc > 1) frames = std::atol(argv[1]);
    if (frames <= 0) {
        std::fprintf(stderr, "usage: vexil-bench [--workloads DIR] [frames] | --check | --tapes | "
                             "--callgrind MODE [count]\n");
        return 2;
    }
    for (sound_load load : {BEEPER_ONLY, AY_PLAYING, AY_SILENT}) {
        double best = 0;
        for (int run = 0; run < BENCH_RUNS; run++) {
            double us = bench_sound_frame(zx, load, 20000);
            if (best == 0 || us < best) best = us;
        }
        std::printf("sound frame end (%s): %.2f us per frame\n", SOUND_LOAD_NAMES[load], best);
    }
    bench_tape_edges();
    bench_tape_inserts(zx);
    double rate = bench_processor(zx, frames);
    std::printf("speed: %.0fx real time (%.0f T-states/s)\n", rate / CLOCK_48K, rate);
    bench_machines(zx);
    bench_against_peer(zx);
    return 0;
}
