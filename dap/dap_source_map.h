// Source lines and addresses for the Debug Adapter Protocol server: which address a breakpoint
// on a line of an .asm file stands for, and which line the processor's address is on.
//
// From sjasmplus' SLD data: its T (instruction) and D (data) records give each line's address.
// From a pasmo symbol file, which names only labels: the sources are read, and a line that
// defines a label (`name:`, or a name at the very start of the line) stands for that
// label's address.
#pragma once

#include "libzxf/symbols.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct dap_line_address {
    std::string path; // the source file, absolute
    int line;         // from 1
    uint16_t address;
    // A line found by the label it defines: the lines between labels are not known to have
    // code, so a breakpoint is taken only on the label's own line.
    bool label_line = false;
};

class dap_source_map {
  public:
    // Takes the lines of an SLD table (its file names relative to `base_folder`, the folder of
    // the SLD file) or, for a table of labels only, the lines of `sources` (relative to
    // `source_folder`, the launch's working folder) that define them. Empty on success, else
    // what could not be read.
    std::string build(const libzxf_symbols &table, const std::string &base_folder,
                      const std::vector<std::string> &sources, const std::string &source_folder);

    // The address of the code of a line: from SLD data, of the first line at or after it that
    // has code (a breakpoint on a comment or a blank stops on what follows it); from labels,
    // of that line alone.
    std::optional<dap_line_address> address_of(const std::string &path, int line) const;
    // The line whose code starts at `address` exactly, or null.
    const dap_line_address *line_at(uint16_t address) const;
    // The source files that have lines with code.
    std::vector<std::string> files() const;
    const std::vector<dap_line_address> &lines() const { return by_address_; }

  private:
    std::vector<dap_line_address> by_address_; // by address, then by file and line
    void add(const std::string &path, int line, uint16_t address, bool label_line);
    std::string add_labels_of(const libzxf_symbols &table, const std::string &path);
};

// `path` made absolute against `folder` (unless it is already) and normalised.
std::string dap_absolute_path(const std::string &path, const std::string &folder);
// Whether a path a client names is the same file as one of the map: the same absolute path,
// or, for file names the SLD data gives without their folders, the same last part.
bool dap_same_file(const std::string &client_path, const std::string &map_path);
