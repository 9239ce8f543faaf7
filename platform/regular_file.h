// Opening a file for reading when it must be a plain file. Opening a FIFO for reading waits
// for a writer, and reading a device may never end: anything but a plain file is refused at
// once, with the reason in words, before a byte is read.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// A descriptor open for reading (blocking reads, close-on-exec), or -1 with the reason in
// `why` ("it is a FIFO, not a file", or the system's reason such as "No such file or
// directory"). Never waits.
int open_regular_file(const char *path, std::string *why = nullptr);
// What `path` is when it is there but is not a plain file ("it is a folder, not a file"), else
// empty (a plain file, or nothing there to look at).
std::string not_a_plain_file(const char *path);
// The same as open_regular_file, as a stdio stream ("rb"), or nullptr.
FILE *open_regular_stream(const std::string &path, std::string *why = nullptr);
// The whole of a plain file of at most `limit` bytes. Empty on success, else the reason as
// for open_regular_file (a longer file is refused, not cut).
std::string read_regular_file(const std::string &path, std::string &text, size_t limit);
