// Whole files: read completely into one memory block (never mapped), written so that the
// previous file survives any failure, with the messages a person reads when either fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The largest file read whole (16 MiB): every snapshot and tape in use fits; larger files
// are refused.
constexpr int FILE_READ_LIMIT = 16 * 1024 * 1024;

// Finds a missing name again without regard to case, part by part between the '/'s; path is
// changed in place (a match has the same length). '/' alone separates the parts: a backslash
// is a character of a name. 1 when some part was re-cased.
int file_resolve_path(char *path);

enum file_read_result {
    FILE_READ_OK = 0,
    FILE_READ_OPEN_FAILED, // missing, not a plain file, or not readable
    FILE_READ_STAT_FAILED, // its size could not be learnt
    FILE_READ_FAILED,      // a read error, or no memory for it
    FILE_READ_TOO_LARGE,   // more than FILE_READ_LIMIT bytes
};

// Reads the whole plain file at `path` (its case resolved in place first) into `data`. Only a
// plain file opens: a folder, FIFO or device fails at once, before a byte is read. `error`
// (may be null) receives the failure's errno: EISDIR for a folder, ENOTSUP for another file
// that is not plain, the system's errno otherwise; 0 on success. An empty file gives no data.
file_read_result file_read_whole(char *path, std::vector<uint8_t> &data, int *error = nullptr);

// The line that tells a person why reading `path` failed, each beginning with `program`:
// "vexil: couldn't open `game.z80': No such file or directory", "... Couldn't stat ...",
// "... Couldn't read ...", with the system's reason, or what the name is when it is there but
// is not a plain file. A file past the limit is named with the limit instead: "huge.sna: the
// file is too large to load (the limit is 16 MiB)".
std::string file_read_message(const char *program, const char *path, file_read_result result,
                              int error);

// Writing a whole file so that the previous one survives any failure: the data goes to a
// temporary file beside the target, is flushed and synced, and is renamed over the target
// only then. The path's case is resolved as for reading. `error` (may be null)
// receives the failure's errno (ENAMETOOLONG, ENOSPC, EACCES...), 0 on success.
enum { FILE_WRITE_OK = 0, FILE_WRITE_OPEN_FAILED, FILE_WRITE_SHORT, FILE_WRITE_CLOSE_FAILED };
int file_write_whole(const char *path, const uint8_t *data, size_t size, int *error = nullptr);

// Test hook: writes stop after this many bytes (a full disc); -1 for no limit.
extern long file_write_limit;

// The line that tells a person why writing `path` failed ("vexil: error opening `x.z80': File
// name too long", "error writing to", "error closing"), with the system's reason.
std::string file_write_message(const char *program, const char *path, int result, int error);

// A file message: `format` with `program`, then the path as shown_text.h quotes it, and
// `reason` after it when given.
std::string file_message(const char *format, const char *program, const char *path,
                         const char *reason = nullptr);
