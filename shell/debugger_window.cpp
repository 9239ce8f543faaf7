/*
 * Drives the emulated machine from a debugger screen: a call of host_frame draws the panes, then
 * either handles one message while the machine is stopped or runs it for up to a frame. Steps,
 * runs and breakpoints go through dbg_, and a stop passes through stopped_for, which pauses the
 * app, makes the code pane follow PC and writes the status line. Frame ends reach frame_ended in
 * two ways, directly after the app's own frame or through the hook given to dbg_. Labels from the
 * symbol file serve both the listings and the typed addresses.
 */
#include "shell/debugger_window.h"

#include "host/profile.h"

#include "core/disasm.h"
#include "core/display.h"
#include "core/machine.h"
#include "core/models.h"
#include "core/z80.h"
#include "platform/platform.h"
#include "platform/ui.h"
#include "platform/whole_file.h"
#include "shell/app.h"
#include "shell/dialogs.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Frames a step over or out, or a run to an address or a T-state, may take before it gives
// up and stops where it is (a judgement: ten seconds of the Spectrum's time).
constexpr long STEP_FRAME_LIMIT = 500;

// The eight flags of F from bit 7 down, as the Zilog manual names them (5 and 3 undocumented).
constexpr const char *FLAG_NAMES[8] = {"S", "Z", "5", "H", "3", "P", "N", "C"};

// Indexed by a breakpoint's kind in the status line and the list, and by the combo's choice, which
// BREAK_KINDS turns back into a kind. The two tables and the enum must therefore keep one order.
constexpr const char *BREAK_KIND_NAMES[] = {"PC", "Memory write", "Memory read", "Port out",
                                            "Port in"};
constexpr debug_break_kind BREAK_KINDS[] = {debug_break_kind::pc, debug_break_kind::memory_write,
                                            debug_break_kind::memory_read,
                                            debug_break_kind::port_out, debug_break_kind::port_in};

// Indexed by the value of debug_stop, so the order must follow that enum.
constexpr const char *STOP_REASONS[] = {"breakpoint", "step", "frame end", "T-state",
                                        "frame limit"};

// Ties a register's name to its place in z80_regs: a byte offset, and whether one byte or two are
// stored there. set_register and the register pane reach the registers through it.
struct register_name {
    const char *name;
    bool wide;
    size_t offset;
};

// The registers the window edits, by the names the conditions use.
constexpr register_name REGISTERS[] = {
    {"A", false, offsetof(z80_regs, a)},       {"F", false, offsetof(z80_regs, f)},
    {"B", false, offsetof(z80_regs, b)},       {"C", false, offsetof(z80_regs, c)},
    {"D", false, offsetof(z80_regs, d)},       {"E", false, offsetof(z80_regs, e)},
    {"H", false, offsetof(z80_regs, h)},       {"L", false, offsetof(z80_regs, l)},
    {"I", false, offsetof(z80_regs, i)},       {"R", false, offsetof(z80_regs, r)},
    {"AF", true, offsetof(z80_regs, af)},      {"BC", true, offsetof(z80_regs, bc)},
    {"DE", true, offsetof(z80_regs, de)},      {"HL", true, offsetof(z80_regs, hl)},
    {"IX", true, offsetof(z80_regs, ix)},      {"IY", true, offsetof(z80_regs, iy)},
    {"SP", true, offsetof(z80_regs, sp)},      {"PC", true, offsetof(z80_regs, pc)},
    {"AF'", true, offsetof(z80_regs, af_alt)}, {"BC'", true, offsetof(z80_regs, bc_alt)},
    {"DE'", true, offsetof(z80_regs, de_alt)}, {"HL'", true, offsetof(z80_regs, hl_alt)},
};

std::string upper(std::string s) {
    // The cast matters: toupper is undefined for a negative char, which a byte above 127 may be.
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(const std::string &s) {
    const size_t first = s.find_first_not_of(" \t");
    // Blank text leaves early, as there is no first or last character to cut between.
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::string hex4(uint32_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v & 0xFFFF);
    return text;
}

} // namespace

// Reads a typed number, hexadecimal unless marked otherwise. At most one mark is taken off: '#100'
// gives 100, while '100', '$100', '0x100' and '100h' give 256. On failure value keeps what it
// held.
bool debugger_parse_number(const std::string &typed, uint32_t max, uint32_t &value) {
    std::string text = trimmed(typed);
    int base = 16;
    if (!text.empty() && text[0] == '#') {
        base = 10;
        text.erase(0, 1);
    } else if (!text.empty() && (text.back() == 'd' || text.back() == 'D')) {
        base = 10;
        text.pop_back();
    } else if (!text.empty() && text[0] == '$') {
        text.erase(0, 1);
    } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.erase(0, 2);
    } else if (!text.empty() && (text.back() == 'h' || text.back() == 'H')) {
        text.pop_back();
    }
    // Eight hexadecimal digits fill 32 bits exactly, so the conversion below cannot overflow even
    // where long is 32 bits wide. A mark with no digits after it is refused here too.
    if (text.empty() || text.size() > 8) return false;
    // Each character is checked first because strtoul is more lenient: it accepts a sign or
    // leading blanks and stops quietly at the first bad character, so '12G' would pass as 12.
    for (char c : text)
        if (base == 16 ? !std::isxdigit(static_cast<unsigned char>(c))
                       : !std::isdigit(static_cast<unsigned char>(c)))
            return false;
    const unsigned long v = std::strtoul(text.c_str(), nullptr, base);
    if (v > max) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

DebuggerWindow::DebuggerWindow(ShellApp &app) : app_(app), zx(app.zx), dbg_(app.zx) {
    // The hook keeps this object's address, so the window must stay at one place in memory while
    // dbg_ can call it.
    dbg_.on_frame_end(frame_hook, this);
}

bool DebuggerWindow::stopped() const {
    // The app's pause flag is the only record of being stopped; a pause set elsewhere in the app
    // counts as a stop here as well.
    return app_.paused;
}

// Returns an empty string on success, otherwise the message to show. The file is read into a table
// of its own, so after a failure the symbols loaded earlier stay in use.
std::string DebuggerWindow::load_symbols(const std::string &path) {
    if (path.empty()) return "Please enter the path of a symbol file.";
    // file_read_whole is given a writable, zero-terminated copy of the path.
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    std::vector<uint8_t> data;
    int error = 0;
    const file_read_result read = file_read_whole(name.data(), data, &error);
    if (read != FILE_READ_OK) return file_read_message(program_name, path.c_str(), read, error);
    libzxf_symbols table;
    libzxf_detail detail{};
    const libzxf_error e = libzxf_symbols_read(data.data(), data.size(), &table, &detail);
    if (e == ZXF_ERR_UNKNOWN_DATA)
        return path + ": not a symbol file of pasmo, sjasmplus (--sym or --sld) or z88dk (.map)";
    if (e != ZXF_OK) {
        std::string why = path + ": the symbol file cannot be read";
        if (detail.text[0]) why += std::string(": ") + detail.text;
        return why;
    }
    symbols_ = std::move(table);
    symbols_name_ = path;
    return "";
}

// Finds the name of exactly this address. The binary search relies on the symbols being sorted by
// address; when several share it, the first that is not a constant wins, because a constant is a
// value that merely equals the address.
std::string DebuggerWindow::label_at(uint16_t address) const {
    const auto &list = symbols_.symbols;
    auto it = std::lower_bound(list.begin(), list.end(), address,
                               [](const libzxf_symbol &s, uint16_t a) { return s.address < a; });
    for (; it != list.end() && it->address == address; ++it)
        if (!it->constant) return it->name;
    return "";
}

// Names an address by the nearest symbol at or before it, with the distance in decimal: 0x8003
// with 'start' at 0x8000 becomes 'start+3', and 0x8000 is plain 'start'. Empty when no symbol lies
// that low.
std::string DebuggerWindow::label_with_offset(uint16_t address) const {
    const libzxf_symbol *s = libzxf_symbol_at_or_before(symbols_, address);
    if (!s) return "";
    const int offset = address - s->address;
    return offset ? s->name + "+" + std::to_string(offset) : s->name;
}

// Labels are tried before numbers, so a label spelled like a hexadecimal number, such as 'BEEF',
// means the label. The match is exact, including case, and constants are accepted here. address is
// left alone on failure.
bool DebuggerWindow::address_of(const std::string &typed, uint16_t &address) const {
    const std::string text = trimmed(typed);
    for (const libzxf_symbol &s : symbols_.symbols) {
        if (s.name == text) {
            address = s.address;
            return true;
        }
    }
    uint32_t v = 0;
    if (!debugger_parse_number(text, 0xFFFF, v)) return false;
    address = static_cast<uint16_t>(v);
    return true;
}

// Returns the new breakpoint's id, or 0 with the reason in why. The range is one address or
// 'first-last', each end a label or a number; 4000-57FF covers both ends and everything between.
int DebuggerWindow::add_breakpoint(debug_break_kind kind, const std::string &range,
                                   const std::string &condition, long stop_after,
                                   std::string &why) {
    uint16_t first = 0, last = 0;
    const size_t dash = range.find('-');
    const std::string from = dash == std::string::npos ? range : range.substr(0, dash);
    if (!address_of(from, first)) {
        why = "'" + trimmed(from) + "' is neither a label nor an address";
        return 0;
    }
    last = first;
    if (dash != std::string::npos) {
        if (kind == debug_break_kind::pc) {
            why = "A PC breakpoint is at one address";
            return 0;
        }
        // Equal ends are allowed and make a range of one address.
        if (!address_of(range.substr(dash + 1), last) || last < first) {
            why = "'" + trimmed(range) + "' is not a range from a lower address to a higher one";
            return 0;
        }
    }
    // An empty reason with id 0 is taken to mean that the table is full, so the caller is left
    // with something to show.
    const int id = dbg_.add(kind, first, last, condition, why, stop_after);
    if (id == 0 && why.empty()) why = "No room for another breakpoint";
    return id;
}

// Every stop reported by dbg_ ends here, so the pause, the code pane and the status text agree.
// follow_pc_ is turned on again even if the user had moved the cursor, to bring the stopping place
// into view.
void DebuggerWindow::stopped_for(debug_stop why) {
    app_.set_paused(true, PAUSE_OTHER);
    follow_pc_ = true;
    std::string text = "Stopped at " + hex4(zx.z80.pc);
    if (const std::string label = label_with_offset(zx.z80.pc); !label.empty())
        text += " (" + label + ")";
    text += ": ";
    const debug_breakpoint *b = dbg_.stopped_by();
    if (why == debug_stop::breakpoint && b) {
        text += std::string(BREAK_KIND_NAMES[static_cast<int>(b->kind)]) + " breakpoint " +
                std::to_string(b->id);
        // For memory and port breakpoints PC alone does not tell what happened, so the address
        // accessed and the instruction that accessed it are added.
        if (b->kind != debug_break_kind::pc) {
            const watch_hit hit = dbg_.stopped_access();
            text += " (" + hex4(hit.address) + " by the instruction at " + hex4(dbg_.stopped_at()) +
                    ")";
        }
    } else {
        text += STOP_REASONS[static_cast<int>(why)];
    }
    status_ = text;
}

// Only lifts the pause. The machine itself runs from the next part of host_frame on, a frame at a
// time.
void DebuggerWindow::go() {
    status_ = "Running";
    app_.set_paused(false);
}

void DebuggerWindow::stop() {
    stopped_for(debug_stop::step);
    // Replaces the text just written by stopped_for, which would call a press of Stop a step.
    status_ = "Stopped at " + hex4(zx.z80.pc);
}

// This and the step and run methods below run the machine within the call, so PC is already at its
// new place when stopped_for reads it.
void DebuggerWindow::step_into() {
    stopped_for(dbg_.step_into());
}
void DebuggerWindow::step_over() {
    stopped_for(dbg_.step_over(STEP_FRAME_LIMIT));
}
void DebuggerWindow::step_out() {
    stopped_for(dbg_.step_out(STEP_FRAME_LIMIT));
}
void DebuggerWindow::run_to(uint16_t address) {
    stopped_for(dbg_.run_to(address, STEP_FRAME_LIMIT));
}
void DebuggerWindow::run_to_frame_end() {
    stopped_for(dbg_.run_to_frame_end());
}
void DebuggerWindow::run_to_tstate(uint32_t t) {
    stopped_for(dbg_.run_to_tstate(t, STEP_FRAME_LIMIT));
}
void DebuggerWindow::run_to_scanline(int line) {
    stopped_for(dbg_.run_to_scanline(line, STEP_FRAME_LIMIT));
}

void DebuggerWindow::frame_ended() {
    // A frame ends once tstates passes the frame's length; what it ran over is the next
    // frame's start.
    last_frame_t_ = zx.model->frame_t + zx.tstates - frame_start_t_;
    // tstates restarts near zero at each frame and keeps the overrun. With a frame of 69888, a
    // start at 5 and 12 now, the frame took 69888 + 12 - 5 = 69895. The start must be replaced
    // after that sum.
    frame_start_t_ = zx.tstates;
    const instruction_profile *profile = app_.profile;
    // The profile's count is a running total, so a frame's share is the difference from the total
    // at its start. It is -1, meaning no figure, unless the whole frame was counted.
    last_contention_ = frame_counted_ && profile
                           ? static_cast<long>(profile->contended() - contended_at_start_)
                           : -1;
    contended_at_start_ = profile ? profile->contended() : 0;
}

// Turns the counting on or off; a repeated call with the same value makes or frees no profile.
void DebuggerWindow::count_contention(bool on) {
    if (on && !own_profile_) {
        own_profile_ = std::make_unique<instruction_profile>();
        // A profile already attached to the app is left in place and read instead of this one.
        if (!app_.profile) app_.profile = own_profile_.get();
    } else if (!on && own_profile_) {
        // Detached only if it is this window's own, and before it is freed, so the app is not left
        // with a dangling pointer.
        if (app_.profile == own_profile_.get()) app_.profile = nullptr;
        own_profile_.reset();
    }
    frame_counted_ = false; // counting starts with the next whole frame
    last_contention_ = -1;
}

DebuggerWindow::~DebuggerWindow() {
    // The app may still point to the profile that this object owns, so it is detached before the
    // members go.
    count_contention(false);
}

// Plain function for dbg_ to call at a frame's end, with the window passed as context. It takes
// over what host_frame does itself on the path without breakpoints: the frame's figures.
void DebuggerWindow::frame_hook(void *context, machine &) {
    auto *self = static_cast<DebuggerWindow *>(context);
    self->frame_ended();
    self->app_.frame_end();
}

// One turn of the main loop. Returns true when the machine ran, even if a breakpoint cut the frame
// short, and false when the turn went to a message or to quitting.
bool DebuggerWindow::host_frame() {
    draw();
    // Asked after drawing, because a button pressed in draw may just have stopped or started the
    // machine.
    if (stopped()) {
        Message m;
        if (!app_.next_message(m)) {
            app_.quit_requested = true;
            return false;
        }
        app_.dispatch(m);
        return false;
    }
    // Without breakpoints the app's own frame loop is used. frame_counted_ is set after
    // frame_ended, so the first frame after counting is turned on only takes the starting total
    // and the second gives a figure.
    if (dbg_.breakpoints().empty()) {
        app_.run_frame();
        frame_ended();
        frame_counted_ = app_.profile != nullptr;
    } else {
        frame_counted_ = false;
        const debug_stop why = dbg_.run(1);
        // The limit of one frame is the ordinary result and means that nothing stopped it; any
        // other reason is a real stop.
        if (why != debug_stop::limit) stopped_for(why);
    }
    return true;
}

// The debugger's key acts when it is released. Its press is swallowed as well, so the interface
// sees neither half of it.
void DebuggerWindow::handle(const Message &m) {
    if (m.type == MSG_KEY_UP && m.param == DEBUGGER_KEY) {
        app_.toggle_debugger();
        return;
    }
    if (m.type == MSG_KEY_DOWN && m.param == DEBUGGER_KEY) return;
    if (app_.ui) app_.ui->feed(m);
}

namespace {

// One line of the listing. A label has a row of its own with the address of the instruction below
// it, and callers tell the two apart by the flag.
struct code_row {
    uint16_t address;
    std::string text;
    bool label; // a "name:" line before the instruction
};

} // namespace

// Builds the listing around an address: up to `before` instructions ahead of it, the one at it,
// and `after` more. Label rows come on top of these counts, so the result can be longer.
static std::vector<code_row> code_rows(const DebuggerWindow &w, machine &zx, uint16_t around,
                                       int before, int after) {
    // Reads go through the paging, so the listing shows the memory as the processor would fetch it
    // now.
    const z80_read_fn read = [&zx](uint16_t a) { return mem_read(zx, a); };
    z80_disasm_options options;
    options.symbols = [&w](uint16_t a) -> std::optional<std::string> {
        std::string label = w.label_at(a);
        if (label.empty()) return std::nullopt;
        return label;
    };
    // Z80 instructions differ in length, so the earlier starts cannot be had by subtracting a
    // fixed number of bytes.
    std::vector<uint16_t> starts = z80_instructions_before(read, around, before);
    uint16_t at = around;
    starts.push_back(at);
    for (int i = 0; i < after; i++) {
        // The cast wraps the address, so a listing that runs past FFFF goes on at 0000.
        at = static_cast<uint16_t>(at + z80_instruction_length(read, at));
        starts.push_back(at);
    }
    std::vector<code_row> rows;
    for (uint16_t a : starts) {
        if (const std::string label = w.label_at(a); !label.empty())
            rows.push_back({a, label + ":", true});
        const z80_disassembly d = z80_disassemble(read, a, options);
        std::string bytes;
        for (int i = 0; i < d.length; i++) {
            char b[4];
            std::snprintf(b, sizeof b, "%02X ", mem_read(zx, static_cast<uint16_t>(a + i)));
            bytes += b;
        }
        // An instruction has at most four bytes, each printed as two digits and a blank: 12
        // characters. Padding shorter ones to that width lines up the text after them.
        bytes.resize(12, ' ');
        rows.push_back({a, hex4(a) + "  " + bytes + d.text, false});
    }
    return rows;
}

std::vector<std::string> DebuggerWindow::code_lines(int before, int after) const {
    std::vector<std::string> out;
    for (const code_row &r : code_rows(*this, zx, zx.z80.pc, before, after)) {
        if (r.label) {
            out.push_back(r.text);
            continue;
        }
        bool breaks = false;
        // Comparing the first address is enough, as add_breakpoint refuses a range for a PC
        // breakpoint. Disabled ones get no mark.
        for (const debug_breakpoint &b : dbg_.breakpoints())
            breaks |= b.kind == debug_break_kind::pc && b.first == r.address && b.enabled;
        // The mark for PC wins where a breakpoint is at the same address.
        const char *mark = r.address == zx.z80.pc ? "> " : breaks ? "* " : "  ";
        out.push_back(mark + r.text);
    }
    return out;
}

// Lists `count` words from SP upwards, the top of the stack first. A word that is a return address
// shows as a label and offset, which tells the calling routine.
std::vector<std::string> DebuggerWindow::stack_lines(int count) const {
    std::vector<std::string> out;
    for (int i = 0; i < count; i++) {
        const uint16_t at = static_cast<uint16_t>(zx.z80.sp + 2 * i);
        // The low byte is at the lower address: 34 then 12 reads as 1234. Both addresses wrap at
        // 64K.
        const uint16_t word = static_cast<uint16_t>(
            mem_read(zx, at) | mem_read(zx, static_cast<uint16_t>(at + 1)) << 8);
        std::string line = hex4(at) + "  " + hex4(word);
        if (const std::string label = label_with_offset(word); !label.empty()) line += "  " + label;
        out.push_back(line);
    }
    return out;
}

// Sets a register by name, in either case and with blanks around it allowed. Returns false,
// changing nothing, for an unknown name or a value too large for the register.
bool DebuggerWindow::set_register(const std::string &name, uint32_t value) {
    const std::string wanted = upper(trimmed(name));
    // IM is not in the table because its limit is 2 rather than a full byte.
    if (wanted == "IM") {
        if (value > 2) return false;
        zx.z80.im = static_cast<uint8_t>(value);
        return true;
    }
    for (const register_name &r : REGISTERS) {
        if (wanted != r.name) continue;
        if (value > (r.wide ? 0xFFFFu : 0xFFu)) return false;
        // The offset counts bytes from the start of the register block, hence the byte pointer; a
        // pair is then copied in as a 16-bit value in the host's byte order.
        auto *base = reinterpret_cast<uint8_t *>(&zx.z80) + r.offset;
        if (r.wide) {
            const auto v = static_cast<uint16_t>(value);
            std::memcpy(base, &v, sizeof v);
        } else {
            *base = static_cast<uint8_t>(value);
        }
        // A PC moved by hand starts a new instruction there, not the rest of a HALT.
        if (wanted == "PC") zx.z80.halted = 0;
        return true;
    }
    return false;
}

// A bank outside the RAM pages, such as the -1 that the memory pane uses, means memory as it is
// paged now. Otherwise the bank is read directly and only the offset within the page counts: with
// 16K pages, C005 reads offset 5.
uint8_t DebuggerWindow::peek(int bank, uint16_t address) const {
    if (bank < 0 || bank >= RAM_PAGE_COUNT) return mem_read(zx, address);
    return zx.ram[bank][address & (RAM_PAGE_SIZE - 1)];
}

// Takes the bank and address as peek does. Paged writes go through mem_write and so follow its
// handling of the address; a chosen bank is written directly.
void DebuggerWindow::poke(int bank, uint16_t address, uint8_t value) {
    if (bank < 0 || bank >= RAM_PAGE_COUNT) {
        mem_write(zx, address, value);
        return;
    }
    zx.ram[bank][address & (RAM_PAGE_SIZE - 1)] = value;
    // A bank written behind the paging may be the screen the ULA shows.
    if (bank == zx.paging.screen_page) display_redraw_all(zx);
}

std::string DebuggerWindow::beam_line() const {
    const model_row &row = *zx.model->row;
    const uint32_t t = zx.tstates;
    char text[96];
    int n = std::snprintf(text, sizeof text, "T %u  line %u, %u T into it", t, t / row.line_t,
                          t % row.line_t);
    constexpr uint32_t PICTURE_ROWS = 192;
    // The first test keeps the unsigned subtraction from wrapping above the picture. A row is
    // counted from its first pixel for a whole line's time, so with the first pixel at 14336 and
    // 224 a line, T 14800 is 464 later: row 2.
    if (t >= row.first_pixel_t && (t - row.first_pixel_t) / row.line_t < PICTURE_ROWS)
        std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "  (picture row %u)",
                      (t - row.first_pixel_t) / row.line_t);
    return text;
}

// ---- The window ----

void DebuggerWindow::draw() {
    if (!app_.ui || !app_.ui->ok()) return;
    app_.ui->draw([this] {
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(size);
        // One undecorated window covers the whole display and is placed again at each draw, so it
        // follows a change of size.
        ImGui::Begin("debugger", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings);
        draw_controls();
        if (ImGui::BeginTabBar("panes")) {
            const std::pair<const char *, void (DebuggerWindow::*)()> panes[] = {
                {"Code", &DebuggerWindow::draw_code},
                {"Registers", &DebuggerWindow::draw_registers},
                {"Memory", &DebuggerWindow::draw_memory},
                {"Stack", &DebuggerWindow::draw_stack},
                {"Breakpoints", &DebuggerWindow::draw_breakpoints},
                {"Symbols", &DebuggerWindow::draw_symbols}};
            for (const auto &[name, pane] : panes) {
                // True only for the open tab, so the other panes do no work, and EndTabItem must
                // be called only in that case.
                if (ImGui::BeginTabItem(name)) {
                    (this->*pane)();
                    ImGui::EndTabItem();
                }
            }
            ImGui::EndTabBar();
        }
        ImGui::End();
    });
}

void DebuggerWindow::draw_controls() {
    ImGui::TextUnformatted("Debugger");
    ImGui::SameLine();
    ImGui::TextDisabled("%s",
                        stopped() ? status_.empty() ? "stopped" : status_.c_str() : "running");
    // The state is asked again for the action, and stop or go changes it at once. The step buttons
    // beside it work while running too, and leave the machine stopped.
    if (ImGui::Button(stopped() ? "Run" : "Stop")) stopped() ? go() : stop();
    ImGui::SameLine();
    if (ImGui::Button("Into")) step_into();
    ImGui::SameLine();
    if (ImGui::Button("Over")) step_over();
    ImGui::SameLine();
    if (ImGui::Button("Out")) step_out();
    ImGui::SameLine();
    if (ImGui::Button("Frame end")) run_to_frame_end();
    ImGui::SetNextItemWidth(60);
    ImGui::InputText("##t", tstate_text_, sizeof tstate_text_, ImGuiInputTextFlags_CharsDecimal);
    ImGui::SameLine();
    if (ImGui::Button("To T-state")) {
        uint32_t t = 0;
        // The '#' makes the typed digits decimal, where the parser would otherwise take them as
        // hexadecimal. An empty field leaves only the mark, which is refused and brings up the
        // message with the range.
        if (debugger_parse_number(std::string("#") + tstate_text_, zx.model->frame_t - 1, t))
            run_to_tstate(t);
        else
            status_ = "A T-state of the frame: 0 to " + std::to_string(zx.model->frame_t - 1);
    }
    ImGui::SameLine();
    ImGui::SetNextItemWidth(40);
    ImGui::InputText("##line", scanline_text_, sizeof scanline_text_,
                     ImGuiInputTextFlags_CharsDecimal);
    ImGui::SameLine();
    if (ImGui::Button("To line")) {
        uint32_t line = 0;
        if (debugger_parse_number(std::string("#") + scanline_text_, zx.model->row->lines - 1,
                                  line))
            run_to_scanline(static_cast<int>(line));
        else
            status_ = "A line of the frame: 0 to " + std::to_string(zx.model->row->lines - 1);
    }
    ImGui::TextUnformatted(beam_line().c_str());
    ImGui::Text("Last frame: %u of %u T-states", last_frame_t_, zx.model->frame_t);
    // A copy for the checkbox to change; count_contention does the actual switching, as a profile
    // has to be attached or detached.
    bool counting = counting_contention();
    if (ImGui::Checkbox("Count contention", &counting)) count_contention(counting);
    ImGui::SameLine();
    if (last_contention_ >= 0)
        ImGui::Text("the last frame waited %ld T-states for the ULA", last_contention_);
    else
        ImGui::TextDisabled(counting ? "(counted over frames run without breakpoints)"
                                     : "(the frames then run a little slower)");
}

void DebuggerWindow::draw_code() {
    ImGui::SetNextItemWidth(90);
    // Answers only to Enter, so a half-typed label does not move the listing.
    if (ImGui::InputText("##goto", goto_text_, sizeof goto_text_,
                         ImGuiInputTextFlags_EnterReturnsTrue)) {
        uint16_t a = 0;
        if (address_of(goto_text_, a)) {
            code_cursor_ = a;
            follow_pc_ = false;
        }
    }
    ImGui::SameLine();
    ImGui::Checkbox("Follow PC", &follow_pc_);
    ImGui::SameLine();
    if (ImGui::Button("Run to cursor")) run_to(code_cursor_);
    ImGui::SameLine();
    if (ImGui::Button("Break at cursor")) {
        std::string why;
        if (!add_breakpoint(debug_break_kind::pc, hex4(code_cursor_), "", 0, why)) status_ = why;
    }
    // Read after the buttons, because Run to cursor may have moved PC and turned following on. The
    // cursor is kept at PC meanwhile, so turning following off leaves the view where it is.
    const uint16_t around = follow_pc_ ? zx.z80.pc : code_cursor_;
    if (follow_pc_) code_cursor_ = zx.z80.pc;
    ImGui::BeginChild("code", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
    for (const code_row &r : code_rows(*this, zx, around, 6, 24)) {
        if (r.label) {
            ImGui::TextColored(ImVec4(1, 0.85f, 0.3f, 1), "%s", r.text.c_str());
            continue;
        }
        ImGui::PushID(r.address);
        const bool at_pc = r.address == zx.z80.pc;
        if (at_pc) ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(120, 255, 120, 255));
        // Choosing a row must end the following, or the next draw would put the cursor back at PC.
        if (text_selectable((at_pc ? "> " : "  ") + r.text, r.address == code_cursor_)) {
            code_cursor_ = r.address;
            follow_pc_ = false;
        }
        if (at_pc) ImGui::PopStyleColor();
        ImGui::PopID();
    }
    ImGui::EndChild();
}

void DebuggerWindow::draw_registers() {
    // The fields are read-only while the machine runs, since a value being typed would compete
    // with the running program.
    const ImGuiInputTextFlags edit =
        ImGuiInputTextFlags_CharsHexadecimal | (stopped() ? 0 : ImGuiInputTextFlags_ReadOnly);
    ImGui::BeginChild("registers");
    int column = 0;
    for (const register_name &r : REGISTERS) {
        if (!r.wide) continue;
        auto *value = reinterpret_cast<uint16_t *>(reinterpret_cast<uint8_t *>(&zx.z80) + r.offset);
        ImGui::SetNextItemWidth(44);
        uint16_t v = *value;
        // Goes through set_register rather than writing directly, so that a new PC also ends a
        // HALT.
        if (ImGui::InputScalar(r.name, ImGuiDataType_U16, &v, nullptr, nullptr, "%04X", edit))
            set_register(r.name, v);
        // Three fields to a row: the line is continued except after every third.
        if (++column % 3) ImGui::SameLine();
    }
    ImGui::NewLine();
    for (int i = 0; i < 8; i++) {
        // Bit 7 comes first, in the order of FLAG_NAMES: for i = 1 the mask is 40, the Z flag. The
        // box changes only this copy, so a click while running has no effect on F.
        bool on = zx.z80.f & (0x80 >> i);
        if (ImGui::Checkbox(FLAG_NAMES[i], &on) && stopped())
            zx.z80.f = static_cast<uint8_t>(on ? zx.z80.f | (0x80 >> i) : zx.z80.f & ~(0x80 >> i));
        if (i < 7) ImGui::SameLine();
    }
    uint8_t i_reg = zx.z80.i, r_reg = zx.z80.r;
    ImGui::SetNextItemWidth(30);
    if (ImGui::InputScalar("I", ImGuiDataType_U8, &i_reg, nullptr, nullptr, "%02X", edit))
        zx.z80.i = i_reg;
    ImGui::SameLine();
    ImGui::SetNextItemWidth(30);
    if (ImGui::InputScalar("R", ImGuiDataType_U8, &r_reg, nullptr, nullptr, "%02X", edit))
        zx.z80.r = r_reg;
    ImGui::SameLine();
    ImGui::Text("IM %d  IFF1 %d IFF2 %d%s", zx.z80.im, zx.z80.iff1, zx.z80.iff2,
                zx.z80.halted ? "  HALT" : "");
    ImGui::EndChild();
}

void DebuggerWindow::draw_memory() {
    ImGui::SetNextItemWidth(60);
    if (ImGui::InputText("Address", memory_text_, sizeof memory_text_)) {
        uint16_t a = 0;
        if (address_of(memory_text_, a)) memory_address_ = a;
    }
    ImGui::SameLine();
    ImGui::SetNextItemWidth(110);
    const char *banks[] = {"As paged", "Bank 0", "Bank 1", "Bank 2", "Bank 3",
                           "Bank 4",   "Bank 5", "Bank 6", "Bank 7"};
    // The combo counts from 0 and the bank from -1 for memory as paged, so choice 3 is bank 2.
    int choice = memory_bank_ + 1;
    if (ImGui::Combo("##bank", &choice, banks, IM_ARRAYSIZE(banks))) memory_bank_ = choice - 1;
    ImGui::BeginChild("memory", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
    constexpr int ROW_BYTES = 8;
    // All 64K as paged, or the size of one bank; a bank's rows are numbered by offset from 0000.
    const uint32_t limit = memory_bank_ < 0 ? 0x10000u : static_cast<uint32_t>(RAM_PAGE_SIZE);
    ImGuiListClipper clipper;
    // Only the rows in view are built, which matters with 8192 rows of eight bytes in 64K.
    clipper.Begin(static_cast<int>(limit / ROW_BYTES));
    const int first_row = (memory_address_ % limit) / ROW_BYTES;
    clipper.ForceDisplayRangeByIndices(first_row, first_row + 1);
    while (clipper.Step()) {
        for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; row++) {
            const auto at = static_cast<uint16_t>(row * ROW_BYTES);
            ImGui::Text("%04X", at);
            std::string chars;
            for (int i = 0; i < ROW_BYTES; i++) {
                const auto a = static_cast<uint16_t>(at + i);
                uint8_t v = peek(memory_bank_, a);
                ImGui::SameLine();
                // All the byte fields share one label, so the byte's position is what gives each
                // its own identity for ImGui.
                ImGui::PushID(row * ROW_BYTES + i);
                ImGui::SetNextItemWidth(22);
                if (ImGui::InputScalar("##b", ImGuiDataType_U8, &v, nullptr, nullptr, "%02X",
                                       ImGuiInputTextFlags_CharsHexadecimal))
                    poke(memory_bank_, a, v);
                ImGui::PopID();
                // After an edit v holds the new byte, so the text column agrees with the field at
                // once. Bytes outside printable ASCII, 32 to 126, show as dots.
                chars += v >= 32 && v < 127 ? static_cast<char>(v) : '.';
            }
            ImGui::SameLine();
            ImGui::TextUnformatted(chars.c_str());
        }
    }
    ImGui::EndChild();
}

void DebuggerWindow::draw_stack() {
    ImGui::BeginChild("stack");
    for (const std::string &line : stack_lines(16)) ImGui::TextUnformatted(line.c_str());
    ImGui::EndChild();
}

void DebuggerWindow::draw_breakpoints() {
    ImGui::SetNextItemWidth(110);
    ImGui::Combo("##kind", &break_kind_, BREAK_KIND_NAMES, IM_ARRAYSIZE(BREAK_KIND_NAMES));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(100);
    ImGui::InputText("At", break_range_, sizeof break_range_);
    ImGui::SetNextItemWidth(150);
    ImGui::InputText("If", break_condition_, sizeof break_condition_);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(40);
    ImGui::InputInt("Hit", &break_after_, 0);
    ImGui::SameLine();
    if (ImGui::Button("Add")) {
        std::string why;
        // A negative count from the field is taken as 0.
        if (add_breakpoint(BREAK_KINDS[break_kind_], break_range_, break_condition_,
                           std::max(break_after_, 0), why))
            status_ = "Breakpoint added";
        else
            status_ = why;
    }
    ImGui::BeginChild("breakpoints");
    // Removal waits until the loop is over, since taking an entry out would disturb the list being
    // walked. 0 can stand for none because add_breakpoint uses it as its failure value.
    int remove = 0;
    for (const debug_breakpoint &b : dbg_.breakpoints()) {
        ImGui::PushID(b.id);
        bool enabled = b.enabled;
        // The entry is looked up by id to be changed; it is found, as the id has just come from
        // the list.
        if (ImGui::Checkbox("##on", &enabled)) dbg_.find(b.id)->enabled = enabled;
        ImGui::SameLine();
        std::string where = hex4(b.first);
        if (b.last != b.first) where += "-" + hex4(b.last);
        if (const std::string label = label_at(b.first); !label.empty())
            where += " (" + label + ")";
        ImGui::Text("%d %s %s%s%s  hits %ld", b.id, BREAK_KIND_NAMES[static_cast<int>(b.kind)],
                    where.c_str(), b.condition.text().empty() ? "" : " if ",
                    b.condition.text().c_str(), b.hits);
        ImGui::SameLine();
        if (ImGui::SmallButton("Remove")) remove = b.id;
        ImGui::PopID();
    }
    if (remove) dbg_.remove(remove);
    ImGui::EndChild();
}

void DebuggerWindow::draw_symbols() {
    ImGui::SetNextItemWidth(180);
    ImGui::InputText("##path", symbols_path_, sizeof symbols_path_);
    ImGui::SameLine();
    if (ImGui::Button("Load symbols...")) {
        const std::string why = load_symbols(symbols_path_);
        // An empty result means success; a failure is kept in the status line and also shown in a
        // box.
        status_ = why.empty() ? "Symbols loaded from " + symbols_name_ : why;
        if (!why.empty()) message_box(app_, why);
    }
    if (symbols_name_.empty())
        ImGui::TextDisabled("No symbol file loaded");
    else
        ImGui::Text("%zu symbols from %s", symbols_.symbols.size(), symbols_name_.c_str());
    ImGui::BeginChild("symbols");
    ImGuiListClipper clipper;
    // A symbol file can hold thousands of names, so only the visible rows are made.
    clipper.Begin(static_cast<int>(symbols_.symbols.size()));
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; i++) {
            const libzxf_symbol &s = symbols_.symbols[static_cast<size_t>(i)];
            ImGui::PushID(i);
            // Choosing a label moves the code cursor to it and ends the following of PC. Constants
            // are listed but do nothing when chosen, as their value need not be an address.
            if (text_selectable(hex4(s.address) + "  " + s.name, false) && !s.constant) {
                code_cursor_ = s.address;
                follow_pc_ = false;
            }
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
}
