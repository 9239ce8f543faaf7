#include "tools/run_batch.h"

#include "libzxf/file_types.h"
#include "platform/atomic_file.h"
#include "platform/regular_file.h"
#include "tools/junit_report.h"
#include "tools/machine_runner.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int STATUS_CAP = 125;          // 126 and up mean other things to a shell
constexpr int RUN_FAILED_TO_START = 127; // as a child that could not be started exits

// The signals that stop a batch: Ctrl-C, a polite kill, the terminal going away.
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// How long a program that was asked to stop has to write its outputs before it is killed.
constexpr std::chrono::seconds STOP_GRACE{3};

#ifdef __EMSCRIPTEN__
// emscripten's C library has no sigabbrev_np: the names of the signals a batch speaks of.
const char *sigabbrev_np(int sig) {
    switch (sig) {
    case SIGINT: return "INT";
    case SIGTERM: return "TERM";
    case SIGHUP: return "HUP";
    case SIGKILL: return "KILL";
    case SIGSEGV: return "SEGV";
    case SIGABRT: return "ABRT";
    default: return "?";
    }
}
#endif

enum class verdict { pass, fail, error, crash };

struct program_run {
    std::string name; // as listed
    std::string path;
    std::string run_name; // what {name} stands for in its run
    bool is_tape = false;
    verdict result = verdict::error;
    long frames = 0;
    double seconds = 0;
    std::string message; // the first failure, for the table and the report
    std::string output;  // the run's standard error, for the report
    clock_type::time_point started;
    std::string stopped_for;        // why the batch asked the run to stop; empty if it did not
    clock_type::time_point kill_at; // when a run that was asked to stop is killed
    bool killed = false;
};

// 1 a tape, 0 a snapshot, -1 neither.
int program_type(const std::string &name) {
    if (is_tape_name(name)) return 1;
    if (is_snapshot_name(name)) return 0;
    return -1;
}

std::string list_folder(const std::string &folder, std::vector<program_run> &programs) {
    DIR *dir = opendir(folder.c_str());
    if (!dir) return "cannot read the folder " + folder + ": " + std::strerror(errno);
    while (dirent *e = readdir(dir)) {
        std::string name = e->d_name;
        if (name[0] == '.' || program_type(name) < 0) continue;
        program_run p;
        p.name = name;
        p.path = folder + "/" + name;
        programs.push_back(p);
    }
    closedir(dir);
    std::sort(programs.begin(), programs.end(),
              [](const program_run &a, const program_run &b) { return a.name < b.name; });
    return "";
}

// The longest list read, far more than any list of programs needs.
constexpr size_t LIST_LIMIT = 16 * 1024 * 1024;

// One file a line; blank lines and # comments skipped; relative names from the list's folder.
std::string list_file(const std::string &list, std::vector<program_run> &programs) {
    std::string text;
    if (std::string err = read_regular_file(list, text, LIST_LIMIT); !err.empty())
        return "cannot read the list " + list + ": " + err;
    std::istringstream in(text);
    const size_t slash = list.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : list.substr(0, slash);
    std::string line;
    for (int number = 1; std::getline(in, line); number++) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (program_type(line) < 0)
            return list + ":" + std::to_string(number) + ": " + line +
                   " is not a tape (.tap .tzx .pzx .csw) or snapshot (.z80 .sna .szx)";
        program_run p;
        p.name = line;
        p.path = line[0] == '/' ? line : folder + "/" + line;
        programs.push_back(p);
    }
    return "";
}

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// --- {name} ---------------------------------------------------------------------------------

std::string file_name(const std::string &path) {
    return path.substr(path.find_last_of('/') + 1);
}

std::string stem(const std::string &path) {
    const std::string name = file_name(path);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Whether the runs' file names use {name}: in the options or in the script they run.
bool uses_program_name(const std::vector<std::string> &forwarded) {
    for (size_t i = 0; i < forwarded.size(); i++) {
        if (forwarded[i].find("{name}") != std::string::npos) return true;
        if (forwarded[i] == "--script" && i + 1 < forwarded.size() &&
            slurp(forwarded[i + 1]).find("{name}") != std::string::npos)
            return true;
    }
    return false;
}

// Each program's {name}: its file name without the extension, or with it where another program
// of the batch has the same name without. Empty when all are distinct, else the programs that
// would still share one.
std::string name_runs(std::vector<program_run> &programs) {
    for (program_run &p : programs) p.run_name = stem(p.path);
    for (bool changed = true; changed;) {
        changed = false;
        std::map<std::string, int> uses;
        for (const program_run &p : programs) uses[p.run_name]++;
        for (program_run &p : programs)
            if (uses[p.run_name] > 1 && p.run_name != file_name(p.path)) {
                p.run_name = file_name(p.path);
                changed = true;
            }
    }
    std::map<std::string, std::vector<std::string>> sharing;
    for (const program_run &p : programs) sharing[p.run_name].push_back(p.name);
    for (const auto &[name, listed] : sharing)
        if (listed.size() > 1) {
            std::string who;
            for (const std::string &l : listed) who += (who.empty() ? "" : " and ") + l;
            return who + " would write the same files as {name} " + name +
                   "; give the programs different file names";
        }
    return "";
}

// --- one program's run ----------------------------------------------------------------------

// Empty when the program's file can be read, else why not.
std::string check_program(const program_run &p) {
    struct stat st;
    if (stat(p.path.c_str(), &st) != 0)
        return "cannot find " + p.path + ": " + std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return p.path + " is not a file";
    if (access(p.path.c_str(), R_OK) != 0)
        return "cannot read " + p.path + ": " + std::strerror(errno);
    return "";
}

// A program's run's options: the batch's, its JSON report, its {name} and the program.
std::vector<std::string> run_arguments(const program_run &p,
                                       const std::vector<std::string> &forwarded) {
    std::vector<std::string> args = forwarded;
    args.insert(args.end(), {"--report", "json", "--name", p.run_name,
                             p.is_tape ? "--tape" : "--load", p.path});
    return args;
}

// The run gets the signal mask the batch started with, in a process group of its own so that
// a terminal's Ctrl-C reaches it once, through the batch.
pid_t start_run(const program_run &p, const std::vector<std::string> &forwarded,
                const std::string &out, const std::string &err, const sigset_t &mask) {
    std::vector<std::string> args = {"vexil-run"};
    const std::vector<std::string> options = run_arguments(p, forwarded);
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid > 0) setpgid(pid, pid);
    if (pid != 0) return pid;
    setpgid(0, 0);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || in < 0) _exit(127);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    execv("/proc/self/exe", argv.data());
    _exit(127);
}

void signal_run(pid_t pid, int sig) {
    if (kill(-pid, sig) != 0) kill(pid, sig);
}

// How a run ended: its exit status, or the signal that killed its process.
struct run_end {
    int code = -1;     // the exit status; -1 when it did not exit
    int killed_by = 0; // the signal that ended its process
};

run_end end_of_process(int status) {
    if (WIFSIGNALED(status)) return {-1, WTERMSIG(status)};
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0};
}

// Reads the run's JSON report (`out`): its frames, and the first failed step's message; `err`
// is what it said on its error stream.
void read_report(program_run &p, const run_end &end, const std::string &out,
                 const std::string &err) {
    p.output = err;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object()) continue;
        if (j.contains("frames") && j["frames"].is_number()) p.frames = j["frames"];
        if (p.message.empty() && j.value("result", "") == "failed")
            p.message =
                (j.contains("where") ? j.value("where", "") + ": " : "") + j.value("message", "");
    }
    const int code = end.code;
    // A run that was asked to stop and did not finish its steps first.
    if (!p.stopped_for.empty() && code != 0 && code != 1 && code != 3) {
        p.result = verdict::error;
        p.message = p.stopped_for;
        return;
    }
    if (end.killed_by) {
        p.result = verdict::crash;
        p.message = std::string("stopped by signal ") + strsignal(end.killed_by);
        return;
    }
    p.result = code == 0                  ? verdict::pass
               : (code == 1 || code == 3) ? verdict::fail
                                          : verdict::error;
    if (p.message.empty() && code != 0) {
        // The reason is on standard error (bad options, a script error, a failed start).
        std::string first = p.output.substr(0, p.output.find('\n'));
        p.message = first.empty() ? "exit status " + std::to_string(code) : first;
    }
}

const char *verdict_name(verdict v) {
    switch (v) {
    case verdict::pass: return "pass";
    case verdict::fail: return "FAIL";
    case verdict::error: return "ERROR";
    case verdict::crash: return "CRASH";
    }
    return "";
}

std::string first_line(const std::string &text) {
    return text.substr(0, text.find('\n'));
}

// A result as it comes in, on the error stream, so that the table stays alone on the output.
void print_progress(size_t done, size_t total, const program_run &p) {
    const std::string message = first_line(p.message);
    std::fprintf(stderr, "[%zu/%zu] %s  %s  %ld frames  %.2f s%s%s\n", done, total, p.name.c_str(),
                 verdict_name(p.result), p.frames, p.seconds, message.empty() ? "" : "  ",
                 message.c_str());
}

void print_table(const std::vector<program_run> &programs, double wall, int jobs, int stop_signal) {
    size_t width = 7;
    for (const program_run &p : programs) width = std::max(width, p.name.size());
    std::printf("%-*s  result    frames     time\n", static_cast<int>(width), "program");
    int passed = 0;
    for (const program_run &p : programs) {
        if (p.result == verdict::pass) passed++;
        const std::string first = first_line(p.message);
        std::printf("%-*s  %-6s  %8ld  %6.2f s%s%s\n", static_cast<int>(width), p.name.c_str(),
                    verdict_name(p.result), p.frames, p.seconds, first.empty() ? "" : "  ",
                    first.c_str());
    }
    std::printf("%zu programs: %d passed, %zu failed; %.2f s with %d at once", programs.size(),
                passed, programs.size() - passed, wall, jobs);
    if (stop_signal) std::printf("; stopped by SIG%s", sigabbrev_np(stop_signal));
    std::printf("\n");
    std::fflush(stdout);
}

// Empty on success, else the reason.
std::string write_junit(const std::string &path, const std::vector<program_run> &programs,
                        double wall) {
    std::vector<junit_case> cases;
    for (const program_run &p : programs) {
        junit_case c{p.name, junit_case::error, p.seconds, p.frames, p.message, p.output};
        if (p.result == verdict::pass) c.result = junit_case::passed;
        if (p.result == verdict::fail) c.result = junit_case::failed;
        cases.push_back(c);
    }
    const std::string xml = junit_xml(cases, wall);
    atomic_file out;
    std::string err = out.open(path);
    if (err.empty() && !out.write(xml.data(), xml.size())) err = "cannot write " + path;
    if (err.empty()) err = out.commit();
    return err;
}

void remove_folder(const std::string &folder) {
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *e = readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                unlink((folder + "/" + e->d_name).c_str());
        closedir(dir);
    }
    rmdir(folder.c_str());
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// --- the batch ------------------------------------------------------------------------------

// The programs' runs, started and waited for. The stop signals and SIGCHLD are blocked while
// it runs and taken by sigtimedwait, so none is lost between two checks.
class batch_runner {
  public:
    batch_runner(const batch_options &options, const std::vector<std::string> &forwarded,
                 std::vector<program_run> &programs, const std::string &scratch,
                 const sigset_t &waited, const sigset_t &original_mask)
        : options_(options), forwarded_(forwarded), programs_(programs), scratch_(scratch),
          waited_(waited), original_mask_(original_mask) {}

    // Returns the stop signal that ended the batch early, or 0.
    int run() {
        for (;;) {
            if (!stop_signal_) start_runs();
            if (running_.empty() && (stop_signal_ || next_ == programs_.size())) break;
            wait_for_event();
            reap_runs();
            enforce_deadlines();
        }
        for (; next_ < programs_.size(); next_++)
            programs_[next_].message =
                std::string("not run: the batch was stopped by SIG") + sigabbrev_np(stop_signal_);
        return stop_signal_;
    }

  private:
    std::string out_file(size_t i) const { return scratch_ + "/" + std::to_string(i) + ".out"; }
    std::string err_file(size_t i) const { return scratch_ + "/" + std::to_string(i) + ".err"; }

    void finished(program_run &p) {
        p.seconds = std::chrono::duration<double>(clock_type::now() - p.started).count();
        print_progress(++done_, programs_.size(), p);
    }

    void start_runs() {
        while (next_ < programs_.size() && static_cast<int>(running_.size()) < options_.jobs) {
            program_run &p = programs_[next_];
            p.started = clock_type::now();
            p.message = check_program(p);
            if (p.message.empty()) {
                const pid_t pid =
                    start_run(p, forwarded_, out_file(next_), err_file(next_), original_mask_);
                if (pid > 0)
                    running_[pid] = next_;
                else
                    p.message = std::string("cannot start: ") + std::strerror(errno);
            }
            if (!p.message.empty()) finished(p);
            next_++;
        }
    }

    clock_type::time_point time_up(const program_run &p) const {
        return p.started + std::chrono::duration_cast<clock_type::duration>(
                               std::chrono::duration<double>(options_.time_limit));
    }

    // The next time limit or kill due, if any.
    std::optional<clock_type::time_point> next_deadline() const {
        std::optional<clock_type::time_point> next;
        for (const auto &[pid, i] : running_) {
            const program_run &p = programs_[i];
            std::optional<clock_type::time_point> due;
            if (!p.stopped_for.empty() && !p.killed)
                due = p.kill_at;
            else if (p.stopped_for.empty() && options_.time_limit > 0)
                due = time_up(p);
            if (due && (!next || *due < *next)) next = due;
        }
        return next;
    }

    void wait_for_event() {
        siginfo_t info;
        int sig;
        if (const auto due = next_deadline()) {
            const auto left = std::max(*due - clock_type::now(), clock_type::duration::zero());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timespec timeout{static_cast<time_t>(ns / 1000000000),
                             static_cast<long>(ns % 1000000000)};
            sig = sigtimedwait(&waited_, &info, &timeout);
        } else {
            sig = sigwaitinfo(&waited_, &info);
        }
        if (sig > 0 && sig != SIGCHLD) stop_all(sig);
    }

    // The first stop signal goes on to every run; a second one kills them at once.
    void stop_all(int sig) {
        const bool again = stop_signal_ != 0;
        if (!again) stop_signal_ = sig;
        for (const auto &[pid, i] : running_) {
            program_run &p = programs_[i];
            if (again)
                kill_run(pid, p);
            else if (p.stopped_for.empty())
                ask_to_stop(pid, p, sig, std::string("interrupted by SIG") + sigabbrev_np(sig));
        }
    }

    void ask_to_stop(pid_t pid, program_run &p, int sig, const std::string &why) {
        p.stopped_for = why;
        p.kill_at = clock_type::now() + STOP_GRACE;
        signal_run(pid, sig);
    }

    void kill_run(pid_t pid, program_run &p) {
        if (p.killed) return;
        p.killed = true;
        p.stopped_for += "; killed when it did not stop";
        signal_run(pid, SIGKILL);
    }

    void reap_runs() {
        int status = 0;
        for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
            auto it = running_.find(pid);
            if (it == running_.end()) continue;
            const size_t i = it->second;
            running_.erase(it);
            program_run &p = programs_[i];
            read_report(p, end_of_process(status), slurp(out_file(i)), slurp(err_file(i)));
            unlink(out_file(i).c_str());
            unlink(err_file(i).c_str());
            finished(p);
        }
    }

    void enforce_deadlines() {
        const auto now = clock_type::now();
        for (const auto &[pid, i] : running_) {
            program_run &p = programs_[i];
            if (!p.stopped_for.empty()) {
                if (now >= p.kill_at) kill_run(pid, p);
            } else if (options_.time_limit > 0 && now >= time_up(p)) {
                ask_to_stop(pid, p, SIGTERM,
                            "time limit of " + seconds_text(options_.time_limit) + " s reached");
            }
        }
    }

    const batch_options &options_;
    const std::vector<std::string> &forwarded_;
    std::vector<program_run> &programs_;
    const std::string scratch_;
    const sigset_t waited_;
    const sigset_t original_mask_;
    std::map<pid_t, size_t> running_;
    size_t next_ = 0;
    size_t done_ = 0;
    int stop_signal_ = 0;
};

// A stream kept in memory: what one run on a thread prints, read once the run is over.
class memory_stream {
  public:
    memory_stream() : file_(open_memstream(&text_, &size_)) {}
    ~memory_stream() {
        if (file_) std::fclose(file_);
        std::free(text_);
    }
    memory_stream(const memory_stream &) = delete;
    memory_stream &operator=(const memory_stream &) = delete;
    FILE *file() const { return file_; }
    // Closes the stream; everything written to it.
    std::string text() {
        if (file_) std::fclose(file_);
        file_ = nullptr;
        return text_ ? std::string(text_, size_) : std::string();
    }

  private:
    char *text_ = nullptr;
    size_t size_ = 0;
    FILE *file_;
};

// The programs' runs on `jobs` threads of this process, each on a machine of its own. The
// workers take the programs in order and hand back each result; this thread shows each as it
// comes, and takes the stop signals (blocked in every thread) through a signalfd, so that none
// goes to a worker.
class thread_batch_runner {
  public:
    thread_batch_runner(const batch_options &options, const std::vector<std::string> &forwarded,
                        std::vector<program_run> &programs, const program_runner &run_program)
        : options_(options), forwarded_(forwarded), programs_(programs), run_program_(run_program),
          controls_(programs.size()), state_(programs.size()) {}

    thread_batch_runner(const thread_batch_runner &) = delete;
    thread_batch_runner &operator=(const thread_batch_runner &) = delete;

    ~thread_batch_runner() {
        for (std::thread &worker : workers_)
            if (worker.joinable()) worker.join();
        if (wakeup_ >= 0) close(wakeup_);
    }

    // Empty when the workers started, else why not (the signals' fd is the caller's).
    std::string start(int signal_fd) {
        signal_fd_ = signal_fd;
        wakeup_ = eventfd(0, EFD_CLOEXEC);
        if (wakeup_ < 0) return std::string("cannot make an eventfd: ") + std::strerror(errno);
        const size_t count = std::min(programs_.size(), static_cast<size_t>(options_.jobs));
        try {
            for (size_t n = 0; n < count; n++) workers_.emplace_back([this] { work(); });
        } catch (const std::system_error &e) {
            if (workers_.empty()) return std::string("cannot start a thread: ") + e.what();
        }
        return "";
    }

    // Returns the stop signal that ended the batch early, or 0. `abandoned` is set when a run
    // did not stop when asked: the process is then to exit without waiting for it.
    int run(bool &abandoned) {
        while (done_ < programs_.size()) {
            wait_for_event();
            show_finished();
            if (stop_signal_ && clock_type::now() >= give_up_at_) {
                abandon_runs();
                break;
            }
        }
        abandoned = abandoned_;
        if (abandoned_)
            for (std::thread &worker : workers_) worker.detach();
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < programs_.size(); i++)
            if (state_[i] == program_state::waiting)
                programs_[i].message = std::string("not run: the batch was stopped by SIG") +
                                       sigabbrev_np(stop_signal_);
        return stop_signal_;
    }

  private:
    enum class program_state { waiting, running, finished, abandoned };

    void work() {
        // A machine for each program: every run starts from a Spectrum just switched on.
        for (;;) {
            program_run p;
            size_t i;
            {
                std::lock_guard lock(mutex_);
                if (stop_signal_ || next_ == programs_.size()) return;
                i = next_++;
                state_[i] = program_state::running;
                programs_[i].started = clock_type::now();
                p = programs_[i];
            }
            run_program(i, p);
            p.seconds = std::chrono::duration<double>(clock_type::now() - p.started).count();
            {
                std::lock_guard lock(mutex_);
                if (state_[i] == program_state::abandoned) return;
                state_[i] = program_state::finished;
                programs_[i] = p;
                finished_.push_back(i);
            }
            const uint64_t one = 1;
            if (write(wakeup_, &one, sizeof one) < 0) {
                // The counter cannot overflow here; the batch sees the result at its next wake.
            }
        }
    }

    // Runs one program on this thread, its outputs read as its own process's would be.
    void run_program(size_t i, program_run &p) {
        p.message = check_program(p);
        if (!p.message.empty()) return;
        run_control &control = controls_[i];
        control.ignore_process_signals();
        if (options_.time_limit > 0)
            control.set_deadline(p.started +
                                 std::chrono::duration_cast<clock_type::duration>(
                                     std::chrono::duration<double>(options_.time_limit)));
        memory_stream out, err;
        if (!out.file() || !err.file()) {
            p.message = std::string("cannot start: ") + std::strerror(errno);
            return;
        }
        int code = RUN_FAILED_TO_START;
        try {
            code = run_program_(run_arguments(p, forwarded_), out.file(), err.file(), control);
        } catch (const std::exception &e) {
            std::fprintf(err.file(), "vexil-run: the run failed: %s\n", e.what());
        }
        {
            std::lock_guard lock(mutex_);
            p.stopped_for = programs_[i].stopped_for; // set when the batch asked it to stop
        }
        if (control.past_deadline())
            p.stopped_for = "time limit of " + seconds_text(options_.time_limit) + " s reached";
        read_report(p, {code, 0}, out.text(), err.text());
    }

    void wait_for_event() {
        pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wakeup_, POLLIN, 0}};
        int timeout = -1;
        if (stop_signal_) {
            const auto left =
                std::max(give_up_at_ - clock_type::now(), clock_type::duration::zero());
            timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        }
        if (poll(fds, 2, timeout) <= 0) return;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            if (read(signal_fd_, &info, sizeof info) == sizeof info)
                stop_all(static_cast<int>(info.ssi_signo));
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            if (read(wakeup_, &count, sizeof count) < 0) {
                // Read again at the next wake; the results are in the queue meanwhile.
            }
        }
    }

    // The first stop signal asks every running program to stop at the end of its frame; none
    // starts after it.
    void stop_all(int sig) {
        std::lock_guard lock(mutex_);
        if (stop_signal_) return;
        stop_signal_ = sig;
        give_up_at_ = clock_type::now() + STOP_GRACE;
        for (size_t i = 0; i < programs_.size(); i++)
            if (state_[i] == program_state::running) {
                programs_[i].stopped_for = std::string("interrupted by SIG") + sigabbrev_np(sig);
                controls_[i].ask_to_stop(sig);
            }
    }

    void show_finished() {
        std::vector<size_t> finished;
        {
            std::lock_guard lock(mutex_);
            finished.swap(finished_);
        }
        for (size_t i : finished) print_progress(++done_, programs_.size(), programs_[i]);
    }

    // The runs that did not stop when asked: reported as such, and left to the process's exit.
    void abandon_runs() {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < programs_.size(); i++)
            if (state_[i] == program_state::running) {
                state_[i] = program_state::abandoned;
                abandoned_ = true;
                program_run &p = programs_[i];
                p.result = verdict::error;
                p.message = p.stopped_for + "; it did not stop within " +
                            std::to_string(STOP_GRACE.count()) + " s";
                p.seconds = std::chrono::duration<double>(clock_type::now() - p.started).count();
                print_progress(++done_, programs_.size(), p);
            }
    }

    const batch_options &options_;
    const std::vector<std::string> &forwarded_;
    std::vector<program_run> &programs_;
    const program_runner &run_program_;
    std::vector<run_control> controls_; // one for each program, read by its run
    std::mutex mutex_;                  // guards what follows, and programs_ while workers run
    std::vector<program_state> state_;
    std::vector<size_t> finished_; // results not shown yet
    size_t next_ = 0;
    int stop_signal_ = 0;
    clock_type::time_point give_up_at_;
    bool abandoned_ = false;
    // This thread's alone.
    std::vector<std::thread> workers_;
    int signal_fd_ = -1;
    int wakeup_ = -1;
    size_t done_ = 0;
};

// The stop signals, but not one the batch was started to ignore (nohup, a background job of a
// shell without job control): its runs inherit that; and SIGCHLD when the runs are processes.
sigset_t waited_signals(bool processes) {
    sigset_t waited;
    sigemptyset(&waited);
    if (processes) sigaddset(&waited, SIGCHLD);
    for (int s : STOP_SIGNALS) {
        struct sigaction action;
        if (sigaction(s, nullptr, &action) == 0 && action.sa_handler != SIG_IGN)
            sigaddset(&waited, s);
    }
    return waited;
}

// A second Ctrl-C still pending would otherwise end the process once it is unblocked.
void restore_signals(const sigset_t &waited, const sigset_t &original_mask) {
    const timespec now{0, 0};
    while (sigtimedwait(&waited, nullptr, &now) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &original_mask, nullptr);
}

// Empty when the programs were found, else why not.
std::string find_programs(const std::string &source, std::vector<program_run> &programs) {
    struct stat st;
    std::string err;
    if (stat(source.c_str(), &st) != 0)
        err = "cannot find " + source + ": " + std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        err = list_folder(source, programs);
    else
        err = list_file(source, programs);
    if (err.empty() && programs.empty()) err = "no tapes or snapshots in " + source;
    for (program_run &p : programs) p.is_tape = program_type(p.name) == 1;
    return err;
}

// The runs in child processes, with their scratch folder for what they print. Returns the
// stop signal, or -1 when the batch could not start.
int run_in_processes(const batch_options &options, const std::vector<std::string> &forwarded,
                     std::vector<program_run> &programs, const sigset_t &waited,
                     const sigset_t &original_mask) {
    signal(SIGCHLD, SIG_DFL); // an inherited SIG_IGN would reap the runs before we could
    const char *tmp = std::getenv("TMPDIR");
    std::string scratch = std::string(tmp && *tmp ? tmp : "/tmp") + "/vexil-batch-XXXXXX";
    if (!mkdtemp(scratch.data())) {
        std::fprintf(stderr, "vexil-run: cannot make a scratch folder %s: %s\n", scratch.c_str(),
                     std::strerror(errno));
        return -1;
    }
    const int stop_signal =
        batch_runner(options, forwarded, programs, scratch, waited, original_mask).run();
    remove_folder(scratch);
    return stop_signal;
}

// The runs on threads of this process. Returns the stop signal, or -1 when the batch could not
// start; `abandoned` as thread_batch_runner::run sets it.
int run_on_threads(const batch_options &options, const std::vector<std::string> &forwarded,
                   std::vector<program_run> &programs, const program_runner &run_program,
                   const sigset_t &waited, bool &abandoned) {
    const int signal_fd = signalfd(-1, &waited, SFD_CLOEXEC);
    if (signal_fd < 0) {
        std::fprintf(stderr, "vexil-run: cannot take the stop signals: %s\n", std::strerror(errno));
        return -1;
    }
    int stop_signal = -1;
    auto runner = std::make_unique<thread_batch_runner>(options, forwarded, programs, run_program);
    if (std::string err = runner->start(signal_fd); !err.empty())
        std::fprintf(stderr, "vexil-run: %s\n", err.c_str());
    else
        stop_signal = runner->run(abandoned);
    // A run that did not stop still uses the runner: it is left to the process's exit.
    if (abandoned) runner.release();
    close(signal_fd);
    return stop_signal;
}

} // namespace

int run_batch(const batch_options &options, const std::vector<std::string> &forwarded,
              const program_runner &run_program) {
    std::vector<program_run> programs;
    std::string err = find_programs(options.source, programs);
    if (err.empty()) {
        const std::string shared = name_runs(programs);
        if (!shared.empty() && uses_program_name(forwarded)) err = shared;
    }
    if (!err.empty()) {
        std::fprintf(stderr, "vexil-run: %s\n", err.c_str());
        return 2;
    }

    // Blocked before any thread starts, so that every thread has them blocked.
    sigset_t original_mask;
    const sigset_t waited = waited_signals(options.processes);
    pthread_sigmask(SIG_BLOCK, &waited, &original_mask);

    const auto batch_start = clock_type::now();
    bool abandoned = false;
    const int stop_signal =
        options.processes
            ? run_in_processes(options, forwarded, programs, waited, original_mask)
            : run_on_threads(options, forwarded, programs, run_program, waited, abandoned);
    if (stop_signal < 0) {
        restore_signals(waited, original_mask);
        return 2;
    }
    const double wall = std::chrono::duration<double>(clock_type::now() - batch_start).count();

    print_table(programs, wall, options.jobs, stop_signal);
    int failed = 0;
    for (const program_run &p : programs)
        if (p.result != verdict::pass) failed++;
    int status = stop_signal ? 128 + stop_signal : std::min(failed, STATUS_CAP);
    if (!options.junit.empty()) {
        if (std::string werr = write_junit(options.junit, programs, wall); !werr.empty()) {
            std::fprintf(stderr, "vexil-run: %s\n", werr.c_str());
            if (!stop_signal) status = std::min(std::max(failed, 1), STATUS_CAP);
        }
    }
    if (abandoned) {
        // A run still going on a thread: the process ends without waiting for it.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    restore_signals(waited, original_mask);
    return status;
}
