// The batch tool, run as a separate program.
#include "base/shown_text.h"
#include "core/display.h"
#include "core/machine.h"
#include "core/palette.h"
#include "core/spec48.h"
#include "host/headless_host.h"
#include "libzxf/szx.h"
#include "libzxf/tzx_read.h"
#include "platform/png_file.h"
#include "tests/support/run_tool.h"
#include "tests/support/tape_fixtures.h"
#include "tests/support/test_machine.h"
#include "tools/key_typing.h"

#include <gtest/gtest.h>

#include <utility>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string vexil_run(const temp_folder &home, const std::string &arguments) {
    return std::string(VEXIL_RUN) + " --home " + shell_quote(home.path()) + " " + arguments;
}

std::vector<uint8_t> file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

std::vector<uint8_t> wav_samples(const std::string &path, int &rate) {
    const std::vector<uint8_t> bytes = file_bytes(path);
    if (bytes.size() < 44) return {};
    rate = bytes[24] | bytes[25] << 8 | bytes[26] << 16 | bytes[27] << 24;
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(bytes[34], 8); // bits per sample
    EXPECT_EQ(bytes[22], 1); // mono
    return std::vector<uint8_t>(bytes.begin() + 44, bytes.end());
}

// The colour a screen pixel must have, decoded from screen memory by the Spectrum's rules.
rgb888 expected_pixel(int x, int y, int flash_phase) {
    int line_offset = ((y & 0xC0) << 5) | ((y & 0x07) << 8) | ((y & 0x38) << 2);
    uint8_t pixels = zx.ram[5][line_offset + x / 8];
    uint8_t attr = zx.ram[5][0x1800 + (y / 8) * 32 + x / 8];
    bool set = pixels & (0x80 >> (x % 8));
    if ((attr & 0x80) && flash_phase) set = !set;
    int bright = (attr & 0x40) ? 8 : 0;
    int colour = bright + (set ? (attr & 7) : ((attr >> 3) & 7));
    return rgb565_to_888(PALETTE_565[colour]);
}

TEST(VexilRun, ScreenshotMatchesScreenMemory) {
    // A line in BRIGHT and FLASH, so that every attribute rule shows in the picture.
    const std::string keys =
        "print SPACE bright SPACE 1 SS+o flash SPACE 1 SS+o SS+p vexil SS+p ENTER";
    const long after = 37; // leaves the FLASH phase at 1
    temp_folder home;
    tool_result r = run_command(vexil_run(
        home, "--frames 150 --keys " + shell_quote(keys) + " --after " + std::to_string(after) +
                  " --picture-only --screenshot " + shell_quote(home / "shot.png")));
    ASSERT_EQ(r.status, 0) << r.err;
    rgb_image image;
    ASSERT_EQ(png_read(home / "shot.png", image), "");
    ASSERT_EQ(image.width, 256); // the picture alone, as screen memory describes it
    ASSERT_EQ(image.height, 192);

    // The same run here, to have the memory the picture was drawn from.
    std::memset(zx.ram, 0, sizeof zx.ram);
    headless_reset(zx);
    ASSERT_EQ(headless_core_start(zx), 0);
    headless_run_frames(zx, 150);
    std::vector<key_chord> chords;
    ASSERT_EQ(parse_keys(keys, chords), "");
    for (const key_chord &c : chords) type_chord(zx, c, 250);
    headless_run_frames(zx, after);
    const long frames = headless.frames;
    headless_core_stop(zx);

    const int flash_phase = (frames % 32) >= 16;
    int mismatches = 0, ink_pixels = 0, flashing = 0, bright = 0;
    for (int y = 0; y < 192; y++)
        for (int x = 0; x < 256; x++) {
            rgb888 want = expected_pixel(x, y, flash_phase);
            const uint8_t *got = &image.pixels[(y * 256 + x) * 3];
            if (got[0] != want.r || got[1] != want.g || got[2] != want.b) mismatches++;
            if (got[0] < 0x80) ink_pixels++;
            uint8_t attr = zx.ram[5][0x1800 + (y / 8) * 32 + x / 8];
            if (attr & 0x80) flashing++;
            if (attr & 0x40) bright++;
        }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(ink_pixels, 100);
    EXPECT_EQ(flash_phase, 1);
    EXPECT_GE(flashing, 5 * 64); // "vexil" printed flashing
    EXPECT_GE(bright, 5 * 64);
}

TEST(VexilRun, TypedKeysReachTheRom) {
    temp_folder home;
    tool_result r = run_command(
        vexil_run(home, "--frames 150 --keys 'print SPACE 1 2 3 SS+p hi SS+p' --screen-text"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("print 123\"hi\""), std::string::npos) << r.out;
}

// The ROM forgets a key registered while it checks, stores and lists an entered line (it
// clears the new-key flag when it opens the K channel again): every key of lines typed in one
// string must still arrive, the line numbers after long lines among them.
TEST(VexilRun, KeysAfterALongLineAreNotLostWhileTheRomListsIt) {
    const std::string letters[] = {"a", "b", "c"};
    std::string keys;
    std::string listed; // LIST's lines as --screen-text shows them, without their ends
    for (int i = 0; i < 3; i++) {
        const std::string number = std::to_string(10 * (i + 1));
        std::string text;
        for (int n = 0; n < 100; n++) text += letters[i];
        keys += number.substr(0, 1) + " 0 SPACE rem SPACE " + text + " ENTER ";
        listed += "   " + number + " REM " + text;
    }
    keys += "4 0 SPACE rem SPACE end ENTER list ENTER";
    listed += "   40 REM end";
    temp_folder home;
    tool_result r = run_command(
        vexil_run(home, "--frames 100 --keys " + shell_quote(keys) + " --after 20 --screen-text"));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string shown; // the screen's lines joined, as LIST wraps the long ones
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) shown += line;
    EXPECT_NE(shown.find(listed), std::string::npos) << r.out;
}

// A key the program reads itself (INKEY$) is not typed again into the INPUT that comes next,
// though INPUT's opening of the K channel clears the ROM's record of it.
TEST(VexilRun, KeyReadByTheProgramIsNotTypedAgain) {
    const std::string program =
        "1 0 SPACE if SPACE inkey SS+4 SS+l SS+p SS+p SPACE then SPACE goto SPACE 1 0 ENTER "
        "2 0 SPACE input SPACE a SS+4 ENTER "
        "3 0 SPACE print SPACE SS+p got SS+p SS+o a SS+4 ENTER ";
    temp_folder home;
    tool_result r = run_command(vexil_run(home, "--frames 100 --keys " +
                                                    shell_quote(program + "run ENTER y x ENTER") +
                                                    " --after 20 --screen-text"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "gotx") << r.out;
}

TEST(VexilRun, BeepHasItsPitchAndLength) {
    temp_folder home;
    tool_result r = run_command(
        vexil_run(home, "--frames 150 --keys 'beep SPACE 1 SS+n 0 ENTER' --after 10 --wav " +
                            shell_quote(home / "beep.wav")));
    ASSERT_EQ(r.status, 0) << r.err;
    int rate = 0;
    std::vector<uint8_t> s = wav_samples(home / "beep.wav", rate);
    ASSERT_EQ(rate, 44100);
    // The tone: every crossing of the centre line, from the first to the last.
    std::vector<size_t> crossings;
    int state = 0;
    for (size_t i = 0; i < s.size(); i++) {
        int now = s[i] > 128 ? 1 : (s[i] < 128 ? -1 : 0);
        if (now == 0) continue;
        if (state != 0 && now != state) crossings.push_back(i);
        state = now;
    }
    ASSERT_GT(crossings.size(), 400u);
    // Keystroke clicks come before the tone: take the longest run of evenly spaced crossings.
    size_t best_start = 0, best_len = 0;
    for (size_t i = 1, start = 0; i < crossings.size(); i++) {
        if (crossings[i] - crossings[i - 1] > 200) start = i;
        if (i - start > best_len) {
            best_len = i - start;
            best_start = start;
        }
    }
    double seconds = (crossings[best_start + best_len] - crossings[best_start]) / 44100.0;
    double hz = best_len / 2.0 / seconds;
    EXPECT_NEAR(hz, 261.6, 261.6 * 0.01);
    EXPECT_NEAR(seconds, 1.0, 0.05);
}

TEST(VexilRun, BadArgumentsAndFailingSteps) {
    temp_folder home;
    struct {
        std::string arguments;
        int status;
        std::string message;
    } cases[] = {
        {"--machine 64", 2, "--machine is 16, 48, 128, plus2 or pentagon, not '64'"},
        {"--frames many", 2, "--frames wants a whole number"},
        {"--keys 'a $'", 2, "unknown key '$'"},
        {"--keys SS+QQ", 2, "unknown key 'QQ'"},
        {"--bogus", 2, "unknown option '--bogus'"},
        {"--screenshot", 2, "--screenshot needs a value"},
        {"--frames 1 --screenshot /nonexistent/dir/a.png", 1,
         "cannot write /nonexistent/dir/a.png"},
        {"--frames 1 --wav /nonexistent/a.wav", 1, "cannot write /nonexistent/a.wav"},
        // An empty deck was stored as a TZX of no blocks, and the run passed.
        {"--frames 1 --store-tape " + home / "empty.tzx", 1,
         "cannot store the tape " + home / "empty.tzx" + ": there is no tape in the deck"},
    };
    for (auto &c : cases) {
        tool_result r = run_command(vexil_run(home, c.arguments));
        EXPECT_EQ(r.status, c.status) << c.arguments;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << "\n" << r.err;
    }
    EXPECT_NE(access((home / "empty.tzx").c_str(), F_OK), 0) << "an empty deck was written";
    tool_result r = run_command(std::string(VEXIL_RUN) + " --home /nonexistent/home");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no such folder"), std::string::npos);
    r = run_command(std::string(VEXIL_RUN) + " --help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: vexil-run"), std::string::npos);
}

// A count over the limit was refused as "not a whole number", and an error line repeated an
// argument of any length in full.
TEST(VexilRun, ArgumentErrorsNameTheLimitAndCutLongArguments) {
    temp_folder home;
    struct {
        std::string arguments;
        std::string message;
    } cases[] = {
        {"--frames 200000000", "--frames is at most 100000000 frames, not '200000000'"},
        {"--timeout-frames 99999999999999999999999",
         "--timeout-frames is at most 100000000 frames, not '99999999999999999999999'"},
        {"--frames 12ab", "--frames wants a whole number of frames, not '12ab'"},
    };
    for (auto &c : cases) {
        tool_result r = run_command(vexil_run(home, c.arguments));
        EXPECT_EQ(r.status, 2) << c.arguments;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << "\n" << r.err;
    }
    const std::string long_text(100000, 'x');
    // Each line quotes the argument once at most, cut (the loader's lines follow the ROM's).
    for (const std::string &arguments : {"--frames " + long_text, "--machine " + long_text,
                                         "--" + long_text, "--load " + long_text}) {
        tool_result r = run_command(vexil_run(home, arguments));
        const std::string start = arguments.substr(0, 10);
        EXPECT_NE(r.status, 0) << start;
        EXPECT_LT(r.err.size(), 1500u) << start << ": " << r.err.substr(0, 1500);
        EXPECT_NE(r.err.find(std::string(QUOTE_LIMIT / 2, 'x') + "...'"), std::string::npos)
            << start << ": " << r.err.substr(0, 1500);
    }
}

TEST(VexilRun, FailedWriteKeepsWhatWasThere) {
    temp_folder home;
    std::string target = home / "taken";
    mkdir(target.c_str(), 0755); // nothing can be renamed over a folder
    { std::ofstream(target + "/inside") << "previous"; }
    tool_result r = run_command(vexil_run(home, "--frames 1 --screenshot " + shell_quote(target)));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
    std::ifstream in(target + "/inside");
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "previous");
    tool_result listing = run_command("ls -A " + shell_quote(home.path()));
    EXPECT_EQ(listing.out, "Roms\nTapes\ntaken\n"); // no temporary file left behind
}

TEST(VexilRun, Model128Boots) {
    temp_folder home;
    tool_result r = run_command(vexil_run(home, "--machine 128 --frames 150 --screen-text"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("1981 Nine Tiles Networks Ltd"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("on the 128K"), std::string::npos);
}

} // namespace

namespace {

bool same_file(const std::string &a, const std::string &b) {
    return run_command("cmp -s " + shell_quote(a) + " " + shell_quote(b)).status == 0;
}

// `run` saves into `name`; loading it and saving at once gives the same file.
void expect_saves_and_reloads_alike(const temp_folder &home, const std::string &run,
                                    const std::string &name) {
    const std::string again = "again-" + name;
    tool_result r = run_command(vexil_run(home, run + " --save " + shell_quote(home / name)));
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_command(vexil_run(home, "--load " + shell_quote(home / name) + " --frames 0 --save " +
                                        shell_quote(home / again)));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_file(home / name, home / again));
}

// The machine loaded from `name` runs 25 frames on to the picture `run` shows 25 frames after it.
void expect_runs_on_as_straight(const temp_folder &home, const std::string &run,
                                const std::string &name) {
    tool_result r = run_command(vexil_run(home, "--load " + shell_quote(home / name) +
                                                    " --frames 25 --screenshot " +
                                                    shell_quote(home / "loaded.png")));
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_command(
        vexil_run(home, run + " --after 25 --screenshot " + shell_quote(home / "straight.png")));
    ASSERT_EQ(r.status, 0) << r.err;
    rgb_image loaded, straight;
    ASSERT_EQ(png_read(home / "loaded.png", loaded), "");
    ASSERT_EQ(png_read(home / "straight.png", straight), "");
    EXPECT_EQ(loaded.pixels, straight.pixels);
}

// Boot, type a line, save; the saved machine loads back whole and runs on as the
// uninterrupted one does.
TEST(VexilRun, SnapshotRoundTrips) {
    struct {
        const char *machine;
        const char *keys;
        int paging_byte;
    } cases[] = {
        {"48", "print SPACE 1 2 3 ENTER border SPACE 1", -1},
        {"128", "out SPACE 65533 SS+n 8 SS+z out SPACE 49149 SS+n 12 ENTER print SPACE 4", 0x10},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.machine);
        temp_folder home;
        const std::string run =
            std::string("--machine ") + c.machine + " --frames 100 --keys " + shell_quote(c.keys);
        // Loading and saving at once gives the same file: registers with all of R, border,
        // paging, AY registers, T-states and RAM all came back.
        expect_saves_and_reloads_alike(home, run, "a.z80");
        if (HasFatalFailure()) return;
        const std::vector<uint8_t> file = file_bytes(home / "a.z80");
        ASSERT_GT(file.size(), 86u);
        if (c.paging_byte >= 0) {
            EXPECT_EQ(file[34], 4);
            EXPECT_EQ(file[35], c.paging_byte);
            EXPECT_EQ(file[39 + 8], 12); // AY register 8
        }
        expect_runs_on_as_straight(home, run, "a.z80");
    }
}

// The same through SZX, which also carries MEMPTR and the EI and HALT state: a file loaded and
// saved at once comes out byte for byte, and the loaded machine runs on as the original did.
TEST(VexilRun, SzxRoundTripsGiveTheSameMachine) {
    struct {
        const char *machine;
        const char *keys;
    } cases[] = {
        {"48", "print SPACE 1 2 3 ENTER border SPACE 1"},
        {"128", "out SPACE 65533 SS+n 8 SS+z out SPACE 49149 SS+n 12 ENTER print SPACE 4"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.machine);
        temp_folder home;
        const std::string run =
            std::string("--machine ") + c.machine + " --frames 100 --keys " + shell_quote(c.keys);
        expect_saves_and_reloads_alike(home, run, "a.szx");
        if (HasFatalFailure()) return;
        const std::vector<uint8_t> file = file_bytes(home / "a.szx");
        libzxf_snap snap;
        libzxf_snap_init(&snap);
        ASSERT_EQ(libzxf_szx_read(file.data(), file.size(), &snap), ZXF_OK);
        EXPECT_EQ(file[6], std::string(c.machine) == "48" ? 1 : 2); // the header's machine
        if (std::string(c.machine) == "128") {
            EXPECT_EQ(snap.port_7ffd, 0x10);
            EXPECT_EQ(snap.ay_regs[8], 12);
        }
        EXPECT_EQ(snap.ula_out & 7, 7); // the border: white
        libzxf_snap_destroy(&snap);
        expect_runs_on_as_straight(home, run, "a.szx");
    }
}

TEST(VexilRun, LoadFailuresStopTheRun) {
    temp_folder home;
    { std::ofstream(home / "bad.sna") << "not a snapshot"; }
    tool_result r = run_command(vexil_run(home, "--load " + shell_quote(home / "bad.sna")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad.sna: corrupt data"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cannot load the snapshot"), std::string::npos) << r.err;
    r = run_command(vexil_run(home, "--frames 1 --save " + shell_quote(home / "nope/x.z80")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("error opening"), std::string::npos) << r.err;
}

TEST(VexilRunTapes, MachineCodeTapeLoadsAndRuns) {
    temp_folder home;
    std::ofstream(home / "prog.asm") << "        org 32768\n"
                                        "start:  ld a,2\n"
                                        "        out (254),a\n"
                                        "        ld hl,16384\n"
                                        "        ld b,32\n"
                                        "fill:   ld (hl),0xAA\n"
                                        "        inc hl\n"
                                        "        djnz fill\n"
                                        "loop:   jr loop\n"
                                        "        end start\n";
    ASSERT_EQ(run_command("pasmo --tapbas " + shell_quote(home / "prog.asm") + " " +
                          shell_quote(home / "prog.tap"))
                  .status,
              0);
    for (const char *machine : {"48", "128"}) {
        SCOPED_TRACE(machine);
        tool_result r = run_command(vexil_run(
            home,
            std::string("--machine ") + machine + " --tape " + shell_quote(home / "prog.tap") +
                " --frames 100 --keys 'load SS+p SS+p ENTER' --after 10"
                " --screenshot " +
                shell_quote(home / "shot.png") + " --save " + shell_quote(home / "after.z80")));
        ASSERT_EQ(r.status, 0) << r.err;
        rgb_image shot;
        ASSERT_EQ(png_read(home / "shot.png", shot), "");
        // The whole frame: the picture at (32, 24) in the program's red border.
        ASSERT_EQ(shot.width, 320);
        ASSERT_EQ(shot.height, 240);
        auto red = [&](int x, int y) {
            const uint8_t *p = &shot.pixels[(static_cast<size_t>(y) * 320 + x) * 3];
            return p[0] > 0x80 && p[1] == 0 && p[2] == 0;
        };
        for (auto [x, y] : {std::pair{0, 0}, {319, 239}, {31, 100}, {288, 100}, {100, 23}})
            EXPECT_TRUE(red(x, y)) << x << "," << y;
        // The first pixel row is 0xAA in black ink on white paper; the second is paper.
        for (int x = 0; x < 256; x++) {
            bool ink = shot.pixels[(24 * 320 + 32 + x) * 3] < 0x80;
            ASSERT_EQ(ink, x % 2 == 0) << x;
            ASSERT_GE(shot.pixels[(25 * 320 + 32 + x) * 3], 0x80) << x;
        }
        std::vector<uint8_t> z80 = file_bytes(home / "after.z80");
        ASSERT_GT(z80.size(), 30u);
        EXPECT_EQ((z80[12] >> 1) & 7, 2); // the program's border
    }
}

// With --no-traps the program loads through the ROM's loader at the tape's speed: not yet
// after two seconds, which the trap needs a fraction of, but once the signal has played.
TEST(VexilRunTapes, NoTrapsLoadsAtTheTapesSpeed) {
    temp_folder home;
    std::ofstream(home / "prog.asm") << "        org 32768\n"
                                        "start:  ld a,0x5A\n"
                                        "        ld (0x9000),a\n"
                                        "loop:   jr loop\n"
                                        "        end start\n";
    ASSERT_EQ(run_command("pasmo --tapbas " + shell_quote(home / "prog.asm") + " " +
                          shell_quote(home / "prog.tap"))
                  .status,
              0);
    struct {
        const char *options;
        int status;
    } cases[] = {{"--after 100", 0}, {"--no-traps --after 100", 1}, {"--no-traps --after 1200", 0}};
    for (auto &c : cases) {
        tool_result r =
            run_command(vexil_run(home, "--tape " + shell_quote(home / "prog.tap") +
                                            " --frames 100 --keys 'load SS+p SS+p ENTER' " +
                                            c.options + " --expect-memory 0x9000=5A"));
        EXPECT_EQ(r.status, c.status) << c.options << r.err;
    }
}

TEST(VexilRunTapes, BasicTapeAutoStarts) {
    temp_folder home;
    std::ofstream(home / "hello.bas") << "10 PRINT \"HELLO FROM TAPE\"\n20 GO TO 20\n";
    ASSERT_EQ(run_command("zmakebas -a 10 -o " + shell_quote(home / "hello.tap") + " " +
                          shell_quote(home / "hello.bas"))
                  .status,
              0);
    tool_result r = run_command(vexil_run(
        home, "--tape " + shell_quote(home / "hello.tap") +
                  " --frames 100 --keys 'load SS+p SS+p ENTER' --after 20 --screen-text"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("HELLO FROM TAPE"), std::string::npos) << r.out;

    r = run_command(vexil_run(home, "--tape-info " + shell_quote(home / "hello.tap")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("TAP, 2 blocks"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  0  Standard Speed Data Block: length 19, flag 0x00, pause 1000 ms"),
              std::string::npos)
        << r.out;
}

// BASIC's SAVE goes through the trap into the deck, and --store-tape writes it out.
TEST(VexilRunTapes, SaveIsStoredAsTzx) {
    temp_folder home;
    tool_result r = run_command(
        vexil_run(home, "--frames 100 --keys '10 SPACE print SPACE 5 ENTER save SS+p vx SS+p "
                        "ENTER ENTER' --after 100 --store-tape " +
                            shell_quote(home / "saved.tzx")));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> tzx = file_bytes(home / "saved.tzx");
    libzxf_tape tape{};
    ASSERT_EQ(libzxf_tzx_create(&tape, tzx.data(), tzx.size()), ZXF_OK);
    ASSERT_EQ(list_length(tape.blocks), 2);
    const libzxf_tape_block *header = tape_block_of(tape.blocks);
    const libzxf_tape_block *data = tape_block_of(tape.blocks->next);
    ASSERT_EQ(header->length, 19u);
    EXPECT_EQ(header->data[0], 0x00); // flag: header
    EXPECT_EQ(header->data[1], 0x00); // a program
    EXPECT_EQ(std::string(header->data + 2, header->data + 12), "vx        ");
    EXPECT_EQ(data->data[0], 0xFF);
    EXPECT_EQ(data->length, 2u + (header->data[12] | header->data[13] << 8));
    EXPECT_EQ(header->pause, 1000u);
    for (const libzxf_tape_block *b : {header, data}) { // parity as the ROM computes it
        uint8_t parity = 0;
        for (uint32_t i = 0; i + 1 < b->length; i++) parity ^= b->data[i];
        EXPECT_EQ(parity, b->data[b->length - 1]);
    }
    libzxf_tape_empty(&tape);

    // It loads back: LOAD "" brings the line in again.
    r = run_command(vexil_run(
        home,
        "--tape " + shell_quote(home / "saved.tzx") +
            " --frames 100 --keys 'load SS+p SS+p ENTER list ENTER' --after 20 --screen-text"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("10 PRINT 5"), std::string::npos) << r.out;
}

TEST(VexilRunTapes, BadTapes) {
    temp_folder home;
    { std::ofstream(home / "odd.tap") << std::string("\x02\x00\x01\x02\x03", 5); }
    tool_result r = run_command(vexil_run(home, "--tape " + shell_quote(home / "odd.tap")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("odd.tap: corrupt data"), std::string::npos) << r.err;
    r = run_command(vexil_run(home, "--tape-info " + shell_quote(home / "odd.tap")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("corrupt data"), std::string::npos) << r.err;
}

// The tape listing read any file whole into memory: a huge sparse file ran it out of memory.
TEST(VexilRunTapes, TapeInfoRefusesAFileOverTheLimit) {
    temp_folder home;
    ASSERT_EQ(run_command("truncate -s 3G " + shell_quote(home / "huge.tap")).status, 0);
    tool_result r = run_command(vexil_run(home, "--tape-info " + shell_quote(home / "huge.tap")));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("huge.tap"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << r.err;
}

void write_tape(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<long>(bytes.size()));
}

// Every tape format is listed block by block, each block with its description and numbers.
TEST(VexilRunTapes, TapeInfoListsEveryFormat) {
    temp_folder home;
    tape_bytes header = rom_block(0x00, tape_bytes(17, ' '));
    tzx_builder tzx;
    tzx.set_level(1).generalized_rom(header, 100).direct(79, 0, {0xF0}, 8);
    tzx.csw(0, 44100, 2, 2, zlib_compress(csw_rle({10, 20}))).call_sequence({1, 2});
    tzx.u8(0x27).u8(0x28).u16(1 + 3 + 4).u8(1).u16(2).text("Game");
    tzx.u8(0x16).u32(1).u8(0);
    pzx_builder pzx;
    pzx.header(std::string("Game\0Author", 11)).pulses({{3, 2168}, {1, 667}});
    pzx.data({0xA5}, 8, 1, 945, {855, 855}, {1710, 1710}).pause(3500, 0).browse("Level 2");
    pzx.stop(1);
    write_tape(home / "t.tzx", tzx.bytes);
    write_tape(home / "t.pzx", pzx.bytes);
    write_tape(home / "t.csw", make_csw_v2(44100, 2, 1, 3, zlib_compress(csw_rle({5, 300, 7}))));
    struct {
        const char *file;
        std::vector<std::string> lines;
    } cases[] = {
        {"t.tzx",
         {"TZX, 8 blocks", "  0  Set Signal Level Block: high",
          "  1  Generalized Data Block: pilot and sync 2 runs of 2 symbols, data 152 symbols of 1 "
          "bits from 2, pause 100 ms",
          "  2  Direct Recording Block: length 1, 79 T-states per sample, last byte 8 bits, pause "
          "0 "
          "ms",
          "  3  CSW Recording Block: 2 pulses at 44100 Hz, Z-RLE, pause 0 ms",
          "  4  Call Sequence Block: 2 calls: 1, 2", "  5  Return From Sequence Block\n",
          "  6  Select Block: 1 entries: 2 \"Game\"",
          "  7  C64 ROM Type Data Block 0x16 (skipped): 5 bytes"}},
        {"t.pzx",
         {"PZX, 6 blocks", "  0  PZX Header Block: version 1.0, \"Game / Author\"",
          "  1  PZX Pulse Sequence Block: 4 pulses",
          "  2  PZX Data Block: 8 bits, 2 pulses per 0, 2 per 1, tail 945, starting high",
          "  3  PZX Pause Block: 3500 T-states, low", "  4  PZX Browse Point Block: \"Level 2\"",
          "  5  PZX Stop Tape Block: in 48K mode only"}},
        {"t.csw", {"CSW, 1 blocks", "  0  CSW Recording Block: 3 pulses at 44100 Hz, Z-RLE"}},
    };
    for (auto &c : cases) {
        tool_result r = run_command(vexil_run(home, "--tape-info " + shell_quote(home / c.file)));
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string &line : c.lines)
            EXPECT_NE(r.out.find(line), std::string::npos) << c.file << ": " << line << "\n"
                                                           << r.out;
    }
}

// Texts from the tape went to the terminal raw: a comment could set the window's title, clear
// the screen or send any other escape sequence. Every control character is shown escaped.
TEST(VexilRunTapes, TapeInfoShowsTheTapesTextsEscaped) {
    temp_folder home;
    tzx_builder tzx;
    tzx.comment("\x1b]0;owned\x07\x1b[2J")
        .u8(0x21)
        .text("grp\x9b"
              "1m");
    tzx.u8(0x31).u8(5).text("Side \xc2\x9b"
                            "A\rstart tape");
    pzx_builder pzx;
    pzx.header(std::string("Game\0\x1b[31mAuthor", 16)).browse("Level\x08 2");
    write_tape(home / "t.tzx", tzx.bytes);
    write_tape(home / "t.pzx", pzx.bytes);
    struct {
        const char *file;
        std::vector<std::string> lines;
    } cases[] = {
        {"t.tzx",
         {"  0  Comment Block: \"\\x1B]0;owned\\x07\\x1B[2J\"",
          "  1  Group Start Block: \"grp\\x9B1m\"",
          "  2  Message Block: \"Side \\u009BA / start tape\""}},
        {"t.pzx",
         {"  0  PZX Header Block: version 1.0, \"Game / \\x1B[31mAuthor\"",
          "  1  PZX Browse Point Block: \"Level\\x08 2\""}},
    };
    for (auto &c : cases) {
        tool_result r = run_command(vexil_run(home, "--tape-info " + shell_quote(home / c.file)));
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string &line : c.lines)
            EXPECT_NE(r.out.find(line), std::string::npos) << c.file << ": " << line << "\n"
                                                           << r.out;
        for (char control : {'\x1b', '\x07', '\x08', '\r'})
            EXPECT_EQ(r.out.find(control), std::string::npos) << c.file << " " << int(control);
        EXPECT_EQ(r.out.find("\x9b"), std::string::npos) << c.file;
    }
}

// A PZX tape in the deck is stored as TZX, as every tape is.
TEST(VexilRunTapes, PzxTapeIsStoredAsTzx) {
    temp_folder home;
    pzx_builder pzx;
    pzx.header("x").pulses({{8063, 2168}, {1, 667}, {1, 735}});
    pzx.data(rom_block(0x00, tape_bytes(17, ' ')), 19 * 8, 1, 0, {855, 855}, {1710, 1710});
    pzx.pause(3500000, 1);
    write_tape(home / "t.pzx", pzx.bytes);
    tool_result r =
        run_command(vexil_run(home, "--tape " + shell_quote(home / "t.pzx") +
                                        " --frames 1 --store-tape " + shell_quote(home / "t.tzx")));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> tzx = file_bytes(home / "t.tzx");
    libzxf_tape tape{};
    ASSERT_EQ(libzxf_tzx_create(&tape, tzx.data(), tzx.size()), ZXF_OK);
    std::vector<int> types;
    for (list_node *n = tape.blocks; n; n = n->next) types.push_back(tape_block_of(n)->type);
    libzxf_tape_empty(&tape);
    // the header as a comment; pulses as tones, data and pause each after the level they
    // start from
    EXPECT_EQ(types, (std::vector<int>{0x30, 0x2B, 0x12, 0x12, 0x12, 0x2B, 0x19, 0x2B, 0x18}));
}

} // namespace
