// Running the project's programs as a user would, from the tests.
#pragma once

#include <string>

struct tool_result {
    int status = -1; // exit status, or -1 when it did not exit normally
    std::string out; // standard output
    std::string err; // standard error
};

// Runs a shell command line, capturing both output streams.
tool_result run_command(const std::string &command_line);

// A fresh, empty folder under /tmp, removed by the destructor.
class temp_folder {
  public:
    temp_folder();
    ~temp_folder();
    temp_folder(const temp_folder &) = delete;
    temp_folder &operator=(const temp_folder &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Quotes a word for the shell.
std::string shell_quote(const std::string &word);

// A whole file's bytes (empty when it cannot be read), and a file written with `text`.
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);
