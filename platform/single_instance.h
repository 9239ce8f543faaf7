// One copy of the program at a time: a lock file, and a local socket on which a second copy
// asks the first to come to the front, handing over the file it was started with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SingleInstance {
  public:
    // The longest path handed over (the system's PATH_MAX).
    static constexpr size_t PATH_LIMIT = 4096;
    // The longest request a second copy may send: "raise\n", or "open <length>\n" and the path.
    static constexpr size_t REQUEST_LIMIT = 4200;
    // How long a connection may take to deliver its request before it is dropped.
    static constexpr uint32_t REQUEST_DEADLINE_MS = 500;
    // Connections kept waiting for the rest of their request; when a new one comes and all are
    // taken, the one silent longest is dropped for it.
    static constexpr size_t CONNECTION_SLOTS = 8;

    enum class Role {
        FIRST,     // this copy holds the lock and listens
        SECOND,    // another copy runs; it was asked to come forward (and open the file)
        UNGUARDED, // the folder or the lock cannot be trusted: run on without the guard
    };

    SingleInstance() = default;
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // `folder` defaults to $XDG_RUNTIME_DIR, else /tmp/vexilmo-<uid>, made 0700 when missing.
    // The folder must be a real folder owned by this user with no access for group or others,
    // and the lock a file in it (never followed through a symbolic link); otherwise the role is
    // UNGUARDED with the reason in notice(). `file`, an absolute path, is handed to a copy that
    // already runs; whether the request reached it is handed_over(), and when it did not,
    // notice() says why.
    Role acquire(const std::string &name, const std::string &folder = "",
                 const std::string &file = "");
    const std::string &notice() const { return notice_; }
    // As SECOND: the request (with the file, if one was given) was delivered to the first copy.
    bool handed_over() const { return handed_over_; }

    // Reads what second copies sent, never waiting. True when any of them asked this copy to
    // come forward; the files they handed over are added to `files`. A request that is too
    // long, malformed, or not complete within REQUEST_DEADLINE_MS is dropped.
    bool take_requests(std::vector<std::string> &files);

  private:
    struct Connection {
        int fd;
        uint32_t since_ms; // accepted
        uint32_t heard_ms; // the last bytes came (or accepted)
        std::string data;
    };
    // True when the connection is finished with (complete, bad, or timed out).
    bool read_request(Connection &c, uint32_t now_ms, bool &raise, std::vector<std::string> &files);
    // Makes room for one more connection by dropping the one silent longest.
    void drop_most_idle();

    int lock_fd_ = -1;
    int listen_fd_ = -1;
    bool handed_over_ = false;
    std::string socket_path_;
    std::string notice_;
    std::vector<Connection> connections_;
};

// The request a second copy sends for `file` (empty: only come forward): "raise\n", or
// "open <length>\n" followed by the path's bytes, whatever they are (a newline included). Empty
// when the path cannot be sent (not absolute, longer than PATH_LIMIT, or with a NUL in it).
std::string single_instance_request(const std::string &file);

enum class RequestScan { INCOMPLETE, COMPLETE, BAD };
// Looks at what a connection has sent so far. COMPLETE sets `file` ("" for "raise"). An
// earlier copy's "open <path>\n" (a path without control characters) is taken too.
RequestScan single_instance_scan(const std::string &data, std::string &file);
// The file a whole request hands over ("" for a plain "raise"); false for anything malformed
// or cut short.
bool single_instance_parse(const std::string &request, std::string &file);
