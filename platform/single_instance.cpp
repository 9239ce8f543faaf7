#include "platform/single_instance.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

std::string runtime_folder() {
    if (const char *xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) return xdg;
    std::string folder = "/tmp/vexilmo-" + std::to_string(getuid());
    mkdir(folder.c_str(), 0700);
    return folder;
}

bool fill_address(sockaddr_un &address, const std::string &path) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

SingleInstance::~SingleInstance() {
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        unlink(socket_path_.c_str());
    }
    if (lock_fd_ >= 0) close(lock_fd_);
}

bool SingleInstance::acquire(const std::string &name, const std::string &folder_given) {
    const std::string folder = folder_given.empty() ? runtime_folder() : folder_given;
    const std::string lock_path = folder + "/" + name + ".lock";
    socket_path_ = folder + "/" + name + ".sock";
    sockaddr_un address;
    const bool addressable = fill_address(address, socket_path_);

    lock_fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd_ >= 0 && flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        close(lock_fd_);
        lock_fd_ = -1;
        // Another copy runs: ask it to come forward.
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && addressable &&
            connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            const char request[] = "raise\n";
            (void)!write(fd, request, sizeof request - 1);
        }
        if (fd >= 0) close(fd);
        return false;
    }
    // The first copy (or one that cannot lock at all, which then runs on its own).
    if (!addressable) return true;
    unlink(socket_path_.c_str());
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd_ >= 0 &&
        (bind(listen_fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
         listen(listen_fd_, 4) != 0)) {
        close(listen_fd_);
        listen_fd_ = -1;
    }
    return true;
}

bool SingleInstance::raise_requested() {
    if (listen_fd_ < 0) return false;
    bool requested = false;
    for (;;) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) break;
        char buffer[16];
        if (read(fd, buffer, sizeof buffer) > 0) requested = true;
        close(fd);
    }
    return requested;
}
