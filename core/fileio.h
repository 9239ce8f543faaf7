// Whole-file reading: files are read completely into one memory block, never mapped.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int FILE_SLOTS = 5;
// The largest file read whole (16 MiB): every snapshot and tape in use fits; larger files
// are refused.
constexpr int FILE_READ_LIMIT = 16 * 1024 * 1024;

// Opens a file for reading and returns its slot (0..4), or -1 with errno set (EISDIR for a
// folder, ENOTSUP for another file that is not plain, EMFILE when no slot is free). When the
// exact name does not exist, each part of the path is looked up again without regard to case
// (the path is changed in place); '/' alone separates the parts, a backslash is a character of a
// name. Only plain files open: a folder, FIFO or device gives -1 at once. for_reading 0 always
// fails.
int file_open(char *path, int for_reading);
// The file's size (FILE_READ_LIMIT + 1 for any larger file); rewinds it. 0, or 1 for a bad
// slot or a read error.
int file_size(int slot, int *size);
// A new block with the whole file (from its current position). 0, or 1 on a read error, no
// memory, or a file of more than FILE_READ_LIMIT bytes. An empty file gives a size 0 block.
int file_read_all(int slot, uint8_t **block, int *size);
int file_close(int slot);
int file_buffer_free(uint8_t *block, int size);

// Finds a missing name again without regard to case, part by part between the '/'s; path is
// changed in place (a match has the same length). 1 when some part was re-cased.
int file_resolve_path(char *path);

// Writing a whole file so that the previous one survives any failure: the data goes to a
// temporary file beside the target, is flushed and synced, and is renamed over the target
// only then. The path's case is resolved as for reading. `error` (may be null)
// receives the failure's errno (ENAMETOOLONG, ENOSPC, EACCES...), 0 on success.
enum { FILE_WRITE_OK = 0, FILE_WRITE_OPEN_FAILED, FILE_WRITE_SHORT, FILE_WRITE_CLOSE_FAILED };
int file_write_whole(const char *path, const uint8_t *data, size_t size, int *error = nullptr);

// Test hook: writes stop after this many bytes (a full disc); -1 for no limit.
extern long file_write_limit;

// Formats a file message (program_name, then the path as shown_text.h quotes it) into 1024
// bytes for error_notice, with `reason` after it when given.
void file_notice(const char *format, const char *path, const char *reason = nullptr);

// Tells the user what is wrong with a file, by its name (quoted as shown_text.h does), and
// what the reader found when `detail` says anything: "game.z80: corrupt data: RAM page 5 is
// missing".
void file_error_notice(const char *path, const char *problem, const char *detail = nullptr);

// The whole-file read as every loader does it, each failure handed to error_notice with the
// loaders' texts ("couldn't open", "Couldn't stat", "Couldn't read", "Couldn't close") and the
// system's reason ("No such file or directory"); a file past the limit is named with the
// limit. 0 or 1.
int file_load_reported(char *path, uint8_t **block, int *size);
// file_write_whole, each failure handed to error_notice ("error opening", "error writing to",
// "error closing") with the system's reason ("File name too long", "No space left on
// device"). 0 or 1.
int file_save_reported(const char *path, const uint8_t *data, size_t size);
