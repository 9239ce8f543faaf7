#include "platform/atomic_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

atomic_file::~atomic_file() {
    if (file_) {
        std::fclose(file_);
        unlink(temp_.c_str());
    }
}

std::string atomic_file::open(const std::string &target) {
    target_ = target;
    std::string templ = target + ".XXXXXX";
    int fd = mkstemp(templ.data());
    if (fd < 0) return "cannot write " + target + ": " + std::strerror(errno);
    temp_ = templ;
    mode_t mask = umask(0); // mkstemp makes the file private; give it the usual mode
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    file_ = fdopen(fd, "wb");
    if (!file_) {
        close(fd);
        unlink(temp_.c_str());
        return "cannot write " + target + ": " + std::strerror(errno);
    }
    return "";
}

bool atomic_file::write(const void *data, size_t size) {
    return file_ && std::fwrite(data, 1, size, file_) == size;
}

std::string atomic_file::commit() {
    if (!file_) return "cannot write " + target_;
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_) && fsync(fileno(file_)) == 0;
    int err = errno;
    ok = (std::fclose(file_) == 0) && ok;
    file_ = nullptr;
    if (ok && rename(temp_.c_str(), target_.c_str()) == 0) return "";
    if (ok) err = errno;
    unlink(temp_.c_str());
    return "cannot write " + target_ + ": " + std::strerror(err ? err : EIO);
}
