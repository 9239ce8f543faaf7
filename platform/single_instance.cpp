/*
 * Lets one copy of a program run for each lock name and folder, and passes a later copy's wish to
 * the running one. The copy that gets an exclusive file lock listens on a Unix socket beside it; a
 * later copy finds the lock held and sends a raise or open request there. The role must be
 * acquired before requests are taken, and taking them never waits, so it can be polled. Since a
 * stream may deliver a request in pieces, each connection gathers its bytes until the scanner
 * finds them whole or bad.
 */
#include "platform/single_instance.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr const char RAISE[] = "raise\n";
constexpr const char OPEN[] = "open ";
constexpr size_t OPEN_LENGTH = sizeof OPEN - 1;
// The header of an "open" request: "open " and at most four digits, then the newline.
constexpr size_t OPEN_HEADER_LIMIT = OPEN_LENGTH + 4 + 1;
// New connections taken in one call, so that a flood cannot hold the window.
constexpr int ACCEPTS_PER_CALL = 64;

// Cut to 32 bits, the count wraps after about 49.7 days; an age found by unsigned subtraction
// stays right across the wrap.
uint32_t now_ms() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string default_folder() {
    if (const char *xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) return xdg;
    return "/tmp/vexilmo-" + std::to_string(getuid());
}

// Empty when the folder is fit to hold the lock and the socket, else why not. A missing folder
// is made private first; one that exists must already be ours alone.
std::string check_folder(const std::string &folder) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot make " + folder + ": " + std::strerror(errno);
    struct stat st;
    // lstat does not follow a symbolic link, so a link fails the next test even when it points to
    // a folder.
    if (lstat(folder.c_str(), &st) != 0) return "cannot look at " + folder;
    if (!S_ISDIR(st.st_mode)) return folder + " is not a folder";
    if (st.st_uid != getuid()) return folder + " belongs to another user";
    // 077 covers the group and other bits: mode 0700 passes, 0750 is refused.
    if (st.st_mode & 077) return folder + " is open to other users";
    return "";
}

bool fill_address(sockaddr_un &address, const std::string &path) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The closing zero needs room too, so a path exactly as long as sun_path is refused.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Empty when the whole request was written to the first copy's socket, else why not.
std::string send_request(const sockaddr_un &address, const std::string &request) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::strerror(errno);
    // A send that finds no room for one second fails with EAGAIN, which ends the loop with a
    // reason instead of waiting on a first copy that reads nothing.
    timeval limit{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::string why;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        why = std::strerror(errno);
    for (size_t sent = 0; why.empty() && sent < request.size();) {
        // Without MSG_NOSIGNAL, a first copy that closed its end would kill this process by
        // SIGPIPE. A short send only moves the offset, and the next round sends the rest.
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR)
            why = std::strerror(errno);
    }
    close(fd);
    return why;
}

// A path an earlier copy sent on one line: absolute, without control characters.
bool line_path(const std::string &path) {
    if (path.empty() || path[0] != '/') return false;
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

} // namespace

// An empty result means the path cannot be sent. The length goes ahead of the path, so a newline
// inside a file name does no harm: /tmp/a becomes "open 6", a newline, then the six bytes.
std::string single_instance_request(const std::string &file) {
    if (file.empty()) return RAISE;
    if (file[0] != '/' || file.size() > SingleInstance::PATH_LIMIT ||
        file.find('\0') != std::string::npos)
        return "";
    return OPEN + std::to_string(file.size()) + "\n" + file;
}

// INCOMPLETE asks for more bytes; COMPLETE demands that nothing follows the request, and only then
// is file changed.
RequestScan single_instance_scan(const std::string &data, std::string &file) {
    if (data.size() > SingleInstance::REQUEST_LIMIT) return RequestScan::BAD;
    const size_t raise = sizeof RAISE - 1;
    // Only as many bytes as have come are compared, so "rai", or no data at all, matches and waits
    // for the rest.
    if (data.compare(0, raise, RAISE, 0, std::min(data.size(), raise)) == 0) {
        if (data.size() < raise) return RequestScan::INCOMPLETE;
        if (data.size() > raise) return RequestScan::BAD;
        file.clear();
        return RequestScan::COMPLETE;
    }
    if (data.compare(0, OPEN_LENGTH, OPEN, 0, std::min(data.size(), OPEN_LENGTH)) != 0)
        return RequestScan::BAD;
    if (data.size() <= OPEN_LENGTH) return RequestScan::INCOMPLETE;
    const size_t newline = data.find('\n');
    if (data[OPEN_LENGTH] == '/') { // an earlier copy's request: the path up to the newline
        if (newline == std::string::npos) return RequestScan::INCOMPLETE;
        std::string path = data.substr(OPEN_LENGTH, newline - OPEN_LENGTH);
        if (newline + 1 != data.size() || !line_path(path)) return RequestScan::BAD;
        file = path;
        return RequestScan::COMPLETE;
    }
    size_t length = 0, digits = 0;
    for (size_t i = OPEN_LENGTH; i < data.size() && data[i] >= '0' && data[i] <= '9'; i++) {
        // The limit works out as 10 - 5 - 1 = 4 digits, so length cannot pass 9999 or overflow.
        if (++digits > OPEN_HEADER_LIMIT - OPEN_LENGTH - 1) return RequestScan::BAD;
        length = length * 10 + static_cast<size_t>(data[i] - '0');
    }
    // With no newline yet, the header can wait only if digits alone follow the prefix: "open 12"
    // waits, "open 12x" is refused.
    if (newline == std::string::npos)
        return OPEN_LENGTH + digits == data.size() && data.size() < OPEN_HEADER_LIMIT
                   ? RequestScan::INCOMPLETE
                   : RequestScan::BAD;
    if (digits == 0 || newline != OPEN_LENGTH + digits || data[OPEN_LENGTH] == '0' ||
        length > SingleInstance::PATH_LIMIT)
        return RequestScan::BAD;
    const size_t body = newline + 1;
    // For "open 6" the newline is at 6 and the body at 7, so the request is whole at exactly 13
    // bytes.
    if (data.size() < body + length) return RequestScan::INCOMPLETE;
    if (data.size() > body + length) return RequestScan::BAD;
    std::string path = data.substr(body);
    // Building the request again applies the sender's own rules, so a relative path or one holding
    // a zero byte is refused.
    if (single_instance_request(path) != data) return RequestScan::BAD;
    file = path;
    return RequestScan::COMPLETE;
}

bool single_instance_parse(const std::string &request, std::string &file) {
    std::string found;
    if (single_instance_scan(request, found) != RequestScan::COMPLETE) return false;
    file = found;
    return true;
}

// The socket file is removed before the lock is given up; the other way round, a new first copy
// could bind its socket and have it unlinked here.
SingleInstance::~SingleInstance() {
    for (Connection &c : connections_) close(c.fd);
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        unlink(socket_path_.c_str());
    }
    if (lock_fd_ >= 0) close(lock_fd_);
}

// The lock decides the role, not the socket. The kernel drops it when its holder ends, even by a
// crash, so a leftover lock file stops nobody. For SECOND, handed_over_ tells whether the request
// was written whole, and notice_ why not.
SingleInstance::Role SingleInstance::acquire(const std::string &name,
                                             const std::string &folder_given,
                                             const std::string &file) {
    const std::string folder = folder_given.empty() ? default_folder() : folder_given;
    if (std::string why = check_folder(folder); !why.empty()) {
        notice_ = "vexilmo: " + why + "; running without the one-copy guard";
        return Role::UNGUARDED;
    }
    const std::string lock_path = folder + "/" + name + ".lock";
    socket_path_ = folder + "/" + name + ".sock";
    sockaddr_un address;
    const bool addressable = fill_address(address, socket_path_);

    lock_fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd_ < 0) {
        notice_ = "vexilmo: cannot open the lock " + lock_path + " (" + std::strerror(errno) +
                  "); running without the one-copy guard";
        return Role::UNGUARDED;
    }
    if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        close(lock_fd_);
        lock_fd_ = -1;
        // Another copy runs: ask it to come forward, with the file if it can be sent.
        std::string request = single_instance_request(file);
        std::string why = request.empty() ? "its path cannot be handed over (it must be an "
                                            "absolute path of at most " +
                                                std::to_string(PATH_LIMIT) + " bytes)"
                          : !addressable ? "the socket's path " + socket_path_ + " is too long"
                                         : send_request(address, request);
        handed_over_ = why.empty();
        if (!handed_over_) notice_ = why;
        return Role::SECOND;
    }
    // Too long a socket path costs only the listening; the lock still keeps later copies out.
    if (!addressable) return Role::FIRST;
    // With the lock held, a socket file found here is a leftover, and bind would fail while it
    // stayed.
    unlink(socket_path_.c_str());
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd_ >= 0 &&
        (bind(listen_fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
         listen(listen_fd_, 16) != 0)) {
        close(listen_fd_);
        listen_fd_ = -1;
    }
    return Role::FIRST;
}

// True means the connection is done with, whether its request was whole, bad, cut short or too
// late; false keeps it for the next call. Only a whole request touches raise and files.
bool SingleInstance::read_request(Connection &c, uint32_t now, bool &raise,
                                  std::vector<std::string> &files) {
    char buffer[1024];
    std::string file;
    for (;;) {
        ssize_t n = read(c.fd, buffer, sizeof buffer);
        if (n > 0) {
            c.data.append(buffer, static_cast<size_t>(n));
            c.heard_ms = now;
            const RequestScan scan = single_instance_scan(c.data, file);
            if (scan == RequestScan::BAD) return true;
            if (scan == RequestScan::COMPLETE) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Nothing more to read for now. The deadline counts from the accept, not from the last
        // byte, so a slow trickle does not extend it.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return now - c.since_ms > REQUEST_DEADLINE_MS;
        return true; // the other end closed (or failed) before the request was whole
    }
    // Opening a file raises the window too; an empty file means a plain raise.
    raise = true;
    if (!file.empty()) files.push_back(file);
    return true;
}

// Needs at least one connection, since min_element on an empty list gives an end that cannot be
// dereferenced.
void SingleInstance::drop_most_idle() {
    auto idle = std::min_element(
        connections_.begin(), connections_.end(),
        [](const Connection &a, const Connection &b) { return a.heard_ms < b.heard_ms; });
    close(idle->fd);
    connections_.erase(idle);
}

// Several requests in one call add their files in turn but give a single raise.
bool SingleInstance::take_requests(std::vector<std::string> &files) {
    if (listen_fd_ < 0) return false;
    const uint32_t now = now_ms();
    bool raise = false;
    // It closes the descriptor itself, so the caller must only forget a connection it returns true
    // for.
    auto finished = [&](Connection &c) {
        if (!read_request(c, now, raise, files)) return false;
        close(c.fd);
        return true;
    };
    // Those already waiting first, so that a request that came whole meanwhile is taken before
    // any connection is dropped to make room.
    std::erase_if(connections_, finished);
    for (int i = 0; i < ACCEPTS_PER_CALL; i++) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        // The listening socket does not block, so an empty queue ends the loop here.
        if (fd < 0) break;
        Connection c{fd, now, now, {}};
        if (finished(c)) continue; // a second copy writes its request as it connects
        // Room is made only for a connection that has to wait; one served at once takes no slot.
        if (connections_.size() >= CONNECTION_SLOTS) drop_most_idle();
        connections_.push_back(std::move(c));
    }
    return raise;
}
