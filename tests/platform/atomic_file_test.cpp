#include "platform/atomic_file.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace {

std::string read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string listing(const temp_folder &dir) {
    return run_command("ls -A " + shell_quote(dir.path())).out;
}

TEST(AtomicFile, ReplacesOnlyOnCommit) {
    temp_folder dir;
    std::string target = dir / "save.z80";
    { std::ofstream(target) << "old"; }
    {
        atomic_file f;
        ASSERT_EQ(f.open(target), "");
        ASSERT_TRUE(f.write("new", 3));
        EXPECT_EQ(read_all(target), "old"); // not yet
        EXPECT_EQ(f.commit(), "");
    }
    EXPECT_EQ(read_all(target), "new");
    EXPECT_EQ(listing(dir), "save.z80\n");
}

TEST(AtomicFile, AbandonedWriteLeavesTheOldFile) {
    temp_folder dir;
    std::string target = dir / "save.z80";
    { std::ofstream(target) << "old"; }
    {
        atomic_file f;
        ASSERT_EQ(f.open(target), "");
        ASSERT_TRUE(f.write("partial", 7));
    } // dropped without commit, as after a failed write
    EXPECT_EQ(read_all(target), "old");
    EXPECT_EQ(listing(dir), "save.z80\n");
}

TEST(AtomicFile, FailedRenameReportsAndCleansUp) {
    temp_folder dir;
    std::string target = dir / "folder";
    mkdir(target.c_str(), 0755);
    atomic_file f;
    ASSERT_EQ(f.open(target), "");
    f.write("x", 1);
    std::string err = f.commit();
    EXPECT_NE(err.find("cannot write " + target), std::string::npos) << err;
    EXPECT_EQ(listing(dir), "folder\n");
    atomic_file g;
    EXPECT_NE(g.open(dir / "missing/x"), "");
}

} // namespace
