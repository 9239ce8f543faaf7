// vexil-run's control of a run: the WAV of the whole run, repeated options, signals, the
// joystick and held keys, and what it says of the ROMs.
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr long SAMPLES_PER_FRAME = 882; // 44100 Hz at 50 frames a second

std::string vexil_run(const temp_folder &home, const std::string &arguments) {
    return std::string(VEXIL_RUN) + " --home " + shell_quote(home.path()) + " " + arguments;
}

uint32_t u32_at(const std::string &bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

// A whole WAV file: the RIFF and data sizes agree with the file's length. The data's size.
long whole_wav_data(const std::string &path) {
    const std::string wav = read_file(path);
    if (wav.size() < 44 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(36, 4, "data") != 0)
        return -1;
    if (u32_at(wav, 4) != wav.size() - 8 || u32_at(wav, 40) != wav.size() - 44) return -1;
    return static_cast<long>(wav.size() - 44);
}

// The files in a folder, one a line, hidden ones too.
std::string listing(const temp_folder &folder) {
    return run_command("ls -A " + shell_quote(folder.path())).out;
}

// A script's `wav` step wrote only what came after it; last in a script, a WAV of no sound.
TEST(VexilRunWav, ScriptWavStepRecordedOnlyFromItsLine) {
    temp_folder home;
    const std::string beep = "frames 100\nkeys beep SPACE 1 SS+n 0 ENTER\nframes 60\n";
    struct {
        const char *name;
        std::string script; // WAV_FILE stands for the file
    } cases[] = {
        {"last", beep + "wav WAV_FILE\n"},
        {"between", "frames 100\nwav WAV_FILE\nkeys beep SPACE 1 SS+n 0 ENTER\nframes 60\n"},
        {"first", "wav WAV_FILE\n" + beep},
    };
    // The same run given as options: the sound of every frame from the first.
    tool_result r = run_command(
        vexil_run(home, "--frames 100 --keys 'beep SPACE 1 SS+n 0 ENTER' --after 60 --wav " +
                            shell_quote(home / "options.wav") + " --report json"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string whole = read_file(home / "options.wav");
    const long frames = nlohmann::json::parse(r.out.substr(r.out.rfind('{')))["frames"];
    ASSERT_EQ(whole_wav_data(home / "options.wav"), frames * SAMPLES_PER_FRAME);
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wav = home / (std::string(c.name) + ".wav");
        std::string script = c.script;
        script.replace(script.find("WAV_FILE"), 8, wav);
        write_file(home / "t.vxs", script);
        r = run_command(vexil_run(home, "--script " + shell_quote(home / "t.vxs")));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string got = read_file(wav);
        EXPECT_TRUE(got == whole) // the beep and all, byte for byte
            << got.size() << " bytes, not " << whole.size();
    }
}

// Each option of a name replaced the one before it: --keys a --keys b typed only b.
TEST(VexilRunOptions, RepeatedOptionReplacedTheEarlierOne) {
    temp_folder home;
    tool_result r = run_command(vexil_run(
        home, "--keys 'print SPACE 1' --keys '2 ENTER' --frames 100 --frames 50 --screen-text"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("12\n"), std::string::npos) << r.out; // PRINT 12 ran
    // --frames 100 then 50 before the keys: the typing starts after 150 frames.
    r = run_command(vexil_run(home, "--frames 100 --frames 50 --frames 0 --report json"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out.substr(r.out.rfind('{')))["frames"], 150);

    // What sets one thing for the run is refused the second time, naming the option.
    struct {
        const char *arguments;
        const char *option;
    } refused[] = {
        {"--machine 48 --machine 128", "--machine"},
        {"--wav /nonexistent/a.wav --wav /nonexistent/b.wav", "--wav"},
        {"--joystick kempston --joystick cursor", "--joystick"},
        {"--timeout-frames 5 --timeout-frames 6", "--timeout-frames"},
        {"-j 2 --jobs 3 --batch x", "--jobs"},
    };
    for (auto &c : refused) {
        SCOPED_TRACE(c.arguments);
        r = run_command(vexil_run(home, c.arguments));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(std::string(c.option) + " is given twice"), std::string::npos)
            << r.err;
    }
    EXPECT_EQ(listing(home), "Roms\nTapes\n"); // nothing was run or written
}

// Runs vexil-run with `arguments` (its home first), waits for its first report line, sends
// `signal_number`, and waits for it to end. The raw wait status.
int run_and_signal(const temp_folder &home, const std::vector<std::string> &arguments,
                   int signal_number, std::string &out, std::string &err) {
    std::vector<std::string> words = {VEXIL_RUN, "--home", home.path()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    const std::string out_path = home / "stdout", err_path = home / "stderr";
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char *> argv;
        for (std::string &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The first JSON line comes once the run has begun.
    for (int i = 0; i < 1000 && read_file(out_path).find('\n') == std::string::npos; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // well into the frames
    kill(pid, signal_number);
    int status = 0;
    waitpid(pid, &status, 0);
    out = read_file(out_path);
    err = read_file(err_path);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    return status;
}

// A signal killed the run outright: no outputs, no JSON end line, the WAV's temporary file
// left behind. Now the running stops at the frame's end and what was asked is written.
TEST(VexilRunSignals, SignalLeftNoOutputsAndTheWavTemporary) {
    struct {
        int number;
        const char *name;
        int status;
    } cases[] = {{SIGINT, "SIGINT", 130}, {SIGTERM, "SIGTERM", 143}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder home;
        std::string out, err;
        const int raw =
            run_and_signal(home,
                           {"--frames", "100000000", "--wav", home / "run.wav", "--screenshot",
                            home / "end.png", "--registers", "--report", "json"},
                           c.number, out, err);
        ASSERT_TRUE(WIFEXITED(raw)) << "ended by the signal itself; stderr: " << err;
        EXPECT_EQ(WEXITSTATUS(raw), c.status) << err;
        ASSERT_NE(out.rfind('{'), std::string::npos) << out;
        const nlohmann::json end = nlohmann::json::parse(out.substr(out.rfind('{')));
        EXPECT_EQ(end["end"], true);
        EXPECT_EQ(end["status"], c.status);
        EXPECT_EQ(end["signal"], c.name);
        const long frames = end["frames"];
        EXPECT_GT(frames, 0);
        EXPECT_LT(frames, 100000000);
        EXPECT_NE(err.find(std::string("stopped by ") + c.name + " at the end of frame " +
                           std::to_string(frames)),
                  std::string::npos)
            << err;
        // The outputs after the stopped step were still taken.
        EXPECT_NE(out.find("\"name\":\"registers\",\"argument\":\"\",\"result\":\"ok\""),
                  std::string::npos)
            << out;
        // The sound of every whole frame run, in a whole file; nothing else left in the folder.
        EXPECT_EQ(whole_wav_data(home / "run.wav"), frames * SAMPLES_PER_FRAME);
        EXPECT_EQ(listing(home), "Roms\nTapes\nend.png\nrun.wav\n");
    }
}

// A program that reads the joysticks all the time, interrupts off: at kemp it ORs in what
// the Kempston port (0x1F) reads, at row6 and row1 it ANDs in the low five bits of the
// keyboard half-rows 6-0 (0xEFFE) and 1-5 (0xF7FE), where a 0 is a key held.
constexpr const char *JOYSTICK_ASM = R"(        org 32768
start:  di
loop:   in a,(0x1F)
        ld hl,kemp
        or (hl)
        ld (hl),a
        ld bc,0xEFFE
        in a,(c)
        ld hl,row6
        and (hl)
        ld (hl),a
        ld bc,0xF7FE
        in a,(c)
        ld hl,row1
        and (hl)
        ld (hl),a
        jr loop
kemp:   defb 0
row6:   defb 0x1F
row1:   defb 0x1F
        end start
)";

// The address of `label` in pasmo's symbol table ("kemp    EQU 08020H").
int symbol(const std::string &sym_file, const std::string &label) {
    std::istringstream sym(read_file(sym_file));
    std::string name, equ, value;
    while (sym >> name >> equ >> value)
        if (name == label) return std::stoi(value.substr(0, value.size() - 1), nullptr, 16);
    return -1;
}

std::string hex2(int v) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", v);
    return text;
}

// Port 0x1F answered with no Kempston interface (as the floating bus, 0xFF away from the
// picture: every direction and fire at once); held keys and directions, joystick by joystick.
TEST(VexilRunJoystick, KempstonPortReadWithNoInterfaceAttached) {
    temp_folder home;
    write_file(home / "joy.asm", JOYSTICK_ASM);
    ASSERT_EQ(run_command("pasmo --tapbas " + shell_quote(home / "joy.asm") + " " +
                          shell_quote(home / "joy.tap") + " " + shell_quote(home / "joy.sym"))
                  .status,
              0);
    const int loop = symbol(home / "joy.sym", "loop"), kemp = symbol(home / "joy.sym", "kemp");
    ASSERT_GT(loop, 0);
    ASSERT_GT(kemp, 0);
    // Kempston bits: 1 right, 2 left, 4 down, 8 up, 16 fire. Half-row 6-0: bit 0 is key 0, 1 is
    // 9, 2 is 8, 3 is 7, 4 is 6; half-row 1-5: bit 0 is key 1 ... bit 4 is key 5.
    struct {
        const char *joystick;
        const char *hold; // empty: nothing held
        int kemp, row6, row1;
    } cases[] = {
        {"kempston", "", 0x00, 0x1F, 0x1F},
        {"kempston", "up+fire", 0x18, 0x1F, 0x1F},
        {"kempston", "left+6", 0x02, 0x0F, 0x1F},
        {"sinclair1", "up+fire", 0x00, 0x1C, 0x1F},   // 9 and 0
        {"sinclair2", "left+down", 0x00, 0x1F, 0x1A}, // 1 and 3
        {"cursor", "right+fire", 0x00, 0x1A, 0x1F},   // 8 and 0
    };
    const std::string memory = "expect-memory " + std::to_string(kemp) + "=";
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.joystick) + " " + c.hold);
        std::string script = "frames 100\nkeys load SS+p SS+p ENTER\nuntil-pc " +
                             std::to_string(loop) + "\njoystick " + c.joystick + "\n";
        if (*c.hold) script += "hold " + std::string(c.hold) + ":5\n";
        script += "frames 1\n" + memory + hex2(c.kemp) + hex2(c.row6) + hex2(c.row1) + "\n";
        // Let go after the hold: fresh readings show nothing held.
        script += "poke " + std::to_string(kemp) + "=0\npoke " + std::to_string(kemp + 1) +
                  "=0x1F\npoke " + std::to_string(kemp + 2) + "=0x1F\nframes 2\n" + memory +
                  "001F1F\n";
        write_file(home / "t.vxs", script);
        tool_result r =
            run_command(vexil_run(home, "--tape " + shell_quote(home / "joy.tap") + " --script " +
                                            shell_quote(home / "t.vxs")));
        EXPECT_EQ(r.status, 0) << r.err;
    }
    // As options: held after the keys, while the program runs.
    tool_result r = run_command(vexil_run(
        home, "--tape " + shell_quote(home / "joy.tap") +
                  " --frames 100 --keys 'load SS+p SS+p ENTER' --joystick sinclair2 --hold up:30 "
                  "--hold fire:30 --expect-memory " +
                  std::to_string(kemp) + "=001F07"));
    EXPECT_EQ(r.status, 0) << r.err;

    struct {
        const char *arguments;
        const char *message;
    } bad[] = {
        {"--joystick atari", "--joystick wants kempston, sinclair1, sinclair2 or cursor"},
        {"--hold up", "--hold wants KEY:FRAMES"},
        {"--hold up:0", "--hold wants KEY:FRAMES"},
        {"--hold sideways:5", "--hold wants KEY:FRAMES"},
        {"--hold up+:5", "--hold wants KEY:FRAMES"},
        {"--hold ab:5", "--hold wants KEY:FRAMES"},
    };
    for (auto &c : bad) {
        r = run_command(vexil_run(home, c.arguments));
        EXPECT_EQ(r.status, 2) << c.arguments;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << "\n" << r.err;
    }
}

// Every run said three times that each ROM was not found, the 128K's too on a 48K run. Now the
// ROMs the run used are named once: always when they are the user's own, else with --verbose.
TEST(VexilRunRoms, EveryRunSaidThreeRomsWereNotFound) {
    temp_folder home;
    tool_result r = run_command(vexil_run(home, "--frames 10"));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    struct {
        const char *arguments;
        std::string line;
    } cases[] = {
        {"--frames 10 --verbose",
         "vexil-run: 48K ROM: the free /usr/share/spectrum-roms/opense.rom (no 48.rom found)\n"},
        {"--machine 128 --frames 10 --verbose",
         "vexil-run: 128K ROMs: the free /usr/share/spectrum-roms/opense-stub.rom, the free "
         "/usr/share/spectrum-roms/opense.rom (no 128-0.rom, 128-1.rom found)\n"},
    };
    for (auto &c : cases) {
        r = run_command(vexil_run(home, c.arguments));
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.line) << c.arguments;
    }
    // A ROM of the user's own is named without asking (here the free one, copied into the
    // program folder's roms/).
    ASSERT_EQ(run_command("mkdir " + shell_quote(home / "roms") +
                          " && cp /usr/share/spectrum-roms/opense.rom " +
                          shell_quote(home / "roms/48.rom"))
                  .status,
              0);
    r = run_command(vexil_run(home, "--frames 10"));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "vexil-run: 48K ROM: " + home / "roms/48.rom" + "\n");
}

} // namespace
