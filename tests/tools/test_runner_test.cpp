// vexil-run as a test runner for Spectrum programs: scripts, waits, checks, breakpoints,
// pokes, the JSON report, batches, determinism and memory use. The programs are made here by
// pasmo and zmakebas, and every expected result is worked out from what the program does.
#include "core/palette.h"
#include "host/headless_host.h"
#include "platform/png_file.h"
#include "tests/support/run_tool.h"
#include "tests/support/tape_fixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string vexil_run(const temp_folder &home, const std::string &arguments) {
    return std::string(VEXIL_RUN) + " --home " + shell_quote(home.path()) + " " + arguments;
}

// Clears the screen to black ink on white paper, sets the border red, draws 0xAA across the
// first pixel row, leaves DE AD at 0x9000, then halts in a loop with interrupts on (so the
// ROM goes on reading the keyboard).
constexpr const char *DRAW_ASM = R"(        org 32768
start:  ld a,2
        out (254),a
        ld hl,16384
        ld de,16385
        ld bc,6143
        ld (hl),0
        ldir
        ld hl,22528
        ld de,22529
        ld bc,767
        ld (hl),56
        ldir
        ld hl,16384
        ld b,32
fill:   ld (hl),0xAA
        inc hl
        djnz fill
        ld hl,0x9000
        ld (hl),0xDE
        inc hl
        ld (hl),0xAD
done:   halt
        jr done
        end start
)";

// Interrupts off, and a loop that never reads the keyboard.
constexpr const char *STUCK_ASM = R"(        org 32768
start:  di
spin:   jr spin
        end start
)";

// The programs, made once for all the cases.
class TestRunner : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder = new temp_folder;
        write_file(*folder / "draw.asm", DRAW_ASM);
        write_file(*folder / "stuck.asm", STUCK_ASM);
        for (const char *name : {"draw", "stuck"}) {
            const std::string base = *folder / name;
            ASSERT_EQ(run_command("pasmo --tapbas " + shell_quote(base + ".asm") + " " +
                                  shell_quote(base + ".tap") + " " + shell_quote(base + ".sym"))
                          .status,
                      0);
        }
        write_file(*folder / "hello.bas", "10 PAUSE 50: PRINT \"HELLO\"\n20 GO TO 20\n");
        ASSERT_EQ(run_command("zmakebas -a 10 -o " + shell_quote(*folder / "hello.tap") + " " +
                              shell_quote(*folder / "hello.bas"))
                      .status,
                  0);
        // "done    EQU 0801EH" in pasmo's symbol table.
        std::istringstream sym(read_file(*folder / "draw.sym"));
        std::string label, equ, value;
        while (sym >> label >> equ >> value)
            if (label == "done")
                done_address = std::stoi(value.substr(0, value.size() - 1), nullptr, 16);
        write_pictures();
    }
    static void TearDownTestSuite() { delete folder; }

    // The screen DRAW_ASM leaves, and the same with one pixel of cell row 5, column 7 inked.
    static void write_pictures() {
        rgb_image want;
        want.width = 256;
        want.height = 192;
        want.pixels.resize(256 * 192 * 3);
        const rgb888 white = rgb565_to_888(PALETTE_565[7]);
        const rgb888 black = rgb565_to_888(PALETTE_565[0]);
        for (int y = 0; y < 192; y++)
            for (int x = 0; x < 256; x++) {
                const rgb888 c = (y == 0 && x % 2 == 0) ? black : white;
                uint8_t *p = &want.pixels[(y * 256 + x) * 3];
                p[0] = c.r, p[1] = c.g, p[2] = c.b;
            }
        ASSERT_EQ(png_write(*folder / "want.png", want), "");
        uint8_t *p = &want.pixels[((5 * 8 + 3) * 256 + 7 * 8 + 2) * 3];
        p[0] = black.r, p[1] = black.g, p[2] = black.b;
        ASSERT_EQ(png_write(*folder / "off.png", want), "");
        p[0] = white.r, p[1] = white.g, p[2] = white.b;
        // The whole frame: the same picture in a red border, and in a blue one.
        for (int border : {2, 1}) {
            const rgb888 b = rgb565_to_888(PALETTE_565[border]);
            rgb_image frame;
            frame.width = 320;
            frame.height = 240;
            frame.pixels.resize(320 * 240 * 3);
            for (int y = 0; y < 240; y++)
                for (int x = 0; x < 320; x++) {
                    const bool inside = x >= 32 && x < 288 && y >= 24 && y < 216;
                    const uint8_t *from = &want.pixels[((y - 24) * 256 + (x - 32)) * 3];
                    uint8_t *to = &frame.pixels[(y * 320 + x) * 3];
                    to[0] = inside ? from[0] : b.r;
                    to[1] = inside ? from[1] : b.g;
                    to[2] = inside ? from[2] : b.b;
                }
            ASSERT_EQ(png_write(*folder / (border == 2 ? "frame.png" : "blue.png"), frame), "");
        }
    }

    static tool_result run_script(const std::string &tape, const std::string &script,
                                  const std::string &more = "") {
        static int count = 0;
        const std::string path = *folder / ("t" + std::to_string(++count) + ".vxs");
        write_file(path, script);
        return run_command(vexil_run(*folder, "--tape " + shell_quote(*folder / tape) +
                                                  " --script " + shell_quote(path) + " " + more));
    }

    static std::string hex4(int v) {
        char t[8];
        std::snprintf(t, sizeof t, "%04X", v);
        return t;
    }

    static temp_folder *folder;
    static int done_address;
};

temp_folder *TestRunner::folder = nullptr;
int TestRunner::done_address = -1;

constexpr const char *LOAD_AND_RUN = "frames 100\nkeys load SS+p SS+p ENTER\n";

// Each check, passing and failing, with the status and the message a person reads.
TEST_F(TestRunner, ChecksPassAndFailAsPredicted) {
    ASSERT_GT(done_address, 0x8000);
    const std::string until_done =
        std::string(LOAD_AND_RUN) + "until-pc " + std::to_string(done_address) + "\n";
    struct {
        std::string tape;
        std::string steps; // after loading and running to `done`
        int status;
        std::string message; // on standard error, empty for none
        std::string output;  // on standard output
    } cases[] = {
        {"draw.tap", "expect-border 2", 0, "", ""},
        {"draw.tap", "expect-border 5", 1, "the border is 2, not 5", ""},
        {"draw.tap", "expect-memory 0x9000=DEAD", 0, "", ""},
        {"draw.tap", "expect-memory 0x9000=DEAF", 1,
         "memory at 36865 (0x9001) is AD, not AF (from 36864: DEAD)", ""},
        {"draw.tap", "expect-memory 16384=AA AA AA", 0, "", ""},
        {"draw.tap", "expect-screen " + *folder / "want.png", 0, "", ""},
        {"draw.tap", "expect-screen " + *folder / "off.png", 1,
         "in 1 of 768 character cells: row 5 column 7", ""},
        {"draw.tap", "expect-screen " + *folder / "none.png", 1, "none.png", ""},
        // Whole frames after the border change: the border is red all round.
        {"draw.tap", "frames 2\nexpect-screen " + *folder / "frame.png", 0, "", ""},
        {"draw.tap", "frames 2\nexpect-screen " + *folder / "blue.png", 1,
         "blue.png: 27648 border pixels differ", ""},
        {"draw.tap", "poke 0x9000=0x12\nexpect-memory $9000=12AD", 0, "", ""},
        {"draw.tap", "poke 100=1", 1, "cannot poke the ROM at 100", ""},
        {"draw.tap", "peek 0x9000:2", 0, "", "9000: DE AD"},
        {"draw.tap", "registers", 0, "", "PC=" + hex4(done_address)},
        {"draw.tap", "timeout-frames 20\nuntil-pc 0x9999", 3,
         "the PC did not reach 39321 (0x9999) within 20 frames", ""},
        {"draw.tap", "timeout-frames 20\nuntil-text Nothing", 1,
         "\"Nothing\" did not appear on the screen within 20 frames", ""},
        {"draw.tap", "expect-text HELLO", 1, "the screen does not show \"HELLO\"", ""},
        {"draw.tap", "keys a\nexpect-border 2", 0, "", ""},
        // Every failed check is reported, not only the first.
        {"draw.tap", "expect-border 6\nexpect-memory 0x9000=0000", 1, "the border is 2, not 6", ""},
        {"draw.tap", "expect-border 6\nexpect-memory 0x9000=0000", 1,
         "memory at 36864 (0x9000) is DE, not 00", ""},
        {"draw.tap", "expect-border 9", 2, ":4: expect-border wants a border colour 0-7", ""},
        {"draw.tap", "frobnicate 1", 2, ":4: unknown step 'frobnicate'", ""},
        {"stuck.tap", "key-limit 20\nkeys a", 1,
         "the Spectrum did not read the keyboard within 20 frames", ""},
    };
    std::printf("%-46s %-6s %s\n", "steps", "status", "message");
    for (auto &c : cases) {
        SCOPED_TRACE(c.steps);
        std::string prefix =
            c.tape == "stuck.tap" ? std::string(LOAD_AND_RUN) + "frames 10\n" : until_done;
        tool_result r = run_script(c.tape, prefix + c.steps + "\n");
        std::string shown =
            r.err.substr(r.err.rfind("vexil-run:") == std::string::npos ? r.err.size()
                                                                        : r.err.find("vexil-run:"));
        std::string one_line = c.steps;
        for (char &ch : one_line)
            if (ch == '\n') ch = ';';
        std::printf("%-46s %-6d %s\n", one_line.substr(0, 46).c_str(), r.status,
                    shown.substr(0, shown.find('\n')).c_str());
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.message.empty())
            EXPECT_EQ(r.err.find("vexil-run:"), std::string::npos) << r.err;
        else
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.out.find(c.output), std::string::npos) << r.out;
    }
}

TEST_F(TestRunner, WaitsForTextAndStopsAtBreakpoints) {
    // BASIC from zmakebas: the wait ends on the frame the text appears.
    tool_result r =
        run_script("hello.tap", std::string(LOAD_AND_RUN) + "until-text HELLO\nexpect-text HELLO\n",
                   "--report json");
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::vector<nlohmann::json> report;
    while (std::getline(lines, line)) report.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(report.size(), 6u); // tape, 4 steps, the end
    EXPECT_EQ(report[0]["name"], "tape");
    EXPECT_EQ(report[3]["name"], "until-text");
    EXPECT_EQ(report[3]["result"], "ok");
    // PAUSE 50 holds the text back for 50 frames, some of them spent typing.
    EXPECT_GT(report[3]["waited_frames"].get<int>(), 10);
    EXPECT_LE(report[3]["waited_frames"].get<int>(), 51);
    EXPECT_NE(report[3]["where"].get<std::string>().find(".vxs:3"), std::string::npos);
    EXPECT_EQ(report[5]["end"], true);
    EXPECT_EQ(report[5]["status"], 0);

    // A breakpoint given as an option stops the running for good: the keys after it are not
    // typed and the frames after are not run.
    r = run_command(vexil_run(*folder, "--tape " + shell_quote(*folder / "draw.tap") +
                                           " --frames 100 --keys 'load SS+p SS+p ENTER'"
                                           " --after 1000 --break 0x8000 --report json"));
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json keys, end;
    for (std::istringstream in(r.out); std::getline(in, line);) {
        nlohmann::json j = nlohmann::json::parse(line);
        if (j.value("name", "") == "keys") keys = j;
        if (j.contains("end")) end = j;
    }
    EXPECT_EQ(keys["breakpoint"], 0x8000);
    EXPECT_EQ(keys["registers"]["pc"], 0x8000);
    // LD-BYTES leaves IX past the bytes it loaded: the code block less its flag and parity.
    const std::string tap = read_file(*folder / "draw.tap");
    const std::vector<tape_bytes> records = tap_records(tape_bytes(tap.begin(), tap.end()));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(keys["registers"]["ix"], 0x8000 + records.back().size() - 2);
    EXPECT_LT(end["frames"].get<int>(), 1000);

    // Never reached: status 3.
    r = run_command(vexil_run(*folder, "--frames 50 --break 0x8000"));
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("the PC did not reach the breakpoint at 32768 (0x8000) in 50 frames"),
              std::string::npos)
        << r.err;

    // In a script the step that reaches the breakpoint ends there and the script goes on.
    r = run_script("draw.tap", "break 0x8000\n" + std::string(LOAD_AND_RUN) +
                                   "expect-memory 16384=00\nuntil-pc " +
                                   std::to_string(done_address) + "\nexpect-memory 16384=AA\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("break at 8000"), std::string::npos) << r.out;
}

TEST_F(TestRunner, DumpRamHoldsTheMachinesMemory) {
    const std::string until_done =
        std::string(LOAD_AND_RUN) + "until-pc " + std::to_string(done_address) + "\n";
    for (const char *machine : {"48", "128"}) {
        SCOPED_TRACE(machine);
        const std::string dump = *folder / (std::string("ram") + machine);
        tool_result r = run_script("draw.tap", until_done + "dump-ram " + dump + "\n",
                                   std::string("--machine ") + machine);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string ram = read_file(dump);
        // 48K: from 16384; 128K: banks 0-7, with bank 5 at 16384 and bank 0 at 49152.
        const bool is_48 = std::string(machine) == "48";
        ASSERT_EQ(ram.size(), is_48 ? 49152u : 131072u);
        const size_t screen = is_48 ? 0 : 5 * 16384;
        const size_t at_9000 = is_48 ? 0x9000 - 0x4000 : 2 * 16384 + 0x1000;
        EXPECT_EQ(static_cast<uint8_t>(ram[screen]), 0xAA);
        EXPECT_EQ(static_cast<uint8_t>(ram[screen + 0x1800]), 56);
        EXPECT_EQ(static_cast<uint8_t>(ram[at_9000]), 0xDE);
        EXPECT_EQ(static_cast<uint8_t>(ram[at_9000 + 1]), 0xAD);
    }
}

// Peak resident memory of a finished command, in kilobytes.
long peak_kilobytes(const std::string &command) {
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", ("exec " + command + " >/dev/null 2>&1").c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

// Sound went into a list that grew by 882 bytes a frame, WAV or not; a long run now stays
// within the same memory as a short one, and the WAV file goes to disk as it is made.
TEST(TestRunnerMemory, LongRunsStayFlat) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
#endif
    temp_folder home;
    const long short_run = peak_kilobytes(vexil_run(home, "--frames 100"));
    const long long_run = peak_kilobytes(vexil_run(home, "--frames 10000"));
    const long long_wav =
        peak_kilobytes(vexil_run(home, "--frames 10000 --wav " + shell_quote(home / "a.wav")));
    ASSERT_GT(short_run, 0);
    ASSERT_GT(long_run, 0);
    ASSERT_GT(long_wav, 0);
    std::printf("peak RSS: 100 frames %ld KB, 10000 frames %ld KB, with --wav %ld KB\n", short_run,
                long_run, long_wav);
    // Keeping the samples would add 8.8 MB.
    EXPECT_LT(long_run - short_run, 2048);
    EXPECT_LT(long_wav - short_run, 2048);
    EXPECT_EQ(read_file(home / "a.wav").size(), 44u + 10000u * 882u);
}

} // namespace

namespace {

// BASIC tapes from zmakebas, one a program, in a folder of their own.
void make_basic_tapes(const temp_folder &home, const std::string &folder, int count,
                      const std::function<std::string(int)> &program) {
    ASSERT_EQ(run_command("mkdir -p " + shell_quote(home / folder)).status, 0);
    for (int i = 1; i <= count; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "p%02d", i);
        const std::string base = home / (folder + "/" + name);
        write_file(base + ".bas", program(i));
        ASSERT_EQ(run_command("zmakebas -a 10 -o " + shell_quote(base + ".tap") + " " +
                              shell_quote(base + ".bas"))
                      .status,
                  0);
        std::remove((base + ".bas").c_str());
    }
}

std::string xpath(const std::string &file, const std::string &expression) {
    std::string out =
        run_command("xmllint --xpath " + shell_quote(expression) + " " + shell_quote(file)).out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The table's rows without the times, which differ from run to run.
std::string rows_without_times(const std::string &table) {
    std::string rows;
    std::istringstream in(table);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string name, result, frames;
        words >> name >> result >> frames;
        if (name.rfind("p", 0) == 0 && name.find(".tap") != std::string::npos)
            rows += name + " " + result + " " + frames + "\n";
    }
    return rows;
}

TEST(TestRunnerBatch, TwentyTapesEightAtOnce) {
    temp_folder home;
    const std::vector<int> broken = {4, 11, 17};
    auto is_broken = [&](int i) {
        return std::find(broken.begin(), broken.end(), i) != broken.end();
    };
    make_basic_tapes(home, "tapes", 20, [&](int i) {
        return "10 PRINT \"" + std::string(is_broken(i) ? "BROKEN " : "PROGRAM ") +
               std::to_string(i) + "\"\n20 GO TO 20\n";
    });
    write_file(home / "check.vxs", "# every program says PROGRAM\n"
                                   "frames 100\n"
                                   "keys load SS+p SS+p ENTER\n"
                                   "timeout-frames 300\n"
                                   "until-text PROGRAM\n");
    auto batch = [&](int jobs, const std::string &junit) {
        return run_command(vexil_run(home, "--batch " + shell_quote(home / "tapes") + " -j " +
                                               std::to_string(jobs) + " --script " +
                                               shell_quote(home / "check.vxs") + " --junit " +
                                               shell_quote(home / junit)));
    };
    auto start = std::chrono::steady_clock::now();
    tool_result eight = batch(8, "junit8.xml");
    const double eight_seconds = seconds_since(start);
    start = std::chrono::steady_clock::now();
    tool_result one = batch(1, "junit1.xml");
    const double one_seconds = seconds_since(start);
    std::printf("%s\nwall time: -j 8 %.2f s, -j 1 %.2f s\n", eight.out.c_str(), eight_seconds,
                one_seconds);

    EXPECT_EQ(eight.status, 3) << eight.err; // the number of failures
    EXPECT_EQ(one.status, 3);
    for (int i = 1; i <= 20; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "p%02d.tap", i);
        const size_t row = eight.out.find(std::string("\n") + name);
        ASSERT_NE(row, std::string::npos) << name;
        const std::string line = eight.out.substr(row + 1, eight.out.find('\n', row + 1) - row - 1);
        EXPECT_NE(line.find(is_broken(i) ? "FAIL" : "pass"), std::string::npos) << line;
        if (is_broken(i)) {
            EXPECT_NE(line.find("\"PROGRAM\" did not appear on the screen within 300 frames"),
                      std::string::npos)
                << line;
        }
    }
    EXPECT_NE(eight.out.find("20 programs: 17 passed, 3 failed"), std::string::npos);
    // The same results and frame counts however many run at once.
    EXPECT_EQ(rows_without_times(eight.out), rows_without_times(one.out));
    EXPECT_EQ(rows_without_times(eight.out).size(), 20u * std::string("p01.tap pass 123\n").size());

    // The JUnit file, read back by libxml2.
    const std::string junit = home / "junit8.xml";
    EXPECT_EQ(run_command("xmllint --noout " + shell_quote(junit)).status, 0);
    EXPECT_EQ(xpath(junit, "count(//testsuite/testcase)"), "20");
    EXPECT_EQ(xpath(junit, "string(//testsuite/@failures)"), "3");
    EXPECT_EQ(xpath(junit, "count(//testcase[failure])"), "3");
    EXPECT_EQ(xpath(junit, "string(//testcase[failure][2]/@name)"), "p11.tap");
    EXPECT_NE(xpath(junit, "string(//testcase[@name='p17.tap']/failure/@message)")
                  .find("did not appear on the screen"),
              std::string::npos);
    EXPECT_EQ(xpath(junit, "count(//testcase[@name='p01.tap']/*[self::failure or self::error])"),
              "0");
    EXPECT_EQ(xpath(junit, "string(//testcase[@name='p01.tap']/system-out)").rfind("frames ", 0),
              0u);
}

TEST(TestRunnerBatch, ListsAndProblems) {
    temp_folder home;
    make_basic_tapes(home, "t", 2, [](int i) { return "10 PRINT " + std::to_string(i) + "\n"; });
    write_file(home / "t/list.txt", "# two programs, one missing\np01.tap\n\nmissing.tap\n");
    tool_result r =
        run_command(vexil_run(home, "--batch " + shell_quote(home / "t/list.txt") +
                                        " --frames 10 --junit " + shell_quote(home / "j.xml")));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("p01.tap      pass"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("missing.tap  ERROR"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("cannot find"), std::string::npos) << r.out;

    // A script error is an error, not a failure, in the report.
    write_file(home / "bad.vxs", "keys $\n");
    r = run_command(vexil_run(home, "--batch " + shell_quote(home / "t") + " --script " +
                                        shell_quote(home / "bad.vxs") + " --junit " +
                                        shell_quote(home / "j.xml")));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("ERROR"), std::string::npos) << r.out;
    EXPECT_EQ(xpath(home / "j.xml", "count(//testcase[error])"), "2");
    EXPECT_NE(xpath(home / "j.xml", "string(//testcase[1]/error/@message)").find("bad.vxs:1"),
              std::string::npos);

    // Snapshots are loaded: one saved here after PRINT 7;7 shows it when it runs on.
    ASSERT_EQ(run_command("mkdir " + shell_quote(home / "snaps")).status, 0);
    r = run_command(vexil_run(home, "--keys 'print SPACE 7 SS+z 7 ENTER' --after 20 --save " +
                                        shell_quote(home / "snaps/s.z80")));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *text : {"7:7", "8:8"}) {
        r = run_command(vexil_run(home, "--batch " + shell_quote(home / "snaps") +
                                            " --frames 5 --expect-text " + text));
        const bool shown = std::string(text) == "7:7";
        EXPECT_EQ(r.status, shown ? 0 : 1) << r.out;
        EXPECT_NE(r.out.find(shown ? "s.z80    pass           5" : "s.z80    FAIL           5"),
                  std::string::npos)
            << r.out;
    }

    r = run_command(vexil_run(home, "--batch " + shell_quote(home / "nowhere")));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot find"), std::string::npos);
    ASSERT_EQ(run_command("mkdir " + shell_quote(home / "empty")).status, 0);
    r = run_command(vexil_run(home, "--batch " + shell_quote(home / "empty")));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no tapes or snapshots in"), std::string::npos);
}

// The same inputs give the same frames, picture, sound and memory, run after run and however
// many programs run at once, on both models.
TEST(TestRunnerBatch, RunsAreDeterministic) {
    temp_folder home;
    make_basic_tapes(home, "tapes", 8, [](int i) {
        return "10 BEEP 0.1," + std::to_string(i * 3) + ": PRINT \"DONE " + std::to_string(i) +
               "\"\n20 GO TO 20\n";
    });
    write_file(home / "tapes/list", "p01.tap\np02.tap\np03.tap\np04.tap\np05.tap\np06.tap\n"
                                    "p07.tap\np08.tap\n");
    struct run {
        const char *machine;
        int jobs;
        const char *source;
    } runs[] = {{"48", 1, "tapes"},
                {"48", 8, "tapes/list"},
                {"48", 3, "tapes"},
                {"128", 8, "tapes"},
                {"128", 2, "tapes/list"}};
    std::vector<std::string> tables;
    for (int n = 0; n < 5; n++) {
        const std::string out = home / ("out" + std::to_string(n));
        ASSERT_EQ(run_command("mkdir " + shell_quote(out)).status, 0);
        write_file(out + ".vxs", "frames 100\nwav " + out +
                                     "/{name}.wav\n"
                                     "keys load SS+p SS+p ENTER\nuntil-text DONE\nframes 25\n"
                                     "dump-ram " +
                                     out + "/{name}.ram\nscreenshot " + out + "/{name}.png\nsave " +
                                     out + "/{name}.z80\n");
        tool_result r = run_command(vexil_run(
            home, std::string("--machine ") + runs[n].machine + " --batch " +
                      shell_quote(home / runs[n].source) + " -j " + std::to_string(runs[n].jobs) +
                      " --script " + shell_quote(out + ".vxs")));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        tables.push_back(rows_without_times(r.out));
    }
    EXPECT_EQ(tables[0], tables[1]);
    EXPECT_EQ(tables[0], tables[2]);
    EXPECT_EQ(tables[3], tables[4]);
    for (int i = 1; i <= 8; i++) {
        char name[8];
        std::snprintf(name, sizeof name, "p%02d", i);
        for (const char *ext : {".wav", ".ram", ".png", ".z80"}) {
            const std::string file = std::string(name) + ext;
            SCOPED_TRACE(file);
            const std::string first = read_file(home / ("out0/" + file));
            ASSERT_GT(first.size(), 100u);
            EXPECT_EQ(first, read_file(home / ("out1/" + file)));
            EXPECT_EQ(first, read_file(home / ("out2/" + file)));
            EXPECT_EQ(read_file(home / ("out3/" + file)), read_file(home / ("out4/" + file)));
        }
    }
    // Different programs gave different sound: the comparison above could fail.
    EXPECT_NE(read_file(home / "out0/p01.wav"), read_file(home / "out0/p02.wav"));
}

// A program that cannot be found never ran: an error, not a failed check.
TEST(TestRunnerBatch, MissingProgramWasAFailureNotAnError) {
    temp_folder home;
    make_basic_tapes(home, "t", 1, [](int) { return "10 PRINT 1\n"; });
    write_file(home / "t/list", "p01.tap\nmissing.tap\n");
    tool_result r =
        run_command(vexil_run(home, "--batch " + shell_quote(home / "t/list") +
                                        " --frames 10 --junit " + shell_quote(home / "j.xml")));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("missing.tap  ERROR"), std::string::npos) << r.out;
    const std::string junit = home / "j.xml";
    EXPECT_EQ(xpath(junit, "count(//testcase[failure])"), "0");
    EXPECT_EQ(xpath(junit, "string(//testsuite/@errors)"), "1");
    EXPECT_EQ(xpath(junit, "string(//testcase[@name='missing.tap']/error/@message)"),
              "cannot find " + home / "t/missing.tap" + ": No such file or directory");
}

// game.tap and game.z80 both wrote out/game.png, and one picture was lost without a word.
TEST(TestRunnerBatch, NamesDifferingOnlyByExtensionSharedOneOutput) {
    temp_folder home;
    make_basic_tapes(home, "t", 1, [](int) { return "10 PRINT 1\n"; });
    ASSERT_EQ(run_command("mkdir " + shell_quote(home / "out") + " " + shell_quote(home / "a") +
                          " " + shell_quote(home / "b") + " && cp " +
                          shell_quote(home / "t/p01.tap") + " " + shell_quote(home / "t/game.tap") +
                          " && cp " + shell_quote(home / "t/p01.tap") + " " +
                          shell_quote(home / "a/x.tap") + " && cp " +
                          shell_quote(home / "t/p01.tap") + " " + shell_quote(home / "b/x.tap"))
                  .status,
              0);
    ASSERT_EQ(run_command(vexil_run(home, "--frames 5 --save " + shell_quote(home / "t/game.z80")))
                  .status,
              0);
    const std::string shot = " --frames 5 --screenshot " + shell_quote(home / "out/{name}.png");
    tool_result r = run_command(vexil_run(home, "--batch " + shell_quote(home / "t") + shot));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(run_command("ls " + shell_quote(home / "out")).out,
              "game.tap.png\ngame.z80.png\np01.png\n");

    // The same file name in two folders: refused before anything runs when {name} is used,
    // run as asked when it is not.
    write_file(home / "list", "a/x.tap\nb/x.tap\n");
    r = run_command(vexil_run(home, "--batch " + shell_quote(home / "list") + shot));
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.err.find("a/x.tap and b/x.tap would write the same files as {name} x.tap"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    r = run_command(vexil_run(home, "--batch " + shell_quote(home / "list") + " --frames 5"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Names that are not well-formed UTF-8, or hold characters XML 1.0 has no place for, made a
// JUnit file no parser would read. The programs are missing files named in a list, so their
// names reach the report as the test case's name and in the error's message.
TEST(TestRunnerBatch, JUnitBrokenByNamesOutsideXml) {
    temp_folder home;
    const std::string bad = "\xEF\xBF\xBD"; // U+FFFD
    const struct {
        const char *what;
        std::string name;
        std::string shown; // read back by libxml2
    } cases[] = {
        {"overlong slash", "a\xC0\xAF.tap", "a" + bad + bad + ".tap"},
        {"overlong, 3 bytes", "a\xE0\x80\xAF.tap", "a" + bad + bad + bad + ".tap"},
        {"U+FFFF", "a\xEF\xBF\xBF.tap", "a" + bad + ".tap"},
        {"U+FFFE", "a\xEF\xBF\xBE.tap", "a" + bad + ".tap"},
        {"surrogate", "a\xED\xA0\x80.tap", "a" + bad + bad + bad + ".tap"},
        {"past U+10FFFF", "a\xF4\x90\x80\x80.tap", "a" + bad + bad + bad + bad + ".tap"},
        {"byte F5", "a\xF5\x80.tap", "a" + bad + bad + ".tap"},
        {"byte FF", "a\xFF.tap", "a" + bad + ".tap"},
        {"cut short", "a\xE2\x82.tap", "a" + bad + ".tap"},
        {"lone continuation", "a\x80.tap", "a" + bad + ".tap"},
        {"control", "a\x01\x1F.tap", "a" + bad + bad + ".tap"},
        {"kept", "\xC3\xBC \xE2\x82\xAC \xF0\x9D\x84\x9E \xEF\xBF\xBD.tap",
         "\xC3\xBC \xE2\x82\xAC \xF0\x9D\x84\x9E \xEF\xBF\xBD.tap"},
        {"markup", "a&b<c>\"d'\te.tap", "a&b<c>\"d'\te.tap"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(home / "list", c.name + "\n");
        const std::string junit = home / "j.xml";
        tool_result r = run_command(vexil_run(home, "--batch " + shell_quote(home / "list") +
                                                        " --junit " + shell_quote(junit)));
        EXPECT_EQ(r.status, 1) << r.err;
        tool_result lint = run_command("xmllint --noout " + shell_quote(junit));
        EXPECT_EQ(lint.status, 0) << lint.err;
        EXPECT_EQ(xpath(junit, "string(//testcase/@name)"), c.shown);
        EXPECT_EQ(xpath(junit, "string(//testcase/error/@message)"),
                  "cannot find " + home / c.shown + ": No such file or directory");
    }
}

// vexil-run started directly, not through a shell (one without job control would have it
// ignore SIGINT), with TMPDIR set and its output streams in files.
pid_t start_vexil_run(const std::vector<std::string> &arguments, const std::string &tmpdir,
                      const std::string &out, const std::string &err, int ignored = 0) {
    std::vector<std::string> args = {VEXIL_RUN};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // What an earlier run wrote there goes before this one starts: the caller reads the files
    // while the run goes on, and would otherwise see the last run's lines until the child
    // truncates them.
    std::remove(out.c_str());
    std::remove(err.c_str());
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (ignored) signal(ignored, SIG_IGN);
    setenv("TMPDIR", tmpdir.c_str(), 1);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0) _exit(127);
    dup2(o, 1);
    dup2(e, 2);
    execv(argv[0], argv.data());
    _exit(127);
}

// The processes whose parent is `parent`, from /proc.
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    DIR *proc = opendir("/proc");
    if (!proc) return children;
    while (dirent *e = readdir(proc)) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        const std::string stat = read_file("/proc/" + std::string(e->d_name) + "/stat");
        const size_t paren = stat.rfind(')');
        if (paren == std::string::npos) continue;
        std::istringstream fields(stat.substr(paren + 1));
        std::string state;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent) children.push_back(pid);
    }
    closedir(proc);
    return children;
}

bool process_gone(pid_t pid) {
    return kill(pid, 0) != 0 && errno == ESRCH;
}

// The exit status of `pid` once it ends within `seconds`; -1 (and killed, with its children)
// if it does not or is ended by a signal. `children` gathers the processes it started meanwhile.
int wait_exit(pid_t pid, double seconds, std::vector<pid_t> *children = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (children)
            for (pid_t child : children_of(pid))
                if (std::find(children->begin(), children->end(), child) == children->end())
                    children->push_back(child);
        if (seconds_since(start) > seconds) {
            for (pid_t child : children_of(pid)) kill(child, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(20000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Kills a batch the test did not see end, and its runs, so a failing test leaves nothing going.
struct batch_guard {
    pid_t batch;
    ~batch_guard() {
        if (waitpid(batch, nullptr, WNOHANG) != 0) return;
        for (pid_t run : children_of(batch)) kill(run, SIGKILL);
        kill(batch, SIGKILL);
        waitpid(batch, nullptr, 0);
    }
};

size_t entries_in(const std::string &folder) {
    size_t n = 0;
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *e = readdir(dir)) n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

// Four BASIC tapes: p01 says DONE at once, the others never do, and the script waits for it
// longer than any test runs.
void make_hanging_batch(const temp_folder &home) {
    make_basic_tapes(home, "tapes", 4, [](int i) {
        return std::string("10 PRINT \"") + (i == 1 ? "DONE" : "WAIT") + "\"\n20 GO TO 20\n";
    });
    write_file(home / "wait.vxs", "frames 100\nkeys load SS+p SS+p ENTER\n"
                                  "timeout-frames 100000000\nuntil-text DONE\n");
}

// A table row's words: name, result, frames, time, "s", message.
std::vector<std::string> row_of(const std::string &table, const std::string &name) {
    std::istringstream in(table);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + " ", 0) == 0) {
            std::vector<std::string> words;
            std::istringstream w(line);
            for (std::string word; w >> word;) words.push_back(word);
            return words;
        }
    return {};
}

// SIGTERM killed the batch and left its running program going, with no JUnit file and the
// scratch folder left behind; Ctrl-C lost the results of the programs that had finished. The
// runs as processes (--processes), whose children the test can see.
TEST(TestRunnerBatch, StopSignalOrphanedRunsAndLostResults) {
    temp_folder home;
    make_hanging_batch(home);
    const struct {
        int sig;
        const char *name;
    } signals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto &s : signals) {
        SCOPED_TRACE(s.name);
        temp_folder tmp;
        const std::string junit = home / "j.xml";
        const pid_t batch =
            start_vexil_run({"--home", home.path(), "--batch", home / "tapes", "-j", "2",
                             "--processes", "--script", home / "wait.vxs", "--junit", junit},
                            tmp.path(), home / "out", home / "err");
        ASSERT_GT(batch, 0);
        batch_guard guard{batch};
        // Once p01 has finished (its line is shown as it does), p02 and p03 are running.
        std::vector<pid_t> runs;
        const auto start = std::chrono::steady_clock::now();
        while (seconds_since(start) < 30 &&
               (read_file(home / "err").find("[1/4] p01.tap  pass") == std::string::npos ||
                (runs = children_of(batch)).size() < 2))
            usleep(20000);
        ASSERT_EQ(runs.size(), 2u) << read_file(home / "err");
        EXPECT_EQ(read_file(home / "out"), ""); // the table comes at the end
        kill(batch, s.sig);
        EXPECT_EQ(wait_exit(batch, 20), 128 + s.sig);
        for (pid_t run : runs) EXPECT_TRUE(process_gone(run)) << "run " << run << " left going";
        EXPECT_EQ(entries_in(tmp.path()), 0u) << "scratch files left";

        const std::string table = read_file(home / "out");
        EXPECT_EQ(row_of(table, "p01.tap").at(1), "pass") << table;
        for (const char *name : {"p02.tap", "p03.tap", "p04.tap"})
            EXPECT_EQ(row_of(table, name).at(1), "ERROR") << table;
        EXPECT_NE(table.find("4 programs: 1 passed, 3 failed"), std::string::npos) << table;
        EXPECT_NE(table.find(std::string("stopped by ") + s.name), std::string::npos) << table;

        EXPECT_EQ(run_command("xmllint --noout " + shell_quote(junit)).status, 0);
        EXPECT_EQ(xpath(junit, "string(//testsuite/@errors)"), "3");
        EXPECT_EQ(xpath(junit, "count(//testcase[@name='p01.tap']/error)"), "0");
        for (const char *name : {"p02.tap", "p03.tap"})
            EXPECT_EQ(xpath(junit,
                            std::string("string(//testcase[@name='") + name + "']/error/@message)"),
                      std::string("interrupted by ") + s.name);
        EXPECT_EQ(xpath(junit, "string(//testcase[@name='p04.tap']/error/@message)"),
                  std::string("not run: the batch was stopped by ") + s.name);
        std::remove(junit.c_str());
    }
}

// The batch's own options are refused, with the reason, when they cannot apply.
TEST(TestRunnerBatch, TimeLimitAndNameOptionsChecked) {
    temp_folder home;
    make_basic_tapes(home, "t", 1, [](int) { return "10 PRINT 1\n"; });
    const std::string batch = "--batch " + shell_quote(home / "t") + " ";
    const struct {
        std::string arguments;
        std::string message;
    } cases[] = {
        {batch + "--time-limit 0", "--time-limit wants seconds (more than 0), not '0'"},
        {batch + "--time-limit -1", "not '-1'"},
        {batch + "--time-limit 2s", "not '2s'"},
        {batch + "--time-limit nan", "not 'nan'"},
        {"--frames 1 --time-limit 5", "--time-limit is for a batch (--batch)"},
        {batch + "--name x", "--name is given to each program by the batch"},
        {"--frames 1 --processes", "--processes is for a batch (--batch)"},
    };
    for (const auto &c : cases) {
        tool_result r = run_command(vexil_run(home, c.arguments));
        EXPECT_EQ(r.status, 2) << c.arguments;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.arguments;
    }
}

// --time-limit stops a program that runs too long: asked with SIGTERM, killed when it does not
// end within the grace period (here the runs inherit SIGTERM ignored). Runs as processes.
TEST(TestRunnerBatch, TimeLimitStopsHangingPrograms) {
    temp_folder home;
    make_hanging_batch(home);
    for (int ignored : {0, SIGTERM}) {
        SCOPED_TRACE(ignored ? "SIGTERM ignored" : "SIGTERM heeded");
        temp_folder tmp;
        const std::string junit = home / "j.xml";
        const pid_t batch = start_vexil_run({"--home", home.path(), "--batch", home / "tapes", "-j",
                                             "3", "--processes", "--script", home / "wait.vxs",
                                             "--time-limit", "0.5", "--junit", junit},
                                            tmp.path(), home / "out", home / "err", ignored);
        ASSERT_GT(batch, 0);
        batch_guard guard{batch};
        std::vector<pid_t> runs;
        EXPECT_EQ(wait_exit(batch, 60, &runs), 3) << read_file(home / "err");
        EXPECT_FALSE(runs.empty());
        for (pid_t run : runs) EXPECT_TRUE(process_gone(run)) << "run " << run << " left going";
        EXPECT_EQ(entries_in(tmp.path()), 0u) << "scratch files left";
        const std::string table = read_file(home / "out");
        EXPECT_EQ(row_of(table, "p01.tap").at(1), "pass") << table;
        for (const char *name : {"p02.tap", "p03.tap", "p04.tap"}) {
            const std::vector<std::string> row = row_of(table, name);
            ASSERT_GE(row.size(), 6u) << table;
            EXPECT_EQ(row[1], "ERROR") << table;
            EXPECT_GE(std::stod(row[3]), 0.5) << table;
            const std::string message = xpath(junit, std::string("string(//testcase[@name='") +
                                                         name + "']/error/@message)");
            EXPECT_EQ(message.rfind("time limit of 0.5 s reached", 0), 0u) << message;
        }
        std::remove(junit.c_str());
    }
}

// The same batch on one thread, on four and in processes gives the same files, byte for byte,
// and the same table; the program that fails fails alone, on threads as in processes.
TEST(TestRunnerBatch, ThreadsGiveWhatProcessesGive) {
    temp_folder home;
    make_basic_tapes(home, "tapes", 6, [](int i) {
        return "10 BEEP 0.1," + std::to_string(i * 2) + ": PRINT \"" +
               (i == 4 ? "BROKEN " : "DONE ") + std::to_string(i) + "\"\n20 GO TO 20\n";
    });
    const struct {
        const char *how;
        const char *options;
    } modes[] = {
        {"one thread", "-j 1"}, {"four threads", "-j 4"}, {"processes", "-j 4 --processes"}};
    std::vector<std::string> tables;
    for (int n = 0; n < 3; n++) {
        SCOPED_TRACE(modes[n].how);
        const std::string out = home / ("out" + std::to_string(n));
        ASSERT_EQ(run_command("mkdir " + shell_quote(out)).status, 0);
        write_file(out + ".vxs", "frames 100\nwav " + out +
                                     "/{name}.wav\nkeys load SS+p SS+p ENTER\n"
                                     "timeout-frames 200\nuntil-text DONE\nframes 25\n"
                                     "dump-ram " +
                                     out + "/{name}.ram\nscreenshot " + out +
                                     "/{name}.png\nregisters\n");
        tool_result r = run_command(vexil_run(
            home, "--batch " + shell_quote(home / "tapes") + " " + modes[n].options + " --script " +
                      shell_quote(out + ".vxs") + " --junit " + shell_quote(out + ".xml")));
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        tables.push_back(rows_without_times(r.out));
        EXPECT_EQ(row_of(r.out, "p04.tap").at(1), "FAIL") << r.out;
        EXPECT_NE(r.out.find("6 programs: 5 passed, 1 failed"), std::string::npos) << r.out;
        // Each program's own output reached its own test case, and no other.
        EXPECT_EQ(xpath(out + ".xml", "count(//testcase[contains(failure, 'BROKEN 4')])"), "1");
        EXPECT_NE(xpath(out + ".xml", "string(//testcase[@name='p04.tap']/failure)")
                      .find("\"DONE\" did not appear on the screen within 200 frames"),
                  std::string::npos);
    }
    EXPECT_EQ(tables[0], tables[1]);
    EXPECT_EQ(tables[0], tables[2]);
    EXPECT_EQ(tables[0].size(), 6u * std::string("p01.tap pass 123\n").size()) << tables[0];
    for (int i = 1; i <= 6; i++) {
        char name[8];
        std::snprintf(name, sizeof name, "p%02d", i);
        for (const char *ext : {".wav", ".ram", ".png"}) {
            const std::string file = std::string(name) + ext;
            SCOPED_TRACE(file);
            const std::string first = read_file(home / ("out0/" + file));
            ASSERT_GT(first.size(), 100u);
            EXPECT_EQ(first, read_file(home / ("out1/" + file)));
            EXPECT_EQ(first, read_file(home / ("out2/" + file)));
        }
    }
    EXPECT_NE(read_file(home / "out0/p01.wav"), read_file(home / "out0/p02.wav"));
}

// On threads a run cannot be killed: the time limit stops a looping program at the end of a
// frame, with the outputs it was asked for still written.
TEST(TestRunnerBatch, TimeLimitStopsALoopingProgramOnThreads) {
    temp_folder home;
    make_hanging_batch(home);
    write_file(home / "wait.vxs",
               read_file(home / "wait.vxs") + "dump-ram " + home / "{name}.ram\n");
    const std::string junit = home / "j.xml";
    tool_result r = run_command(vexil_run(
        home, "--batch " + shell_quote(home / "tapes") + " -j 3 --time-limit 0.5 --script " +
                  shell_quote(home / "wait.vxs") + " --junit " + shell_quote(junit)));
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(row_of(r.out, "p01.tap").at(1), "pass") << r.out;
    for (const char *name : {"p02", "p03", "p04"}) {
        const std::vector<std::string> row = row_of(r.out, std::string(name) + ".tap");
        ASSERT_GE(row.size(), 6u) << r.out;
        EXPECT_EQ(row[1], "ERROR") << r.out;
        EXPECT_GE(std::stod(row[3]), 0.5) << r.out;
        EXPECT_LT(std::stod(row[3]), 5.0) << r.out;
        const std::string test_case = std::string("//testcase[@name='") + name + ".tap']";
        EXPECT_EQ(xpath(junit, "string(" + test_case + "/error/@message)"),
                  "time limit of 0.5 s reached");
        EXPECT_NE(xpath(junit, "string(" + test_case + "/error)").find("stopped by its time limit"),
                  std::string::npos);
        EXPECT_EQ(read_file(home / (std::string(name) + ".ram")).size(), 49152u);
    }
}

// A stop signal reaches the programs running on threads: they stop at a frame's end, the table
// and the report hold what finished, and the batch exits 128 + the signal's number.
TEST(TestRunnerBatch, StopSignalStopsTheRunsOnThreads) {
    temp_folder home;
    make_hanging_batch(home);
    for (const int sig : {SIGINT, SIGTERM}) {
        const std::string name = std::string("SIG") + sigabbrev_np(sig);
        SCOPED_TRACE(name);
        temp_folder tmp;
        const std::string junit = home / "j.xml";
        const pid_t batch = start_vexil_run({"--home", home.path(), "--batch", home / "tapes", "-j",
                                             "2", "--script", home / "wait.vxs", "--junit", junit},
                                            tmp.path(), home / "out", home / "err");
        ASSERT_GT(batch, 0);
        batch_guard guard{batch};
        const auto start = std::chrono::steady_clock::now();
        while (seconds_since(start) < 30 &&
               read_file(home / "err").find("[1/4] p01.tap  pass") == std::string::npos)
            usleep(20000);
        usleep(300000); // p03 taken up by the thread p01 ran on
        kill(batch, sig);
        EXPECT_EQ(wait_exit(batch, 20), 128 + sig) << read_file(home / "err");
        EXPECT_TRUE(children_of(batch).empty());
        const std::string table = read_file(home / "out");
        EXPECT_EQ(row_of(table, "p01.tap").at(1), "pass") << table;
        EXPECT_NE(table.find("4 programs: 1 passed, 3 failed"), std::string::npos) << table;
        EXPECT_NE(table.find("stopped by " + name), std::string::npos) << table;
        for (const char *program : {"p02.tap", "p03.tap"})
            EXPECT_EQ(xpath(junit, std::string("string(//testcase[@name='") + program +
                                       "']/error/@message)"),
                      "interrupted by " + name);
        EXPECT_EQ(xpath(junit, "string(//testcase[@name='p04.tap']/error/@message)"),
                  "not run: the batch was stopped by " + name);
        std::remove(junit.c_str());
    }
}

} // namespace

namespace {

// The code blocks of a README section, in order.
std::vector<std::string> readme_blocks(const std::string &section) {
    std::string readme = read_file(std::string(VEXIL_SOURCE_DIR) + "/README.md");
    size_t at = readme.find("\n## " + section + "\n");
    std::vector<std::string> blocks;
    if (at == std::string::npos) return blocks;
    const size_t end = readme.find("\n## ", at + 1);
    for (;;) {
        size_t open = readme.find("\n```\n", at);
        if (open == std::string::npos || open > end) break;
        size_t close = readme.find("\n```\n", open + 5);
        if (close == std::string::npos) break;
        blocks.push_back(readme.substr(open + 5, close - open - 4));
        at = close + 5;
    }
    return blocks;
}

// The README's example is run as it stands: its program, its script, its commands' output.
TEST(TestRunnerReadme, ExampleRunsAsShown) {
    std::vector<std::string> blocks = readme_blocks("Testing your own Spectrum programs");
    ASSERT_GE(blocks.size(), 3u);
    temp_folder home;
    write_file(home / "hello.asm", blocks[0]);
    write_file(home / "hello.vxs", blocks[1]);
    const std::string in_home = "cd " + shell_quote(home.path()) + " && ";
    ASSERT_EQ(run_command(in_home + "pasmo --tapbas hello.asm hello.tap hello.sym").status, 0);
    tool_result r = run_command(in_home + vexil_run(home, "--tape hello.tap --script hello.vxs"));
    EXPECT_EQ(r.status, 0) << r.err;
    // The transcript's output lines; the registers beyond PC and SP hang on the exact timing
    // of the ROM's work before the program, so only those two are compared.
    std::istringstream shown(blocks[2]);
    for (std::string line; std::getline(shown, line);) {
        if (line.empty() || line[0] == '$' || line == "0") continue;
        if (line.rfind("PC=", 0) == 0) line = line.substr(0, line.find(" AF="));
        if (line.rfind("AF'=", 0) == 0) continue;
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
    rgb_image shot;
    EXPECT_EQ(png_read(home / "hello.png", shot), "");
}

} // namespace

namespace {

// The script reader's fuzz corpus: the README's example and a line of every step.
TEST(TestRunnerFuzzSeeds, ScriptsWritten) {
    const std::string dir = std::string(VEXIL_FUZZ_SEEDS) + "/script";
    ASSERT_EQ(run_command("mkdir -p " + shell_quote(dir)).status, 0);
    std::vector<std::string> blocks = readme_blocks("Testing your own Spectrum programs");
    ASSERT_GE(blocks.size(), 2u);
    write_file(dir + "/readme.vxs", blocks[1]);
    write_file(dir + "/every-step.vxs",
               "# every step once\nmachine 128\nload a.z80\ntape a.tap\nwav a.wav\n"
               "poke 0x9000=255\nframes 10\nafter 1\nkeys CS+0 SS+p ENTER ab1\n"
               "until-text \" HI \"\nuntil-pc $8000\nbreak #8000\ntimeout-frames 5\n"
               "key-limit 9\nexpect-text HI\nexpect-screen a.png\nexpect-border 7\n"
               "expect-memory 16384=00 FF\npeek 23606:2\ndump-ram r.bin\nregisters\n"
               "screenshot s.png\nsave s.z80\nstore-tape t.tzx\nscreen-text\n");
    write_file(dir + "/errors.vxs", "frames x\npeek 65535:2\nexpect-memory 1=F\nfoo\n");
    EXPECT_GE(run_command("ls " + shell_quote(dir)).out.size(), 10u);
}

} // namespace
