#include "platform/program_folder.h"

#include "base/shown_text.h"
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool is_folder(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string executable_folder() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    buffer[n] = '\0';
    std::string path(buffer);
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

} // namespace

std::string find_program_folder(const std::string &given, std::string &error) {
    if (!given.empty()) {
        if (!is_folder(given)) {
            error = "no such folder: " + error_quote(given);
            return "";
        }
        // The autosave and the dialogs need these two.
        if (!make_folders(given + "/Roms", error) || !make_folders(given + "/Tapes", error))
            return "";
        return given;
    }
    std::string exe = executable_folder();
    if (!exe.empty() && (is_folder(exe + "/Roms") || is_folder(exe + "/Tapes"))) return exe;

    std::string data;
    if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        data = xdg;
    else if (const char *home = std::getenv("HOME"); home && *home)
        data = std::string(home) + "/.local/share";
    else {
        error = "neither XDG_DATA_HOME nor HOME is set";
        return "";
    }
    std::string folder = data + "/vexilmo";
    if (!make_folders(folder + "/Roms", error) || !make_folders(folder + "/Tapes", error))
        return "";
    return folder;
}
