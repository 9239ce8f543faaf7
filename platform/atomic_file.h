// Writing a file so that the previous one survives any failure: the data goes to a temporary
// file in the same folder, is flushed to disk, and only then renamed over the target.
//
// The temporary is named "." + the target's name + ".vexil-save-" + six random letters or
// digits, the target's name cut so that the whole fits the folder's name limit. It stays locked
// (flock) while it is written, so a save that was killed leaves an unlocked one: each open
// removes such stale temporaries of ours from the folder, and nothing else.
#pragma once

#include <cstdio>
#include <string>

class atomic_file {
  public:
    atomic_file() = default;
    atomic_file(const atomic_file &) = delete;
    atomic_file &operator=(const atomic_file &) = delete;
    ~atomic_file(); // an uncommitted file is removed

    // Empty on success, else the reason ("cannot write PATH: REASON", the path cut to
    // QUOTE_LIMIT as shown_text.h quotes it).
    std::string open(const std::string &target);
    FILE *stream() { return file_; }
    bool write(const void *data, size_t size);
    // Why open, write or commit last failed (an errno value such as ENOSPC or EFBIG), or 0.
    int error() const { return error_; }
    // "cannot write <target>: <why>" for the last failure.
    std::string write_failure() const;
    // Flushes, syncs and renames over the target. Empty on success, else the reason; on
    // failure the target is untouched and the temporary file is gone.
    std::string commit();
    const std::string &temporary_path() const { return temp_; }

  private:
    std::string fail(int err); // records err; the text open and commit return
    std::string target_;
    std::string temp_;
    FILE *file_ = nullptr;
    int error_ = 0;
};

// True for a name this module gives its temporary files.
bool atomic_file_is_temporary_name(const char *name);
// Removes the temporaries in `folder` that no save holds any more; returns how many.
int atomic_file_remove_stale(const std::string &folder);
