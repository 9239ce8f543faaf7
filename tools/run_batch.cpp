#include "tools/run_batch.h"

#include "libzxf/file_types.h"
#include "platform/atomic_file.h"
#include "platform/regular_file.h"
#include "tools/junit_report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int STATUS_CAP = 125; // 126 and up mean other things to a shell

enum class verdict { pass, fail, error, crash };

struct program_run {
    std::string name; // as listed
    std::string path;
    bool is_tape = false;
    verdict result = verdict::error;
    long frames = 0;
    double seconds = 0;
    std::string message; // the first failure, for the table and the report
    std::string output;  // the run's standard error, for the report
    clock_type::time_point started;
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

pid_t start_run(const program_run &p, const std::vector<std::string> &forwarded,
                const std::string &out, const std::string &err) {
    std::vector<std::string> args = {"vexil-run"};
    args.insert(args.end(), forwarded.begin(), forwarded.end());
    args.insert(args.end(), {"--report", "json", p.is_tape ? "--tape" : "--load", p.path});
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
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

// Reads the run's JSON report: its frames, and the first failed step's message.
void read_report(program_run &p, int status, const std::string &out, const std::string &err) {
    p.output = slurp(err);
    std::istringstream lines(slurp(out));
    std::string line;
    while (std::getline(lines, line)) {
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object()) continue;
        if (j.contains("frames") && j["frames"].is_number()) p.frames = j["frames"];
        if (p.message.empty() && j.value("result", "") == "failed")
            p.message =
                (j.contains("where") ? j.value("where", "") + ": " : "") + j.value("message", "");
    }
    if (WIFSIGNALED(status)) {
        p.result = verdict::crash;
        p.message = std::string("stopped by signal ") + strsignal(WTERMSIG(status));
        return;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 127;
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

void print_table(const std::vector<program_run> &programs, double wall, int jobs) {
    size_t width = 7;
    for (const program_run &p : programs) width = std::max(width, p.name.size());
    std::printf("%-*s  result    frames     time\n", static_cast<int>(width), "program");
    int passed = 0;
    for (const program_run &p : programs) {
        if (p.result == verdict::pass) passed++;
        std::string first = p.message.substr(0, p.message.find('\n'));
        std::printf("%-*s  %-6s  %8ld  %6.2f s%s%s\n", static_cast<int>(width), p.name.c_str(),
                    verdict_name(p.result), p.frames, p.seconds, first.empty() ? "" : "  ",
                    first.c_str());
    }
    std::printf("%zu programs: %d passed, %zu failed; %.2f s with %d at once\n", programs.size(),
                passed, programs.size() - passed, wall, jobs);
}

} // namespace

int run_batch(const batch_options &options, const std::vector<std::string> &forwarded) {
    std::vector<program_run> programs;
    struct stat st;
    std::string err;
    if (stat(options.source.c_str(), &st) != 0)
        err = "cannot find " + options.source + ": " + std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        err = list_folder(options.source, programs);
    else
        err = list_file(options.source, programs);
    if (err.empty() && programs.empty()) err = "no tapes or snapshots in " + options.source;
    if (!err.empty()) {
        std::fprintf(stderr, "vexil-run: %s\n", err.c_str());
        return 2;
    }
    for (program_run &p : programs) p.is_tape = program_type(p.name) == 1;

    char scratch_template[] = "/tmp/vexil-batch-XXXXXX";
    if (!mkdtemp(scratch_template)) {
        std::fprintf(stderr, "vexil-run: cannot make a scratch folder: %s\n", std::strerror(errno));
        return 2;
    }
    const std::string scratch = scratch_template;
    auto out_file = [&](size_t i) { return scratch + "/" + std::to_string(i) + ".out"; };
    auto err_file = [&](size_t i) { return scratch + "/" + std::to_string(i) + ".err"; };

    const auto batch_start = clock_type::now();
    std::map<pid_t, size_t> running;
    size_t next = 0;
    while (next < programs.size() || !running.empty()) {
        while (next < programs.size() && static_cast<int>(running.size()) < options.jobs) {
            programs[next].started = clock_type::now();
            pid_t pid = start_run(programs[next], forwarded, out_file(next), err_file(next));
            if (pid < 0) {
                programs[next].message = std::string("cannot start: ") + std::strerror(errno);
            } else {
                running[pid] = next;
            }
            next++;
        }
        if (running.empty()) continue;
        int status = 0;
        pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) break;
        auto it = running.find(pid);
        if (it == running.end()) continue;
        program_run &p = programs[it->second];
        p.seconds = std::chrono::duration<double>(clock_type::now() - p.started).count();
        read_report(p, status, out_file(it->second), err_file(it->second));
        unlink(out_file(it->second).c_str());
        unlink(err_file(it->second).c_str());
        running.erase(it);
    }
    rmdir(scratch.c_str());
    const double wall = std::chrono::duration<double>(clock_type::now() - batch_start).count();

    print_table(programs, wall, options.jobs);
    int failed = 0;
    for (const program_run &p : programs)
        if (p.result != verdict::pass) failed++;
    if (!options.junit.empty()) {
        std::vector<junit_case> cases;
        for (const program_run &p : programs) {
            junit_case c{p.name, junit_case::error, p.seconds, p.frames, p.message, p.output};
            if (p.result == verdict::pass) c.result = junit_case::passed;
            if (p.result == verdict::fail) c.result = junit_case::failed;
            cases.push_back(c);
        }
        const std::string xml = junit_xml(cases, wall);
        atomic_file out;
        std::string werr = out.open(options.junit);
        if (werr.empty() && !out.write(xml.data(), xml.size()))
            werr = "cannot write " + options.junit;
        if (werr.empty()) werr = out.commit();
        if (!werr.empty()) {
            std::fprintf(stderr, "vexil-run: %s\n", werr.c_str());
            return std::min(std::max(failed, 1), STATUS_CAP);
        }
    }
    return std::min(failed, STATUS_CAP);
}
