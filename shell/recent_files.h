// The files opened last, newest first, kept in a small text file beside the settings: one
// absolute path a line, each maybe followed by a line of what its last run used, a tab and
// `model=NAME` (the model's --machine name). A line that is no absolute path is passed over,
// so a list written with the models reads in a program that knows none, and one without them
// here.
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
    // The model (its row in MODEL_ROWS) the file's last run used, or -1.
    int model_of(const std::string &file) const;
    // Keeps the model with a file of the list (saved), or none (-1); false when the file is not
    // in the list or the list could not be saved.
    bool set_model(const std::string &file, int model);
    const std::vector<std::string> &files() const { return files_; }
    const std::string &path() const { return path_; }
    // Why the list is kept in memory only, or empty.
    const std::string &notice() const { return notice_; }

  private:
    bool save() const;
    std::string path_;
    std::vector<std::string> files_;
    std::vector<int> models_; // by files_' place: the model its last run used, or -1
    std::string notice_;
};
