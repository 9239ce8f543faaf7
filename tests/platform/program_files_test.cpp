// The programs and the files around them: what they read and write beside the Spectrum's own
// files (lists, pictures, settings, recent files), and how they fail.
#include "platform/single_instance.h"
#include "tests/support/program_home.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using ProgramFiles = program_home;

bool is_fifo(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// A FIFO where a batch list, a reference picture or the recent files' list is looked for is
// refused at once with a message; opening one for reading used to wait for a writer for ever.
TEST_F(ProgramFiles, FifosInPlaceOfListsPicturesAndRecentFilesAreRefusedNotWaitedOn) {
    ASSERT_EQ(vexil_run("--frames 1 --save " + shell_quote(home / "game.z80")).status, 0);
    for (const char *name : {"list.txt", "screen.png", "recent-files"})
        ASSERT_EQ(mkfifo((home / name).c_str(), 0600), 0) << name;
    const std::string fifo = "it is a FIFO (a named pipe), not a file";
    struct {
        std::string command;
        std::string message;
    } cases[] = {
        {std::string(VEXIL_RUN) + " --home " + shell_quote(home.path()) + " --batch " +
             shell_quote(home / "list.txt"),
         "cannot read the list " + (home / "list.txt") + ": " + fifo},
        {std::string(VEXIL_RUN) + " --home " + shell_quote(home.path()) +
             " --frames 1 --expect-screen " + shell_quote(home / "screen.png"),
         "cannot open " + (home / "screen.png") + ": " + fifo},
        // The list beside the settings; the snapshot opened is not added to it.
        {std::string(VEXILMO) + " --headless --home " + shell_quote(home.path()) + " --config " +
             shell_quote(home / "registry.sqlite3") + " --frames 3 " +
             shell_quote(home / "game.z80"),
         "the list of recent files " + (home / "recent-files") + " cannot be read: " + fifo},
    };
    for (const auto &c : cases) {
        tool_result r = run_command("timeout 20 " + c.command);
        EXPECT_NE(r.status, 124) << "still waiting: " << c.command;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.command << "\n" << r.err;
    }
    EXPECT_TRUE(is_fifo(home / "recent-files")); // left as it was, not replaced by a file
}

// A second start says what became of its file: handed over (a newline in the path included),
// or, when the path cannot be sent, that it was not, with a failing status, rather than
// "handed" when only the window came forward.
TEST_F(ProgramFiles, SecondStartSaysWhetherItsFileWasHandedOver) {
    temp_folder runtime;
    SingleInstance first;
    ASSERT_EQ(first.acquire("vexilmo", runtime.path()), SingleInstance::Role::FIRST);
    const std::string second = "XDG_RUNTIME_DIR=" + shell_quote(runtime.path()) + " " + VEXILMO +
                               " --home " + shell_quote(home.path()) + " ";
    const std::string two_lines = home / "two\nlines.tap";
    tool_result r = run_command(second + shell_quote(two_lines));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("handed " + two_lines + " to it"), std::string::npos) << r.err;
    std::vector<std::string> files;
    EXPECT_TRUE(first.take_requests(files));
    EXPECT_EQ(files, std::vector<std::string>{two_lines});

    const std::string too_long = "/" + std::string(SingleInstance::PATH_LIMIT, 'x') + ".tap";
    r = run_command(second + shell_quote(too_long));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("could not be handed to it: its path cannot be handed over"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("handed " + too_long), std::string::npos) << r.err;
    files.clear();
    EXPECT_FALSE(first.take_requests(files));
}

} // namespace
