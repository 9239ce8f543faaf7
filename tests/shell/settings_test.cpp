#include "host/machine_files.h"
#include "platform/sqlite_settings.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/run_tool.h"

#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(SettingsStore, NamesCompareWithoutCaseAndPersist) {
    temp_folder dir;
    const std::string path = dir / "sub/registry.sqlite3";
    {
        SqliteSettings store(path);
        ASSERT_TRUE(store.ok());
        EXPECT_TRUE(store.open_key("Software\\Vexilmo"));
        EXPECT_TRUE(store.write("Software\\Vexilmo", "Machine", 1));
        uint32_t v = 0;
        EXPECT_TRUE(store.read("SOFTWARE\\vexilmo", "machine", v));
        EXPECT_EQ(v, 1u);
        EXPECT_FALSE(store.read("Software\\Vexilmo", "Screen", v));
        EXPECT_TRUE(store.write("software\\VEXILMO", "MACHINE", 0xFFFFFFFF)); // the same value
    }
    SqliteSettings again(path);
    uint32_t v = 0;
    EXPECT_TRUE(again.read("Software\\Vexilmo", "Machine", v));
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_EQ(again.notice(), "");
}

TEST(SettingsStore, NamesWithQuotesAndSqlAreNames) {
    SqliteSettings store(":memory:");
    const std::string odd[] = {"it's.z80", "a\"b.sna", "x'); DROP TABLE registry_values; --.z80",
                               "%_*.z80"};
    uint32_t i = 1;
    for (const std::string &name : odd)
        EXPECT_TRUE(store.write("Software\\Vexilmo\\" + name, "Kempston", i++));
    i = 1;
    for (const std::string &name : odd) {
        uint32_t v = 0;
        EXPECT_TRUE(store.read("Software\\Vexilmo\\" + name, "Kempston", v)) << name;
        EXPECT_EQ(v, i++) << name;
    }
    uint32_t v;
    EXPECT_FALSE(store.read("Software\\Vexilmo\\x.z80", "Kempston", v)); // no pattern matching
}

std::string file_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Only damage moves a file aside, and a second damaged file never replaces the first one kept.
TEST(SettingsStore, DamagedFileIsSetAsideWithoutReplacingAnEarlierOne) {
    temp_folder dir;
    const std::string path = dir / "registry.sqlite3";
    const std::string lists[] = {"the first shopping list\n", "the second shopping list\n"};
    for (const std::string &list : lists) {
        { std::ofstream(path) << list; }
        SqliteSettings store(path);
        ASSERT_TRUE(store.ok());
        EXPECT_EQ(store.outcome(), SqliteSettings::Outcome::OPENED);
        EXPECT_NE(store.notice().find("could not be read"), std::string::npos);
        EXPECT_TRUE(store.write("k", "v", 3));
    }
    EXPECT_EQ(file_text(path + ".broken"), lists[0]);
    EXPECT_EQ(file_text(path + ".broken-2"), lists[1]);
    EXPECT_EQ(file_text(path).compare(0, 15, "SQLite format 3"), 0);
}

// Another program holding the database: waited for, and when it does not let go, the file is
// left exactly as it is and the settings live in memory.
TEST(SettingsStore, BusyFileIsWaitedForThenLeftAlone) {
    temp_folder dir;
    const std::string path = dir / "registry.sqlite3";
    {
        SqliteSettings store(path);
        ASSERT_TRUE(store.write("Software\\Vexilmo", "Machine", 1));
    }
    const std::string before = file_text(path);
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    {
        SqliteSettings store(path, SqliteSettings::Origin::DEFAULT, 200);
        EXPECT_EQ(store.outcome(), SqliteSettings::Outcome::IN_MEMORY);
        EXPECT_NE(store.notice().find("in use by another program"), std::string::npos)
            << store.notice();
        EXPECT_TRUE(store.write("k", "v", 3)); // in memory
        uint32_t v = 0;
        EXPECT_TRUE(store.read("k", "v", v));
    }
    EXPECT_FALSE(exists(path + ".broken"));
    EXPECT_EQ(file_text(path), before);

    // Let go within the wait: the file is used as usual.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr);
    });
    {
        SqliteSettings store(path, SqliteSettings::Origin::DEFAULT, 5000);
        EXPECT_EQ(store.outcome(), SqliteSettings::Outcome::OPENED);
        EXPECT_EQ(store.notice(), "");
        uint32_t v = 0;
        EXPECT_TRUE(store.read("Software\\Vexilmo", "Machine", v));
        EXPECT_EQ(v, 1u);
    }
    release.join();
    sqlite3_close(holder);
}

// A path the user gave that is no settings file is refused and left alone; a damaged database
// there is still one of ours, and is set aside.
TEST(SettingsStore, GivenPathsThatAreNoSettingsFile) {
    temp_folder dir;
    mkdir((dir / "folder").c_str(), 0755);
    { std::ofstream(dir / "notes.txt") << "notes, not settings\n"; }
    { std::ofstream(dir / "damaged.sqlite3") << std::string("SQLite format 3\0", 16) << "junk"; }
    const struct {
        const char *name;
        SqliteSettings::Outcome outcome;
        const char *notice;
    } cases[] = {
        {"folder", SqliteSettings::Outcome::REFUSED, "is a folder"},
        {"notes.txt", SqliteSettings::Outcome::REFUSED, "is not a settings file"},
        {"damaged.sqlite3", SqliteSettings::Outcome::OPENED, "moved to"},
        {"new.sqlite3", SqliteSettings::Outcome::OPENED, ""},
    };
    for (const auto &c : cases) {
        const std::string path = dir / c.name;
        SqliteSettings store(path, SqliteSettings::Origin::GIVEN);
        EXPECT_EQ(store.outcome(), c.outcome) << c.name;
        if (*c.notice)
            EXPECT_NE(store.notice().find(c.notice), std::string::npos) << store.notice();
        else
            EXPECT_EQ(store.notice(), "") << c.name;
        EXPECT_EQ(SqliteSettings::refusal(path).empty(),
                  c.outcome != SqliteSettings::Outcome::REFUSED)
            << c.name;
    }
    struct stat st;
    EXPECT_TRUE(stat((dir / "folder").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    EXPECT_EQ(file_text(dir / "notes.txt"), "notes, not settings\n");
    EXPECT_FALSE(exists(dir / "notes.txt.broken"));
    EXPECT_FALSE(exists(dir / "folder.broken"));
    EXPECT_EQ(file_text(dir / "damaged.sqlite3.broken").substr(16), "junk");
}

// A child writes settings one transaction at a time and reports each; killed at an arbitrary
// moment, every reported write must be there.
TEST(SettingsStore, KilledWriterLosesNothingWrittenBefore) {
    temp_folder dir;
    const std::string path = dir / "registry.sqlite3";
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_fds[0]);
        SqliteSettings store(path);
        for (uint32_t i = 0;; i++) {
            std::vector<std::pair<std::string, uint32_t>> values;
            for (int k = 0; k < 25; k++) values.emplace_back("Key" + std::to_string(k), i);
            if (!store.write_all("Software\\Vexilmo\\game" + std::to_string(i) + ".z80", values))
                _exit(3);
            if (write(pipe_fds[1], &i, sizeof i) != sizeof i) _exit(4);
        }
    }
    close(pipe_fds[1]);
    uint32_t last = 0;
    for (int n = 0; n < 150; n++)
        ASSERT_EQ(read(pipe_fds[0], &last, sizeof last), static_cast<ssize_t>(sizeof last));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(pipe_fds[0]);
    EXPECT_TRUE(WIFSIGNALED(status));
    SqliteSettings store(path);
    ASSERT_TRUE(store.ok());
    EXPECT_EQ(store.notice(), "");
    for (uint32_t i = 0; i <= last; i++) {
        uint32_t v = 0;
        const std::string key = "Software\\Vexilmo\\game" + std::to_string(i) + ".z80";
        ASSERT_TRUE(store.read(key, "Key24", v)) << i;
        ASSERT_EQ(v, i);
    }
}

class ShellSettings : public ::testing::Test {
  protected:
    void TearDown() override {
        if (shell) shell->stop_core();
    }
    std::unique_ptr<HeadlessShell> shell;
    void make(int w, int h, const std::string &store = ":memory:") {
        shell = std::make_unique<HeadlessShell>(w, h, store);
        ASSERT_TRUE(shell->start_core());
    }
};

TEST_F(ShellSettings, FirstStartDefaults) {
    make(240, 320);
    ShellApp &app = shell->app;
    app.load_settings();
    app.load_key_profile("AUTOSAVE.Z80");
    EXPECT_EQ(app.machine, 0u);
    EXPECT_EQ(shell->zx.model->type, MODEL_48K);
    EXPECT_EQ(app.screen, 0u);
    EXPECT_EQ(app.speed, 1);
    EXPECT_EQ(app.sound, 0u);
    EXPECT_FALSE(app.full_keyboard);
    EXPECT_EQ(app.kempston_mode, 0u);
    EXPECT_TRUE(app.directions_on_num_keys);
    for (int i = 0; i < KEY_MAP_SIZE; i++) EXPECT_EQ(app.key_map[i], DEFAULT_KEY_MAP[i]);
    EXPECT_EQ(app.key_map[22], KEY_SYMBOL_SHIFT);
    EXPECT_EQ(app.key_map[11], KEY_ENTER);
    EXPECT_TRUE(app.border);
    EXPECT_TRUE(app.tape_sound);
    EXPECT_EQ(shell->zx.settings.tape_sound, 1);
    EXPECT_TRUE(app.tape_traps);
    EXPECT_EQ(shell->zx.settings.traps_enabled, 1);
    EXPECT_FALSE(app.ay_sound);
    EXPECT_EQ(shell->zx.settings.ay_on_48k, 0);
    EXPECT_FALSE(app.kempston_mouse);
    EXPECT_EQ(shell->zx.settings.kempston_mouse, 0);
    EXPECT_FALSE(app.ulaplus);
    EXPECT_EQ(shell->zx.settings.ulaplus, 0);
}

TEST_F(ShellSettings, ValuesAndProfilesPersist) {
    temp_folder dir;
    const std::string path = dir / "registry.sqlite3";
    make(240, 320, path);
    shell->app.load_settings();
    shell->app.apply_options(2, 1, 3, 2, true);
    shell->app.apply_tape_traps(false);
    shell->app.apply_ay_sound(true);
    shell->app.apply_kempston_mouse(true);
    shell->app.apply_ulaplus(true);
    shell->app.apply_picture_and_tape_sound(false, false);
    shell->app.kempston_mode = 1;
    shell->app.key_map[5] = 'q';
    shell->app.save_key_profile("game.z80");
    shell->stop_core();
    shell.reset();

    make(240, 320, path);
    ShellApp &app = shell->app;
    app.load_settings();
    EXPECT_EQ(app.screen, 2u);
    EXPECT_EQ(app.machine, 1u);
    EXPECT_EQ(shell->zx.model->type, MODEL_128K);
    EXPECT_EQ(app.speed, 3);
    EXPECT_EQ(app.sound, 2u);
    EXPECT_TRUE(app.full_keyboard);
    EXPECT_FALSE(app.border);
    EXPECT_FALSE(app.tape_sound);
    EXPECT_EQ(shell->zx.settings.tape_sound, 0);
    EXPECT_FALSE(app.tape_traps);
    EXPECT_EQ(shell->zx.settings.traps_enabled, 0);
    EXPECT_TRUE(app.ay_sound);
    EXPECT_EQ(shell->zx.settings.ay_on_48k, 1);
    EXPECT_TRUE(app.kempston_mouse);
    EXPECT_EQ(shell->zx.settings.kempston_mouse, 1);
    EXPECT_TRUE(app.ulaplus);
    EXPECT_EQ(shell->zx.settings.ulaplus, 1);
    app.load_key_profile("GAME.Z80");
    EXPECT_EQ(app.kempston_mode, 1u);
    EXPECT_EQ(app.key_map[5], 'q');
    app.key_map[5] = 'w';
    app.load_key_profile("other.z80"); // a profile never saved: the defaults
    EXPECT_EQ(app.key_map[5], '1');
}

// AY stereo: ABC on a first start, the option kept across starts (a stored value that names no
// mode is ABC), and --ay-stereo's mode in force for its run until the option is changed.
TEST_F(ShellSettings, AyStereoPersistsAndTheCommandLineHoldsForItsRun) {
    temp_folder dir;
    const std::string path = dir / "registry.sqlite3";
    make(240, 320, path);
    shell->app.load_settings();
    EXPECT_EQ(shell->app.ay_stereo, AY_STEREO_ABC);
    EXPECT_EQ(shell->zx.settings.ay_stereo, AY_STEREO_ABC);
    shell->app.apply_ay_stereo(AY_STEREO_ACB);
    EXPECT_EQ(shell->zx.settings.ay_stereo, AY_STEREO_ACB);
    shell->app.save_settings();
    shell->stop_core();
    shell.reset();

    make(240, 320, path);
    ShellApp &app = shell->app;
    app.ay_stereo_this_run = AY_STEREO_MONO; // --ay-stereo mono
    app.load_settings();
    EXPECT_EQ(app.ay_stereo, AY_STEREO_ACB);
    EXPECT_EQ(shell->zx.settings.ay_stereo, AY_STEREO_MONO);
    app.save_settings();
    uint32_t stored = 99;
    ASSERT_TRUE(shell->store.read(SETTINGS_KEY, "AyStereo", stored));
    EXPECT_EQ(stored, static_cast<uint32_t>(AY_STEREO_ACB)) << "the run's mode is not saved";
    app.apply_ay_stereo(AY_STEREO_MONO); // the dialog left as it showed: nothing changes
    EXPECT_EQ(app.ay_stereo, AY_STEREO_ACB);
    app.apply_ay_stereo(AY_STEREO_ABC);
    EXPECT_EQ(app.ay_stereo, AY_STEREO_ABC);
    EXPECT_EQ(shell->zx.settings.ay_stereo, AY_STEREO_ABC);
    ASSERT_TRUE(shell->store.write(SETTINGS_KEY, "AyStereo", 7));
    app.load_settings();
    EXPECT_EQ(app.ay_stereo, AY_STEREO_ABC);
}

// The stored Machine is the model's row (0 and 1 the 48K and the 128K, as stored before the
// other models came); a value naming no model starts the 48K.
TEST_F(ShellSettings, StoredMachineOutOfRangeStartsThe48K) {
    const struct {
        uint32_t stored;
        unsigned machine;
        int model;
    } cases[] = {{0, 0, MODEL_48K},         {1, 1, MODEL_128K},     {2, 2, MODEL_16K},
                 {3, 3, MODEL_PLUS2},       {4, 4, MODEL_PENTAGON}, {5, 0, MODEL_48K},
                 {0xFFFFFFFF, 0, MODEL_48K}};
    for (const auto &c : cases) {
        if (shell) shell->stop_core();
        make(240, 320);
        ASSERT_TRUE(shell->store.write(SETTINGS_KEY, "Machine", c.stored));
        shell->zx.settings.ay_on_48k = 1; // the option's stored value holds, off here
        ShellApp &app = shell->app;
        app.load_settings();
        EXPECT_EQ(app.machine, c.machine) << c.stored;
        EXPECT_EQ(shell->zx.model->type, c.model) << c.stored;
        EXPECT_EQ(shell->zx.settings.ay_on_48k, 0) << c.stored;
    }
}

// --no-traps turns the traps off for the run; the stored option changes only when the Options
// dialog hands back a different value than it showed.
TEST_F(ShellSettings, NoTrapsHoldsForTheRunOnly) {
    temp_folder dir;
    const std::string path = dir / "registry.sqlite3";
    make(240, 320, path);
    ShellApp &app = shell->app;
    app.no_traps_this_run = true;
    app.load_settings();
    EXPECT_EQ(shell->zx.settings.traps_enabled, 0);
    app.apply_tape_traps(false); // the dialog showed them off and left them so
    app.apply_options(0, 0, 1, 0, false);
    uint32_t stored = 0;
    ASSERT_TRUE(shell->store.read(SETTINGS_KEY, "TapeTraps", stored));
    EXPECT_EQ(stored, 1u);
    EXPECT_EQ(shell->zx.settings.traps_enabled, 0);
    app.apply_tape_traps(true); // ticked again: on, for good
    EXPECT_EQ(shell->zx.settings.traps_enabled, 1);
    EXPECT_FALSE(app.no_traps_this_run);
}

TEST_F(ShellSettings, LandscapeOnlyDisplaysKeepPortrait) {
    temp_folder dir;
    const std::string path = dir / "registry.sqlite3";
    {
        SqliteSettings store(path);
        store.write(SETTINGS_KEY, "Screen", 2);
    }
    for (auto size : {std::pair{320, 240}, {240, 240}, {176, 220}}) {
        make(size.first, size.second, path);
        shell->app.load_settings();
        EXPECT_EQ(shell->app.screen, size.first == 176 ? 2u : 0u)
            << size.first << "x" << size.second;
        shell->stop_core();
        shell.reset();
    }
}

TEST_F(ShellSettings, SavingUnderANewNameKeepsBothProfiles) {
    temp_folder home;
    run_command("mkdir -p " + shell_quote(home / "Roms"));
    std::snprintf(program_folder, sizeof program_folder, "%s", home.path().c_str());
    make(240, 320);
    ShellApp &app = shell->app;
    app.load_key_profile("game.sna");
    app.key_map[0] = 'o';
    app.save_key_profile("game.sna");
    std::string name = "game.sna";
    app.save_snapshot(name);
    EXPECT_EQ(name, "game.z80");
    EXPECT_EQ(app.current_name, "game.z80");
    std::string dotted = "my.game.sna"; // only the final extension goes
    app.save_snapshot(dotted);
    EXPECT_EQ(dotted, "my.game.z80");
    uint32_t v = 0;
    EXPECT_TRUE(shell->store.read("Software\\Vexilmo\\game.z80", "Up", v));
    EXPECT_EQ(v, static_cast<uint32_t>('o'));
    EXPECT_TRUE(shell->store.read("Software\\Vexilmo\\game.sna", "Up", v));
    std::ifstream saved(home / "Roms/my.game.z80");
    EXPECT_TRUE(saved.good());
    app.reset_machine();
    EXPECT_EQ(app.current_name, "");
    app.save_key_profile(app.current_name);
    EXPECT_TRUE(shell->store.read("Software\\Vexilmo\\", "Up", v));
    std::snprintf(program_folder, sizeof program_folder, ".");
}

TEST_F(ShellSettings, SpeedDrawsOneFrameIn) {
    make(240, 320);
    ShellApp &app = shell->app;
    for (int speed = 1; speed <= 4; speed++) {
        app.speed = speed;
        app.frame_skip_count = 0;
        std::vector<int> drawn;
        for (int frame = 1; frame <= 12; frame++) {
            mem_write(shell->zx, 0x4000, static_cast<uint8_t>(frame)); // a change on every frame
            app.frame_end();
            if (app.frame_skip_count == 0) drawn.push_back(frame);
        }
        std::vector<int> expected;
        for (int f = speed; f <= 12; f += speed) expected.push_back(f);
        EXPECT_EQ(drawn, expected) << speed;
    }
}

} // namespace
