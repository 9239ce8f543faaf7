#include "platform/sqlite_settings.h"

#include "platform/regular_file.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

// Every SQLite database file begins with these 16 bytes.
constexpr char SQLITE_HEADER[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                    'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

// Whether a file holds something other than an SQLite database: it is not empty (SQLite takes
// an empty file as a new database) and does not begin with the database header.
bool foreign_content(const std::string &path) {
    std::FILE *f = open_regular_stream(path);
    if (!f) return false;
    char head[sizeof SQLITE_HEADER];
    size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return n > 0 && (n < sizeof head || std::memcmp(head, SQLITE_HEADER, sizeof head) != 0);
}

bool is_damage(int code) {
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

bool is_busy(int code) {
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

// Why a write to the settings file failed, in the user's terms where the file system says so
// (the file or its folder read-only: SQLite writes its journal beside the file), else SQLite's.
std::string write_failure(const std::string &path, int code) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    if (access(path.c_str(), W_OK) != 0 && errno != ENOENT) return "it is read-only";
    if (access(folder.c_str(), W_OK) != 0) return "its folder " + folder + " is read-only";
    return sqlite3_errstr(code);
}

} // namespace

std::string set_aside(const std::string &path) {
    for (int n = 1; n <= 1000; n++) {
        std::string aside = path + ".broken" + (n == 1 ? "" : "-" + std::to_string(n));
#ifdef __EMSCRIPTEN__
        // No renameat2 in emscripten; the page is the only program on its file system, so
        // no other can take the name between the look and the rename.
        struct stat st;
        if (lstat(aside.c_str(), &st) == 0) continue;
        if (rename(path.c_str(), aside.c_str()) == 0) return aside;
        return "";
#else
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno != EEXIST) return "";
#endif
    }
    return "";
}

std::string SqliteSettings::refusal(const std::string &path) {
    if (path == ":memory:") return "";
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "";
    if (S_ISDIR(st.st_mode))
        return path + " is a folder, not a settings file (name a file in it; a new name makes a "
                      "new settings file)";
    if (!S_ISREG(st.st_mode)) return path + " is not a regular file, so it cannot hold settings";
    if (foreign_content(path))
        return path + " is not a settings file (not an SQLite database); it was left as it is";
    return "";
}

SqliteSettings::SqliteSettings(const std::string &path, Origin origin, int busy_ms) : path_(path) {
    if (path == ":memory:") {
        if (open_database(path, busy_ms) != SQLITE_OK) notice_ = "vexilmo: no settings store";
        return;
    }
    if (origin == Origin::GIVEN) {
        if (std::string why = refusal(path); !why.empty()) {
            outcome_ = Outcome::REFUSED;
            notice_ = "vexilmo: " + why;
            return;
        }
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        fall_back_to_memory("the settings file " + path + " is not a regular file");
        return;
    }
    std::string ignored; // a folder that cannot be made shows as a file that cannot be opened
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) make_folders(path.substr(0, slash), ignored);

    const int code = open_database(path, busy_ms);
    if (code == SQLITE_OK) {
        if (std::string why = write_refusal(); !why.empty())
            move_to_memory("the settings file " + path + " cannot be written (" + why + ")");
        return;
    }
    if (code == SQLITE_READONLY || code == SQLITE_CANTOPEN) {
        fall_back_to_memory("the settings file " + path + " cannot be " +
                            (code == SQLITE_READONLY ? "written" : "opened") + " (" +
                            write_failure(path, code) + ")");
        return;
    }
    if (is_busy(code)) {
        fall_back_to_memory("the settings file " + path + " is in use by another program");
        return;
    }
    if (!is_damage(code)) {
        fall_back_to_memory("the settings file " + path +
                            " cannot be opened: " + sqlite3_errstr(code));
        return;
    }
    // Damaged: keep it for the user to look at, and start afresh.
    const std::string aside = set_aside(path);
    if (aside.empty()) {
        fall_back_to_memory("the settings file " + path +
                            " is damaged and could not be moved aside");
        return;
    }
    notice_ = "vexilmo: the settings file " + path + " could not be read; it was moved to " +
              aside + " and the defaults are used";
    if (open_database(path, busy_ms) != SQLITE_OK)
        fall_back_to_memory("a new settings file " + path + " cannot be made");
}

void SqliteSettings::fall_back_to_memory(const std::string &why) {
    outcome_ = Outcome::IN_MEMORY;
    notice_ = "vexilmo: " + why + "; it was left as it is, and settings are kept in memory " +
              "for this run only";
    open_database(":memory:", 0);
}

std::string SqliteSettings::write_refusal() {
    if (sqlite3_db_readonly(db_, "main") == 1) return write_failure(path_, SQLITE_READONLY);
    // A change that is rolled back: SQLite makes its journal beside the file for it, so a
    // folder that takes no new files shows here too. A busy file is not refused (it is only
    // waited for), as at the first read.
    if (!exec("BEGIN IMMEDIATE;")) {
        const int code = sqlite3_errcode(db_) & 0xFF;
        return is_busy(code) ? "" : write_failure(path_, code);
    }
    const bool written = exec("CREATE TABLE write_check (x);");
    const int code = sqlite3_errcode(db_) & 0xFF;
    exec("ROLLBACK;");
    return written ? "" : write_failure(path_, code);
}

bool SqliteSettings::cannot_write(int code) {
    return code == SQLITE_READONLY || code == SQLITE_CANTOPEN || code == SQLITE_IOERR ||
           code == SQLITE_FULL || code == SQLITE_PERM;
}

void SqliteSettings::move_to_memory(const std::string &why) {
    outcome_ = Outcome::IN_MEMORY;
    notice_ = "vexilmo: " + why + "; it was left as it is, and changes to the settings are kept " +
              "in memory for this run only";
    // The settings read so far stay in force; when even they cannot be copied, the defaults
    // are used.
    sqlite3 *memory = nullptr;
    bool copied = sqlite3_open(":memory:", &memory) == SQLITE_OK;
    if (copied) {
        sqlite3_backup *copy = sqlite3_backup_init(memory, "main", db_, "main");
        copied = copy && sqlite3_backup_step(copy, -1) == SQLITE_DONE;
        copied = sqlite3_backup_finish(copy) == SQLITE_OK && copied;
    }
    close_database();
    if (copied) {
        db_ = memory;
        copied = prepare_database(0) == SQLITE_OK;
    } else {
        sqlite3_close(memory);
    }
    if (!copied) open_database(":memory:", 0);
}

int SqliteSettings::open_database(const std::string &path, int busy_ms) {
    int code =
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (code != SQLITE_OK) {
        close_database();
        return code;
    }
    return prepare_database(busy_ms);
}

int SqliteSettings::prepare_database(int busy_ms) {
    sqlite3_busy_timeout(db_, busy_ms);
    // The schema is read (and made) here, so a busy or damaged file shows now, not later.
    for (const char *sql : {"PRAGMA synchronous = FULL;", SCHEMA}) {
        const int code = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        if (code != SQLITE_OK) {
            close_database();
            return code & 0xFF;
        }
    }
    if (sqlite3_prepare_v2(db_, "INSERT OR IGNORE INTO registry_keys (path) VALUES (?1);", -1,
                           &insert_key_, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "SELECT value FROM registry_values WHERE path = ?1 AND name = ?2;",
                           -1, &select_value_, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_,
                           "INSERT INTO registry_values (path, name, value) VALUES (?1, ?2, ?3) "
                           "ON CONFLICT (path, name) DO UPDATE SET value = excluded.value;",
                           -1, &upsert_value_, nullptr) != SQLITE_OK) {
        const int code = sqlite3_errcode(db_) & 0xFF;
        close_database();
        return code == SQLITE_OK ? SQLITE_ERROR : code;
    }
    // Later writes wait less: the window must not freeze for long on a busy file.
    sqlite3_busy_timeout(db_, busy_ms < 2000 ? busy_ms : 2000);
    return SQLITE_OK;
}

void SqliteSettings::close_database() {
    sqlite3_finalize(insert_key_);
    sqlite3_finalize(select_value_);
    sqlite3_finalize(upsert_value_);
    insert_key_ = select_value_ = upsert_value_ = nullptr;
    sqlite3_close(db_);
    db_ = nullptr;
}

SqliteSettings::~SqliteSettings() {
    close_database();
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
    const int code = transaction(key, values);
    if (code == SQLITE_OK) return true;
    if (outcome_ == Outcome::IN_MEMORY || !cannot_write(code)) return false;
    // The file stopped taking writes (made read-only, its disc full, past the size limit):
    // said once, and this write and the later ones are kept in memory.
    move_to_memory("the settings file " + path_ + " cannot be written any more (" +
                   write_failure(path_, code) + ")");
    if (on_notice) on_notice(notice_);
    return transaction(key, values) == SQLITE_OK;
}

int SqliteSettings::transaction(const std::string &key,
                                const std::vector<std::pair<std::string, uint32_t>> &values) {
    if (!db_) return SQLITE_MISUSE;
    if (!exec("BEGIN IMMEDIATE;")) return sqlite3_errcode(db_) & 0xFF;
    bool ok = open_key(key);
    for (const auto &[name, value] : values)
        if (ok) ok = put(key, name, value);
    if (ok && exec("COMMIT;")) return SQLITE_OK;
    int code = sqlite3_errcode(db_) & 0xFF;
    exec("ROLLBACK;");
    return code == SQLITE_OK ? SQLITE_ERROR : code;
}
