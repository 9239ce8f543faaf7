#include "platform/regular_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Empty for a plain file, else what it is instead.
std::string not_a_file(const struct stat &st) {
    if (S_ISREG(st.st_mode)) return "";
    if (S_ISDIR(st.st_mode)) return "it is a folder, not a file";
    if (S_ISFIFO(st.st_mode)) return "it is a FIFO (a named pipe), not a file";
    if (S_ISSOCK(st.st_mode)) return "it is a socket, not a file";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "it is a device, not a file";
    return "it is not a plain file";
}

int refuse(std::string *why, const std::string &reason) {
    if (why) *why = reason;
    return -1;
}

} // namespace

std::string not_a_plain_file(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 ? not_a_file(st) : "";
}

int open_regular_file(const char *path, std::string *why) {
    // Looked at before opening, since opening a device can already act on it (a tape drive
    // rewinds, a modem line hangs up); looked at again after, in case the name changed between.
    struct stat st;
    if (stat(path, &st) != 0) return refuse(why, std::strerror(errno));
    if (std::string what = not_a_file(st); !what.empty()) return refuse(why, what);
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return refuse(why, std::strerror(errno));
    int flags = fcntl(fd, F_GETFL);
    std::string what;
    if (fstat(fd, &st) != 0)
        what = std::strerror(errno);
    else
        what = not_a_file(st);
    if (what.empty() && (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0))
        what = std::strerror(errno);
    if (!what.empty()) {
        close(fd);
        return refuse(why, what);
    }
    return fd;
}

FILE *open_regular_stream(const std::string &path, std::string *why) {
    int fd = open_regular_file(path.c_str(), why);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "rb");
    if (!f) {
        if (why) *why = std::strerror(errno);
        close(fd);
    }
    return f;
}

std::string read_regular_file(const std::string &path, std::string &text, size_t limit) {
    std::string why;
    FILE *f = open_regular_stream(path, &why);
    if (!f) return why;
    text.clear();
    char chunk[65536];
    int err = 0;
    bool too_large = false;
    for (;;) {
        errno = 0;
        const size_t n = std::fread(chunk, 1, sizeof chunk, f);
        if (n < sizeof chunk && std::ferror(f)) {
            err = errno ? errno : EIO;
            break;
        }
        if (text.size() + n > limit) {
            too_large = true;
            break;
        }
        text.append(chunk, n);
        if (n < sizeof chunk) break;
    }
    std::fclose(f);
    if (err) return std::strerror(err);
    if (too_large) return "it is larger than " + std::to_string(limit) + " bytes";
    return "";
}
