// Rewind through the snapshots kept in memory, and the fast-forward's accounting.
#include "core/display.h"
#include "core/keyboard.h"
#include "core/palette.h"
#include "host/machine_files.h"
#include "platform/png_file.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/run_tool.h"
#include "tests/support/tape_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>

#include <vector>

namespace {

struct ram_and_registers {
    std::vector<uint8_t> ram;
    uint16_t pc, sp, af, hl;
    bool operator==(const ram_and_registers &) const = default;
};

ram_and_registers state_now(machine &zx) {
    ram_and_registers s;
    for (int page : {5, 2, 0}) s.ram.insert(s.ram.end(), zx.ram[page], zx.ram[page] + 16384);
    s.pc = zx.z80.pc;
    s.sp = zx.z80.sp;
    s.af = static_cast<uint16_t>(zx.z80.a << 8 | zx.z80.f);
    s.hl = zx.z80.hl;
    return s;
}

class Speed : public ::testing::Test {
  protected:
    HeadlessShell shell{320, 240};
    ShellApp &app = shell.app;
    machine &zx = shell.zx;
    void SetUp() override {
        ASSERT_TRUE(shell.start_core());
        app.paused = false;
        app.info_shown = false;
    }
    void TearDown() override { shell.stop_core(); }
    void run_to(long frame) {
        while (app.frames < frame) app.run_frame();
    }
};

TEST_F(Speed, RewindRestoresTheStateOfSecondsAgo) {
    ram_and_registers then;
    app.on_frame = [&] {
        if (app.frames == 100) then = state_now(zx); // a snapshot was taken at this frame end
    };
    run_to(400);
    app.on_frame = nullptr;
    ASSERT_FALSE(then.ram.empty());
    EXPECT_FALSE(state_now(zx) == then) << "the ROM's frame counter moved on";
    // Six seconds back: twelve half-second steps from frame 400.
    for (int i = 0; i < 12; i++) ASSERT_TRUE(app.rewind.step_back()) << i;
    EXPECT_EQ(app.rewind.frame(), 100);
    EXPECT_TRUE(state_now(zx) == then);
    // Running on from there keeps snapshots from there.
    run_to(app.frames + 50);
    EXPECT_EQ(app.rewind.frame(), 150);
    while (app.rewind.step_back()) {
    }
    EXPECT_EQ(app.rewind.frame(), 25); // the oldest one kept
}

TEST_F(Speed, RewindMemoryIsBounded) {
    // Each copy is a whole machine: the figures say at least that much.
    EXPECT_GE(RewindBuffer::max_bytes(), RewindBuffer::CAPACITY * sizeof(machine));
    run_to(5 * 50); // ten copies, their slots allocated as they are first used
    EXPECT_EQ(app.rewind.bytes(), RewindBuffer::max_bytes() / RewindBuffer::CAPACITY * 10);
    run_to(40 * 50); // 40 seconds: only the last 30 are kept
    EXPECT_EQ(app.rewind.count(), RewindBuffer::CAPACITY);
    EXPECT_EQ(app.rewind.bytes(), RewindBuffer::max_bytes());
    int steps = 0;
    while (app.rewind.step_back()) steps++;
    EXPECT_EQ(steps, RewindBuffer::CAPACITY - 1); // the newest is the present moment
    EXPECT_EQ(app.rewind.frame(), 40 * 50 - 30 * 50 + 25);
    EXPECT_EQ(app.rewind.count(), 0);
    // Running on fills the same slots again.
    run_to(app.frames + 40 * 50);
    EXPECT_EQ(app.rewind.count(), RewindBuffer::CAPACITY);
    EXPECT_EQ(app.rewind.bytes(), RewindBuffer::max_bytes());
}

// Everything a program run can change: all eight RAM pages, every register, the T-state, the
// paging and the AY.
struct whole_machine {
    std::vector<uint8_t> ram;
    std::vector<uint16_t> regs;
    uint32_t tstates;
    int high_page, rom_page, screen_page;
    std::vector<uint8_t> ay;
    bool operator==(const whole_machine &) const = default;
};

whole_machine whole_machine_now(machine &zx) {
    const z80_regs &r = zx.z80;
    whole_machine w;
    w.ram.assign(&zx.ram[0][0], &zx.ram[0][0] + sizeof zx.ram);
    w.regs = {r.af,
              r.bc,
              r.de,
              r.hl,
              r.af_alt,
              r.bc_alt,
              r.de_alt,
              r.hl_alt,
              r.ix,
              r.iy,
              r.i,
              r.r,
              r.r7,
              r.sp,
              r.pc,
              r.iff1,
              r.iff2,
              r.im,
              static_cast<uint16_t>(r.halted),
              r.memptr,
              r.q,
              r.ei_delay};
    w.tstates = zx.tstates;
    w.high_page = zx.paging.high_page;
    w.rom_page = zx.paging.rom_page;
    w.screen_page = zx.paging.screen_page;
    w.ay.assign(zx.ay.regs, zx.ay.regs + AY_REGISTER_COUNT);
    w.ay.push_back(zx.ay.selected);
    return w;
}

// A loop that writes bytes taken from R to 0xE000-0xFFFF, pages a RAM page from R in at
// 0xC000 (ROM 1, screen 5) and writes the AY's registers, with the frame interrupt running
// the ROM's handler on a stack at 0x5F00.
constexpr uint8_t PAGING_AND_AY_LOOP[] = {
    0xED, 0x5F,       // loop: ld a,r
    0xE6, 0x07,       //       and 7
    0xF6, 0x10,       //       or 0x10
    0x01, 0xFD, 0x7F, //       ld bc,0x7ffd
    0xED, 0x79,       //       out (c),a
    0xED, 0x5F,       //       ld a,r
    0x67,             //       ld h,a
    0xCB, 0xFC,       //       set 7,h
    0xCB, 0xF4,       //       set 6,h
    0xCB, 0xEC,       //       set 5,h
    0x6F,             //       ld l,a
    0x77,             //       ld (hl),a
    0xE6, 0x0F,       //       and 0x0f
    0x06, 0xFF,       //       ld b,0xff
    0xED, 0x79,       //       out (c),a      ; AY register select, 0xFFFD
    0x06, 0xBF,       //       ld b,0xbf
    0xED, 0x51,       //       out (c),d      ; AY register write, 0xBFFD
    0x14,             //       inc d
    0x18, 0xDD,       //       jr loop
};

// A stepped-back machine is the same Spectrum: running on, it reaches exactly what the first
// run, which was never rewound, reached.
TEST_F(Speed, SteppedBackMachineRunsOnAsTheFirstRunDid) {
    const struct {
        int model;
        bool ay_interface;
    } cases[] = {{MODEL_48K, true}, {MODEL_128K, false}, {MODEL_PENTAGON, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(MODEL_ROWS[c.model].name);
        app.machine = static_cast<unsigned>(c.model);
        app.reset_machine();
        zx.settings.ay_on_48k = c.ay_interface ? 1 : 0;
        app.rewind.clear();
        run_to(app.frames + 60); // the ROM starts up
        std::memcpy(zx.ram[2], PAGING_AND_AY_LOOP, sizeof PAGING_AND_AY_LOOP);
        zx.z80.pc = 0x8000;
        zx.z80.sp = 0x5F00;
        // The frames of the rewind's count (a step back takes it back; the program's count
        // goes on).
        const long point = (app.rewind.frame() / RewindBuffer::INTERVAL_FRAMES + 2) *
                           RewindBuffer::INTERVAL_FRAMES;
        whole_machine then;
        app.on_frame = [&] {
            if (app.rewind.frame() == point) then = whole_machine_now(zx);
        };
        while (app.rewind.frame() < point + 120) app.run_frame();
        app.on_frame = nullptr;
        const whole_machine first = whole_machine_now(zx);
        ASSERT_FALSE(first == then);
        ASSERT_FALSE(first.ay == then.ay) << "the loop wrote the AY";
        while (app.rewind.frame() > point) ASSERT_TRUE(app.rewind.step_back());
        ASSERT_EQ(app.rewind.frame(), point);
        EXPECT_TRUE(whole_machine_now(zx) == then);
        for (int i = 0; i < 120; i++) app.run_frame();
        const whole_machine again = whole_machine_now(zx);
        EXPECT_TRUE(again.ram == first.ram);
        EXPECT_EQ(again.regs, first.regs);
        EXPECT_EQ(again.tstates, first.tstates);
        EXPECT_EQ(again.high_page, first.high_page);
        EXPECT_EQ(again.ay, first.ay);
    }
}

// The keys held, the options and the host functions are the program's, not the Spectrum's:
// stepping back leaves them as they are now (a key let go since the copy is not held again).
TEST_F(Speed, SteppingBackLeavesTheKeysOptionsAndHostAsTheyAreNow) {
    run_to(90);
    spectrum_key_down(zx, 'q');
    run_to(110); // a copy at 100 with Q held
    spectrum_key_up(zx, 'q');
    spectrum_key_down(zx, KEY_ENTER); // held now, through the rewind
    zx.settings.kempston = 0;
    zx.settings.ay_on_48k = 1;
    zx.settings.tape_sound = 0;
    const machine_host host = zx.host;
    zx.host.notice = [](void *, const char *) {};
    const keyboard_state keys = zx.keys;
    const settings_record settings = zx.settings;
    ASSERT_TRUE(app.rewind.step_back());
    ASSERT_EQ(app.rewind.frame(), 100);
    EXPECT_EQ(std::vector<uint8_t>(zx.keys.rows, zx.keys.rows + 8),
              std::vector<uint8_t>(keys.rows, keys.rows + 8));
    EXPECT_EQ(zx.settings.kempston, settings.kempston);
    EXPECT_EQ(zx.settings.ay_on_48k, 1);
    EXPECT_EQ(zx.settings.tape_sound, 0);
    EXPECT_NE(zx.host.notice, host.notice);
    EXPECT_EQ(zx.host.user, host.user);
    EXPECT_EQ(zx.host.picture, host.picture);
    zx.host = host;
}

// The machine and where its tape deck stands.
struct machine_and_deck {
    ram_and_registers machine;
    int block;
    int running;
    int ear;
    bool operator==(const machine_and_deck &) const = default;
};

machine_and_deck machine_and_deck_now(machine &zx) {
    return {state_now(zx), tape_current_index(zx), zx.deck.running, zx.deck.ear_level};
}

std::string write_tape(const std::string &name, const tape_bytes &bytes) {
    const std::string path = "/tmp/vexil-rewind-" + std::to_string(getpid()) + "-" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

// A program's header and data as turbo blocks with the ROM's timings: the loading trap cannot
// take them, so they load as a signal through the ROM's own loader.
tape_bytes signal_program(const char *name, int length) {
    tape_bytes header = {0x00};
    for (int i = 0; i < 10; i++) header.push_back(static_cast<uint8_t>(*name ? *name++ : ' '));
    for (int v : {length, 0x8000, length}) {
        header.push_back(static_cast<uint8_t>(v));
        header.push_back(static_cast<uint8_t>(v >> 8));
    }
    tape_bytes data;
    for (int i = 0; i < length; i++) data.push_back(static_cast<uint8_t>(i * 7));
    return tzx_builder()
        .turbo_like_rom(rom_block(0x00, header))
        .turbo_like_rom(rom_block(0xFF, data))
        .bytes;
}

TEST_F(Speed, RewindDuringASignalLoadPlaysTheTapeOnFromThere) {
    const std::string path = write_tape("load.tzx", signal_program("signal", 600));
    run_to(100);
    ASSERT_EQ(tape_insert(zx, const_cast<char *>(path.c_str())), 0);
    app.type_autoload(); // LOAD "" as the Load Tape command types it
    ASSERT_TRUE(zx.deck.running) << "the loader started the signal";
    // A snapshot frame a second on, in the header's pilot; then six seconds further, past the
    // header into the data block's pilot.
    const long point =
        (app.frames / RewindBuffer::INTERVAL_FRAMES + 3) * RewindBuffer::INTERVAL_FRAMES;
    machine_and_deck then{};
    app.on_frame = [&] {
        if (app.frames == point) then = machine_and_deck_now(zx);
    };
    run_to(point + 300);
    app.on_frame = nullptr;
    const machine_and_deck later = machine_and_deck_now(zx);
    ASSERT_FALSE(later == then);
    while (app.rewind.frame() > point) ASSERT_TRUE(app.rewind.step_back());
    ASSERT_EQ(app.rewind.frame(), point);
    EXPECT_TRUE(machine_and_deck_now(zx) == then) << "block " << tape_current_index(zx);
    // The same six seconds again: the same signal at the same T-states, the same machine.
    run_to(app.frames + 300);
    EXPECT_TRUE(machine_and_deck_now(zx) == later)
        << "block " << tape_current_index(zx) << ", pc " << zx.z80.pc;
    // And the load goes on to its end: the program is in memory after BASIC's variables.
    run_to(app.frames + 600);
    EXPECT_FALSE(zx.deck.running);
    EXPECT_EQ(tape_current_index(zx), 0) << "played to its end, round to the start";
    const uint16_t prog = static_cast<uint16_t>(mem_read(zx, 23635) | mem_read(zx, 23636) << 8);
    for (int i : {0, 1, 599})
        EXPECT_EQ(mem_read(zx, static_cast<uint16_t>(prog + i)), (i * 7) & 0xFF) << i;
    std::remove(path.c_str());
}

TEST_F(Speed, RewindPastATapeChangeLeavesTheNewTapeAtItsStart) {
    const std::string first = write_tape("a.tzx", signal_program("first", 300));
    const std::string second = write_tape(
        "b.tzx", tzx_builder().pause(100).pure_tone(1000, 5000).pure_tone(500, 100).bytes);
    run_to(50); // points with an empty deck
    ASSERT_EQ(tape_insert(zx, const_cast<char *>(first.c_str())), 0);
    ASSERT_EQ(tape_to_block(zx, 1), 0);
    ASSERT_EQ(tape_start(zx), 0);
    run_to(100); // points with the first tape playing its second block
    ASSERT_EQ(tape_current_index(zx), 1);
    // The first tape out (its blocks freed), the second in and playing.
    ASSERT_EQ(tape_insert(zx, const_cast<char *>(second.c_str())), 0);
    ASSERT_EQ(tape_to_block(zx, 1), 0);
    ASSERT_EQ(tape_start(zx), 0);
    run_to(150);
    ASSERT_TRUE(zx.deck.running);
    // Back to a point of the second tape: where it was, playing.
    ASSERT_TRUE(app.rewind.step_back());
    EXPECT_EQ(app.rewind.frame(), 125);
    EXPECT_EQ(tape_current_index(zx), 1);
    EXPECT_TRUE(zx.deck.running);
    ASSERT_TRUE(app.rewind.step_back());
    EXPECT_EQ(app.rewind.frame(), 100);
    // That point was the first tape's: the second stays in, at its start and stopped.
    EXPECT_EQ(tape_current_index(zx), 0);
    EXPECT_FALSE(zx.deck.running);
    uint32_t due = 0;
    EXPECT_FALSE(event_pending(zx, EV_TAPE_EDGE, &due));
    // Playing it then plays it from its start.
    ASSERT_EQ(tape_start(zx), 0);
    run_to(app.frames + 10);
    EXPECT_TRUE(zx.deck.running);
    EXPECT_EQ(tape_current_index(zx), 1) << "past the pause, into the long tone";

    // A point taken before any tape went in: the same.
    while (app.rewind.frame() > 50) ASSERT_TRUE(app.rewind.step_back());
    EXPECT_EQ(tape_current_index(zx), 0);
    EXPECT_FALSE(zx.deck.running);

    // An empty deck, then blocks saved onto it: back to the empty deck's point, the saved
    // blocks stay and the deck stands at the first of them.
    ASSERT_EQ(tape_eject(zx), 0);
    run_to(app.frames + 40); // a point at 75
    zx.z80.a = 0xFF;
    zx.z80.ix = 0x4000;
    zx.z80.de = 16;
    ASSERT_EQ(tape_trap_save(zx), 0);
    ASSERT_TRUE(app.rewind.step_back());
    EXPECT_EQ(app.rewind.frame(), 75);
    EXPECT_EQ(list_length(zx.deck.held->tape.blocks), 1);
    EXPECT_EQ(tape_current_index(zx), 0);
    EXPECT_EQ(tape_start(zx), 0);
    std::remove(first.c_str());
    std::remove(second.c_str());
}

TEST_F(Speed, FastForwardRunsWithoutPacingAndMutes) {
    const uint32_t start = shell.clock.now_ms();
    run_to(10);
    EXPECT_GE(shell.clock.now_ms() - start, 200u); // real time: 20 ms a frame
    app.fast_forward.held = true;
    run_to(11); // the frame end that sees the key turns it on
    const uint32_t fast_start = shell.clock.now_ms();
    run_to(61);
    EXPECT_LT(shell.clock.now_ms() - fast_start, 20u) << "no waiting between frames";
    EXPECT_TRUE(app.audio.muted());
    EXPECT_EQ(app.fast_forward.fast_frames(), 50);
    app.fast_forward.held = false;
    run_to(63);
    EXPECT_FALSE(app.fast_forward.active());
    EXPECT_FALSE(app.audio.muted());
}

// The display shows the core's frame pixel for pixel.
bool display_shows_the_frame(HeadlessShell &shell, std::string &where) {
    for (int y = 0; y < DISPLAY_FRAME_HEIGHT; y++)
        for (int x = 0; x < DISPLAY_FRAME_WIDTH; x++)
            if (shell.surface.pixels()[y * DISPLAY_FRAME_WIDTH + x] !=
                PALETTE_565[display_frame_line(shell.zx, y)[x] & 15]) {
                where = std::to_string(x) + "," + std::to_string(y);
                return false;
            }
    return true;
}

// Fast-forward leaves out the frames it does not show; what it shows, and what the display holds
// once it ends, is the frame as the core drew it.
TEST_F(Speed, FastForwardShowsTheFrameAsDrawnAndTheLastOneWhenLetGo) {
    app.screen_window->set_active(true); // the display shows the running Spectrum
    run_to(10);
    app.fast_forward.held = true;
    for (long frame = 11; frame <= 40; frame++) {
        for (int i = 0; i < 768; i++) // new attributes every frame, and a new border colour
            mem_write(zx, static_cast<uint16_t>(0x5800 + i), static_cast<uint8_t>(frame * 7 + i));
        display_set_border(zx, static_cast<uint8_t>(frame & 7));
        run_to(frame);
    }
    std::string where;
    app.screen_window->show_held_picture(); // as a shown frame or a screenshot takes it
    EXPECT_TRUE(display_shows_the_frame(shell, where)) << where;
    for (int i = 0; i < 768; i++) mem_write(zx, static_cast<uint16_t>(0x5800 + i), 0x38);
    run_to(41);
    app.fast_forward.held = false;
    run_to(43);
    ASSERT_FALSE(app.fast_forward.active());
    EXPECT_TRUE(display_shows_the_frame(shell, where)) << where;
}

} // namespace

namespace {

TEST_F(Speed, PrintScreenSavesTheFrameAndSaysWhere) {
    char folder[] = "/tmp/vexil-shot-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string was = program_folder;
    std::snprintf(program_folder, sizeof program_folder, "%s", folder);
    // Run long enough for the start-up screen: white paper and border.
    run_to(100);
    Message down(MSG_KEY_DOWN, DESKTOP_PRINT_SCREEN);
    app.screen_window->on_message(down);
    const std::string said = shell.surface.status;
    ASSERT_EQ(said.find("screenshot saved as "), 0u) << said;
    const std::string path = said.substr(20);
    EXPECT_EQ(path.find(std::string(folder) + "/Screenshots/vexilmo-"), 0u) << path;
    rgb_image shot;
    ASSERT_EQ(png_read(path, shot), "");
    EXPECT_EQ(shot.width, 320);
    EXPECT_EQ(shot.height, 240);
    // The border's corner and the paper in the middle are the ROM's white.
    EXPECT_EQ(shot.pixels[0], 222);
    EXPECT_EQ(shot.pixels[(120 * 320 + 160) * 3], 222);
    // A second shot in the same second takes a name of its own.
    app.screen_window->on_message(down);
    EXPECT_NE(shell.surface.status, said);
    std::snprintf(program_folder, sizeof program_folder, "%s", was.c_str());
    run_command("rm -rf " + std::string(folder));
}

} // namespace

namespace {

// The title said "screenshot saved as ..." for as long as the program ran; it goes after a
// few seconds, whether the Spectrum runs or stands paused with no message coming.
TEST_F(Speed, TheScreenshotNoticeLeavesTheTitleAfterAFewSeconds) {
    char folder[] = "/tmp/vexil-shot-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string was = program_folder;
    std::snprintf(program_folder, sizeof program_folder, "%s", folder);
    run_to(10);
    app.screen_window->on_message(Message{MSG_KEY_DOWN, DESKTOP_PRINT_SCREEN});
    EXPECT_EQ(shell.surface.status.find("screenshot saved as "), 0u) << shell.surface.status;
    run_to(10 + STATUS_MS / 20 - 5); // running, 20 ms a frame
    EXPECT_NE(shell.surface.status, "") << "shown for the few seconds";
    run_to(10 + STATUS_MS / 20 + 1);
    EXPECT_EQ(shell.surface.status, "");

    // Paused: the notice goes although the next message comes only much later.
    app.show_status("screenshot saved as x.png");
    const uint32_t start = shell.clock.now_ms();
    uint32_t asked_at = 0;
    shell.queue.on_idle = [&] {
        if (!asked_at) asked_at = shell.clock.now_ms();
        shell.queue.post(Message{MSG_KEY_UP, PHONE_SOFT_LEFT});
    };
    Message m;
    ASSERT_TRUE(app.next_message(m));
    EXPECT_EQ(m.param, PHONE_SOFT_LEFT);
    EXPECT_EQ(shell.surface.status, "");
    EXPECT_GE(asked_at - start, STATUS_MS);
    EXPECT_LT(asked_at - start, STATUS_MS + 100);
    std::snprintf(program_folder, sizeof program_folder, "%s", was.c_str());
    run_command("rm -rf " + std::string(folder));
}

// A busy host wakes a few milliseconds after the tick a frame was due at: the frames still come
// 50 a second, the lateness taken from the next frame's wait. A slow frame is not caught up.
TEST_F(Speed, LateWakeUpsDoNotSlowTheFrameRate) {
    uint32_t late_ms = 3;
    bool waking = false;
    shell.clock.on_tick = [&] {
        if (shell.clock.now_ms() % 20 == 0) shell.wave.tick();
        if (waking || shell.clock.now_ms() != app.last_frame_time + 20) return;
        waking = true; // woken late_ms after the tick the frame was due at
        for (uint32_t ms = 0; ms < late_ms; ms++) shell.clock.yield();
        waking = false;
    };
    run_to(5);
    uint32_t start = shell.clock.now_ms();
    run_to(55);
    EXPECT_EQ(shell.clock.now_ms() - start, 50u * 20) << "50 frames at 20 ms, not 23";

    late_ms = 35; // a frame over half a frame late: the next ones keep their 20 ms
    run_to(56);
    late_ms = 0;
    start = shell.clock.now_ms();
    run_to(66);
    EXPECT_EQ(shell.clock.now_ms() - start, 10u * 20) << "a slow frame was caught up";
}

} // namespace
