#include "platform/whole_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class WholeFile : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        char templ[] = "/tmp/vexil-fileio-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string make_file(const std::string &name, size_t size) {
        std::string path = dir + "/" + name;
        FILE *f = std::fopen(path.c_str(), "wb");
        for (size_t i = 0; i < size; i++) std::fputc(static_cast<int>(i * 7 & 0xFF), f);
        std::fclose(f);
        return path;
    }
};

// Reads a file the way the loaders do; -1 size on failure.
int read_whole(std::string path, std::vector<uint8_t> &out) {
    std::vector<char> text(path.begin(), path.end());
    text.push_back('\0');
    if (file_read_whole(text.data(), out) != FILE_READ_OK) return -1;
    return static_cast<int>(out.size());
}

TEST_F(WholeFile, ReadsWholeFilesUpToTheLimit) {
    struct {
        size_t size;
        int expected;
    } cases[] = {{0, 0}, {1, 1}, {16384, 16384}, {147487, 147487}, {600000, 600000}};
    for (auto c : cases) {
        std::vector<uint8_t> data;
        std::string path = make_file("f" + std::to_string(c.size), c.size);
        EXPECT_EQ(read_whole(path, data), c.expected) << c.size;
        if (c.expected > 0) {
            EXPECT_EQ(data[c.size - 1], static_cast<uint8_t>((c.size - 1) * 7));
        }
    }
}

// The limit is 16 MiB: a file of exactly that size is read, one byte more is refused.
TEST_F(WholeFile, SixteenMebibytesIsTheLimit) {
    for (int extra : {0, 1}) {
        std::string path = dir + "/big" + std::to_string(extra);
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fseek(f, FILE_READ_LIMIT + extra - 1, SEEK_SET), 0);
        std::fputc(0x5A, f);
        std::fclose(f);
        std::vector<uint8_t> data;
        EXPECT_EQ(read_whole(path, data), extra ? -1 : FILE_READ_LIMIT) << extra;
        if (!extra) {
            EXPECT_EQ(data.back(), 0x5A);
        }
    }
    EXPECT_EQ(FILE_READ_LIMIT, 16 * 1024 * 1024);
}

TEST_F(WholeFile, CaseIsForgiven) {
    make_file("AUTOSAVE.z80", 10);
    std::vector<uint8_t> data;
    EXPECT_EQ(read_whole(dir + "/AUTOSAVE.Z80", data), 10);
    EXPECT_EQ(read_whole(dir + "/autosave.Z80", data), 10);
    EXPECT_EQ(read_whole(dir + "/missing.z80", data), -1);

    std::string path = dir + "/AutoSave.Z80";
    std::vector<char> text(path.begin(), path.end());
    text.push_back('\0');
    EXPECT_EQ(file_resolve_path(text.data()), 1);
    EXPECT_EQ(std::string(text.data()), dir + "/AUTOSAVE.z80"); // the caller's string changes
}

// On POSIX a backslash is a character of a file's name like any other: "a\\b.tap" is that file,
// never "a/b.tap", for reading and for writing alike.
TEST_F(WholeFile, BackslashInANameIsKeptNotTurnedIntoASlash) {
    make_file("a\\b.tap", 3);
    std::vector<uint8_t> data;
    EXPECT_EQ(read_whole(dir + "/a\\b.tap", data), 3); // alone: it opens
    ASSERT_EQ(mkdir((dir + "/a").c_str(), 0700), 0);
    make_file("a/b.tap", 7);
    EXPECT_EQ(read_whole(dir + "/a\\b.tap", data), 3); // beside a/b.tap: still itself
    EXPECT_EQ(read_whole(dir + "/A\\B.TAP", data), 3); // and found without regard to case

    std::string path = dir + "/a\\b.tap";
    std::vector<char> text(path.begin(), path.end());
    text.push_back('\0');
    EXPECT_EQ(file_resolve_path(text.data()), 0);
    EXPECT_EQ(std::string(text.data()), path);

    const uint8_t saved[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(mkdir((dir + "/out").c_str(), 0700), 0);
    ASSERT_EQ(file_write_whole((dir + "/out\\x.szx").c_str(), saved, sizeof saved), FILE_WRITE_OK);
    EXPECT_EQ(read_whole(dir + "/out\\x.szx", data), 5);
    EXPECT_EQ(read_whole(dir + "/out/x.szx", data), -1);
    EXPECT_EQ(read_whole(dir + "/a/b.tap", data), 7); // the other file is untouched
}

// Only plain files are read: a folder, a FIFO or a device fails at once, with its errno.
TEST_F(WholeFile, OnlyPlainFilesAreRead) {
    const std::string fifo = dir + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct {
        std::string path;
        int error;
    } cases[] = {{"/tmp", EISDIR},
                 {"/dev/null", ENOTSUP},
                 {"/dev/zero", ENOTSUP},
                 {fifo, ENOTSUP},
                 {dir + "/missing", ENOENT}};
    for (const auto &c : cases) {
        std::vector<char> text(c.path.begin(), c.path.end());
        text.push_back('\0');
        std::vector<uint8_t> data;
        int error = 0;
        EXPECT_EQ(file_read_whole(text.data(), data, &error), FILE_READ_OPEN_FAILED) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
    }
    // The messages say what the name is, or the system's reason.
    EXPECT_EQ(file_read_message("vexil", fifo.c_str(), FILE_READ_OPEN_FAILED, ENOTSUP),
              "vexil: couldn't open `" + fifo + "': it is a FIFO (a named pipe), not a file");
    const std::string missing = dir + "/missing";
    EXPECT_EQ(file_read_message("vexil", missing.c_str(), FILE_READ_OPEN_FAILED, ENOENT),
              "vexil: couldn't open `" + missing + "': No such file or directory");
}

} // namespace
