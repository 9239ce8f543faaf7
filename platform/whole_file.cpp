#include "platform/whole_file.h"

#include "base/shown_text.h"
#include "platform/atomic_file.h"
#include "platform/regular_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace {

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

// Opens a plain file for reading, or null with errno set (EISDIR for a folder, ENOTSUP for
// another file that is not plain).
FILE *open_plain(const char *path) {
    FILE *f = open_regular_stream(path);
    if (f) return f;
    const int error = errno;
    struct stat st {};
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode))
        errno = S_ISDIR(st.st_mode) ? EISDIR : ENOTSUP;
    else
        errno = error;
    return nullptr;
}

// Reads `f` to its end into `data`, refusing more than FILE_READ_LIMIT bytes.
file_read_result read_stream(FILE *f, std::vector<uint8_t> &data, int &error) {
    struct stat st;
    if (fstat(fileno(f), &st) != 0) {
        error = errno;
        return FILE_READ_STAT_FAILED;
    }
    if (st.st_size > FILE_READ_LIMIT) return FILE_READ_TOO_LARGE;
    // One byte more than the file holds, so that a file growing meanwhile is noticed.
    size_t capacity = static_cast<size_t>(st.st_size) + 1;
    data.resize(capacity);
    size_t count = 0;
    for (;;) {
        count += std::fread(data.data() + count, 1, capacity - count, f);
        if (count < capacity) break; // end of file or a read error
        if (capacity > static_cast<size_t>(FILE_READ_LIMIT)) {
            data.clear();
            return FILE_READ_TOO_LARGE;
        }
        capacity = std::min(capacity * 2, static_cast<size_t>(FILE_READ_LIMIT) + 1);
        data.resize(capacity);
    }
    if (std::ferror(f)) {
        error = errno;
        data.clear();
        return FILE_READ_FAILED;
    }
    data.resize(count);
    data.shrink_to_fit();
    return FILE_READ_OK;
}

// Why a file could not be opened for reading, from open_plain's errno.
const char *open_failure(int error) {
    if (error == ENOTSUP) return "not a plain file (a device or a pipe)";
    return std::strerror(error ? error : EIO);
}

// The reason for a failed read or write, from its errno.
const char *io_failure(int error) {
    return std::strerror(error ? error : EIO);
}

// A byte count as a person reads it: "16 MiB", "128 KiB", "1000 bytes".
std::string size_text(long bytes) {
    char text[32];
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        std::snprintf(text, sizeof text, "%ld MiB", bytes / (1024 * 1024));
    else if (bytes >= 1024 && bytes % 1024 == 0)
        std::snprintf(text, sizeof text, "%ld KiB", bytes / 1024);
    else
        std::snprintf(text, sizeof text, "%ld bytes", bytes);
    return text;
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

file_read_result file_read_whole(char *path, std::vector<uint8_t> &data, int *error) {
    int ignored = 0;
    int &err = error ? *error : ignored;
    err = 0;
    data.clear();
    if (!path) {
        err = EINVAL;
        return FILE_READ_OPEN_FAILED;
    }
    file_resolve_path(path);
    FILE *f = open_plain(path);
    if (!f) {
        err = errno;
        return FILE_READ_OPEN_FAILED;
    }
    const file_read_result result = read_stream(f, data, err);
    std::fclose(f);
    return result;
}

std::string file_message(const char *format, const char *program, const char *path,
                         const char *reason) {
    char text[1024];
    const std::string shown = error_quote(path);
    int n = std::snprintf(text, sizeof text, format, program, shown.c_str());
    if (reason && n >= 0 && static_cast<size_t>(n) < sizeof text)
        std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ": %s", reason);
    return text;
}

std::string file_read_message(const char *program, const char *path, file_read_result result,
                              int error) {
    switch (result) {
    case FILE_READ_OK: return "";
    case FILE_READ_OPEN_FAILED: {
        // A name that is there but not a plain file says what it is instead.
        const std::string what = not_a_plain_file(path);
        return file_message("%s: couldn't open `%s'", program, path,
                            what.empty() ? open_failure(error) : what.c_str());
    }
    case FILE_READ_STAT_FAILED:
        return file_message("%s: Couldn't stat `%s'", program, path, io_failure(error));
    case FILE_READ_FAILED:
        return file_message("%s: Couldn't read `%s'", program, path, io_failure(error));
    case FILE_READ_TOO_LARGE: break;
    }
    const char *slash = std::strrchr(path, '/');
    return error_quote(slash ? slash + 1 : path) +
           ": the file is too large to load (the limit is " + size_text(FILE_READ_LIMIT) + ")";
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

std::string file_write_message(const char *program, const char *path, int result, int error) {
    switch (result) {
    case FILE_WRITE_OK: return "";
    case FILE_WRITE_OPEN_FAILED:
        return file_message("%s: error opening `%s'", program, path, io_failure(error));
    case FILE_WRITE_SHORT:
        return file_message("%s: error writing to `%s'", program, path, io_failure(error));
    default: return file_message("%s: error closing `%s'", program, path, io_failure(error));
    }
}
