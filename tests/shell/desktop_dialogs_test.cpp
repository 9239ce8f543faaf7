// Options, Define keys and Save snapshot as in the desktop layout: windows among the others,
// the Spectrum running on while they are open, Escape closing them, and what Done does.
#include "host/machine_files.h"
#include "shell/desktop_layout.h"
#include "shell/dialogs.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/run_tool.h"

#include <filesystem>
#include <fstream>

namespace {

class DesktopDialogs : public ::testing::Test {
  protected:
    temp_folder home;
    std::unique_ptr<HeadlessShell> shell;
    char saved_folder[HOST_PATH_SIZE];

    void SetUp() override {
        std::memcpy(saved_folder, program_folder, sizeof saved_folder);
        std::snprintf(program_folder, sizeof program_folder, "%s", home.path().c_str());
        std::filesystem::create_directories(home / "Roms");
        shell = std::make_unique<HeadlessShell>(DESKTOP_WIDTH, DESKTOP_HEIGHT);
        ASSERT_TRUE(shell->start_core());
        shell->app.use_desktop_layout();
        shell->app.set_paused(false);
        shell->app.current_name = AUTOSAVE_NAME;
    }
    void TearDown() override {
        shell->stop_core();
        std::memcpy(program_folder, saved_folder, sizeof saved_folder);
    }
    DesktopLayout &layout() { return *shell->app.desktop_layout; }
    void open(DesktopAction action) {
        layout().ask(action);
        layout().carry_out();
    }
    void key(int code) {
        layout().on_message(Message{MSG_KEY_DOWN, code});
        layout().on_message(Message{MSG_KEY_UP, code});
        layout().carry_out();
    }
    // Frames of the running Spectrum, as the main loop runs them with a window open.
    long run_frames(int count) {
        const long before = shell->app.frames;
        for (int i = 0; i < count; i++) {
            shell->app.run_frame();
            layout().carry_out();
        }
        return shell->app.frames - before;
    }
};

TEST_F(DesktopDialogs, EachOpensAsAWindowTheSpectrumRunsUnderAndEscapeClosesIt) {
    for (DesktopAction action : {ACT_OPTIONS, ACT_DEFINE_KEYS, ACT_SAVE_SNAPSHOT_AS}) {
        SCOPED_TRACE(action);
        open(action);
        ASSERT_NE(layout().dialog(), nullptr);
        EXPECT_EQ(layout().focus(), DesktopLayout::FOCUS_DIALOG);
        EXPECT_FALSE(shell->app.paused);
        EXPECT_EQ(run_frames(5), 5) << "the Spectrum ran on";
        key(PHONE_BACK);
        EXPECT_EQ(layout().dialog(), nullptr);
        EXPECT_EQ(layout().focus(), DesktopLayout::FOCUS_SPECTRUM);
    }
}

TEST_F(DesktopDialogs, OptionsDoneAppliesWhatWasTickedAndCancelNothing) {
    const bool border = shell->app.border;
    for (int done : {DIALOG_CANCEL, DIALOG_DONE}) {
        open(ACT_OPTIONS);
        layout().dialog()->command(ID_BORDER);
        layout().dialog()->command(done);
        layout().carry_out();
        EXPECT_EQ(layout().dialog(), nullptr);
        EXPECT_EQ(shell->app.border, done == DIALOG_DONE ? !border : border);
    }
}

TEST_F(DesktopDialogs, SaveSnapshotAsSavesTheTypedNameAndAsksBeforeReplacingOne) {
    const std::string saved = home / "Roms/game.z80";
    auto save_as = [&](const std::string &name) {
        open(ACT_SAVE_SNAPSHOT_AS);
        layout().dialog()->control(ID_SAVE_NAME)->edit = name;
        layout().dialog()->focus = 1; // the name's box: Enter is Save
        ASSERT_EQ(layout().dialog()->controls[1].kind, CONTROL_EDIT);
        key(PHONE_ACTION);
    };
    save_as("game");
    ASSERT_TRUE(std::filesystem::exists(saved));
    EXPECT_FALSE(layout().replace_question_open());
    EXPECT_EQ(shell->app.current_name, "game.z80");

    // The same name in another case is the same file: asked about; Escape keeps the file.
    std::ofstream(saved, std::ios::trunc) << "kept";
    save_as("GAME.Z80");
    EXPECT_TRUE(layout().replace_question_open());
    run_frames(3); // the question waits while the Spectrum runs
    key(PHONE_BACK);
    EXPECT_FALSE(layout().replace_question_open());
    EXPECT_EQ(read_file(saved), "kept");
    EXPECT_EQ(layout().focus(), DesktopLayout::FOCUS_SPECTRUM);

    save_as("game");
    ASSERT_TRUE(layout().replace_question_open());
    key(PHONE_ACTION);
    EXPECT_FALSE(layout().replace_question_open());
    EXPECT_NE(read_file(saved), "kept") << "replaced by the snapshot";
    EXPECT_EQ(shell->app.current_name, "game.z80");

    // A name that would leave Roms/ is said in a message, nothing saved.
    save_as("../out");
    EXPECT_TRUE(layout().notice_open());
    EXPECT_FALSE(std::filesystem::exists(home / "out.z80"));
}

} // namespace
