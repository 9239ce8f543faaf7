/*
 * Ties source lines to machine addresses in both directions, so a breakpoint set on a line finds
 * an address and a stopped address finds its line. Entries come from two places: the line table in
 * the assembler's symbols, and labels found by scanning source text and looked up by name among
 * those symbols. Both kinds land in one vector, by_address_, which build() empties, fills and then
 * sorts by address. The address lookup relies on that order, so a build that returned an empty
 * string must come first.
 */
#include "dap/dap_source_map.h"

#include "platform/whole_file.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string_view>

namespace {

// With no slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is returned.
std::string last_part(const std::string &path) {
    return path.substr(path.find_last_of('/') + 1);
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool label_start(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '@' ||
           c == '?';
}

bool label_char(char c) {
    return label_start(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '$';
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Whether the rest of a line after a name makes the name a value, not a label: EQU, DEFL or =.
bool names_a_value(std::string_view rest) {
    size_t at = 0;
    while (at < rest.size() && blank(rest[at])) at++;
    rest = rest.substr(at);
    if (!rest.empty() && rest[0] == '=') return true;
    // The word must end at a blank or the line's end, so `equ 5` matches but `equals` does not.
    for (std::string_view word : {"equ", "defl"})
        if (rest.size() >= word.size() && same_name(rest.substr(0, word.size()), word) &&
            (rest.size() == word.size() || blank(rest[word.size()])))
            return true;
    return false;
}

// The label a source line defines, as pasmo reads one: `name:` (after blanks or not), or a
// name at the line's very start followed by a blank or the end; a name given a value (EQU,
// DEFL, =) is no label. Empty when the line defines none.
std::string_view label_defined(std::string_view line) {
    size_t at = 0;
    while (at < line.size() && blank(line[at])) at++;
    if (at == line.size() || !label_start(line[at])) return {};
    const size_t start = at;
    while (at < line.size() && label_char(line[at])) at++;
    const std::string_view name = line.substr(start, at - start);
    const bool colon = at < line.size() && line[at] == ':';
    // An indented word without a colon is taken for an instruction. One at column 0, such as
    // `ret`, still passes here and is dropped later unless the symbol table has that name.
    const bool at_start = start == 0 && (at == line.size() || blank(line[at]));
    if (!colon && !at_start) return {};
    if (names_a_value(line.substr(colon ? at + 1 : at))) return {};
    return name;
}

} // namespace

// Works on the text alone: `..` and `.` are folded without asking the disk, so the file need not
// exist and links are not followed.
std::string dap_absolute_path(const std::string &path, const std::string &folder) {
    std::filesystem::path p(path);
    if (p.is_relative()) p = std::filesystem::path(folder) / p;
    return p.lexically_normal().string();
}

// Folders need not agree: /work/main.asm matches /build/main.asm, so sources that share a file
// name are not told apart.
bool dap_same_file(const std::string &client_path, const std::string &map_path) {
    const std::string client = dap_absolute_path(client_path, "/");
    return client == map_path || last_part(client) == last_part(map_path);
}

void dap_source_map::add(const std::string &path, int line, uint16_t address, bool label_line) {
    by_address_.push_back({path, line, address, label_line});
}

std::string dap_source_map::add_labels_of(const libzxf_symbols &table, const std::string &path) {
    std::vector<uint8_t> data;
    int error = 0;
    std::string copy = path;
    if (file_read_result r = file_read_whole(copy.data(), data, &error); r != FILE_READ_OK)
        return file_read_message("vexil-run", path.c_str(), r, error);
    const std::string_view text(reinterpret_cast<const char *>(data.data()), data.size());
    int number = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        number++;
        const std::string_view label = label_defined(text.substr(start, end - start));
        if (!label.empty())
            for (const libzxf_symbol &s : table.symbols)
                if (!s.constant && same_name(s.name, label)) {
                    add(path, number, s.address, true);
                    break;
                }
        start = end + 1;
    }
    return {};
}

std::string dap_source_map::build(const libzxf_symbols &table, const std::string &base_folder,
                                  const std::vector<std::string> &sources,
                                  const std::string &source_folder) {
    by_address_.clear();
    for (const libzxf_source_line &l : table.lines)
        if (l.file >= 0 && static_cast<size_t>(l.file) < table.files.size())
            add(dap_absolute_path(table.files[l.file], base_folder), l.line, l.address, false);
    // An error returns before the sort, leaving the entries gathered so far out of address order.
    for (const std::string &source : sources)
        if (std::string err = add_labels_of(table, dap_absolute_path(source, source_folder));
            !err.empty())
            return err;
    // Stability matters: at equal addresses the line table's entries, added first, stay ahead of
    // label entries, and line_at returns the first.
    std::stable_sort(
        by_address_.begin(), by_address_.end(),
        [](const dap_line_address &a, const dap_line_address &b) { return a.address < b.address; });
    return {};
}

std::optional<dap_line_address> dap_source_map::address_of(const std::string &path,
                                                           int line) const {
    const dap_line_address *best = nullptr;
    for (const dap_line_address &l : by_address_)
        if ((l.line == line || (l.line > line && !l.label_line)) && dap_same_file(path, l.path) &&
            (!best || l.line < best->line || (l.line == best->line && l.address < best->address)))
            best = &l;
    if (!best) return std::nullopt;
    dap_line_address found = *best;
    return found;
}

const dap_line_address *dap_source_map::line_at(uint16_t address) const {
    const auto it =
        std::lower_bound(by_address_.begin(), by_address_.end(), address,
                         [](const dap_line_address &l, uint16_t a) { return l.address < a; });
    // Only an exact address matches, so one inside an instruction gives null. The pointer aims
    // into by_address_ and dies when the map is rebuilt.
    return it != by_address_.end() && it->address == address ? &*it : nullptr;
}

std::vector<std::string> dap_source_map::files() const {
    std::vector<std::string> out;
    for (const dap_line_address &l : by_address_)
        if (std::find(out.begin(), out.end(), l.path) == out.end()) out.push_back(l.path);
    return out;
}
