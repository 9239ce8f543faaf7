#include "platform/atomic_file.h"

#include "base/shown_text.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char TEMP_MARK[] = ".vexil-save-";
constexpr size_t TEMP_MARK_LENGTH = sizeof TEMP_MARK - 1;
constexpr size_t TEMP_RANDOM = 6; // mkstemp's XXXXXX
// The leading dot, the mark and the random part.
constexpr size_t TEMP_OVERHEAD = 1 + TEMP_MARK_LENGTH + TEMP_RANDOM;
constexpr long DEFAULT_NAME_MAX = 255;

std::string failure(const std::string &target, int err) {
    return "cannot write " + error_quote(target) + ": " + std::strerror(err);
}

size_t name_limit(const std::string &folder) {
    long max = pathconf(folder.c_str(), _PC_NAME_MAX);
    return static_cast<size_t>(max > 0 ? max : DEFAULT_NAME_MAX);
}

// How many bytes of the target's name the temporary keeps: all when they fit, else a prefix
// that ends on a whole UTF-8 character.
size_t kept_length(const std::string &name, size_t limit) {
    size_t room = limit > TEMP_OVERHEAD ? limit - TEMP_OVERHEAD : 0;
    if (name.size() <= room) return name.size();
    size_t keep = room;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) keep--;
    return keep;
}

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

std::string atomic_file::fail(int err) {
    error_ = err ? err : EIO;
    return failure(target_, error_);
}

bool atomic_file_is_temporary_name(const char *name) {
    size_t n = std::strlen(name);
    if (n < TEMP_OVERHEAD || name[0] != '.') return false;
    const char *mark = name + n - TEMP_RANDOM - TEMP_MARK_LENGTH;
    if (std::memcmp(mark, TEMP_MARK, TEMP_MARK_LENGTH) != 0) return false;
    for (size_t i = n - TEMP_RANDOM; i < n; i++)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

int atomic_file_remove_stale(const std::string &folder) {
#ifdef __EMSCRIPTEN__
    // emscripten's flock always succeeds and locks nothing, so a temporary that a save under
    // way holds cannot be told from a stale one: all are left in place.
    (void)folder;
    return 0;
#endif
    DIR *dir = opendir(folder.c_str());
    if (!dir) return 0;
    const int dfd = dirfd(dir);
    int removed = 0;
    while (struct dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (!atomic_file_is_temporary_name(name)) continue;
        int fd = openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        struct stat held, named;
        // Only our own plain files, that no running save holds locked, and still under that name.
        if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == geteuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(dfd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, named) &&
            unlinkat(dfd, name, 0) == 0)
            removed++;
        close(fd);
    }
    closedir(dir);
    return removed;
}

atomic_file::~atomic_file() {
    if (file_) {
        unlink(temp_.c_str());
        std::fclose(file_);
    }
}

std::string atomic_file::open(const std::string &target) {
    target_ = target;
    error_ = 0;
    const size_t slash = target.rfind('/');
    const std::string prefix = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = target.substr(prefix.size());
    if (name.empty()) return fail(EISDIR);
    const std::string folder = prefix.empty() ? "." : prefix;
    const size_t limit = name_limit(folder);
    if (name.size() > limit) return fail(ENAMETOOLONG);

    atomic_file_remove_stale(folder);

    const std::string base = prefix + "." + name.substr(0, kept_length(name, limit)) + TEMP_MARK;
    for (int attempt = 0; attempt < 16; attempt++) {
        std::string templ = base + "XXXXXX";
        int fd = mkostemp(templ.data(), O_CLOEXEC);
        if (fd < 0) return fail(errno);
        // Held until the rename; a file system without locks just leaves stale files in place.
        flock(fd, LOCK_EX);
        // Another save's clean-up may have taken the name before the lock was held.
        struct stat mine, named;
        if (fstat(fd, &mine) != 0 || lstat(templ.c_str(), &named) != 0 || !same_file(mine, named)) {
            close(fd);
            continue;
        }
        // mkstemp makes the file private; give it the usual mode.
#ifdef __EMSCRIPTEN__
        // emscripten's umask is 0777 whatever the host's, which would leave the file
        // unreadable (mode 0000): the usual mask of a desktop instead.
        const mode_t mask = 022;
#else
        mode_t mask = umask(0);
        umask(mask);
#endif
        fchmod(fd, 0666 & ~mask);
        file_ = fdopen(fd, "wb");
        if (!file_) {
            int err = errno;
            unlink(templ.c_str());
            close(fd);
            return fail(err);
        }
        temp_ = templ;
        return "";
    }
    return fail(EEXIST);
}

bool atomic_file::write(const void *data, size_t size) {
    if (!file_) {
        error_ = EBADF;
        return false;
    }
    errno = 0;
    if (std::fwrite(data, 1, size, file_) == size) return true;
    error_ = errno ? errno : EIO;
    return false;
}

std::string atomic_file::write_failure() const {
    return failure(target_, error_);
}

std::string atomic_file::commit() {
    if (!file_) return fail(EBADF);
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_) && fsync(fileno(file_)) == 0;
    int err = ok ? 0 : errno;
    // Renamed while still locked, so that no clean-up can take it on the way.
    if (ok && rename(temp_.c_str(), target_.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) unlink(temp_.c_str());
    // Everything is on disk already; closing cannot lose data any more.
    std::fclose(file_);
    file_ = nullptr;
    return ok ? "" : fail(err);
}
