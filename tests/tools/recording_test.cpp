// RZX input recordings through vexil-run: made by --record, played by --play, listed by
// --rzx-info.
#include "tests/support/assemble.h"
#include "tests/support/run_tool.h"
#include "tests/support/rzx_fixtures.h"
#include "tests/support/snapshot_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string vexil_run(const temp_folder &home, const std::string &arguments) {
    return std::string(VEXIL_RUN) + " --home " + shell_quote(home.path()) + " " + arguments;
}

std::vector<uint8_t> file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// The frames a run reports it ran ("ran 2256 frames on the 48K").
long frames_ran(const tool_result &r) {
    const size_t at = r.out.rfind("ran ");
    return at == std::string::npos ? -1 : std::stol(r.out.substr(at + 4));
}

// A program that keeps the keyboard's A-G row in the screen, a byte a frame, with the border
// from R; loaded from a tape at the tape's speed.
constexpr const char *KEYBOARD_PROGRAM = "        org 32768\n"
                                         "start:  ld hl,16384\n"
                                         "loop:   ld bc,0xFDFE\n"
                                         "        in a,(c)\n"
                                         "        ld (hl),a\n"
                                         "        inc hl\n"
                                         "        ld a,h\n"
                                         "        cp 0x58\n"
                                         "        jr nz,next\n"
                                         "        ld hl,16384\n"
                                         "next:   ld a,r\n"
                                         "        and 7\n"
                                         "        out (254),a\n"
                                         "        halt\n"
                                         "        jr loop\n"
                                         "        end start\n";

// A run scripted with keys, a tape load (through the ROM's loader, the traps being off while
// recording) and the program running 2,000 frames, recorded; played back, the machine comes to
// the same RAM and picture, at the end and at a frame on the way.
TEST(Recordings, RecordedRunPlaysBackFrameForFrame) {
    temp_folder home;
    std::ofstream(home / "prog.asm") << KEYBOARD_PROGRAM;
    ASSERT_EQ(run_command("pasmo --tapbas " + shell_quote(home / "prog.asm") + " " +
                          shell_quote(home / "prog.tap"))
                  .status,
              0);
    const std::string load = "--tape " + shell_quote(home / "prog.tap") +
                             " --frames 100 --keys 'load SS+p SS+p ENTER' --after 900";
    // The first part alone: the same run up to its end, recorded too.
    tool_result part =
        run_command(vexil_run(home, load + " --record " + shell_quote(home / "part.rzx") +
                                        " --dump-ram " + shell_quote(home / "part.ram")));
    ASSERT_EQ(part.status, 0) << part.err;
    tool_result made = run_command(vexil_run(
        home, load + " --after 1100 --hold a:30 --after 50 --record " +
                  shell_quote(home / "run.rzx") + " --dump-ram " + shell_quote(home / "run.ram") +
                  " --screenshot " + shell_quote(home / "run.png") + " --peek 32768:3"));
    ASSERT_EQ(made.status, 0) << made.err;
    // The program came from the tape and ran: its first instruction is LD HL,16384.
    EXPECT_NE(made.out.find("8000: 21 00 40"), std::string::npos) << made.out;
    const long frames = frames_ran(made);
    ASSERT_GT(frames, 2000);

    tool_result info = run_command(vexil_run(home, "--rzx-info " + shell_quote(home / "run.rzx")));
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("input recording: " + std::to_string(frames) + " frames"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("snapshot (szx"), std::string::npos) << info.out;

    tool_result played =
        run_command(vexil_run(home, "--play " + shell_quote(home / "run.rzx") + " --dump-ram " +
                                        shell_quote(home / "play.ram") + " --screenshot " +
                                        shell_quote(home / "play.png")));
    ASSERT_EQ(played.status, 0) << played.err;
    EXPECT_EQ(frames_ran(played), frames);
    EXPECT_NE(played.err.find("ended after " + std::to_string(frames) + " frames"),
              std::string::npos)
        << played.err;
    EXPECT_TRUE(file_bytes(home / "run.ram") == file_bytes(home / "play.ram"));
    EXPECT_TRUE(file_bytes(home / "run.png") == file_bytes(home / "play.png"));
    // The program ran and drew: a byte a frame in the screen.
    const std::vector<uint8_t> ram = file_bytes(home / "play.ram");
    ASSERT_EQ(ram.size(), 49152u);
    EXPECT_GT(std::count(ram.begin(), ram.begin() + 6144, 0xBF), 1000);

    // On the way: the recording played to the first part's end is where that run was.
    tool_result halfway =
        run_command(vexil_run(home, "--play " + shell_quote(home / "run.rzx") + " --frames " +
                                        std::to_string(frames_ran(part)) + " --dump-ram " +
                                        shell_quote(home / "half.ram")));
    ASSERT_EQ(halfway.status, 0) << halfway.err;
    EXPECT_TRUE(file_bytes(home / "part.ram") == file_bytes(home / "half.ram"));
}

// A program that stores every byte it reads from a port, with the interrupts off: four
// fetches and one read a pass, after one fetch to start.
bytes in_loop_snapshot() {
    const std::vector<uint8_t> code = assemble("        org 32768\n"
                                               "        ld hl,0x9000\n"
                                               "loop:   in a,(0x1F)\n"
                                               "        ld (hl),a\n"
                                               "        inc hl\n"
                                               "        jr loop\n");
    bytes image(49152, 0);
    std::copy(code.begin(), code.end(), image.begin() + 0x4000);
    return make_z80_v1(image, false); // PC 0x8000, interrupts off
}

struct encoded {
    std::vector<rzx_test_frame> frames;
    uint8_t minor;
    bool compressed;
};

std::string write_recording(const temp_folder &home, const encoded &e) {
    rzx_builder b(e.minor);
    b.creator("test encoder", 0, 1).snapshot("z80", in_loop_snapshot(), e.compressed);
    b.input(0, e.frames, e.compressed);
    const std::string path = home / "test.rzx";
    EXPECT_TRUE(write_bytes(path.c_str(), b.bytes));
    return path;
}

// A recording written from the format's layout by the test plays as it says: each frame ends
// after its fetches, and every port read takes its next byte (a repeated frame the last
// frame's).
TEST(Recordings, EncodedRecordingFeedsTheProgramItsBytes) {
    temp_folder home;
    const std::vector<rzx_test_frame> frames = {
        {1 + 4 * 3, {0x11, 0x22, 0x33}}, {4 * 2, {0x44, 0x55}}, {4 * 2, {}, true}, {4, {0x66}}};
    for (const encoded &e : {encoded{frames, 13, true}, encoded{frames, 12, false}}) {
        SCOPED_TRACE(e.compressed ? "compressed" : "raw");
        tool_result r = run_command(
            vexil_run(home, "--play " + shell_quote(write_recording(home, e)) +
                                " --expect-memory 0x9000=112233445544556600 --registers"));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(frames_ran(r), 4);
        // It stopped where the last frame's fetches end: back at the loop's IN.
        EXPECT_NE(r.out.find("PC=8003"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("HL=9008"), std::string::npos) << r.out;
    }
}

// A recording whose frames do not match what the program does: the playback names the frame,
// stops there and the run fails.
TEST(Recordings, TamperedRecordingSaysWhereItWentOutOfStep) {
    temp_folder home;
    const struct {
        const char *what;
        std::vector<rzx_test_frame> frames;
        const char *message;
    } cases[] = {
        {"a byte too few",
         {{13, {1, 2, 3}}, {12, {4, 5}}, {4, {6}}},
         "frame 2 of 3: the program read the ports more often than the recording's 2 times"},
        {"a byte too many",
         {{13, {1, 2, 3}}, {8, {4, 5}}, {4, {6, 7}}},
         "frame 3 of 3: the program read the ports 1 times, the recording 2"},
        {"a fetch count cut",
         {{13, {1, 2, 3}}, {3, {4, 5}}, {4, {6}}},
         "frame 2 of 3: the program read the ports 1 times, the recording 2"},
    };
    for (const auto &c : cases) {
        tool_result r = run_command(
            vexil_run(home, "--play " + shell_quote(write_recording(home, {c.frames, 13, true})) +
                                " --frames 3"));
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find("went out of step in " + std::string(c.message)), std::string::npos)
            << c.what << ": " << r.err;
    }
}

TEST(Recordings, UnreadableRecordingsAreRefusedWithTheReason) {
    temp_folder home;
    rzx_builder external;
    external.external_snapshot("start.z80", 0).input(0, {{4, {}}}, false);
    write_bytes((home / "external.rzx").c_str(), external.bytes);
    write_bytes((home / "cut.rzx").c_str(),
                bytes(external.bytes.begin(), external.bytes.end() - 2));
    const struct {
        const char *file;
        const char *message;
    } cases[] = {
        {"external.rzx", "its snapshot is the separate file 'start.z80', which is not read"},
        {"cut.rzx", "corrupt data: block 1 (ID 0x80)"},
    };
    for (const auto &c : cases) {
        tool_result r = run_command(vexil_run(home, "--play " + shell_quote(home / c.file)));
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.file << ": " << r.err;
        tool_result info = run_command(vexil_run(home, "--rzx-info " + shell_quote(home / c.file)));
        EXPECT_EQ(info.status, c.file == std::string("cut.rzx") ? 1 : 0) << info.err;
    }
}

} // namespace
