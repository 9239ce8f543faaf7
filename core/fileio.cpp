#include "core/fileio.h"

#include "core/host.h"
#include "core/machine.h"
#include "platform/atomic_file.h"
#include "platform/regular_file.h"
#include "base/shown_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FILE *file_slots[FILE_SLOTS];

bool path_exists(const char *path) {
    struct stat st;
    return stat(path, &st) == 0;
}

// Replaces the component starting at path[start] (length len) with a case-insensitive match
// found in its folder. The match has the same length, so the buffer never grows.
bool recase_component(char *path, size_t start, size_t len) {
    char folder[4096];
    if (start == 0) {
        std::strcpy(folder, ".");
    } else {
        size_t flen = (start == 1) ? 1 : start - 1; // keep "/" for the root
        if (flen >= sizeof folder) return false;
        std::memcpy(folder, path, flen);
        folder[flen] = '\0';
    }
    DIR *dir = opendir(folder);
    if (!dir) return false;
    bool found = false;
    while (struct dirent *entry = readdir(dir)) {
        if (std::strlen(entry->d_name) == len &&
            strncasecmp(entry->d_name, path + start, len) == 0) {
            std::memcpy(path + start, entry->d_name, len);
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

} // namespace

int file_resolve_path(char *path) {
    if (path_exists(path)) return 0;
    int recased = 0;
    size_t total = std::strlen(path);
    size_t start = 0;
    while (start < total) {
        if (path[start] == '/') {
            start++;
            continue;
        }
        size_t end = start;
        while (end < total && path[end] != '/') end++;
        char saved = path[end];
        path[end] = '\0';
        bool exists = path_exists(path);
        if (!exists) {
            if (!recase_component(path, start, end - start)) {
                path[end] = saved;
                return recased;
            }
            recased = 1;
        }
        path[end] = saved;
        start = end;
    }
    return recased;
}

int file_open(char *path, int for_reading) {
    if (!path || !for_reading) {
        errno = EINVAL;
        return -1;
    }
    file_resolve_path(path);
    int slot = 0;
    while (slot < FILE_SLOTS && file_slots[slot]) slot++;
    if (slot == FILE_SLOTS) {
        errno = EMFILE;
        return -1;
    }
    FILE *f = open_regular_stream(path);
    if (!f) {
        // Said as an errno to the callers: a folder, or another file that is not plain.
        struct stat st {};
        if (stat(path, &st) == 0 && !S_ISREG(st.st_mode))
            errno = S_ISDIR(st.st_mode) ? EISDIR : ENOTSUP;
        return -1;
    }
    file_slots[slot] = f;
    return slot;
}

static FILE *slot_file(int slot) {
    if (slot < 0 || slot >= FILE_SLOTS) return nullptr;
    return file_slots[slot];
}

int file_size(int slot, int *size) {
    FILE *f = slot_file(slot);
    if (!f || !size) return 1;
    struct stat st;
    long position = std::ftell(f);
    if (fstat(fileno(f), &st) != 0 || position < 0) return 1;
    std::rewind(f);
    // Past the read limit the size is only ever compared with it.
    off_t count = st.st_size > FILE_READ_LIMIT ? FILE_READ_LIMIT + 1 : st.st_size;
    *size = static_cast<int>(count);
    return 0;
}

int file_read_all(int slot, uint8_t **block, int *size) {
    FILE *f = slot_file(slot);
    if (!f || !block || !size) return 1;
    struct stat st;
    long position = std::ftell(f);
    if (fstat(fileno(f), &st) != 0 || position < 0) return 1;
    if (st.st_size - position > FILE_READ_LIMIT) return 1;
    // One byte more than the file holds, so that a file growing meanwhile is noticed.
    size_t capacity = static_cast<size_t>(st.st_size > position ? st.st_size - position : 0) + 1;
    auto *buffer = static_cast<uint8_t *>(std::malloc(capacity));
    if (!buffer) return 1;
    size_t count = 0;
    for (;;) {
        count += std::fread(buffer + count, 1, capacity - count, f);
        if (count < capacity) break; // end of file or a read error
        if (capacity > static_cast<size_t>(FILE_READ_LIMIT)) {
            std::free(buffer);
            return 1;
        }
        size_t grown = std::min(capacity * 2, static_cast<size_t>(FILE_READ_LIMIT) + 1);
        auto *bigger = static_cast<uint8_t *>(std::realloc(buffer, grown));
        if (!bigger) {
            std::free(buffer);
            return 1;
        }
        buffer = bigger;
        capacity = grown;
    }
    if (std::ferror(f)) {
        std::free(buffer);
        return 1;
    }
    *block = buffer;
    *size = static_cast<int>(count);
    return 0;
}

int file_close(int slot) {
    FILE *f = slot_file(slot);
    if (f) {
        std::fclose(f);
        file_slots[slot] = nullptr;
    }
    return 0;
}

int file_buffer_free(uint8_t *block, int size) {
    (void)size;
    std::free(block);
    return 0;
}

long file_write_limit = -1;

int file_write_whole(const char *path, const uint8_t *data, size_t size, int *error) {
    int ignored = 0;
    int &err = error ? *error : ignored;
    err = 0;
    char target[4096];
    int n = std::snprintf(target, sizeof target, "%s", path);
    if (n < 0 || n >= static_cast<int>(sizeof target)) {
        err = ENAMETOOLONG;
        return FILE_WRITE_OPEN_FAILED;
    }
    file_resolve_path(target);
    atomic_file out;
    if (!out.open(target).empty()) {
        err = out.error();
        return FILE_WRITE_OPEN_FAILED;
    }
    size_t allowed = size;
    if (file_write_limit >= 0 && static_cast<size_t>(file_write_limit) < size)
        allowed = static_cast<size_t>(file_write_limit);
    if (allowed && !out.write(data, allowed)) {
        err = out.error();
        return FILE_WRITE_SHORT;
    }
    if (allowed != size) { // the test hook's full disc
        err = ENOSPC;
        return FILE_WRITE_SHORT;
    }
    if (!out.commit().empty()) {
        err = out.error();
        return FILE_WRITE_CLOSE_FAILED;
    }
    return FILE_WRITE_OK;
}

void file_notice(const char *format, const char *path, const char *reason) {
    char text[1024];
    const std::string shown = error_quote(path);
    int n = std::snprintf(text, sizeof text, format, program_name, shown.c_str());
    if (reason && n >= 0 && static_cast<size_t>(n) < sizeof text)
        std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ": %s", reason);
    error_notice(text);
}

void file_error_notice(const char *path, const char *problem, const char *detail) {
    const char *slash = std::strrchr(path, '/');
    const std::string name = error_quote(slash ? slash + 1 : path);
    std::string text = name + ": " + problem;
    if (detail && *detail) text += std::string(": ") + detail;
    error_notice(text.c_str());
}

namespace {

// Why a file could not be opened for reading, from file_open's errno.
const char *open_failure(int error) {
    if (error == ENOTSUP) return "not a plain file (a device or a pipe)";
    return std::strerror(error ? error : EIO);
}

// The reason for a failed read or write, from its errno.
const char *io_failure(int error) {
    return std::strerror(error ? error : EIO);
}

// A byte count as a person reads it: "16 MiB", "128 KiB", "1000 bytes".
void size_text(char *text, size_t room, long bytes) {
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        std::snprintf(text, room, "%ld MiB", bytes / (1024 * 1024));
    else if (bytes >= 1024 && bytes % 1024 == 0)
        std::snprintf(text, room, "%ld KiB", bytes / 1024);
    else
        std::snprintf(text, room, "%ld bytes", bytes);
}

} // namespace

int file_load_reported(char *path, uint8_t **block, int *size) {
    int slot = file_open(path, 1);
    if (slot < 0) {
        const int error = errno;
        // A name that is there but not a plain file says what it is instead.
        const std::string what = not_a_plain_file(path);
        file_notice("%s: couldn't open `%s'", path,
                    what.empty() ? open_failure(error) : what.c_str());
        return 1;
    }
    if (file_size(slot, size) != 0) {
        file_notice("%s: Couldn't stat `%s'", path, io_failure(errno));
        file_close(slot);
        return 1;
    }
    if (file_read_all(slot, block, size) != 0) {
        if (*size > FILE_READ_LIMIT) {
            char limit[32], problem[96];
            size_text(limit, sizeof limit, FILE_READ_LIMIT);
            std::snprintf(problem, sizeof problem,
                          "the file is too large to load (the limit is %s)", limit);
            file_error_notice(path, problem);
        } else {
            file_notice("%s: Couldn't read `%s'", path, io_failure(errno));
        }
        file_close(slot);
        return 1;
    }
    if (file_close(slot) != 0) {
        file_notice("%s: Couldn't close `%s'", path);
        file_buffer_free(*block, *size);
        return 1;
    }
    return 0;
}

int file_save_reported(const char *path, const uint8_t *data, size_t size) {
    int error = 0;
    switch (file_write_whole(path, data, size, &error)) {
    case FILE_WRITE_OK: return 0;
    case FILE_WRITE_OPEN_FAILED:
        file_notice("%s: error opening `%s'", path, io_failure(error));
        return 1;
    case FILE_WRITE_SHORT:
        file_notice("%s: error writing to `%s'", path, io_failure(error));
        return 1;
    default: file_notice("%s: error closing `%s'", path, io_failure(error)); return 1;
    }
}
