// Every menu command, end to end, with scripted phone keys on the headless program.
#include "platform/png_file.h"
#include "platform/sqlite_settings.h"
#include "tests/support/program_home.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <vector>

namespace {

// Phone keys pressed two steps apart from `start`, as --press arguments.
std::string keys(const std::vector<std::string> &names, int start = 2) {
    std::string out;
    int step = start;
    for (const std::string &k : names) {
        out += " --press " + k + "@" + std::to_string(step);
        step += 2;
    }
    return out;
}

// The menu's item `downs` rows below the first ("Open...").
std::vector<std::string> menu(int downs) {
    std::vector<std::string> k = {"F2"};
    for (int i = 0; i < downs; i++) k.push_back("DOWN");
    k.push_back("ENTER");
    return k;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Commands : public program_home {
  protected:
    // On the phone's portrait display, which these commands' checks are written for.
    tool_result vexilmo(const std::string &arguments) {
        return headless("--display 240x320 " + arguments);
    }
    std::string autosave_screen() {
        return vexil_run("--load " + shell_quote(home / "Roms/AUTOSAVE.z80") +
                         " --frames 2 --screen-text")
            .out;
    }
    bool exists(const std::string &name) {
        struct stat st;
        return stat((home / name).c_str(), &st) == 0;
    }
    bool setting(const std::string &key, const std::string &name, uint32_t &value) {
        SqliteSettings store(home / "registry.sqlite3");
        return store.read(key, name, value);
    }
};

TEST_F(Commands, LoadSnapshotFromRoms) {
    ASSERT_EQ(vexil_run("--frames 100 --keys '10 SPACE rem SPACE vexil ENTER' --save " +
                        shell_quote(home / "Roms/game.z80"))
                  .status,
              0);
    // Load Snapshot, the list's next item (game.z80), Done: it loads and runs.
    tool_result r =
        vexilmo(keys(menu(1) + std::vector<std::string>{"RIGHT", "F1"}) + " --frames 60");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("vexilmo: 0 frames"), std::string::npos) << r.out; // it ran
    EXPECT_NE(autosave_screen().find("10 REM vexil"), std::string::npos) << autosave_screen();
}

TEST_F(Commands, LoadTapeWithAndWithoutAutoLoad) {
    std::ofstream(home / "hello.bas") << "10 PRINT \"TAPE VIA MENU\"\n20 GO TO 20\n";
    ASSERT_EQ(run_command("zmakebas -a 10 -o " + shell_quote(home / "Tapes/hello.tap") + " " +
                          shell_quote(home / "hello.bas"))
                  .status,
              0);
    // Without Auto-load the tape goes in and the emulator stays paused.
    tool_result r = vexilmo(
        keys(menu(2) + std::vector<std::string>{"RIGHT", "DOWN", "ENTER", "F1"}) + " --frames 30");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("vexilmo: 0 frames"), std::string::npos) << r.out;
    // With it, the machine resets, LOAD "" is typed and the program runs.
    r = vexilmo(keys(menu(2) + std::vector<std::string>{"RIGHT", "F1"}) + " --frames 400");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(autosave_screen().find("TAPE VIA MENU"), std::string::npos) << autosave_screen();
}

TEST_F(Commands, SaveSnapshotWithBackDeleting) {
    // Save Snapshot: type a name over the selected one, Back deletes its last letter, Done.
    std::vector<std::string> k = menu(4);
    tool_result r =
        vexilmo(keys(k) + " --type mygamex@14" + keys({"ESC", "F1"}, 16) + " --frames 30");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists("Roms/mygame.z80"));
    EXPECT_FALSE(exists("Roms/mygamex.z80"));
    uint32_t v = 0;
    EXPECT_TRUE(
        setting("Software\\Vexilmo\\mygame.z80", "Up", v)); // the key profile, under the new name
    EXPECT_EQ(v, static_cast<uint32_t>('9'));
}

std::string file_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Save Snapshot takes off only a final extension, keeps to Roms/, asks before replacing a file,
// and stores the key profile only with a snapshot that was saved.
TEST_F(Commands, SaveSnapshotNamesStayInRomsAndAskBeforeReplacing) {
    { std::ofstream(home / "Roms/my.z80") << "keep"; }
    mkdir((home / "Roms/folder.z80").c_str(), 0755); // a save there cannot succeed
    const struct {
        const char *typed;
        std::vector<std::string> answer; // to the question, if one is asked
        const char *said;                // the start of what the box says
        const char *written;             // the file saved, if one is
    } cases[] = {
        {"my.game.v2", {}, nullptr, "Roms/my.game.v2.z80"},
        {"state.SZX", {}, nullptr, "Roms/state.szx"},
        {"my.z80", {"ESC"}, "question: my.z80 already exists. Replace it?", nullptr},
        {"../outside", {}, "message: A snapshot's name cannot contain", nullptr},
        {"sub/inside", {}, "message: A snapshot's name cannot contain", nullptr},
        {".hidden", {}, "message: A snapshot's name cannot contain", nullptr},
        {"folder", {"ENTER"}, "question: folder.z80 already exists", nullptr},
        {"my", {"ENTER"}, "question: my.z80 already exists", "Roms/my.z80"},
    };
    for (const auto &c : cases) {
        tool_result r =
            vexilmo(keys(menu(4)) + " --type " + shell_quote(std::string(c.typed) + "@14") +
                    keys(std::vector<std::string>{"F1"} + c.answer, 16) + " --frames 30");
        EXPECT_EQ(r.status, 0) << c.typed << r.err;
        if (c.said) {
            EXPECT_NE(r.out.find(c.said), std::string::npos) << c.typed << r.out;
        }
        const std::string file = c.written ? c.written : "";
        if (!file.empty()) {
            EXPECT_GT(file_text(home / file).size(), 100u) << c.typed; // a snapshot now
            uint32_t v = 0;
            EXPECT_TRUE(setting("Software\\Vexilmo\\" + file.substr(5), "Up", v)) << c.typed;
        }
        if (file != "Roms/my.z80") {
            EXPECT_EQ(file_text(home / "Roms/my.z80"), "keep") << c.typed;
        }
    }
    EXPECT_FALSE(exists("outside.z80"));
    EXPECT_FALSE(exists("Roms/sub"));
    EXPECT_FALSE(exists("Roms/.hidden.z80"));
    EXPECT_FALSE(exists("Roms/my.game.z80"));
    EXPECT_EQ(file_text(home / "Roms/state.szx").substr(0, 4), "ZXST"); // saved as SZX
    EXPECT_FALSE(exists("Roms/state.z80"));
    uint32_t v = 0;
    EXPECT_FALSE(setting("Software\\Vexilmo\\folder.z80", "Up", v)); // not saved: no profile
    EXPECT_FALSE(setting("Software\\Vexilmo\\../outside.z80", "Up", v));
}

// A tape that cannot be inserted leaves the machine as it was: no reset, no typing, a message.
TEST_F(Commands, FailedTapeInsertChangesNothing) {
    ASSERT_EQ(vexil_run("--frames 100 --keys '10 SPACE rem SPACE kept ENTER' --save " +
                        shell_quote(home / "Roms/AUTOSAVE.z80"))
                  .status,
              0);
    { std::ofstream(home / "Tapes/bad.tap") << std::string("\x02\x00\x01\x02\x03", 5); }
    tool_result r =
        vexilmo(keys(menu(2) + std::vector<std::string>{"RIGHT", "F1"}) + " --frames 40");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("message: bad.tap: corrupt data"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("vexilmo: 0 frames"), std::string::npos) << r.out; // still paused
    EXPECT_NE(autosave_screen().find("10 REM kept"), std::string::npos) << autosave_screen();
}

// Open (F5) from a folder outside the program folder: found by typing its name, the tape loads
// and runs; the next start offers it first among the recent files.
TEST_F(Commands, OpenFromAnOutsideFolderThenFromRecentFiles) {
    temp_folder user;
    mkdir((user / "games").c_str(), 0755);
    std::ofstream(user / "hello.bas") << "10 PRINT \"OPENED FROM AFAR\"\n20 GO TO 20\n";
    ASSERT_EQ(run_command("zmakebas -a 10 -o " + shell_quote(user / "games/hello.tap") + " " +
                          shell_quote(user / "hello.bas"))
                  .status,
              0);
    const std::string env = "HOME=" + shell_quote(user.path()) + " ";
    tool_result r = run_command(
        env + std::string(VEXILMO) + " --headless --home " + shell_quote(home.path()) +
        " --config " + shell_quote(home / "registry.sqlite3") + keys({"F5"}) + " --type games@5" +
        keys({"ENTER"}, 6) + " --type hello@8" + keys({"ENTER"}, 10) + " --frames 400");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(autosave_screen().find("OPENED FROM AFAR"), std::string::npos) << autosave_screen();
    EXPECT_EQ(file_text(home / "recent-files"), user / "games/hello.tap" + "\n");

    // A fresh machine, then Open again: the newest recent file is selected; Enter opens it.
    std::remove((home / "Roms/AUTOSAVE.z80").c_str());
    r = vexilmo(keys({"F5", "ENTER"}) + " --frames 400");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(autosave_screen().find("OPENED FROM AFAR"), std::string::npos) << autosave_screen();
}

TEST_F(Commands, OptionsTakeEffectAndPersist) {
    // Landscape left, Spectrum 128K (four to the left of Automatic, the last choice and the
    // default), the AY sound chip ticked, Frameskip 1, sound Off, the full keyboard (on by
    // default) off, arrow keys as the Kempston joystick; Done; then Run.
    std::vector<std::string> k =
        menu(5) + std::vector<std::string>{"RIGHT", "DOWN",  "LEFT",  "LEFT",  "LEFT",  "LEFT",
                                           "DOWN",  "ENTER", "DOWN",  "RIGHT", "DOWN",  "RIGHT",
                                           "RIGHT", "RIGHT", "RIGHT", "DOWN",  "ENTER", "DOWN",
                                           "RIGHT", "F1",    "F1"};
    tool_result r = vexilmo(keys(k) + " --frames 200 --png " + shell_quote(home / "run.png"));
    ASSERT_EQ(r.status, 0) << r.err;
    const struct {
        const char *name;
        uint32_t value;
    } expected[] = {{"Screen", 1},      {"Machine", 1},         {"Speed", 2},
                    {"Sound", 4},       {"FullKeyboard", 0},    {"ArrowKeys", 1},
                    {"AySoundChip", 1}, {"MachineAutomatic", 0}};
    for (auto e : expected) {
        uint32_t v = 99;
        EXPECT_TRUE(setting("Software\\Vexilmo", e.name, v)) << e.name;
        EXPECT_EQ(v, e.value) << e.name;
    }
    rgb_image shot;
    ASSERT_EQ(png_read(home / "run.png", shot), "");
    auto at = [&](int x, int y) {
        return shot.pixels[(static_cast<size_t>(y) * shot.width + x) * 3];
    };
    // Turned, the whole frame fills the display: the border round the picture, and the
    // copyright line (picture lines 184-191) down columns 24-31, not across rows 248-255.
    auto ink = [&](int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) n += at(x, y) == 0;
        return n;
    };
    EXPECT_EQ(at(10, 150), 0xDE); // the border below the turned picture
    EXPECT_EQ(at(120, 20), 0xDE); // and to its left
    EXPECT_GT(ink(24, 32, 32, 288), 100);
    EXPECT_EQ(ink(40, 248, 240, 256), 0);
    std::ifstream autosave(home / "Roms/AUTOSAVE.z80", std::ios::binary);
    std::vector<uint8_t> z80((std::istreambuf_iterator<char>(autosave)), {});
    ASSERT_GT(z80.size(), 35u);
    EXPECT_EQ(z80[34], 4); // the 128K ran
    // And they are there at the next start.
    r = vexilmo("--frames 3 --press F1@1");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Commands, DefineKeysStoresTheProfile) {
    {
        SqliteSettings store(home / "registry.sqlite3");
        store.write("Software\\Vexilmo", "FullKeyboard", 0); // the phone's keys
    }
    // At start the current name is AUTOSAVE.Z80: after Done the reminder appears.
    tool_result r =
        vexilmo(keys(menu(6) + std::vector<std::string>{"ENTER", "F1", "ENTER"}) + " --frames 40");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(
        r.out.find(
            "message: Keys have been redefined for AUTOSAVE.Z80. If you wish to keep your new key "
            "definitions, you must save a new snapshot."),
        std::string::npos)
        << r.out;
    uint32_t v = 99;
    ASSERT_TRUE(setting("Software\\Vexilmo\\AUTOSAVE.Z80", "Kempston", v));
    EXPECT_EQ(v, 1u); // the box was unticked: the joystick presses keys

    // Under another name (the snapshot as the list shows it), no reminder.
    r = vexilmo(keys(menu(1) + std::vector<std::string>{"RIGHT", "F1", "ESC"}) +
                keys(menu(6) + std::vector<std::string>{"F1"}, 14) + " --frames 40");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("message:"), std::string::npos) << r.out;
    EXPECT_TRUE(setting("Software\\Vexilmo\\AUTOSAVE.z80", "Kempston", v) ||
                setting("Software\\Vexilmo\\autosave.z80", "Kempston", v));
}

TEST_F(Commands, DefineKeysWithAFullKeyboard) {
    {
        SqliteSettings store(home / "registry.sqlite3");
        store.write("Software\\Vexilmo", "FullKeyboard", 1);
    }
    // Only the game pads' joystick can be chosen: Enter on the Kempston box does nothing, Right
    // takes the list from Kempston to Sinclair 1.
    tool_result r =
        vexilmo(keys(menu(6) + std::vector<std::string>{"ENTER", "RIGHT", "F1"}) + " --frames 30");
    ASSERT_EQ(r.status, 0) << r.err;
    uint32_t v = 99;
    ASSERT_TRUE(setting("Software\\Vexilmo\\AUTOSAVE.Z80", "Joystick", v));
    EXPECT_EQ(v, 1u);
    ASSERT_TRUE(setting("Software\\Vexilmo\\AUTOSAVE.Z80", "Kempston", v));
    EXPECT_EQ(v, 0u); // the phone keys' settings are as they were
}

TEST_F(Commands, ResetRunsAndExitSaves) {
    tool_result r = vexilmo(keys(menu(8)) + " --frames 40");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("vexilmo: 0 frames"), std::string::npos) << r.out; // running at once
    std::remove((home / "Roms/AUTOSAVE.z80").c_str());
    r = vexilmo(keys(menu(9)) + " --frames 500");
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t at = r.out.find("vexilmo: 0 frames, ");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_LT(std::strtol(r.out.c_str() + at + 19, nullptr, 10), 50) << r.out; // long before 500
    EXPECT_TRUE(exists("Roms/AUTOSAVE.z80"));
}

} // namespace

namespace {

TEST_F(Commands, FullKeyboardTypesSymbolsAndSeesAQuickEnter) {
    // The full keyboard is on by default: text typed while running goes to the Spectrum by
    // character (quote, plus, semicolon, star and minus are SYMBOL SHIFT chords, a capital is
    // CAPS SHIFT), and Enter pressed and released inside one frame still enters the line.
    tool_result r =
        vexilmo("--press F1@1 --type 'print \"Ab+c\";3*4-1@80' --tap ENTER@320 --frames 380");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string screen = autosave_screen();
    EXPECT_EQ(screen.substr(0, screen.find('\n')), "Ab+c11") << screen;
}

// The byte at `address` in a hex dump printed by vexil-run --peek, or -1.
int peeked(const std::string &out, const char *address) {
    const size_t at = out.find(std::string(address) + ": ");
    if (at == std::string::npos) return -1;
    return static_cast<int>(std::strtol(out.substr(at + 6, 2).c_str(), nullptr, 16));
}

TEST_F(Commands, LeftAltWithADigitIsCapsShiftWithIt) {
    // Left Alt + 2 is CAPS LOCK: letters typed after it are capitals and FLAGS2 (23658) has bit
    // 3 set. Left Alt + 9 is GRAPHICS: MODE (23617) is 2 and the cursor shows G. The digits are
    // taps shorter than a frame.
    tool_result r = vexilmo("--press F1@1 --hold ALT@40-50 --tap 2@45 --type ab@70 "
                            "--hold ALT@100-110 --tap 9@105 --frames 140");
    ASSERT_EQ(r.status, 0) << r.err;
    const tool_result m = vexil_run("--load " + shell_quote(home / "Roms/AUTOSAVE.z80") +
                                    " --frames 2 --peek 23617 --peek 23658 --screen-text");
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(peeked(m.out, "5C41"), 2) << m.out;
    EXPECT_EQ(peeked(m.out, "5C6A") & 0x08, 0x08) << m.out;
    EXPECT_NE(m.out.find("\nABG"), std::string::npos) << m.out;
}

TEST_F(Commands, PhoneKeyTapsAreSeen) {
    {
        SqliteSettings store(home / "registry.sqlite3");
        store.write("Software\\Vexilmo", "FullKeyboard", 0); // the phone's keys
    }
    // The soft keys press 1 and 2 (the default profile), each tapped inside one step.
    tool_result r = vexilmo("--press F1@1 --tap F1@40 --tap F2@60 --frames 100");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string screen = autosave_screen();
    EXPECT_NE(screen.find("\n12"), std::string::npos) << screen;
}

} // namespace

namespace {

TEST_F(Commands, TapeBrowserStartsATapeFromItsThirdBlock) {
    // Two programs on one tape: blocks 1-2 are the first, 3-4 the second.
    std::ofstream(home / "one.bas") << "10 PRINT \"FIRST PROGRAM\"\n";
    std::ofstream(home / "two.bas") << "10 PRINT \"SECOND PROGRAM\"\n";
    for (const char *name : {"one", "two"})
        ASSERT_EQ(run_command("zmakebas -a 10 -n " + std::string(name) + " -o " +
                              shell_quote(home / (std::string(name) + ".tap")) + " " +
                              shell_quote(home / (std::string(name) + ".bas")))
                      .status,
                  0);
    {
        std::ofstream both(home / "Tapes/both.tap", std::ios::binary);
        for (const char *name : {"one.tap", "two.tap"})
            both << std::ifstream(home / name, std::ios::binary).rdbuf();
    }
    // Load Tape without Auto-load; F10, Down twice to block 3, Enter starts it there, Escape
    // closes; Run; LOAD "" typed on the Spectrum's keyboard takes the block the deck is at.
    std::vector<std::string> k =
        menu(2) + std::vector<std::string>{"RIGHT", "DOWN", "ENTER", "F1",  "F10",
                                           "DOWN",  "DOWN", "ENTER", "ESC", "F1"};
    tool_result r = vexilmo(keys(k) + " --type 'load \"\"@110' --tap ENTER@220 --frames 400");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string screen = autosave_screen();
    EXPECT_NE(screen.find("SECOND PROGRAM"), std::string::npos) << screen << r.out;
    EXPECT_EQ(screen.find("FIRST PROGRAM"), std::string::npos) << screen;
}

} // namespace

namespace {

// The frame count a headless run printed at its end.
long frames_run(const std::string &out) {
    for (size_t at = out.find("vexilmo: "); at != std::string::npos;
         at = out.find("vexilmo: ", at + 1)) {
        const char *number = out.c_str() + at + 9;
        char *end = nullptr;
        const long n = std::strtol(number, &end, 10);
        if (end != number && std::strncmp(end, " frames", 7) == 0) return n;
    }
    return -1;
}

// F5 and F10 pressed while the Spectrum runs open their dialog at once; the dialog's keys then
// work it, and the Spectrum runs on after it. They used to pause it only, the dialog waiting
// for a second press.
TEST_F(Commands, OpenAndTapeBrowserKeysWorkAtTheFirstPressWhileRunning) {
    std::ofstream(home / "hello.bas") << "10 PRINT \"OPENED WHILE RUNNING\"\n20 GO TO 20\n";
    ASSERT_EQ(run_command("zmakebas -a 10 -o " + shell_quote(home / "Tapes/hello.tap") + " " +
                          shell_quote(home / "hello.bas"))
                  .status,
              0);
    // F5, then Enter on the newest recent file: the tape loads and runs.
    std::ofstream(home / "recent-files") << home / "Tapes/hello.tap"
                                         << "\n";
    tool_result r = vexilmo("--press F1@2 --press F5@20 --press ENTER@24 --frames 400");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(autosave_screen().find("OPENED WHILE RUNNING"), std::string::npos)
        << autosave_screen() << r.out;
    // F10, then Escape: the browser closes and the Spectrum runs on to the end.
    r = vexilmo("--press F1@2 --press F10@20 --press ESC@24 --frames 60");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(frames_run(r.out), 45) << r.out;
}

// Escape in the Open dialog shows the information window again (the dialog stayed on the
// display after it had closed).
TEST_F(Commands, OpenCancelledShowsTheInformationWindowAgain) {
    const std::string env = "HOME=" + shell_quote(home.path()) + " ";
    auto run = [&](const std::string &arguments, const std::string &png) {
        return run_command(env + std::string(VEXILMO) + " --headless --home " +
                           shell_quote(home.path()) + " --config " +
                           shell_quote(home / "registry.sqlite3") + " " + arguments +
                           " --frames 10 --png " + shell_quote(home / png));
    };
    ASSERT_EQ(run("", "untouched.png").status, 0);
    ASSERT_EQ(run("--press F5@2 --press ESC@5", "cancelled.png").status, 0);
    rgb_image untouched, cancelled;
    ASSERT_EQ(png_read(home / "untouched.png", untouched), "");
    ASSERT_EQ(png_read(home / "cancelled.png", cancelled), "");
    EXPECT_TRUE(untouched.pixels == cancelled.pixels) << "the display still shows the dialog";
}

} // namespace

namespace {

// Print Screen is taken by many window managers: the menu's Screenshot saves the Spectrum's
// frame too, and says where.
TEST_F(Commands, ScreenshotFromTheMenu) {
    tool_result r = vexilmo("--press F1@2 --press ESC@60" +
                            keys(menu(7) + std::vector<std::string>{"ENTER"}, 62) + " --frames 80");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string said = "message: Screenshot saved as ";
    const size_t at = r.out.find(said);
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string path =
        r.out.substr(at + said.size(), r.out.find('\n', at) - at - said.size());
    EXPECT_EQ(path.find(home / "Screenshots/vexilmo-"), 0u) << path;
    rgb_image shot;
    ASSERT_EQ(png_read(path, shot), "");
    EXPECT_EQ(shot.width, 320); // the Spectrum's frame, not the phone's display
    EXPECT_EQ(shot.height, 240);
    EXPECT_EQ(shot.pixels[(120 * 320 + 160) * 3], 222); // the ROM's white paper
}

} // namespace

namespace {

// The rightmost column where `shown` differs from `without` (the same screen without the
// name), or -1.
int rightmost_difference(const rgb_image &shown, const rgb_image &without) {
    int right = -1;
    for (int y = 0; y < shown.height; y++)
        for (int x = 0; x < shown.width; x++) {
            const size_t at = (static_cast<size_t>(y) * shown.width + x) * 3;
            if (std::memcmp(&shown.pixels[at], &without.pixels[at], 3) != 0)
                right = std::max(right, x);
        }
    return right;
}

// File names are shown as they are: "##name.tap" was drawn blank and "a###b.tap" as "a" (ImGui
// took them for ids), in the Open dialog and in Load Tape's list alike.
TEST_F(Commands, FileNamesWithHashesAreShownWhole) {
    const struct {
        const char *dialog;
        std::string keys;
    } dialogs[] = {{"Open", keys({"F5"})},
                   {"Load Tape", keys(menu(2) + std::vector<std::string>{"RIGHT"})}};
    for (const auto &d : dialogs) {
        auto screen = [&](const char *name) {
            run_command("rm -f " + shell_quote(home / "Tapes") + "/*");
            if (*name) std::ofstream(home / ("Tapes/" + std::string(name))) << "x";
            const std::string png = home / "screen.png";
            run_command("HOME=" + shell_quote(home / "Tapes") + " " + std::string(VEXILMO) +
                        " --headless --display 240x320 --home " + shell_quote(home.path()) +
                        " --config " + shell_quote(home / "registry.sqlite3") + d.keys +
                        " --frames 14 --png " + shell_quote(png));
            rgb_image image;
            EXPECT_EQ(png_read(png, image), "") << d.dialog << " " << name;
            return image;
        };
        const rgb_image without = screen("");
        const int plain = rightmost_difference(screen("a.tap"), without);
        ASSERT_GT(plain, 0) << d.dialog;
        EXPECT_GT(rightmost_difference(screen("a###b.tap"), without), plain) << d.dialog;
        EXPECT_GT(rightmost_difference(screen("##name.tap"), without), plain) << d.dialog;
    }
}

} // namespace

namespace {

// "hello" typed as `xdotool type --delay 120` types it (each key down 60 ms, up 60 ms) came out
// as "helo": the second L came before the ROM had let the first go.
TEST_F(Commands, LettersTypedTwiceQuicklyAreBothSeen) {
    std::string holds;
    int step = 100;
    for (int code : {'H', 'E', 'L', 'L', 'O'}) {
        holds += " --hold " + std::to_string(code) + "@" + std::to_string(step) + "-" +
                 std::to_string(step + 3);
        step += 6;
    }
    tool_result r = vexilmo("--press F1@1" + holds + " --frames 200");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(autosave_screen().find("hello"), std::string::npos) << autosave_screen();
}

} // namespace

namespace {

// A cassette recorded as sound is offered by Load Tape, loads through the ROM's loader and
// runs; a file that is no sound is said in the window, the machine left as it was.
TEST_F(Commands, RecordedTapeLoadsAndABadRecordingIsSaid) {
    std::ofstream(home / "hello.bas") << "10 PRINT \"TAPE AS SOUND\"\n20 GO TO 20\n";
    ASSERT_EQ(run_command("zmakebas -a 10 -o " + shell_quote(home / "hello.tap") + " " +
                          shell_quote(home / "hello.bas"))
                  .status,
              0);
    ASSERT_EQ(vexil_run("--tape " + shell_quote(home / "hello.tap") + " --frames 1 --store-tape " +
                        shell_quote(home / "Tapes/hello.wav"))
                  .status,
              0);
    tool_result r =
        vexilmo(keys(menu(2) + std::vector<std::string>{"RIGHT", "F1"}) + " --frames 900");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(autosave_screen().find("TAPE AS SOUND"), std::string::npos) << autosave_screen();

    std::remove((home / "Tapes/hello.wav").c_str());
    { std::ofstream(home / "Tapes/bad.mp3") << std::string(3000, '\x55'); }
    r = vexilmo(keys(menu(2) + std::vector<std::string>{"RIGHT", "F1"}) + " --frames 40");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("message: bad.mp3: not a sound file this program reads"),
              std::string::npos)
        << r.out;
    EXPECT_NE(autosave_screen().find("TAPE AS SOUND"), std::string::npos) << autosave_screen();
}

} // namespace
