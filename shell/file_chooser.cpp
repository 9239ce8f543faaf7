#include "shell/file_chooser.h"

#include "libzxf/file_types.h"
#include "platform/platform.h"
#include "platform/ui.h"
#include "shell/app.h"
#include "shell/dialogs.h"

#include <imgui.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace {

// Letters typed within this time of each other make one name to jump to.
constexpr uint32_t TYPE_AHEAD_MS = 1000;

bool is_folder(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string parent_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

std::string join(const std::string &folder, const std::string &name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool starts_without_case(const std::string &text, const std::string &prefix) {
    return text.size() >= prefix.size() &&
           strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

bool selectable(FileChooser::RowKind kind) {
    return kind != FileChooser::ROW_HEADING;
}

} // namespace

bool is_spectrum_file(const std::string &name) {
    return is_snapshot_name(name) || is_tape_name(name) || is_pok_name(name) ||
           is_recording_name(name);
}

bool is_tape_file(const std::string &name) {
    return is_tape_name(name);
}

FileChooser::FileChooser(ShellApp &app, const std::string &folder) : app_(app) {
    std::string start = folder;
    if (start.empty() && !app.recent.files().empty()) start = parent_of(app.recent.files()[0]);
    if (start.empty() || !is_folder(start)) {
        const char *home = std::getenv("HOME");
        start = home && *home ? home : "/";
    }
    if (!is_folder(start)) start = "/";
    enter(start);
}

void FileChooser::enter(const std::string &folder_given) {
    std::string folder = folder_given;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::vector<FolderEntry> entries;
    message_.clear();
    if (!list_folder(folder, entries)) {
        message_ = "This folder cannot be read.";
        entries.clear();
    }
    const std::string came_from = folder_;
    folder_ = folder;
    typed_.clear(); // a new folder, a new name to look for
    rows_.clear();
    std::vector<Row> recent;
    for (const std::string &file : app_.recent.files()) {
        if (!is_regular(file)) continue; // gone since: not offered
        const size_t slash = file.rfind('/');
        recent.push_back({ROW_RECENT, file.substr(slash + 1), file});
    }
    if (!recent.empty()) {
        rows_.push_back({ROW_HEADING, "Recent", ""});
        rows_.insert(rows_.end(), recent.begin(), recent.end());
    }
    rows_.push_back({ROW_HEADING, folder_, ""});
    if (folder_ != "/") rows_.push_back({ROW_PARENT, "..", parent_of(folder_)});
    int select = -1;
    for (const FolderEntry &e : entries) {
        if (e.name.empty() || e.name[0] == '.') continue; // hidden, as desktops do
        if (!e.folder && !is_spectrum_file(e.name)) continue;
        const std::string path = join(folder_, e.name);
        if (e.folder && path == came_from) select = static_cast<int>(rows_.size());
        rows_.push_back({e.folder ? ROW_FOLDER : ROW_FILE, e.folder ? e.name + "/" : e.name, path});
    }
    if (select < 0) {
        // The newest recent file, else the first entry of the folder.
        for (size_t i = 0; i < rows_.size() && select < 0; i++)
            if (selectable(rows_[i].kind)) select = static_cast<int>(i);
    }
    selected_ = select;
    scroll_to_selection_ = true;
}

void FileChooser::move(int step) {
    const int n = static_cast<int>(rows_.size());
    for (int i = selected_ + step; i >= 0 && i < n; i += step) {
        if (selectable(rows_[static_cast<size_t>(i)].kind)) {
            selected_ = i;
            scroll_to_selection_ = true;
            return;
        }
    }
}

bool FileChooser::activate(int row) {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return false;
    const Row r = rows_[static_cast<size_t>(row)];
    switch (r.kind) {
    case ROW_RECENT:
    case ROW_FILE: chosen_ = r.path; return true;
    case ROW_PARENT:
    case ROW_FOLDER: enter(r.path); return false;
    default: return false;
    }
}

void FileChooser::jump_to(const std::string &typed) {
    // The folder's own entries first, then the recent files.
    for (RowKind wanted : {ROW_FOLDER, ROW_RECENT}) {
        for (size_t i = 0; i < rows_.size(); i++) {
            const Row &r = rows_[i];
            const bool fits = wanted == ROW_FOLDER ? (r.kind == ROW_FOLDER || r.kind == ROW_FILE)
                                                   : r.kind == ROW_RECENT;
            if (fits && starts_without_case(r.label, typed)) {
                selected_ = static_cast<int>(i);
                scroll_to_selection_ = true;
                return;
            }
        }
    }
}

bool FileChooser::handle(const Message &m) {
    Ui &ui = *app_.ui;
    switch (m.type) {
    case MSG_CLOSE:
        app_.quit_requested = true;
        cancelled_ = true;
        return true;
    case MSG_KEY_DOWN:
        switch (m.param) {
        case 38: move(-1); return false;
        case 40: move(+1); return false;
        case 33:
            for (int i = 0; i < 8; i++) move(-1);
            return false;
        case 34:
            for (int i = 0; i < 8; i++) move(+1);
            return false;
        case 13:
        case 39: {
            // Right only goes into folders; the action key opens whatever is selected.
            const bool folder_row = selected_ >= 0 &&
                                    rows_[static_cast<size_t>(selected_)].kind != ROW_RECENT &&
                                    rows_[static_cast<size_t>(selected_)].kind != ROW_FILE;
            if (m.param == 39 && !folder_row) return false;
            return activate(selected_);
        }
        case 37:
        case 8:
            if (folder_ != "/") enter(parent_of(folder_));
            return false;
        case 27: cancelled_ = true; return true;
        default: return false;
        }
    case MSG_KEY_UP:
        if (m.param == 112) return activate(selected_);
        if (m.param == 113) {
            cancelled_ = true;
            return true;
        }
        ui.feed(m);
        return false;
    case MSG_CHAR: {
        const uint32_t now = app_.platform.clock.now_ms();
        if (now - typed_ms_ > TYPE_AHEAD_MS) typed_.clear();
        typed_ms_ = now;
        typed_ += m.text;
        jump_to(typed_);
        return false;
    }
    case MSG_MOUSE_MOVE:
    case MSG_MOUSE_DOWN:
    case MSG_MOUSE_UP:
    case MSG_MOUSE_WHEEL: ui.feed(m); return false;
    case MSG_DROP_FILE: app_.open_later(m.text); return false;
    default: return false;
    }
}

void FileChooser::draw() {
    app_.ui->draw([this] {
        dialog_window_begin("chooser");
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        ImGui::TextUnformatted(PROGRAM_TITLE);
        ImGui::SameLine();
        ImGui::TextDisabled("- Open");
        ImGui::Separator();
        const float top = ImGui::GetCursorPosY();
        build_rows(ImVec2(size.x, size.y - SOFT_KEY_BAR - top - 2));
        switch (soft_key_bar("Open", "Cancel")) {
        case 1: activated_ = selected_; break;
        case 2: cancelled_ = true; break;
        default: break;
        }
        ImGui::End();
    });
}

void FileChooser::build_in_window() {
    const ImVec2 room = ImGui::GetContentRegionAvail();
    const float buttons = ImGui::GetFrameHeightWithSpacing();
    build_rows(ImVec2(room.x, room.y - buttons));
    if (ImGui::Button("Open")) activated_ = selected_;
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) cancelled_ = true;
}

bool FileChooser::after_frame() {
    if (cancelled_) return true;
    if (activated_ < 0) return false;
    const int row = activated_;
    activated_ = -1;
    return activate(row);
}

void FileChooser::build_rows(const ImVec2 &size) {
    ImGui::BeginChild("files", size, false, ImGuiWindowFlags_AlwaysVerticalScrollbar);
    for (size_t i = 0; i < rows_.size(); i++) {
        const Row &r = rows_[i];
        ImGui::PushID(static_cast<int>(i));
        if (r.kind == ROW_HEADING) {
            if (i > 0) ImGui::Separator();
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextColored(ImVec4(1.0f, 0.8f, 0.0f, 1.0f), "%s", r.label.c_str());
            ImGui::PopTextWrapPos();
            if (r.label == folder_ && !message_.empty())
                ImGui::TextDisabled("%s", message_.c_str());
        } else {
            const bool is_selected = static_cast<int>(i) == selected_;
            if (text_selectable(r.label, is_selected, ImGuiSelectableFlags_AllowDoubleClick)) {
                selected_ = static_cast<int>(i);
                if (ImGui::IsMouseDoubleClicked(0)) activated_ = selected_;
            }
            if (r.kind == ROW_RECENT) {
                ImGui::SameLine();
                ImGui::TextDisabled("%s", parent_of(r.path).c_str());
            }
            if (is_selected && scroll_to_selection_) {
                ImGui::SetScrollHereY(0.5f);
                scroll_to_selection_ = false;
            }
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
}

std::string FileChooser::run() {
    Ui *ui = app_.ui.get();
    if (!ui || !ui->ok()) return "";
    chosen_.clear();
    cancelled_ = false;
    for (;;) {
        draw();
        if (cancelled_) break;
        if (activated_ >= 0) {
            if (after_frame()) break;
            continue;
        }
        Message m;
        if (!app_.platform.messages.get(m)) {
            cancelled_ = true;
            break;
        }
        if (handle(m)) break;
    }
    ui->clear_active();
    return cancelled_ ? "" : chosen_;
}
