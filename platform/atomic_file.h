// Writing a file so that the previous one survives any failure: the data goes to a temporary
// file in the same folder, is flushed to disk, and only then renamed over the target.
#pragma once

#include <cstdio>
#include <string>

class atomic_file {
  public:
    atomic_file() = default;
    atomic_file(const atomic_file &) = delete;
    atomic_file &operator=(const atomic_file &) = delete;
    ~atomic_file(); // an uncommitted file is removed

    // Empty on success, else the reason.
    std::string open(const std::string &target);
    FILE *stream() { return file_; }
    bool write(const void *data, size_t size);
    // Flushes, syncs and renames over the target. Empty on success, else the reason; on
    // failure the target is untouched and the temporary file is gone.
    std::string commit();

  private:
    std::string target_;
    std::string temp_;
    FILE *file_ = nullptr;
};
