/*
 * Keeps a short list of paths with a model number for each, and writes the whole list back after a
 * change. files_ and models_ run in parallel: an entry has the same place in both, so insertions,
 * removals and cuts are done to the two together. load() sets path_, which save() writes to; while
 * it is empty, changes stay in memory and count as saved.
 */
#include "shell/recent_files.h"

#include "core/models.h"
#include "platform/regular_file.h"
#include "platform/whole_file.h"

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <sys/stat.h>

namespace {

bool storable(const std::string &file) {
    if (file.empty() || file[0] != '/') return false;
    // The list has one path a line, so a name with a line break in it would come back as two
    // entries.
    return std::none_of(file.begin(), file.end(), [](char c) { return c == '\n' || c == '\r'; });
}

// The line after a file's path that keeps the model its last run used.
constexpr const char MODEL_LINE[] = "\tmodel=";

int model_line(const std::string &line) {
    // sizeof counts the closing null, so n is 7: the tab and six characters. A shorter line
    // compares unequal, so substr is reached only with at least n characters.
    const size_t n = sizeof MODEL_LINE - 1;
    if (line.compare(0, n, MODEL_LINE) != 0) return -1;
    return model_by_option_name(std::string_view(line).substr(n));
}

} // namespace

void RecentFiles::load(const std::string &path) {
    path_ = path;
    files_.clear();
    models_.clear();
    notice_.clear();
    if (path.empty()) return;
    std::string text;
    if (std::string why = read_regular_file(path, text, FILE_LIMIT); !why.empty()) {
        struct stat st;
        // lstat looks at the name itself, so a symbolic link whose target is gone is not taken for
        // a missing list.
        if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) return; // none yet: made by add
        // Something else holds the name: it is left alone, and the list lives in memory.
        notice_ = "the list of recent files " + path + " cannot be read: " + why +
                  "; it was left as it is, and recent files are kept for this run only";
        path_.clear();
        return;
    }
    std::istringstream in(text);
    bool last_taken = false; // the path before this line was taken into the list
    for (std::string line; std::getline(in, line);) {
        if (const int model = model_line(line); model >= 0) {
            if (last_taken) models_.back() = model;
            continue;
        }
        // A model line after a duplicate or refused path must be dropped; without this flag it
        // would overwrite the model of the last path taken.
        last_taken = files_.size() < LIMIT && storable(line) &&
                     std::find(files_.begin(), files_.end(), line) == files_.end();
        if (last_taken) {
            files_.push_back(line);
            models_.push_back(-1);
        }
    }
}

int RecentFiles::model_of(const std::string &file) const {
    const auto at = std::find(files_.begin(), files_.end(), file);
    return at == files_.end() ? -1 : models_[static_cast<size_t>(at - files_.begin())];
}

bool RecentFiles::set_model(const std::string &file, int model) {
    const auto at = std::find(files_.begin(), files_.end(), file);
    // save() uses the number as an index into MODEL_OPTION_NAMES, so its range is checked here; -1
    // passes and writes no model line.
    if (at == files_.end() || model < -1 || model >= MODEL_COUNT) return false;
    models_[static_cast<size_t>(at - files_.begin())] = model;
    return save();
}

bool RecentFiles::save() const {
    if (path_.empty()) return true;
    std::string text;
    for (size_t i = 0; i < files_.size(); i++) {
        text += files_[i] + "\n";
        if (models_[i] >= 0)
            text += std::string(MODEL_LINE) + MODEL_OPTION_NAMES[models_[i]] + "\n";
    }
    return file_write_whole(path_.c_str(), reinterpret_cast<const uint8_t *>(text.data()),
                            text.size()) == FILE_WRITE_OK;
}

bool RecentFiles::add(const std::string &file) {
    if (!storable(file)) return false;
    const int model = model_of(file); // kept as the file moves to the front
    if (const auto at = std::find(files_.begin(), files_.end(), file); at != files_.end()) {
        models_.erase(models_.begin() + (at - files_.begin()));
        files_.erase(at);
    }
    files_.insert(files_.begin(), file);
    models_.insert(models_.begin(), model);
    if (files_.size() > LIMIT) {
        files_.resize(LIMIT);
        models_.resize(LIMIT);
    }
    return save();
}
