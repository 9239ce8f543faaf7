// The settings store on a file that takes no writes: said once, the settings run on in memory.
#include "platform/sqlite_settings.h"
#include "tests/support/child_process.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *KEY = "Software\\Vexilmo";

std::string file_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Files the store's user owns (the tests' own, or nobody's when the tests run as root).
void give_to_plain_user(const std::string &path) {
    if (geteuid() == 0) {
        ASSERT_EQ(chown(path.c_str(), PLAIN_USER_ID, PLAIN_USER_ID), 0) << path;
    }
}

// What is wrong, in words, or empty.
std::string expect(bool holds, const std::string &what) {
    return holds ? "" : what + "; ";
}

// A read-only settings file or folder used to be opened as if writable: every write failed
// and nothing said so. Now it is said at start, what the file holds is read, and changes
// live in memory, the file left as it was.
TEST(SettingsStoreReadOnly, FileOrFolderThatTakesNoWritesIsReadAndChangesStayInMemory) {
    temp_folder dir;
    chmod(dir.path().c_str(), 0755);
    struct {
        std::string name;
        mode_t file_mode; // 0: no file
        mode_t folder_mode;
        std::string reason;
    } cases[] = {
        {"file", 0444, 0755, "cannot be written (it is read-only)"},
        {"folder", 0644, 0555,
         "cannot be written (its folder " + (dir / "folder") + " is read-only)"},
        {"new", 0, 0555, "cannot be opened (its folder " + (dir / "new") + " is read-only)"},
    };
    for (const auto &c : cases) {
        const std::string folder = dir / c.name, path = folder + "/registry.sqlite3";
        mkdir(folder.c_str(), 0755);
        give_to_plain_user(folder);
        if (c.file_mode) {
            {
                SqliteSettings store(path);
                ASSERT_TRUE(store.write(KEY, "Machine", 1));
            }
            give_to_plain_user(path);
            chmod(path.c_str(), c.file_mode);
        }
        chmod(folder.c_str(), c.folder_mode);
        const std::string before = file_text(path);
        EXPECT_EQ(in_child([&] {
                      if (std::string why = become_plain_user(); !why.empty()) return why;
                      SqliteSettings store(path);
                      uint32_t v = 0;
                      const bool had = store.read(KEY, "Machine", v);
                      std::string wrong = expect(
                          store.outcome() == SqliteSettings::Outcome::IN_MEMORY, "not in memory");
                      wrong += expect(store.notice().find(c.reason) != std::string::npos,
                                      "notice: " + store.notice());
                      wrong += expect(had == (c.file_mode != 0) && (!had || v == 1),
                                      "the file's value was not read");
                      wrong += expect(store.write(KEY, "Machine", 2), "a change was refused");
                      v = 0;
                      wrong += expect(store.read(KEY, "Machine", v) && v == 2,
                                      "a change did not hold in memory");
                      return wrong;
                  }),
                  "")
            << c.name;
        EXPECT_EQ(file_text(path), before) << c.name;
        struct stat st;
        EXPECT_EQ(stat((path + "-journal").c_str(), &st), -1) << c.name;
        chmod(folder.c_str(), 0755);
    }
}

// A file that stops taking writes while in use (its folder made read-only here; a full disc
// or the size limit are alike) is said once, and that write and the later ones hold in memory.
TEST(SettingsStoreReadOnly, FileThatStopsTakingWritesIsSaidOnceAndTheWriteIsKept) {
    temp_folder dir;
    chmod(dir.path().c_str(), 0755);
    const std::string folder = dir / "cfg", path = folder + "/registry.sqlite3";
    mkdir(folder.c_str(), 0755);
    give_to_plain_user(folder);
    EXPECT_EQ(
        in_child([&] {
            if (std::string why = become_plain_user(); !why.empty()) return why;
            SqliteSettings store(path);
            std::vector<std::string> notices;
            store.on_notice = [&](const std::string &text) { notices.push_back(text); };
            std::string wrong =
                expect(store.outcome() == SqliteSettings::Outcome::OPENED, "not opened");
            wrong += expect(store.write(KEY, "Machine", 1), "the first write failed");
            chmod(folder.c_str(), 0555);
            wrong += expect(store.write(KEY, "Machine", 2), "the write failed");
            wrong += expect(store.write(KEY, "Sound", 3), "a later write failed");
            uint32_t v = 0;
            wrong += expect(store.read(KEY, "Machine", v) && v == 2, "the change was lost");
            wrong += expect(store.outcome() == SqliteSettings::Outcome::IN_MEMORY, "not in memory");
            wrong += expect(notices.size() == 1 && notices[0] == store.notice() &&
                                notices[0].find("cannot be written any more (its folder " + folder +
                                                " is read-only)") != std::string::npos,
                            std::to_string(notices.size()) + " notices: " + store.notice());
            return wrong;
        }),
        "");
    chmod(folder.c_str(), 0755);
    SqliteSettings file(path);
    uint32_t v = 0;
    EXPECT_TRUE(file.read(KEY, "Machine", v));
    EXPECT_EQ(v, 1u); // what was written before stays on disc
    EXPECT_FALSE(file.read(KEY, "Sound", v));
}

} // namespace
