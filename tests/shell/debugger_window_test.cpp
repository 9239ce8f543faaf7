// The debugger window over the application's machine: its model without a window (symbols
// from pasmo, breakpoints through the window, the code view), and the real program's window
// opened and closed by its key under Xvfb.
#include "shell/debugger_window.h"

#include "tests/shell/shell_fixture.h"
#include "tests/support/assemble.h"
#include "tests/support/run_tool.h"
#include "tests/support/x_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

// A counted loop, then a label to stop at; the registers there follow from the code alone.
constexpr const char *LOOP_PROGRAM = R"(
        org 8000h
start:  di
        ld sp,0FF00h
        ld a,10h
        ld b,5
loop:   inc a
        djnz loop
target: ld hl,1234h
        call routine
        halt
routine: ld de,5678h
        ret
)";

struct DebuggerWindowTest : ::testing::Test {
    HeadlessShell shell{320, 240};
    temp_folder dir;
    std::map<std::string, uint16_t> labels;

    void SetUp() override {
        ASSERT_TRUE(shell.start_core());
        std::ofstream(dir / "loop.asm") << LOOP_PROGRAM;
        const tool_result r =
            run_command("pasmo " + shell_quote(dir / "loop.asm") + " " +
                        shell_quote(dir / "loop.bin") + " " + shell_quote(dir / "loop.sym"));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const assembled a = assemble_with_labels(LOOP_PROGRAM);
        labels = a.labels;
        place(shell.zx, labels["start"], a.bytes);
        shell.zx.z80.pc = labels["start"];
    }
    void TearDown() override { shell.stop_core(); }

    DebuggerWindow &window() { return *shell.app.debugger_window; }
    // Host frames until the machine stands at a stop, at most `limit` of them.
    bool run_until_stopped(int limit = 50) {
        window().go();
        for (int i = 0; i < limit; i++) {
            window().host_frame();
            if (window().stopped()) return true;
        }
        return false;
    }
};

TEST_F(DebuggerWindowTest, BreakpointAtAPasmoLabelStopsTheAppsMachineWithThePredictedRegisters) {
    ASSERT_EQ(window().load_symbols(dir / "loop.sym"), "");
    shell.app.toggle_debugger();
    ASSERT_TRUE(shell.app.debugger_shown());
    std::string why;
    ASSERT_NE(window().add_breakpoint(debug_break_kind::pc, "target", "", 0, why), 0) << why;
    ASSERT_TRUE(run_until_stopped());
    EXPECT_EQ(shell.zx.z80.pc, labels["target"]);
    EXPECT_EQ(shell.zx.z80.a, 0x15); // five INC A from 10h
    EXPECT_EQ(shell.zx.z80.b, 0);
    EXPECT_NE(window().status().find("target"), std::string::npos) << window().status();
    EXPECT_TRUE(shell.app.paused); // a stop is the application's pause

    shell.app.toggle_debugger();
    EXPECT_FALSE(shell.app.debugger_shown());
}

// Each arrival at a breakpoint's address counted once: the second arrival with A >= 11h is
// the third time at `loop`, A = 12h (counted twice, it stopped at the first, A = 11h).
TEST_F(DebuggerWindowTest, HitCountCountsEachArrivalAtTheAddressOnce) {
    ASSERT_EQ(window().load_symbols(dir / "loop.sym"), "");
    std::string why;
    shell.zx.z80.pc = labels["start"];
    ASSERT_NE(window().add_breakpoint(debug_break_kind::pc, "loop", "A >= 0x11", 2, why), 0) << why;
    ASSERT_TRUE(run_until_stopped());
    EXPECT_EQ(shell.zx.z80.pc, labels["loop"]);
    EXPECT_EQ(shell.zx.z80.a, 0x12);
    EXPECT_EQ(shell.zx.z80.b, 3);
    EXPECT_EQ(window().core().breakpoints()[0].hits, 2);
}

TEST_F(DebuggerWindowTest, StepsOverIntoAndOutOfACall) {
    ASSERT_EQ(window().load_symbols(dir / "loop.sym"), "");

    // Stepping over the CALL lands after it with the routine's work done; out of the routine
    // lands at the return address.
    window().run_to(labels["target"]);
    window().step_into(); // ld hl
    window().step_over(); // call routine
    EXPECT_EQ(shell.zx.z80.de, 0x5678);
    EXPECT_EQ(shell.zx.z80.pc, labels["routine"] - 1); // the HALT after the call
    shell.zx.z80.pc = labels["target"];
    window().step_into();
    window().step_into(); // into the routine
    EXPECT_EQ(shell.zx.z80.pc, labels["routine"]);
    window().step_out();
    EXPECT_EQ(shell.zx.z80.pc, labels["routine"] - 1);
}

TEST_F(DebuggerWindowTest, CodeAroundThePcListsTheLabelsAndFollowsExecution) {
    ASSERT_EQ(window().load_symbols(dir / "loop.sym"), "");
    window().run_to(labels["loop"]);
    const std::vector<std::string> lines = window().code_lines(4, 4);
    auto has = [&lines](const std::string &text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string &l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("loop:")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has("target:"));
    EXPECT_TRUE(has("djnz loop")); // the jump's target by its label
    const auto at_pc = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string &l) { return l.rfind("> ", 0) == 0; });
    ASSERT_NE(at_pc, lines.end());
    EXPECT_NE(at_pc->find("inc a"), std::string::npos) << *at_pc;
    ASSERT_NE(at_pc, lines.begin());
    EXPECT_EQ(*(at_pc - 1), "loop:");
    // One step on, the mark moves with the PC.
    window().step_into();
    const std::vector<std::string> next = window().code_lines(4, 4);
    const auto moved = std::find_if(next.begin(), next.end(),
                                    [](const std::string &l) { return l.rfind("> ", 0) == 0; });
    ASSERT_NE(moved, next.end());
    EXPECT_NE(moved->find("djnz loop"), std::string::npos) << *moved;
    // The stack shows the return address by its label while the routine runs.
    window().run_to(labels["routine"]);
    EXPECT_NE(window().stack_lines(1)[0].find("target+6"), std::string::npos)
        << window().stack_lines(1)[0];
}

TEST_F(DebuggerWindowTest, BadInputIsRefusedWithAReasonAndChangesNothing) {
    ASSERT_EQ(window().load_symbols(dir / "loop.sym"), "");
    std::ofstream(dir / "not.sym") << "this is no symbol file\n";
    EXPECT_NE(window().load_symbols(dir / "not.sym"), "");
    EXPECT_NE(window().load_symbols(dir / "missing.sym"), "");
    EXPECT_EQ(window().label_at(labels["loop"]), "loop"); // the table loaded before stays
    std::string why;
    EXPECT_EQ(window().add_breakpoint(debug_break_kind::pc, "nowhere", "", 0, why), 0);
    EXPECT_NE(why.find("nowhere"), std::string::npos) << why;
    why.clear();
    EXPECT_EQ(window().add_breakpoint(debug_break_kind::memory_write, "5800-4000", "", 0, why), 0);
    EXPECT_FALSE(why.empty());
    why.clear();
    EXPECT_EQ(window().add_breakpoint(debug_break_kind::pc, "loop", "A ==", 0, why), 0);
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(window().core().breakpoints().empty());
    EXPECT_FALSE(window().set_register("Q", 1));
    EXPECT_FALSE(window().set_register("A", 0x100));
    EXPECT_TRUE(window().set_register("hl", 0xBEEF));
    EXPECT_EQ(shell.zx.z80.hl, 0xBEEF);
}

TEST_F(DebuggerWindowTest, WatchOnAScreenRangeStopsAtTheWritingInstruction) {
    // A write watch over the attributes stops after the LD (HL),n that writes there.
    const assembled a = assemble_with_labels("org 8100h\nw: di\nld hl,5800h\nld (hl),38h\nhalt\n");
    place(shell.zx, 0x8100, a.bytes);
    shell.zx.z80.pc = 0x8100;
    std::string why;
    ASSERT_NE(window().add_breakpoint(debug_break_kind::memory_write, "5800-5AFF", "", 0, why), 0)
        << why;
    ASSERT_TRUE(run_until_stopped());
    EXPECT_EQ(window().core().stopped_at(), 0x8104); // the LD (HL),n after DI and LD HL,nn
    EXPECT_EQ(window().peek(-1, 0x5800), 0x38);
    EXPECT_EQ(window().peek(5, 0x1800), 0x38); // the 48K's screen is RAM bank 5
}

TEST_F(DebuggerWindowTest, ContentionOfTheLastFrameIsNoneInUpperMemoryAndSomeInContendedMemory) {
    // The same endless loop, with interrupts off: at 0x8000 nothing the processor touches is
    // contended; at 0x6000 (the 48K's contended RAM) every fetch is. The ULA's waits all fall
    // in the picture's 192 lines of 128 T-states, so a frame cannot wait longer than those.
    struct row {
        uint16_t origin;
        bool contended;
    };
    for (const row r : {row{0x8000, false}, row{0x6000, true}}) {
        SCOPED_TRACE(r.origin);
        const assembled a = assemble_with_labels("        di\nspin:   jr spin\n");
        place(shell.zx, r.origin, a.bytes);
        shell.zx.z80.pc = r.origin;
        shell.app.set_paused(false);
        window().count_contention(true);
        EXPECT_TRUE(window().counting_contention());
        window().host_frame(); // the frame counting starts in
        EXPECT_EQ(window().last_frame_contention(), -1);
        for (int i = 0; i < 3; i++) window().host_frame();
        const long waits = window().last_frame_contention();
        if (r.contended) {
            EXPECT_GT(waits, 0);
            EXPECT_LE(waits, 192 * 128);
        } else {
            EXPECT_EQ(waits, 0);
        }
        window().count_contention(false);
        EXPECT_EQ(shell.app.profile, nullptr);
        window().host_frame();
        EXPECT_EQ(window().last_frame_contention(), -1) << "not counted";
    }
}

TEST(DebuggerNumbers, TypedAsAPersonTypesThem) {
    struct row {
        const char *text;
        bool ok;
        uint32_t value;
    };
    constexpr row rows[] = {{"8000", true, 0x8000}, {"$5c3a", true, 0x5C3A}, {"0x10", true, 0x10},
                            {"1Fh", true, 0x1F},    {"#100", true, 100},     {"255d", true, 255},
                            {"", false, 0},         {"10000", false, 0},     {"12g", false, 0},
                            {"#1a", false, 0}};
    for (const row &r : rows) {
        uint32_t v = 0;
        EXPECT_EQ(debugger_parse_number(r.text, 0xFFFF, v), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(v, r.value) << r.text;
        }
    }
}

// The share of a window picture that is light (the Spectrum's paper rather than the toolkit's
// dark windows).
double light_share(const xwd_image &shot) {
    long light = 0, all = 0;
    for (uint32_t y = 0; y < shot.height; y += 4)
        for (uint32_t x = 0; x < shot.width; x += 4) {
            int r = 0, g = 0, b = 0;
            shot.rgb(x, y, r, g, b);
            light += r + g + b > 450;
            all++;
        }
    return all ? static_cast<double>(light) / static_cast<double>(all) : 0;
}

TEST(RealWindow, DebuggerOpensAndClosesByItsKeyWhileTheSpectrumRuns) {
    if (!have_tool("Xvfb") || !have_tool("xdotool") || !have_tool("xwd"))
        GTEST_SKIP() << "Xvfb, xdotool or xwd missing";
    temp_folder home;
    virtual_display display(home, "1024x768x24");
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";
    background_process program(desktop_command(display, home, std::string(VEXILMO) + " --phone"),
                               home / "out", home / "vexilmo.pid");
    std::string why;
    const std::string window = wait_for_window(display, why);
    ASSERT_FALSE(window.empty()) << "no window appeared: " << why;
    auto key = [&](const std::string &k) {
        xdotool_in(display, window, "key " + k);
        wait_ms(1000);
    };
    wait_ms(1500);
    key("F1"); // Run: the ROM's white screen
    wait_ms(2000);
    xwd_image running, debugging, back;
    ASSERT_TRUE(window_picture(display, window, home / "running.xwd", running));
    key("Insert");
    ASSERT_TRUE(window_picture(display, window, home / "debugging.xwd", debugging));
    key("Insert");
    ASSERT_TRUE(window_picture(display, window, home / "back.xwd", back));
    program.stop();
    EXPECT_GT(light_share(running), 0.6) << "the Spectrum's paper fills the window";
    EXPECT_LT(light_share(debugging), 0.3) << "the debugger's dark window covers it";
    EXPECT_GT(light_share(back), 0.6) << "closed again, the running Spectrum is back";
}

} // namespace
