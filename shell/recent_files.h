// The files opened last, newest first, kept in a small text file (one absolute path a line)
// beside the settings.
#pragma once

#include <string>
#include <vector>

class RecentFiles {
  public:
    static constexpr size_t LIMIT = 10;
    // The largest list file read: LIMIT paths of any length the system allows, with room over.
    static constexpr size_t FILE_LIMIT = 256 * 1024;

    // Reads the list from `path`; an empty path keeps the list in memory only. Lines that are
    // not absolute paths are left out. A path that names anything but a plain file (a FIFO, a
    // folder), or a file that cannot be read, is left alone: the list is kept in memory only
    // and notice() says why.
    void load(const std::string &path);
    // Puts a file at the front (once), drops the oldest past LIMIT, and saves the list; false
    // when it could not be saved (the list in memory is still changed).
    bool add(const std::string &file);
    const std::vector<std::string> &files() const { return files_; }
    const std::string &path() const { return path_; }
    // Why the list is kept in memory only, or empty.
    const std::string &notice() const { return notice_; }

  private:
    std::string path_;
    std::vector<std::string> files_;
    std::string notice_;
};
