#include "shell/recent_files.h"

#include "platform/regular_file.h"
#include "platform/whole_file.h"

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <sys/stat.h>

namespace {

bool storable(const std::string &file) {
    if (file.empty() || file[0] != '/') return false;
    return std::none_of(file.begin(), file.end(), [](char c) { return c == '\n' || c == '\r'; });
}

} // namespace

void RecentFiles::load(const std::string &path) {
    path_ = path;
    files_.clear();
    notice_.clear();
    if (path.empty()) return;
    std::string text;
    if (std::string why = read_regular_file(path, text, FILE_LIMIT); !why.empty()) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) return; // none yet: made by add
        // Something else holds the name: it is left alone, and the list lives in memory.
        notice_ = "the list of recent files " + path + " cannot be read: " + why +
                  "; it was left as it is, and recent files are kept for this run only";
        path_.clear();
        return;
    }
    std::istringstream in(text);
    for (std::string line; files_.size() < LIMIT && std::getline(in, line);)
        if (storable(line) && std::find(files_.begin(), files_.end(), line) == files_.end())
            files_.push_back(line);
}

bool RecentFiles::add(const std::string &file) {
    if (!storable(file)) return false;
    files_.erase(std::remove(files_.begin(), files_.end(), file), files_.end());
    files_.insert(files_.begin(), file);
    if (files_.size() > LIMIT) files_.resize(LIMIT);
    if (path_.empty()) return true;
    std::string text;
    for (const std::string &f : files_) text += f + "\n";
    return file_write_whole(path_.c_str(), reinterpret_cast<const uint8_t *>(text.data()),
                            text.size()) == FILE_WRITE_OK;
}
