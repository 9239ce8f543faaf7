#include "tests/support/child_process.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

std::string in_child(const std::function<std::string()> &body) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return std::string("pipe: ") + std::strerror(errno);
    pid_t pid = fork();
    if (pid < 0) return std::string("fork: ") + std::strerror(errno);
    if (pid == 0) {
        close(pipe_fds[0]);
        const std::string said = body();
        for (size_t sent = 0; sent < said.size();) {
            ssize_t n = write(pipe_fds[1], said.data() + sent, said.size() - sent);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(pipe_fds[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        said.append(buffer, static_cast<size_t>(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) return said + "killed by signal " + std::to_string(WTERMSIG(status));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return said + "the child failed";
    return said;
}

std::string become_plain_user() {
    if (geteuid() != 0) return "";
    if (setgroups(0, nullptr) != 0 || setgid(PLAIN_USER_ID) != 0 || setuid(PLAIN_USER_ID) != 0)
        return std::string("cannot become the user nobody: ") + std::strerror(errno);
    return "";
}
