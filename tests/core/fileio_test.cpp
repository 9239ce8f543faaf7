#include "core/fileio.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class FileIo : public ::testing::Test {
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

// Opens, sizes and reads a file the way the loaders do; -1 size on failure.
int read_whole(std::string path, std::vector<uint8_t> &out) {
    std::vector<char> text(path.begin(), path.end());
    text.push_back('\0');
    int slot = file_open(text.data(), 1);
    if (slot < 0) return -1;
    int size = 0;
    uint8_t *block = nullptr;
    int ok = file_size(slot, &size) == 0 && file_read_all(slot, &block, &size) == 0;
    file_close(slot);
    if (!ok) return -1;
    out.assign(block, block + size);
    file_buffer_free(block, size);
    return size;
}

TEST_F(FileIo, ReadsWholeFilesUpToTheLimit) {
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
TEST_F(FileIo, SixteenMebibytesIsTheLimit) {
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

TEST_F(FileIo, CaseIsForgiven) {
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
TEST_F(FileIo, BackslashInANameIsKeptNotTurnedIntoASlash) {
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

TEST_F(FileIo, FiveSlotsAndNoWriting) {
    std::string path = make_file("x", 4);
    std::vector<int> slots;
    for (int i = 0; i < 6; i++) {
        std::vector<char> text(path.begin(), path.end());
        text.push_back('\0');
        slots.push_back(file_open(text.data(), 1));
    }
    EXPECT_EQ(slots, (std::vector<int>{0, 1, 2, 3, 4, -1}));
    for (int s : slots) EXPECT_EQ(file_close(s), 0);
    std::vector<char> text(path.begin(), path.end());
    text.push_back('\0');
    EXPECT_EQ(file_open(text.data(), 0), -1);
    // Only plain files: neither a folder nor a device.
    for (const char *name : {"/tmp", "/dev/null", "/dev/zero"}) {
        std::string other = name;
        EXPECT_EQ(file_open(other.data(), 1), -1) << name;
    }
}

} // namespace
