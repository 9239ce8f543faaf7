#include "platform/sqlite_settings.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr const char *SCHEMA = "CREATE TABLE IF NOT EXISTS registry_keys ("
                               "  path TEXT PRIMARY KEY COLLATE NOCASE);"
                               "CREATE TABLE IF NOT EXISTS registry_values ("
                               "  path TEXT NOT NULL COLLATE NOCASE,"
                               "  name TEXT NOT NULL COLLATE NOCASE,"
                               "  value INTEGER NOT NULL,"
                               "  PRIMARY KEY (path, name));";

} // namespace

std::string SqliteSettings::default_path() {
    std::string base;
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        base = xdg;
    else if (const char *home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.config";
    else
        base = ".";
    return base + "/vexilmo/registry.sqlite3";
}

SqliteSettings::SqliteSettings(const std::string &path) {
    if (path != ":memory:") {
        std::string ignored; // a folder that cannot be made shows as a file that cannot be opened
        size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0) make_folders(path.substr(0, slash), ignored);
    }
    if (open_database(path)) return;
    if (path == ":memory:") return;
    // Unreadable: keep it for the user to look at, and start afresh.
    std::string aside = path + ".broken";
    std::rename(path.c_str(), aside.c_str());
    notice_ = "vexilmo: the settings file " + path + " could not be read; it was moved to " +
              aside + " and the defaults are used";
    open_database(path);
}

bool SqliteSettings::open_database(const std::string &path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    sqlite3_busy_timeout(db_, 2000);
    if (!exec("PRAGMA synchronous = FULL;") || !exec(SCHEMA) ||
        sqlite3_prepare_v2(db_, "INSERT OR IGNORE INTO registry_keys (path) VALUES (?1);", -1,
                           &insert_key_, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "SELECT value FROM registry_values WHERE path = ?1 AND name = ?2;",
                           -1, &select_value_, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_,
                           "INSERT INTO registry_values (path, name, value) VALUES (?1, ?2, ?3) "
                           "ON CONFLICT (path, name) DO UPDATE SET value = excluded.value;",
                           -1, &upsert_value_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(insert_key_);
        sqlite3_finalize(select_value_);
        sqlite3_finalize(upsert_value_);
        insert_key_ = select_value_ = upsert_value_ = nullptr;
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    return true;
}

SqliteSettings::~SqliteSettings() {
    sqlite3_finalize(insert_key_);
    sqlite3_finalize(select_value_);
    sqlite3_finalize(upsert_value_);
    sqlite3_close(db_);
}

bool SqliteSettings::exec(const char *sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool SqliteSettings::open_key(const std::string &key) {
    if (!db_) return false;
    sqlite3_reset(insert_key_);
    sqlite3_bind_text(insert_key_, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    bool ok = sqlite3_step(insert_key_) == SQLITE_DONE;
    sqlite3_reset(insert_key_);
    return ok;
}

bool SqliteSettings::read(const std::string &key, const std::string &name, uint32_t &value) {
    if (!db_) return false;
    sqlite3_reset(select_value_);
    sqlite3_bind_text(select_value_, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(select_value_, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    bool found = sqlite3_step(select_value_) == SQLITE_ROW;
    if (found) value = static_cast<uint32_t>(sqlite3_column_int64(select_value_, 0));
    sqlite3_reset(select_value_);
    return found;
}

bool SqliteSettings::put(const std::string &key, const std::string &name, uint32_t value) {
    sqlite3_reset(upsert_value_);
    sqlite3_bind_text(upsert_value_, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(upsert_value_, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(upsert_value_, 3, static_cast<sqlite3_int64>(value));
    bool ok = sqlite3_step(upsert_value_) == SQLITE_DONE;
    sqlite3_reset(upsert_value_);
    return ok;
}

bool SqliteSettings::write(const std::string &key, const std::string &name, uint32_t value) {
    return write_all(key, {{name, value}});
}

bool SqliteSettings::write_all(const std::string &key,
                               const std::vector<std::pair<std::string, uint32_t>> &values) {
    if (!db_ || !exec("BEGIN IMMEDIATE;")) return false;
    bool ok = open_key(key);
    for (const auto &[name, value] : values)
        if (ok) ok = put(key, name, value);
    if (ok && exec("COMMIT;")) return true;
    exec("ROLLBACK;");
    return false;
}
