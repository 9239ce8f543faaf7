// One copy of the program at a time: a lock file, and a local socket on which a second copy
// asks the first to come to the front.
#pragma once

#include <string>

class SingleInstance {
  public:
    SingleInstance() = default;
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // True when this is the first copy (it then listens); false when another copy holds the
    // lock, which has then been asked to come to the front. `folder` defaults to
    // $XDG_RUNTIME_DIR (or /tmp/vexilmo-<uid>).
    bool acquire(const std::string &name, const std::string &folder = "");
    // True once for every request a second copy made since the last call.
    bool raise_requested();

  private:
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    std::string socket_path_;
};
