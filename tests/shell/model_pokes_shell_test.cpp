// The desktop shell choosing the model a file asks for, saying it, keeping it with the recent
// files, and taking a game's POKE file into the POKEs window.
#include "core/snapshot.h"
#include "shell/desktop_layout.h"
#include "shell/pokes_window.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/run_tool.h"
#include "tests/support/tape_fixtures.h"

#include <fstream>
#include <iterator>

namespace {

void write_bytes_to(const std::string &path, const tape_bytes &data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(data.data()),
               static_cast<std::streamsize>(data.size()));
}

class ShellModelChoice : public ::testing::Test {
  protected:
    HeadlessShell shell{DESKTOP_WIDTH, DESKTOP_HEIGHT};
    ShellApp &app = shell.app;
    temp_folder home;

    void SetUp() override {
        ASSERT_TRUE(shell.start_core());
        app.use_desktop_layout();
        app.load_settings();
        const std::vector<tape_bytes> records = paging_128k_tape_records(home / "prog.tap");
        ASSERT_EQ(records.size(), 4u);
        tzx_builder tzx;
        tzx.u8(0x33).u8(2).raw({0x00, 0x01, 0x03}).raw({0x00, 0x03, 0x01}); // not the 48K; the 128K
        for (const tape_bytes &r : records) tzx.rom(r);
        write_bytes_to(home / "asks.tzx", tzx.bytes);
    }
    void TearDown() override { shell.stop_core(); }

    // Runs the opened tape's auto-load and the program it loads.
    void run_frames(int frames) {
        for (int i = 0; i < frames && !app.quit_requested; i++) app.run_running_frame();
    }
    std::string status() const { return app.desktop_layout->status_text(); }
};

TEST_F(ShellModelChoice, A128KOnlyTapeStartsOnThe128KAndASnapshotOnItsOwn48K) {
    ASSERT_EQ(shell.zx.model->type, MODEL_48K);
    ASSERT_EQ(snapshot_save(shell.zx, (home / "m48.z80").c_str()), 0);
    ASSERT_TRUE(app.open_file(home / "asks.tzx"));
    EXPECT_EQ(shell.zx.model->type, MODEL_128K);
    EXPECT_EQ(status().find("128K \u2014 the tape's hardware block asks for it"), 0u) << status();
    run_frames(400);
    EXPECT_EQ(shell.zx.ula_last_out & 7, 4) << "the program did not find its 128K";

    ASSERT_TRUE(app.open_file(home / "m48.z80"));
    EXPECT_EQ(shell.zx.model->type, MODEL_48K);
    EXPECT_EQ(status().find("48K \u2014 the snapshot is of it"), 0u) << status();

    // A fixed choice keeps forcing its model, and says nothing of the tape's wish.
    app.choose_machine(MODEL_48K);
    ASSERT_TRUE(app.open_file(home / "asks.tzx"));
    EXPECT_EQ(shell.zx.model->type, MODEL_48K);
    EXPECT_EQ(status().find("48K  |"), 0u) << status();
    run_frames(400);
    EXPECT_EQ(shell.zx.ula_last_out & 7, 2);
}

// A tape that says nothing runs on the 48K; once the user has run it on the 128K, the next
// open takes the 128K again, from the recent files, which keep the model across starts.
TEST_F(ShellModelChoice, TheLastRunsModelIsKeptWithTheRecentFiles) {
    write_file(home / "recent-files", home / "older.tap" + "\n"); // as stored before models
    app.recent.load(home / "recent-files");
    ASSERT_TRUE(app.open_file(home / "prog.tap"));
    EXPECT_EQ(shell.zx.model->type, MODEL_48K);
    EXPECT_EQ(read_file(home / "recent-files"), home / "prog.tap\n" + home / "older.tap\n");
    app.choose_machine(MODEL_128K);
    EXPECT_EQ(read_file(home / "recent-files"),
              home / "prog.tap\n\tmodel=128\n" + home / "older.tap\n");
    app.choose_machine(MACHINE_AUTOMATIC); // automatic again: nothing starts till a file opens
    EXPECT_EQ(shell.zx.model->type, MODEL_128K);

    RecentFiles next_start;
    next_start.load(home / "recent-files");
    EXPECT_EQ(next_start.model_of(home / "prog.tap"), MODEL_128K);
    EXPECT_EQ(next_start.model_of(home / "older.tap"), -1);
    app.recent.load(home / "recent-files");
    app.choose_machine(MACHINE_AUTOMATIC);
    app.reset_machine();
    ASSERT_TRUE(app.open_file(home / "prog.tap"));
    EXPECT_EQ(shell.zx.model->type, MODEL_128K);
    EXPECT_NE(status().find("the last run of this file used it"), std::string::npos) << status();
    run_frames(400);
    EXPECT_EQ(shell.zx.ula_last_out & 7, 4);
}

TEST_F(ShellModelChoice, OldSettingsKeepAFixedModelAndTheDefaultBecomesAutomatic) {
    const struct {
        uint32_t machine;
        bool automatic;
    } cases[] = {{1, false}, {3, false}, {0, true}};
    for (const auto &c : cases) {
        shell.store.write_all(SETTINGS_KEY, {{"Machine", c.machine}});
        app.load_settings();
        EXPECT_EQ(app.machine_automatic, c.automatic) << c.machine;
        EXPECT_EQ(app.machine, c.machine);
    }
    app.choose_machine(MACHINE_AUTOMATIC);
    shell.store.write_all(SETTINGS_KEY, {{"Machine", 1}, {"MachineAutomatic", 1}});
    app.load_settings();
    EXPECT_TRUE(app.machine_automatic);
}

TEST_F(ShellModelChoice, APokeFileBesideTheGameIsFoundAndItsTrainersApplied) {
    write_file(home / "prog.POK", "NInfinite lives\nM  8 40000 201  0\nZ  8 40001  24  0\n"
                                  "NStart at level\nZ  8 40002 256  0\nY\n");
    ASSERT_TRUE(app.open_file(home / "prog.tap"));
    EXPECT_NE(status().find("prog.POK: 2 trainers (Machine > POKEs...)"), std::string::npos)
        << status();
    app.desktop_layout->ask(ACT_POKES);
    app.desktop_layout->carry_out();
    PokesWindow *window = app.desktop_layout->pokes_window();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->ticked.size(), 2u);
    app.desktop_layout->draw(); // the window as it shows

    // The asked value missing: nothing is written, and the window says why.
    window->ticked = {true, true};
    window->apply_asked = true;
    app.desktop_layout->carry_out();
    app.show_notices();
    EXPECT_TRUE(app.desktop_layout->notice_open());
    EXPECT_NE(status().find("asks for a value"), std::string::npos) << status();
    EXPECT_EQ(mem_read(shell.zx, 40000), 0);

    window->values[1] = "42";
    window->apply_asked = true;
    app.desktop_layout->carry_out();
    EXPECT_EQ(mem_read(shell.zx, 40000), 201);
    EXPECT_EQ(mem_read(shell.zx, 40001), 24);
    EXPECT_EQ(mem_read(shell.zx, 40002), 42);
    EXPECT_NE(status().find("POKEs applied: 2 trainers"), std::string::npos) << status();

    // Another game, with no POKE file of its own: this game's trainers go with it.
    ASSERT_TRUE(app.open_file(home / "asks.tzx"));
    EXPECT_TRUE(app.pokes.trainers.empty());
    app.desktop_layout->draw();
    EXPECT_TRUE(window->ticked.empty());
}

TEST_F(ShellModelChoice, AMalformedPokeFileOpenedIsRefusedInTheWindow) {
    write_file(home / "good.pok", "NLives\nZ 8 40000 0 0\nY\n");
    write_file(home / "bad.pok", "NLives\nZ 8 40000 0 0\nNTime\nY\n");
    ASSERT_TRUE(app.open_file(home / "good.pok"));
    app.desktop_layout->carry_out();
    ASSERT_NE(app.desktop_layout->pokes_window(), nullptr); // opened by itself, it is shown
    EXPECT_FALSE(app.open_file(home / "bad.pok"));
    app.show_notices();
    EXPECT_TRUE(app.desktop_layout->notice_open());
    EXPECT_NE(status().find("cannot be used: the file ends (line 4) inside the trainer of line 3"),
              std::string::npos)
        << status();
    ASSERT_EQ(app.pokes.trainers.size(), 1u); // the good file's trainers stay
    EXPECT_EQ(app.pokes_path, home / "good.pok");
}

} // namespace
