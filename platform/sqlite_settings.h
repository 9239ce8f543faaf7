// The settings store in an SQLite file (or in memory): every write is a transaction, so a
// crash loses nothing that was written before it.
#pragma once

#include "platform/platform.h"

struct sqlite3;
struct sqlite3_stmt;

class SqliteSettings : public SettingsStore {
  public:
    // ":memory:" keeps the settings in memory. A file that is missing is created; one that
    // cannot be read as settings is moved aside to "<file>.broken" and made anew, with a
    // one-line notice in `notice`.
    explicit SqliteSettings(const std::string &path);
    ~SqliteSettings() override;
    SqliteSettings(const SqliteSettings &) = delete;
    SqliteSettings &operator=(const SqliteSettings &) = delete;

    bool ok() const { return db_ != nullptr; }
    const std::string &notice() const { return notice_; }

    bool open_key(const std::string &key) override;
    bool read(const std::string &key, const std::string &name, uint32_t &value) override;
    bool write(const std::string &key, const std::string &name, uint32_t value) override;
    bool write_all(const std::string &key,
                   const std::vector<std::pair<std::string, uint32_t>> &values) override;

    // Where the desktop program keeps its settings: $XDG_CONFIG_HOME/vexilmo/registry.sqlite3.
    static std::string default_path();

  private:
    bool open_database(const std::string &path);
    bool exec(const char *sql);
    bool put(const std::string &key, const std::string &name, uint32_t value);

    sqlite3 *db_ = nullptr;
    sqlite3_stmt *insert_key_ = nullptr;
    sqlite3_stmt *select_value_ = nullptr;
    sqlite3_stmt *upsert_value_ = nullptr;
    std::string notice_;
};
