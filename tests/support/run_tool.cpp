#include "tests/support/run_tool.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string shell_quote(const std::string &word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

tool_result run_command(const std::string &command_line) {
    temp_folder scratch;
    std::string out = scratch / "out";
    std::string err = scratch / "err";
    std::string full =
        command_line + " >" + shell_quote(out) + " 2>" + shell_quote(err) + " </dev/null";
    int raw = std::system(full.c_str());
    tool_result r;
    r.status = (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

temp_folder::temp_folder() {
    char templ[] = "/tmp/vexil-test-XXXXXX";
    if (mkdtemp(templ)) path_ = templ;
}

temp_folder::~temp_folder() {
    if (!path_.empty()) std::system(("rm -rf " + shell_quote(path_)).c_str());
}
