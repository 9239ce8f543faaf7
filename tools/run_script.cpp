#include "tools/run_script.h"

#include "base/shown_text.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

constexpr std::streamsize SCRIPT_LIMIT = 1 << 20;

std::string trimmed(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

} // namespace

std::string parse_script(const std::string &name, const std::string &text,
                         std::vector<step> &steps) {
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); number++) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        const std::string where = error_quote(name) + ":" + std::to_string(number);
        const size_t space = line.find_first_of(" \t");
        std::string word = line.substr(0, space);
        std::string argument = space == std::string::npos ? "" : trimmed(line.substr(space));
        if (argument.size() >= 2 && argument.front() == '"' && argument.back() == '"')
            argument = argument.substr(1, argument.size() - 2);
        if (word.rfind("--", 0) == 0) word = word.substr(2);
        const step_name *known = find_step(word);
        if (!known) return where + ": unknown step '" + error_quote(word) + "'";
        if (!known->takes_argument && !argument.empty())
            return where + ": " + error_quote(word) + " takes no argument";
        step s;
        if (std::string err = parse_step(*known, argument, s, ""); !err.empty())
            return where + ": " + err;
        s.where = where;
        steps.push_back(s);
    }
    return "";
}

std::string read_script(const std::string &path, std::vector<step> &steps) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return "cannot read the script " + error_quote(path) + ": not a file";
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot read the script " + error_quote(path);
    std::string text(SCRIPT_LIMIT + 1, '\0');
    in.read(text.data(), SCRIPT_LIMIT + 1);
    if (in.gcount() > SCRIPT_LIMIT) return "the script " + error_quote(path) + " is over 1 MB";
    text.resize(static_cast<size_t>(in.gcount()));
    return parse_script(path, text, steps);
}
