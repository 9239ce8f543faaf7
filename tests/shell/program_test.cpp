// The desktop program run as a user would, mostly on its headless backend.
#include "platform/png_file.h"
#include "platform/single_instance.h"
#include "tests/support/assemble.h"
#include "tests/support/run_tool.h"
#include "tests/support/tape_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <vector>

namespace {

// These runs look at the phone's portrait layout, so they ask for its display by name (the
// desktop default is the 320x240 frame).
std::string vexilmo(const temp_folder &home, const std::string &arguments) {
    const bool display = arguments.find("--display") != std::string::npos;
    return std::string(VEXILMO) + " --headless --home " + shell_quote(home.path()) + " --config " +
           shell_quote(home / "registry.sqlite3") + (display ? " " : " --display 240x320 ") +
           arguments;
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

struct picture {
    rgb_image image;
    bool load(const std::string &path) { return png_read(path, image).empty(); }
    const uint8_t *at(int x, int y) const {
        return &image.pixels[(static_cast<size_t>(y) * image.width + x) * 3];
    }
    // Pixels in a box that are not black.
    int lit(int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                if (at(x, y)[0] | at(x, y)[1] | at(x, y)[2]) n++;
        return n;
    }
    // Pixels in a box of the Spectrum's white paper (0xDEFB).
    int paper(int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                if (at(x, y)[0] == 222 && at(x, y)[1] == 223 && at(x, y)[2] == 222) n++;
        return n;
    }
};

TEST(Program, StartsPausedRunsPausesAndRestores) {
    temp_folder home;
    // A fresh start: paused, the information window in front.
    tool_result r =
        run_command(vexilmo(home, "--frames 3 --png " + shell_quote(home / "info.png")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("vexilmo: 0 frames"), std::string::npos) << r.out; // nothing ran
    picture info;
    ASSERT_TRUE(info.load(home / "info.png"));
    ASSERT_EQ(info.image.width, 240);
    ASSERT_EQ(info.image.height, 320);
    EXPECT_GT(info.lit(5, 5, 200, 40), 50);          // the title
    EXPECT_GT(info.lit(160, 220, 240, 300), 200);    // the stripes
    EXPECT_LT(info.paper(0, 0, 240, 320), 500);      // no Spectrum picture (text may share a shade)
    EXPECT_TRUE(exists(home / "Roms/AUTOSAVE.z80")); // exit saved the machine

    // Run (F1): the free ROM's start-up screen in the portrait display.
    r = run_command(
        vexilmo(home, "--press F1@2 --frames 200 --png " + shell_quote(home / "run.png")));
    ASSERT_EQ(r.status, 0) << r.err;
    picture run;
    ASSERT_TRUE(run.load(home / "run.png"));
    EXPECT_GT(run.paper(0, 64, 240, 256), 240 * 150);
    EXPECT_GT(240 * 8 - run.paper(0, 64 + 184, 240, 64 + 192), 100) << "the copyright line";
    // Above the picture the border's last 24 lines (white after start-up), black above those.
    EXPECT_EQ(run.paper(0, 40, 240, 64), 240 * 24);
    EXPECT_EQ(run.lit(0, 0, 240, 40), 0);

    // Escape pauses: the information window comes back.
    r = run_command(vexilmo(home, "--press F1@2 --press ESC@50 --frames 60 --png " +
                                      shell_quote(home / "paused.png")));
    ASSERT_EQ(r.status, 0) << r.err;
    picture paused;
    ASSERT_TRUE(paused.load(home / "paused.png"));
    EXPECT_LT(paused.paper(0, 0, 240, 320), 500);
    EXPECT_GT(paused.lit(160, 220, 240, 300), 200);

    // The next start restores AUTOSAVE.z80 (asked for as AUTOSAVE.Z80): the copyright line is
    // there two frames after Run, where a fresh machine would still be clearing memory.
    r = run_command(
        vexilmo(home, "--press F1@1 --frames 4 --png " + shell_quote(home / "restored.png")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("couldn't open"), std::string::npos) << r.err;
    picture restored;
    ASSERT_TRUE(restored.load(home / "restored.png"));
    EXPECT_GT(240 * 8 - restored.paper(0, 64 + 184, 240, 64 + 192), 100);
}

// A display larger than the frame shows it whole at the largest whole scale, centred.
TEST(Program, LargeDisplayShowsTheFrameCentred) {
    temp_folder home;
    tool_result r = run_command(vexilmo(home, "--display 480x640 --press F1@2 --frames 120 --png " +
                                                  shell_quote(home / "big.png") + " --wav " +
                                                  shell_quote(home / "big.wav")));
    ASSERT_EQ(r.status, 0) << r.err;
    picture big;
    ASSERT_TRUE(big.load(home / "big.png"));
    EXPECT_EQ(big.image.width, 480);
    // The 320x240 frame at (80, 200): the border white all round, black outside it.
    EXPECT_EQ(big.paper(80, 200, 400, 224), 320 * 24);
    EXPECT_EQ(big.paper(80, 416, 400, 440), 320 * 24);
    EXPECT_EQ(big.paper(80, 224, 112, 416), 32 * 192);
    EXPECT_EQ(big.lit(0, 0, 480, 200) + big.lit(0, 440, 480, 640), 0);
    EXPECT_EQ(big.lit(0, 200, 80, 440) + big.lit(400, 200, 480, 440), 0);
    EXPECT_NE(r.out.find("vexilmo: 11"), std::string::npos) << r.out; // frames ran
    std::ifstream wav(home / "big.wav", std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<long>(wav.tellg()), 44 + 882 * 120L); // a buffer per step
}

TEST(Program, CommandLineTapeAutoLoads) {
    temp_folder home;
    std::ofstream(home / "hello.bas") << "10 PRINT \"HELLO FROM PHONE\"\n20 GO TO 20\n";
    mkdir((home / "Tapes").c_str(), 0755);
    ASSERT_EQ(run_command("zmakebas -a 10 -o " + shell_quote(home / "Tapes/hello.tap") + " " +
                          shell_quote(home / "hello.bas"))
                  .status,
              0);
    tool_result r =
        run_command(vexilmo(home, shell_quote(home / "Tapes/hello.tap") + " --frames 400"));
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_command(std::string(VEXIL_RUN) + " --home " + shell_quote(home.path()) + " --load " +
                    shell_quote(home / "Roms/AUTOSAVE.z80") + " --frames 0 --screen-text");
    EXPECT_NE(r.out.find("HELLO FROM PHONE"), std::string::npos) << r.out;

    // With --no-traps it loads as a signal: not yet after the same 400 frames (the header's
    // pilot alone lasts 5 s), by 1500.
    for (long frames : {400, 1500}) {
        std::remove((home / "Roms/AUTOSAVE.z80").c_str());
        r = run_command(vexilmo(home, shell_quote(home / "Tapes/hello.tap") + " --no-traps" +
                                          " --frames " + std::to_string(frames)));
        ASSERT_EQ(r.status, 0) << r.err;
        r = run_command(std::string(VEXIL_RUN) + " --home " + shell_quote(home.path()) +
                        " --load " + shell_quote(home / "Roms/AUTOSAVE.z80") +
                        " --frames 0 --screen-text");
        EXPECT_EQ(r.out.find("HELLO FROM PHONE") != std::string::npos, frames == 1500)
            << frames << r.out;
    }

    // The same program as PZX and CSW recordings, taken by their extensions and played as a
    // signal.
    std::ifstream in(home / "Tapes/hello.tap", std::ios::binary);
    std::vector<tape_bytes> records =
        tap_records(tape_bytes((std::istreambuf_iterator<char>(in)), {}));
    ASSERT_EQ(records.size(), 2u);
    pzx_builder pzx;
    pzx.header();
    std::vector<uint32_t> signal;
    for (const tape_bytes &record : records) {
        pzx.pulses({{(record[0] & 0x80) ? 3223u : 8063u, 2168}, {1, 667}, {1, 735}});
        pzx.data(record, static_cast<uint32_t>(record.size() * 8), 1, 0, {855, 855}, {1710, 1710});
        pzx.pause(3500000, 1);
        std::vector<uint32_t> pulses = rom_signal(record);
        signal.insert(signal.end(), pulses.begin(), pulses.end());
        signal.push_back(3500000);
    }
    struct {
        const char *name;
        tape_bytes bytes;
    } recordings[] = {{"hello.pzx", pzx.bytes},
                      {"hello.csw", make_csw_v1(44100, 0, csw_rle(to_samples(signal, 44100)))}};
    for (auto &c : recordings) {
        std::remove((home / "Roms/AUTOSAVE.z80").c_str());
        {
            std::ofstream out(home / ("Tapes/" + std::string(c.name)), std::ios::binary);
            out.write(reinterpret_cast<const char *>(c.bytes.data()),
                      static_cast<long>(c.bytes.size()));
        }
        r = run_command(
            vexilmo(home, shell_quote(home / ("Tapes/" + std::string(c.name))) + " --frames 1500"));
        ASSERT_EQ(r.status, 0) << c.name << r.err;
        r = run_command(std::string(VEXIL_RUN) + " --home " + shell_quote(home.path()) +
                        " --load " + shell_quote(home / "Roms/AUTOSAVE.z80") +
                        " --frames 0 --screen-text");
        EXPECT_NE(r.out.find("HELLO FROM PHONE"), std::string::npos) << c.name << r.out;
    }
}

std::string file_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// --config naming a folder or a file that is not a settings database: refused with exit
// status 2, and nothing made or changed.
TEST(Program, ConfigThatIsNoSettingsFileIsRefused) {
    temp_folder home;
    mkdir((home / "settings").c_str(), 0755);
    { std::ofstream(home / "notes.txt") << "garbage, not a database\n"; }
    for (const char *name : {"settings", "notes.txt"}) {
        tool_result r =
            run_command(std::string(VEXILMO) + " --headless --home " + shell_quote(home.path()) +
                        " --config " + shell_quote(home / name) + " --frames 2");
        EXPECT_EQ(r.status, 2) << name << r.err;
        EXPECT_NE(r.err.find(home / name), std::string::npos) << r.err;
        EXPECT_FALSE(exists(home / (std::string(name) + ".broken"))) << name;
    }
    EXPECT_EQ(file_text(home / "notes.txt"), "garbage, not a database\n");
    EXPECT_FALSE(exists(home / "Roms"));
    EXPECT_FALSE(exists(home / "settings/registry.sqlite3"));
}

// A file named on the command line that does not load, and an exit save that fails, end the
// headless program with status 1 and the reason; the reason is also shown in the window.
TEST(Program, FailedLoadsAndSavesExitOne) {
    temp_folder home;
    mkdir((home / "Roms").c_str(), 0755);
    { std::ofstream(home / "bad.z80") << "not a snapshot"; }
    tool_result r = run_command(vexilmo(home, shell_quote(home / "bad.z80") + " --frames 3"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("message: bad.z80: corrupt data"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("bad.z80 could not be loaded"), std::string::npos) << r.err;

    r = run_command(vexilmo(home, shell_quote(home / "missing.tap") + " --frames 3"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("message: couldn't open"), std::string::npos) << r.out;

    // The exit save cannot be written: a folder stands where AUTOSAVE.z80 would go.
    std::remove((home / "Roms/AUTOSAVE.z80").c_str());
    mkdir((home / "Roms/AUTOSAVE.z80").c_str(), 0755);
    r = run_command(vexilmo(home, "--frames 3"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("could not be saved"), std::string::npos) << r.err;
}

// A bare file name on the command line is a file of the current folder, not of Roms/.
TEST(Program, BareFileNameIsFromTheCurrentFolder) {
    temp_folder home;
    mkdir((home / "Roms").c_str(), 0755);
    mkdir((home / "work").c_str(), 0755);
    ASSERT_EQ(run_command(std::string(VEXIL_RUN) + " --frames 100 --keys '10 SPACE rem SPACE " +
                          "here ENTER' --save " + shell_quote(home / "work/game.z80"))
                  .status,
              0);
    tool_result r = run_command("cd " + shell_quote(home / "work") + " && " +
                                vexilmo(home, "game.z80 --frames 3"));
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    r = run_command(std::string(VEXIL_RUN) + " --load " + shell_quote(home / "Roms/AUTOSAVE.z80") +
                    " --frames 0 --screen-text");
    EXPECT_NE(r.out.find("10 REM here"), std::string::npos) << r.out;
}

// Headless sound is exact: every step plays one 882-sample buffer, whatever the load.
TEST(Program, HeadlessWavHasOneBufferPerStep) {
    temp_folder home;
    for (int run = 0; run < 3; run++) {
        tool_result r = run_command(
            vexilmo(home, "--press F1@2 --frames 300 --wav " + shell_quote(home / "out.wav")));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(file_text(home / "out.wav").size(), 44u + 300u * 882u) << run;
    }
}

TEST(Program, SecondCopyRaisesTheFirstAndTouchesNothing) {
    temp_folder runtime, home;
    SingleInstance first;
    ASSERT_EQ(first.acquire("vexilmo", runtime.path()), SingleInstance::Role::FIRST);
    tool_result r =
        run_command("XDG_RUNTIME_DIR=" + shell_quote(runtime.path()) + " " + VEXILMO + " --home " +
                    shell_quote(home.path()) + " --config " + shell_quote(home / "second.sqlite3"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("already running"), std::string::npos) << r.err;
    std::vector<std::string> files;
    EXPECT_TRUE(first.take_requests(files));
    EXPECT_TRUE(files.empty());
    EXPECT_FALSE(exists(home / "second.sqlite3"));
    EXPECT_FALSE(exists(home / "Roms/AUTOSAVE.z80"));

    // With a file (named from the second copy's folder), the path handed over is absolute.
    mkdir((home / "work").c_str(), 0755);
    r = run_command("cd " + shell_quote(home / "work") +
                    " && XDG_RUNTIME_DIR=" + shell_quote(runtime.path()) + " " + VEXILMO +
                    " --home " + shell_quote(home.path()) + " game.tap");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(first.take_requests(files));
    EXPECT_EQ(files, std::vector<std::string>{home / "work/game.tap"});
}

// The running window program takes a tape handed over by a second start, loads it and runs it.
TEST(Program, SecondStartHandsItsFileToTheRunningCopy) {
    temp_folder runtime, home;
    std::ofstream(home / "hello.bas") << "10 PRINT \"HANDED OVER\"\n20 GO TO 20\n";
    ASSERT_EQ(run_command("zmakebas -a 10 -o " + shell_quote(home / "hello.tap") + " " +
                          shell_quote(home / "hello.bas"))
                  .status,
              0);
    const std::string env = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy XDG_RUNTIME_DIR=" +
                            shell_quote(runtime.path()) + " ";
    const std::string program = std::string(VEXILMO) + " --home " + shell_quote(home.path()) +
                                " --config " + shell_quote(home / "r.sqlite3");
    // The first copy runs for a few seconds, then is closed as a desktop would (SIGTERM).
    const std::string first =
        env + "timeout -s TERM 6 " + program + " > " + shell_quote(home / "first.log") + " 2>&1 &";
    const std::string wait_socket = "for i in $(seq 50); do [ -S " +
                                    shell_quote(runtime / "vexilmo.sock") +
                                    " ] && break; sleep 0.1; done; ";
    tool_result r = run_command("(" + first + wait_socket + env + program + " " +
                                shell_quote(home / "hello.tap") + "; wait)");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("handed"), std::string::npos) << r.err;
    r = run_command(std::string(VEXIL_RUN) + " --load " + shell_quote(home / "Roms/AUTOSAVE.z80") +
                    " --frames 0 --screen-text");
    EXPECT_NE(r.out.find("HANDED OVER"), std::string::npos) << r.out;
}

// --stats names what paused the machine, and the frame period counts running time only.
// --machine picks the Spectrum the run starts as, over the restored machine's own model.
TEST(Program, MachineOptionPicksTheModel) {
    temp_folder home;
    for (const auto &[model, hardware] : {std::pair{"128", 4}, {"48", 0}, {"128", 4}}) {
        tool_result r = run_command(
            vexilmo(home, std::string("--machine ") + model + " --press F1@2 --frames 10"));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string z80 = file_text(home / "Roms/AUTOSAVE.z80");
        ASSERT_GT(z80.size(), 35u);
        EXPECT_EQ(z80[34], hardware) << model; // the saved machine's hardware mode
    }
}

TEST(Program, StatsShowWhatPausedTheMachine) {
    temp_folder home;
    // Pause runs the paused machine and pauses the running one.
    tool_result r = run_command(vexilmo(home, "--press F1@2 --press ESC@20 --press PAUSE@30 "
                                              "--press HOME@40 --press PAUSE@45 --press PAUSE@50 "
                                              "--frames 60 --stats"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("stats: paused 0 by the window lost the focus, 1 by the Back key "
                         "(Escape), 1 by the Home key, 1 by the Pause key, 0 by a command;"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("0 frames over 100 ms"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("frames: the Back key (Escape)"), std::string::npos) << r.err;
}

TEST(Program, NoDisplayIsOneLineAndExitOne) {
    temp_folder runtime, home;
    tool_result r =
        run_command("env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER XDG_RUNTIME_DIR=" +
                    shell_quote(runtime.path()) + " " + VEXILMO + " --home " +
                    shell_quote(home.path()) + " --config " + shell_quote(home / "r.sqlite3"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("--headless"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST(Program, HelpAndBadArguments) {
    tool_result r = run_command(std::string(VEXILMO) + " --help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: vexilmo"), std::string::npos);
    r = run_command(std::string(VEXILMO) + " --version");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("vexilmo 0.1"), std::string::npos);
    for (const char *bad : {"--display 12", "--zoom 0", "--press F13@1 --headless", "--frames 3",
                            "--bogus", "--machine 64 --headless"}) {
        r = run_command(std::string(VEXILMO) + " " + bad);
        EXPECT_EQ(r.status, 2) << bad;
    }
}

// A number over the limit said only "not a whole number", and a long argument came back whole.
TEST(Program, ArgumentErrorsNameTheLimitAndCutLongArguments) {
    for (const auto &[args, said] :
         {std::pair{"--headless --frames 200000000",
                    "--frames is at most 100000000, not '200000000'"},
          {"--headless --frames 99999999999999999999999", "--frames is at most 100000000"},
          {"--zoom 9", "--zoom is at most 8, not '9'"},
          {"--ay-stereo left", "--ay-stereo is abc, acb or mono, not 'left'"},
          {"--headless --frames -3", "--frames wants a whole number, not '-3'"}}) {
        const tool_result r = run_command(std::string(VEXILMO) + " " + args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find(said), std::string::npos) << args << ": " << r.err;
    }
    const tool_result r =
        run_command(std::string(VEXILMO) + " --machine " + std::string(100000, 'x'));
    EXPECT_EQ(r.status, 2);
    EXPECT_LT(r.err.size(), 400u) << "the argument came back whole";
}

// The window backend with SDL's disk audio driver: the stream written carries the BEEP's pitch.
TEST(Program, DiskAudioCarriesTheBeep) {
    temp_folder home;
    tool_result r = run_command(std::string(VEXIL_RUN) + " --home " + shell_quote(home.path()) +
                                " --frames 100 --keys 'beep SPACE 9 SS+n 0 ENTER' --save " +
                                shell_quote(home / "beep.z80"));
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_command("SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" +
                    shell_quote(home / "audio.raw") +
                    " XDG_RUNTIME_DIR=" + shell_quote(home.path()) + " timeout -s TERM 4 " +
                    VEXILMO + " --home " + shell_quote(home.path()) + " --config " +
                    shell_quote(home / "r.sqlite3") + " " + shell_quote(home / "beep.z80"));
    std::ifstream raw(home / "audio.raw", std::ios::binary);
    std::vector<uint8_t> s((std::istreambuf_iterator<char>(raw)), {});
    // The device plays stereo (left, right in turn); the beeper is in the middle, the same on
    // both sides.
    ASSERT_GT(s.size(), 2 * 44100u * 2) << r.err;
    for (size_t i = 2 * 44100; i < 2 * 88200; i += 2) ASSERT_EQ(s[i], s[i + 1]) << i;
    // Crossings of the centre line in the second second of sound.
    int transitions = 0, state = 0;
    for (size_t i = 2 * 44100; i < 2 * 88200; i += 2) {
        int now = s[i] > 128 ? 1 : (s[i] < 128 ? -1 : 0);
        if (now && state && now != state) transitions++;
        if (now) state = now;
    }
    EXPECT_NEAR(transitions / 2.0, 261.6, 261.6 * 0.01);
}

// The swing of a square tone about the centre line on one side of a stereo stream: the most
// common distance from 128 over samples [from, to).
int side_swing(const std::vector<uint8_t> &pairs, int side, size_t from, size_t to) {
    std::map<int, int> count;
    for (size_t i = from; i < to; i++) count[std::abs(pairs[2 * i + side] - 128)]++;
    int swing = 0, most = 0;
    for (auto [distance, n] : count)
        if (n > most) most = n, swing = distance;
    return swing;
}

// The window backend plays the 128K's AY in stereo: tone A is on the left in ABC (24 steps on
// its side, 8 on the other: the pan law's 3/4 and 1/4 of 32), and --ay-stereo mono puts it on
// both sides at the mono mix's 24.
TEST(Program, DiskAudioCarriesTheAyInStereo) {
    temp_folder home;
    const std::string tape = assemble_loader_tape(home, "tone", R"(
        org 0x6000
start:  ld hl,writes
next:   ld a,(hl)
        cp 0xFF
        jr z,done
        inc hl
        ld e,(hl)
        inc hl
        ld bc,0xFFFD
        out (c),a
        ld b,0xBF
        out (c),e
        jr next
done:   ei
wait:   jr wait
writes: db 0,254, 1,0, 7,0x3E, 8,15, 0xFF
        end start
)");
    tool_result r = run_command(std::string(VEXIL_RUN) + " --home " + shell_quote(home.path()) +
                                " --machine 128 --tape " + shell_quote(tape) +
                                " --frames 100 --keys 'load SS+p SS+p ENTER' --after 50 --save " +
                                shell_quote(home / "tone.z80"));
    ASSERT_EQ(r.status, 0) << r.err;
    const struct {
        const char *options;
        int left, right;
    } runs[] = {{"", 24, 8}, {"--ay-stereo mono ", 24, 24}};
    for (const auto &run : runs) {
        const std::string raw = home / "audio.raw";
        std::remove(raw.c_str());
        r = run_command(
            "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + shell_quote(raw) +
            " XDG_RUNTIME_DIR=" + shell_quote(home.path()) + " timeout -s TERM 4 " + VEXILMO +
            " --home " + shell_quote(home.path()) + " --config " + shell_quote(home / "r.sqlite3") +
            " " + run.options + shell_quote(home / "tone.z80"));
        std::ifstream in(raw, std::ios::binary);
        const std::vector<uint8_t> s((std::istreambuf_iterator<char>(in)), {});
        ASSERT_GT(s.size(), 2 * 88200u) << run.options << r.err;
        EXPECT_EQ(side_swing(s, 0, 44100, 88200), run.left) << run.options;
        EXPECT_EQ(side_swing(s, 1, 44100, 88200), run.right) << run.options;
    }
}

} // namespace

namespace {

TEST(Program, InformationWindowLayout) {
    temp_folder home;
    tool_result r =
        run_command(vexilmo(home, "--frames 2 --png " + shell_quote(home / "info.png")));
    ASSERT_EQ(r.status, 0) << r.err;
    picture info;
    ASSERT_TRUE(info.load(home / "info.png"));
    // The stripes cross the corner of the area above the 24-row soft-key bar: along x = 220 the
    // line of reach R lies at y = 321 - R; blue innermost, then green, yellow, red.
    const struct {
        int reach;
        uint8_t r, g, b;
    } stripes[] = {{50, 0, 0, 255}, {60, 0, 255, 0}, {70, 255, 255, 0}, {80, 255, 0, 0}};
    for (auto s : stripes) {
        const uint8_t *p = info.at(220, 321 - s.reach);
        EXPECT_EQ(p[0], s.r) << s.reach;
        EXPECT_EQ(p[1], s.g) << s.reach;
        EXPECT_EQ(p[2], s.b) << s.reach;
    }
    // The bold title, the about text's two lines (an empty one between) and the status line,
    // one above another on black.
    auto text_rows = [&](int y0, int y1) { return info.lit(5, y0, 150, y1) > 40; };
    EXPECT_TRUE(text_rows(8, 34));    // "Vexilmo"
    EXPECT_TRUE(text_rows(48, 66));   // "Vexil 0.1"
    EXPECT_FALSE(text_rows(68, 80));  // the empty line
    EXPECT_TRUE(text_rows(82, 100));  // "Vexilmo 0.1"
    EXPECT_TRUE(text_rows(250, 268)); // "240x320 raw", three lines above the bar
    EXPECT_FALSE(text_rows(110, 240));
    EXPECT_GT(info.lit(0, 296, 240, 320), 1000); // the soft-key bar
}

// A FIFO (or any file that is not a plain file) given as a snapshot or a tape is refused at
// once by both programs; opening it used to wait for a writer for ever.
TEST(Program, FifoIsRefusedNotWaitedOn) {
    temp_folder home;
    ASSERT_EQ(mkfifo((home / "game.z80").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((home / "game.tap").c_str(), 0600), 0);
    const std::string runner =
        "timeout 20 " + std::string(VEXIL_RUN) + " --home " + shell_quote(home.path());
    const std::string cases[] = {
        runner + " --frames 1 --load " + shell_quote(home / "game.z80"),
        runner + " --frames 1 --tape " + shell_quote(home / "game.tap"),
        "timeout 20 " + vexilmo(home, "--frames 3 " + shell_quote(home / "game.z80")),
    };
    const std::string notice = "couldn't open `" + (home / "game.");
    for (const std::string &command : cases) {
        tool_result r = run_command(command);
        EXPECT_NE(r.status, 124) << "still waiting: " << command;
        EXPECT_NE(r.err.find(notice), std::string::npos) << command << "\n" << r.err;
    }
}

} // namespace
