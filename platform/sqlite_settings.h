// The settings store in an SQLite file (or in memory): every write is a transaction, so a
// crash loses nothing that was written before it.
#pragma once

#include "platform/platform.h"

#include <functional>

struct sqlite3;
struct sqlite3_stmt;

class SqliteSettings : public SettingsStore {
  public:
    // How a file that cannot be used is treated.
    enum class Origin {
        DEFAULT, // the program's own place: a damaged file is set aside and made anew
        GIVEN,   // named by the user: a folder or a file that is not a database is refused
    };
    enum class Outcome {
        OPENED,    // the file is in use (perhaps after a damaged one was set aside)
        IN_MEMORY, // the file could not be used and was left alone; nothing is saved this run
        REFUSED,   // a given path that is not a settings file: nothing was touched
    };

    // ":memory:" keeps the settings in memory. A file that is missing is created. A database
    // held by another program is waited for up to `busy_ms`; still busy, or unusable for any
    // other reason than damage, the file is left alone and the settings live in memory. A file
    // that can be read but not written (itself or its folder read-only) is read, and changes
    // live in memory. A file SQLite reports as damaged or not a database is renamed to
    // "<file>.broken" (or ".broken-2", ... so that no earlier one is replaced) and made anew.
    // Except for OPENED without a set-aside, `notice` has a one-line explanation.
    explicit SqliteSettings(const std::string &path, Origin origin = Origin::DEFAULT,
                            int busy_ms = 5000);
    ~SqliteSettings() override;
    SqliteSettings(const SqliteSettings &) = delete;
    SqliteSettings &operator=(const SqliteSettings &) = delete;

    // Called once, with the new notice, when the file stops taking writes while in use (a
    // write fails other than by being busy): the settings then move to memory, that write
    // included.
    std::function<void(const std::string &)> on_notice;

    bool ok() const { return db_ != nullptr; }
    Outcome outcome() const { return outcome_; }
    const std::string &notice() const { return notice_; }

    bool open_key(const std::string &key) override;
    bool read(const std::string &key, const std::string &name, uint32_t &value) override;
    bool write(const std::string &key, const std::string &name, uint32_t value) override;
    bool write_all(const std::string &key,
                   const std::vector<std::pair<std::string, uint32_t>> &values) override;

    // Why a path the user gave cannot be a settings file (a folder, a device, a file that is
    // not an SQLite database), or empty when it can. Touches nothing.
    static std::string refusal(const std::string &path);

    // Where the desktop program keeps its settings: $XDG_CONFIG_HOME/vexilmo/registry.sqlite3.
    static std::string default_path();

  private:
    // SQLITE_OK, or the SQLite result code of the step that failed (the database is closed).
    int open_database(const std::string &path, int busy_ms);
    // The pragmas, the schema and the statements on the open database; as open_database.
    int prepare_database(int busy_ms);
    // Why the open file takes no writes, or empty when it does (or is only busy).
    std::string write_refusal();
    static bool cannot_write(int code);
    // Goes on in memory from a copy of what the file holds, with `why` in the notice.
    void move_to_memory(const std::string &why);
    // One write transaction: SQLITE_OK, or the result code of the step that failed.
    int transaction(const std::string &key,
                    const std::vector<std::pair<std::string, uint32_t>> &values);
    void close_database();
    void fall_back_to_memory(const std::string &why);
    bool exec(const char *sql);
    bool put(const std::string &key, const std::string &name, uint32_t value);

    std::string path_;
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *insert_key_ = nullptr;
    sqlite3_stmt *select_value_ = nullptr;
    sqlite3_stmt *upsert_value_ = nullptr;
    std::string notice_;
    Outcome outcome_ = Outcome::OPENED;
};

// Renames `path` to "<path>.broken", or the first of "<path>.broken-2", "-3", ... that does
// not exist, never replacing a file. The new name, or empty when it could not be moved.
std::string set_aside(const std::string &path);
