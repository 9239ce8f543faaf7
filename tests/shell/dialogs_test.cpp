#include "host/machine_files.h"
#include "shell/dialogs.h"
#include "shell/file_chooser.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/run_tool.h"

#include <algorithm>
#include <fstream>
#include <sys/stat.h>

namespace {

class Dialogs : public ::testing::Test {
  protected:
    temp_folder home;
    std::unique_ptr<HeadlessShell> shell;
    char saved_folder[HOST_PATH_SIZE];

    void make(int width, int height) {
        if (shell) shell->stop_core();
        shell = std::make_unique<HeadlessShell>(width, height);
        ASSERT_TRUE(shell->start_core());
        shell->app.load_key_profile("x.z80");
    }
    void SetUp() override {
        std::memcpy(saved_folder, program_folder, sizeof saved_folder);
        std::snprintf(program_folder, sizeof program_folder, "%s", home.path().c_str());
        run_command("mkdir -p " + shell_quote(home / "Roms") + " " + shell_quote(home / "Tapes"));
        make(240, 320);
    }
    void TearDown() override {
        shell->stop_core();
        std::memcpy(program_folder, saved_folder, sizeof saved_folder);
    }
    void touch(const std::string &name) { std::ofstream(home / name) << "x"; }
    static std::vector<std::string> texts(const DialogControl *list) {
        std::vector<std::string> out;
        for (const DialogItem &i : list->items) out.push_back(i.text);
        return out;
    }
};

TEST_F(Dialogs, LoadSnapshotListsZ80BeforeSnaAndPreselects) {
    for (const char *f : {"Roms/b.sna", "Roms/game.z80", "Roms/a.SNA", "Roms/zed.Z80",
                          "Roms/notes.txt", "Roms/c.szx"})
        touch(f);
    shell->app.current_name = "GAME.Z80";
    LoadSnapshotDialog d(shell->app);
    d.on_init();
    const DialogControl *list = d.control(ID_SNAPSHOT_LIST);
    EXPECT_EQ(texts(list),
              (std::vector<std::string>{"game.z80", "zed.Z80", "a.SNA", "b.sna", "c.szx"}));
    EXPECT_EQ(d.list_selected_text(ID_SNAPSHOT_LIST), "game.z80");
    d.command(DIALOG_DONE);
    EXPECT_EQ(d.chosen, "game.z80");
    EXPECT_EQ(d.end_code, DIALOG_DONE);

    shell->app.current_name.clear();
    LoadSnapshotDialog none(shell->app);
    none.on_init();
    EXPECT_EQ(none.control(ID_SNAPSHOT_LIST)->selected, -1);
    none.command(DIALOG_DONE);
    EXPECT_EQ(none.chosen, "");
}

TEST_F(Dialogs, LoadTapeOffersTapeFilesWithAutoLoadTicked) {
    for (const char *f : {"Tapes/one.tap", "Tapes/two.TAP", "Tapes/three.tzx", "Tapes/four.pzx",
                          "Tapes/five.CSW", "Tapes/notes.txt", "Tapes/game.z80"})
        touch(f);
    for (int round = 0; round < 2; round++) {
        LoadTapeDialog d(shell->app);
        d.on_init();
        EXPECT_EQ(
            texts(d.control(ID_TAPE_LIST)),
            (std::vector<std::string>{"one.tap", "two.TAP", "three.tzx", "four.pzx", "five.CSW"}));
        EXPECT_TRUE(d.control(ID_AUTOLOAD)->checked) << "every time";
        d.control(ID_TAPE_LIST)->selected = 1;
        if (round == 1) d.command(ID_AUTOLOAD); // untick
        d.command(DIALOG_DONE);
        EXPECT_EQ(d.chosen, "two.TAP");
        EXPECT_EQ(d.autoload, round == 0);
    }
}

// The Open dialog lists folders first, then the Spectrum files only (no hidden names), walks
// into folders and back out to the one it came from, and offers the recent files first.
TEST_F(Dialogs, FileChooserWalksFoldersAndOffersRecentFiles) {
    mkdir((home / "games").c_str(), 0755);
    mkdir((home / "games/Zeta").c_str(), 0755);
    mkdir((home / "games/alpha").c_str(), 0755);
    mkdir((home / "games/.cache").c_str(), 0755);
    for (const char *f : {"games/b.TZX", "games/a.z80", "games/notes.txt", "games/.hidden.tap",
                          "games/c.szx", "games/d.pzx", "games/e.csw", "games/f.sna"})
        touch(f);
    using Row = FileChooser::Row;
    auto labels = [](const FileChooser &c) {
        std::vector<std::string> out;
        for (const Row &r : c.rows()) out.push_back(r.label);
        return out;
    };
    FileChooser chooser(shell->app, home / "games");
    EXPECT_EQ(labels(chooser),
              (std::vector<std::string>{home / "games", "..", "alpha/", "Zeta/", "a.z80", "b.TZX",
                                        "c.szx", "d.pzx", "e.csw", "f.sna"}));
    EXPECT_EQ(chooser.selected(), 1); // ".."
    // Type-ahead, the action key into a folder, Backspace back out to where it came from.
    Message typed(MSG_CHAR);
    typed.text = "ze";
    chooser.handle(typed);
    EXPECT_EQ(chooser.rows()[chooser.selected()].label, "Zeta/");
    EXPECT_FALSE(chooser.handle(Message{MSG_KEY_DOWN, 13}));
    EXPECT_EQ(chooser.folder(), home / "games/Zeta");
    chooser.handle(Message{MSG_KEY_DOWN, 8});
    EXPECT_EQ(chooser.folder(), home / "games");
    EXPECT_EQ(chooser.rows()[chooser.selected()].label, "Zeta/");
    // A file is chosen by its full path (letters typed a while later start a new name).
    for (int ms = 0; ms <= 1000; ms++) shell->clock.yield();
    typed.text = "b";
    chooser.handle(typed);
    chooser.handle(Message{MSG_KEY_DOWN, 40});
    EXPECT_TRUE(chooser.handle(Message{MSG_KEY_UP, 112}));
    EXPECT_EQ(chooser.chosen(), home / "games/c.szx");

    // Recent files (only those still there) come first, the newest selected; the chooser starts
    // in its folder.
    shell->app.recent.add(home / "gone.tap");
    shell->app.recent.add(home / "games/a.z80");
    FileChooser again(shell->app);
    EXPECT_EQ(again.folder(), home / "games");
    ASSERT_GE(again.rows().size(), 3u);
    EXPECT_EQ(again.rows()[0].label, "Recent");
    EXPECT_EQ(again.rows()[1].path, home / "games/a.z80");
    EXPECT_EQ(again.rows()[2].label, home / "games"); // gone.tap is not offered
    EXPECT_EQ(again.selected(), 1);
    EXPECT_TRUE(again.handle(Message{MSG_KEY_DOWN, 13}));
    EXPECT_EQ(again.chosen(), home / "games/a.z80");
    EXPECT_TRUE(again.handle(Message{MSG_KEY_DOWN, 27})); // Back cancels
}

// A file dropped on the window (or handed over by a second start) while a dialog, the Open
// dialog or a message box is up is kept and opened after it, not lost.
TEST_F(Dialogs, FilesDroppedDuringADialogAreKept) {
    auto drop = [&](const std::string &path) {
        Message m(MSG_DROP_FILE);
        m.text = path;
        shell->queue.post(m);
    };
    drop("/tmp/one.tap");
    shell->queue.post(Message{MSG_KEY_UP, 113}); // Cancel
    LoadSnapshotDialog dialog(shell->app);
    EXPECT_EQ(dialog.run(), DIALOG_CANCEL);
    drop("/tmp/two.z80");
    shell->queue.post(Message{MSG_KEY_DOWN, 27}); // Back
    FileChooser chooser(shell->app, home.path());
    EXPECT_EQ(chooser.run(), "");
    drop("/tmp/three.tzx");
    shell->queue.post(Message{MSG_KEY_DOWN, 13}); // OK
    message_box(shell->app, "a message");
    EXPECT_EQ(shell->app.files_later(),
              (std::vector<std::string>{"/tmp/one.tap", "/tmp/two.z80", "/tmp/three.tzx"}));
}

// A file dropped while the Load Tape command typed LOAD "" was opened at the next frame's end,
// in the middle of the typing, which then went on into the machine the file had just made. It
// waits for the main loop, as one dropped during a dialog does.
TEST_F(Dialogs, AFileDroppedWhileLoadIsTypedWaitsForTheTyping) {
    ShellApp &app = shell->app;
    std::string saved = "dropped";
    ASSERT_TRUE(app.save_snapshot(saved));
    app.current_name = "typing.z80";
    app.paused = false;
    app.info_shown = false;
    Message m(MSG_DROP_FILE);
    m.text = home / "Roms/dropped.z80";
    shell->queue.post(m);
    app.type_autoload();
    EXPECT_GT(app.frames, 0) << "the typing ran frames, and their ends read the messages";
    EXPECT_EQ(app.current_name, "typing.z80") << "nothing was opened during the typing";
    EXPECT_EQ(app.files_later(), std::vector<std::string>{home / "Roms/dropped.z80"});
}

TEST_F(Dialogs, OptionsListsFollowTheDisplay) {
    struct {
        int width, height;
        std::vector<std::string> orientations;
    } cases[] = {{240, 320, {"Portrait", "Landscape left", "Landscape right", "Portrait stretch"}},
                 {176, 220, {"Portrait", "Landscape left", "Landscape right"}},
                 {320, 240, {"Landscape"}},
                 {240, 240, {"Landscape"}}};
    for (auto &c : cases) {
        make(c.width, c.height);
        OptionsDialog d(shell->app);
        d.on_init();
        EXPECT_EQ(texts(d.control(ID_ORIENTATION)), c.orientations) << c.width << "x" << c.height;
        EXPECT_EQ(
            texts(d.control(ID_MACHINE)),
            (std::vector<std::string>{"48K", "128K", "16K", "+2", "Pentagon 128", "Automatic"}));
        EXPECT_EQ(texts(d.control(ID_SPEED)),
                  (std::vector<std::string>{"Full", "Frameskip 1", "Frameskip 2", "Frameskip 3"}));
        EXPECT_EQ(texts(d.control(ID_SOUND)),
                  (std::vector<std::string>{"Auto", "Max", "Medium", "Min", "Off"}));
    }
}

// The AY stereo list: its three modes, the one in force selected, the one chosen handed back.
TEST_F(Dialogs, OptionsAyStereo) {
    ShellApp &app = shell->app;
    app.ay_stereo = AY_STEREO_ACB;
    OptionsDialog d(app);
    d.on_init();
    EXPECT_EQ(texts(d.control(ID_AY_STEREO)), (std::vector<std::string>{"ABC", "ACB", "Mono"}));
    EXPECT_EQ(d.control(ID_AY_STEREO)->selected, AY_STEREO_ACB);
    d.control(ID_AY_STEREO)->selected = AY_STEREO_MONO;
    d.command(DIALOG_DONE);
    EXPECT_EQ(d.ay_stereo, AY_STEREO_MONO);
    app.ay_stereo_this_run = AY_STEREO_ABC; // --ay-stereo abc
    OptionsDialog again(app);
    again.on_init();
    EXPECT_EQ(again.control(ID_AY_STEREO)->selected, AY_STEREO_ABC);
}

TEST_F(Dialogs, OptionsResults) {
    ShellApp &app = shell->app;
    app.screen = 2;
    app.machine = MODEL_PENTAGON;
    app.machine_automatic = false;
    app.speed = 3;
    app.sound = 4;
    app.full_keyboard = true;
    app.ay_sound = false;
    OptionsDialog d(app);
    d.on_init();
    EXPECT_EQ(d.orientation, -1);
    EXPECT_EQ(d.control(ID_MACHINE)->selected, MODEL_PENTAGON);
    EXPECT_FALSE(d.control(ID_AY_SOUND)->checked);
    d.command(ID_AY_SOUND);
    d.control(ID_MACHINE)->selected = MODEL_16K;
    EXPECT_EQ(d.control(ID_ORIENTATION)->selected, 2);
    EXPECT_EQ(d.control(ID_SPEED)->selected, 2);
    EXPECT_TRUE(d.control(ID_FULL_KEYBOARD)->checked);
    d.command(ID_FULL_KEYBOARD);
    EXPECT_TRUE(d.control(ID_BORDER)->checked); // both on, as the application has them
    EXPECT_TRUE(d.control(ID_TAPE_SOUND)->checked);
    d.command(ID_TAPE_SOUND);
    EXPECT_TRUE(d.control(ID_TAPE_TRAPS)->checked);
    d.command(ID_TAPE_TRAPS);
    d.control(ID_SOUND)->selected = 1;
    d.command(DIALOG_DONE);
    EXPECT_TRUE(d.border);
    EXPECT_FALSE(d.tape_sound);
    EXPECT_FALSE(d.tape_traps);
    EXPECT_EQ(d.orientation, 2);
    EXPECT_EQ(d.machine, MODEL_16K);
    EXPECT_TRUE(d.ay_sound);
    EXPECT_EQ(d.speed, 3);
    EXPECT_EQ(d.sound, 1);
    EXPECT_FALSE(d.full_keyboard);

    // A stored value with no item: the list has no selection and Done hands back -1, which
    // the settings then store unchanged.
    make(176, 220);
    shell->app.screen = 3;
    OptionsDialog odd(shell->app);
    odd.on_init();
    EXPECT_EQ(odd.control(ID_ORIENTATION)->selected, -1);
    odd.command(DIALOG_DONE);
    EXPECT_EQ(odd.orientation, -1);
    shell->app.apply_options(static_cast<unsigned>(odd.orientation), 0, odd.speed, 0, false);
    uint32_t stored = 0;
    ASSERT_TRUE(shell->store.read(SETTINGS_KEY, "Screen", stored));
    EXPECT_EQ(stored, 0xFFFFFFFFu);
}

TEST_F(Dialogs, DefineKeysListsAndGreying) {
    ShellApp &app = shell->app;
    app.kempston_mode = 0;
    app.directions_on_num_keys = true;
    app.key_map[22] = 258;
    app.key_map[3] = 999; // no item has this value
    DefineKeysDialog d(app);
    d.on_init();
    const DialogControl *up = d.control(DEFINE_KEYS_LISTS[0]);
    ASSERT_EQ(up->items.size(), 40u);
    EXPECT_EQ(up->items[0].text, "Space");
    EXPECT_EQ(up->items[0].value, 32);
    EXPECT_EQ(up->items[1].text, "0");
    EXPECT_EQ(up->items[11].text, "a");
    EXPECT_EQ(up->items[11].value, 'a');
    EXPECT_EQ(up->items[39].text, "Symbol Shift");
    EXPECT_EQ(up->items[39].value, 258);
    EXPECT_EQ(d.list_selected_value(DEFINE_KEYS_LISTS[0]), '9');
    EXPECT_EQ(d.control(DEFINE_KEYS_LISTS[3])->selected, -1);
    EXPECT_TRUE(d.control(ID_KEMPSTON)->checked);
    EXPECT_TRUE(d.control(ID_MIRROR)->checked);
    for (int i = 0; i < 23; i++) {
        bool joystick = i < 5, number = i >= 12;
        EXPECT_EQ(d.control(DEFINE_KEYS_LISTS[i])->enabled, !joystick && !number) << i;
    }
    d.command(ID_KEMPSTON);
    d.command(ID_MIRROR);
    for (int i = 0; i < 23; i++) EXPECT_TRUE(d.control(DEFINE_KEYS_LISTS[i])->enabled) << i;
    d.control(DEFINE_KEYS_LISTS[5])->selected = 11; // 'a' on the left soft key
    d.command(DIALOG_DONE);
    EXPECT_EQ(app.kempston_mode, 1u);
    EXPECT_FALSE(app.directions_on_num_keys);
    EXPECT_EQ(app.key_map[5], 'a');
    EXPECT_EQ(app.key_map[3], 0); // nothing selected
}

// With the full keyboard, Define Keys says what the PC keyboard does, the Left Alt chords
// included, in a label that is not greyed with the phone keys' lists.
TEST_F(Dialogs, DefineKeysExplainsTheFullKeyboard) {
    for (bool full : {false, true}) {
        shell->app.full_keyboard = full;
        DefineKeysDialog d(shell->app);
        d.on_init();
        const auto help = std::find_if(d.controls.begin(), d.controls.end(), [](const auto &c) {
            return c.kind == CONTROL_LABEL && c.text.find("Left Alt") != std::string::npos;
        });
        ASSERT_EQ(help != d.controls.end(), full) << full;
        if (!full) continue;
        EXPECT_TRUE(help->enabled);
        EXPECT_NE(help->text.find("2 CAPS LOCK"), std::string::npos);
        EXPECT_NE(help->text.find("9 GRAPHICS"), std::string::npos);
        EXPECT_FALSE(d.control(ID_KEMPSTON)->enabled);
    }
}

TEST_F(Dialogs, CancelChangesNothingAfterToggling) {
    ShellApp &app = shell->app;
    app.kempston_mode = 0;
    app.directions_on_num_keys = true;
    int before[KEY_MAP_SIZE];
    std::memcpy(before, app.key_map, sizeof before);
    DefineKeysDialog d(app);
    d.on_init();
    d.command(ID_KEMPSTON);
    d.command(ID_MIRROR);
    d.control(DEFINE_KEYS_LISTS[0])->selected = 0;
    d.command(DIALOG_CANCEL);
    EXPECT_EQ(d.end_code, DIALOG_CANCEL);
    EXPECT_EQ(app.kempston_mode, 0u);
    EXPECT_TRUE(app.directions_on_num_keys);
    EXPECT_EQ(std::memcmp(before, app.key_map, sizeof before), 0);
}

TEST_F(Dialogs, SaveSnapshotStartsWithTheCurrentName) {
    shell->app.current_name = "game.z80";
    SaveSnapshotDialog d(shell->app);
    EXPECT_EQ(d.on_init(), 0);
    EXPECT_EQ(d.control(ID_SAVE_NAME)->edit, "game.z80");
    EXPECT_EQ(d.controls[static_cast<size_t>(d.focus)].id, ID_SAVE_NAME);
    d.control(ID_SAVE_NAME)->edit = std::string(400, 'n');
    d.command(DIALOG_DONE);
    EXPECT_EQ(d.chosen.size(), 255u); // room is left for ".z80"
}

TEST(InfoWindowText, AboutTextHasBothVersions) {
    EXPECT_EQ(InfoWindow::about_text(), "Vexil 0.1\r\n\r\nVexilmo 0.1");
}

} // namespace
