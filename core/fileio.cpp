#include "core/fileio.h"

#include "core/host.h"
#include "core/machine.h"
#include "platform/atomic_file.h"
#include "platform/regular_file.h"

#include <algorithm>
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
    if (!path || !for_reading) return -1;
    file_resolve_path(path);
    int slot = 0;
    while (slot < FILE_SLOTS && file_slots[slot]) slot++;
    if (slot == FILE_SLOTS) return -1;
    FILE *f = open_regular_stream(path);
    if (!f) return -1;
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
    if (error) *error = 0;
    char target[4096];
    int n = std::snprintf(target, sizeof target, "%s", path);
    if (n < 0 || n >= static_cast<int>(sizeof target)) return FILE_WRITE_OPEN_FAILED;
    file_resolve_path(target);
    atomic_file out;
    int result = FILE_WRITE_OK;
    size_t allowed = size;
    if (file_write_limit >= 0 && static_cast<size_t>(file_write_limit) < size)
        allowed = static_cast<size_t>(file_write_limit);
    if (!out.open(target).empty())
        result = FILE_WRITE_OPEN_FAILED;
    else if ((allowed && !out.write(data, allowed)) || allowed != size)
        result = FILE_WRITE_SHORT;
    else if (!out.commit().empty())
        result = FILE_WRITE_CLOSE_FAILED;
    if (error) *error = out.error();
    return result;
}

void file_notice(const char *format, const char *path) {
    char text[1024];
    std::snprintf(text, sizeof text, format, program_name, path);
    error_notice(text);
}

void file_error_notice(const char *path, const char *problem) {
    const char *slash = std::strrchr(path, '/');
    char text[1024];
    std::snprintf(text, sizeof text, "%s: %s", slash ? slash + 1 : path, problem);
    error_notice(text);
}

namespace {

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
        // A name that is there but not a plain file says what it is instead.
        const std::string what = not_a_plain_file(path);
        if (what.empty()) {
            file_notice("%s: couldn't open `%s'", path);
        } else {
            char text[1024];
            std::snprintf(text, sizeof text, "%s: couldn't open `%s': %s", program_name, path,
                          what.c_str());
            error_notice(text);
        }
        return 1;
    }
    if (file_size(slot, size) != 0) {
        file_notice("%s: Couldn't stat `%s'", path);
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
            file_notice("%s: Couldn't read `%s'", path);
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
    const int result = file_write_whole(path, data, size, &error);
    if (result == FILE_WRITE_OK) return 0;
    const char *what = result == FILE_WRITE_OPEN_FAILED ? "error opening"
                       : result == FILE_WRITE_SHORT     ? "error writing to"
                                                        : "error closing";
    char text[1024];
    if (error)
        std::snprintf(text, sizeof text, "%s: %s `%s': %s", program_name, what, path,
                      std::strerror(error));
    else
        std::snprintf(text, sizeof text, "%s: %s `%s'", program_name, what, path);
    error_notice(text);
    return 1;
}
