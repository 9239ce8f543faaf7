#include "platform/program_folder.h"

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

bool make_folder(const std::string &path, std::string &error) {
    if (is_folder(path)) return true;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !make_folder(path.substr(0, slash), error))
        return false;
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

std::string find_program_folder(const std::string &given, std::string &error) {
    if (!given.empty()) {
        if (!is_folder(given)) {
            error = "no such folder: " + given;
            return "";
        }
        // The autosave and the dialogs need these two.
        if (!make_folder(given + "/Roms", error) || !make_folder(given + "/Tapes", error))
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
    if (!make_folder(folder + "/Roms", error) || !make_folder(folder + "/Tapes", error)) return "";
    return folder;
}
