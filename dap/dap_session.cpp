#include "dap/dap_session.h"

#include "libzxf/file_types.h"

#include "base/shown_text.h"
#include "core/debugger.h"
#include "core/disasm.h"
#include "core/display.h"
#include "core/machine.h"
#include "core/snapshot.h"
#include "core/tape.h"
#include "dap/dap_source_map.h"
#include "host/machine_files.h"
#include "platform/whole_file.h"

#include <nlohmann/json.hpp>

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

// --- the protocol's stream -------------------------------------------------------------------

constexpr std::string_view LENGTH_HEADER = "Content-Length:";
constexpr size_t LARGEST_MESSAGE = 16 << 20;

class dap_stream {
  public:
    dap_stream(int in, int out) : in_(in), out_(out) {}

    // The next whole message read so far, or nothing. A header without a length, or a body
    // that is not JSON, breaks the stream (`broken`).
    std::optional<json> next() {
        for (;;) {
            const size_t end = buffer_.find("\r\n\r\n");
            if (end == std::string::npos) return std::nullopt;
            size_t length = 0;
            bool has_length = false;
            for (size_t at = 0; at < end;) {
                size_t eol = buffer_.find("\r\n", at);
                if (eol == std::string::npos || eol > end) eol = end;
                const std::string line = buffer_.substr(at, eol - at);
                if (line.compare(0, LENGTH_HEADER.size(), LENGTH_HEADER) == 0) {
                    length = std::strtoul(line.c_str() + LENGTH_HEADER.size(), nullptr, 10);
                    has_length = true;
                }
                at = eol + 2;
            }
            if (!has_length || length > LARGEST_MESSAGE) {
                broken = true;
                return std::nullopt;
            }
            if (buffer_.size() < end + 4 + length) return std::nullopt;
            const std::string body = buffer_.substr(end + 4, length);
            buffer_.erase(0, end + 4 + length);
            json message = json::parse(body, nullptr, false);
            if (message.is_discarded() || !message.is_object()) {
                broken = true;
                return std::nullopt;
            }
            return message;
        }
    }

    // Reads what has come, waiting up to `timeout_ms` (-1: until something comes). False when
    // the input ended or failed.
    bool fill(int timeout_ms) {
        pollfd p{in_, POLLIN, 0};
        const int ready = poll(&p, 1, timeout_ms);
        if (ready < 0) return errno == EINTR;
        if (ready == 0) return true;
        char chunk[65536];
        const ssize_t got = read(in_, chunk, sizeof chunk);
        if (got < 0) return errno == EINTR || errno == EAGAIN;
        if (got == 0) return false;
        buffer_.append(chunk, static_cast<size_t>(got));
        return true;
    }

    void send(json message) {
        message["seq"] = ++seq_;
        const std::string body = message.dump(-1, ' ', false, json::error_handler_t::replace);
        const std::string text =
            std::string(LENGTH_HEADER) + " " + std::to_string(body.size()) + "\r\n\r\n" + body;
        for (size_t done = 0; done < text.size();) {
            const ssize_t wrote = write(out_, text.data() + done, text.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                broken = true;
                return;
            }
            done += static_cast<size_t>(wrote);
        }
    }

    bool broken = false;

  private:
    int in_, out_;
    std::string buffer_;
    long seq_ = 0;
};

// --- values as the client shows and writes them ----------------------------------------------

std::string hex(unsigned value, int digits) {
    char text[12];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// A number as a person writes it: decimal, 0x1F, $1F, #1F or 1Fh.
std::optional<long> parse_number(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.erase(0, 1);
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.erase(0, 2);
        base = 16;
    } else if (text.size() > 1 && (text[0] == '$' || text[0] == '#')) {
        text.erase(0, 1);
        base = 16;
    } else if (text.size() > 1 && (text.back() == 'h' || text.back() == 'H')) {
        text.pop_back();
        base = 16;
    }
    if (text.empty()) return std::nullopt;
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, base);
    if (*end || value < 0) return std::nullopt;
    return value;
}

constexpr char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_encode(const std::vector<uint8_t> &bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t n = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += BASE64[(n >> 18) & 63];
        out += BASE64[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? BASE64[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? BASE64[n & 63] : '=';
    }
    return out;
}

// Nothing when the text is not base64.
std::optional<std::vector<uint8_t>> base64_decode(const std::string &text) {
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        const char *at = std::strchr(BASE64, c);
        if (!at || !c) return std::nullopt;
        bits = (bits << 6) | static_cast<uint32_t>(at - BASE64);
        if ((count += 6) >= 8) {
            count -= 8;
            out.push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    return out;
}

// --- the registers -----------------------------------------------------------------------------

struct register_row {
    const char *name;
    bool wide;
    uint16_t (*get)(const z80_regs &r);
    void (*set)(z80_regs &r, uint16_t value);
};

#define VEXIL_REG16(NAME, FIELD)                                                                   \
    {                                                                                              \
        NAME, true, [](const z80_regs &r) -> uint16_t { return r.FIELD; },                         \
            [](z80_regs &r, uint16_t v) { r.FIELD = v; }                                           \
    }
#define VEXIL_REG8(NAME, FIELD)                                                                    \
    {                                                                                              \
        NAME, false, [](const z80_regs &r) -> uint16_t { return r.FIELD; },                        \
            [](z80_regs &r, uint16_t v) { r.FIELD = static_cast<uint8_t>(v); }                     \
    }

const std::array<register_row, 21> REGISTER_ROWS = {{
    VEXIL_REG16("AF", af),
    VEXIL_REG16("BC", bc),
    VEXIL_REG16("DE", de),
    VEXIL_REG16("HL", hl),
    VEXIL_REG16("IX", ix),
    VEXIL_REG16("IY", iy),
    VEXIL_REG16("SP", sp),
    VEXIL_REG16("PC", pc),
    VEXIL_REG16("AF'", af_alt),
    VEXIL_REG16("BC'", bc_alt),
    VEXIL_REG16("DE'", de_alt),
    VEXIL_REG16("HL'", hl_alt),
    VEXIL_REG8("A", a),
    VEXIL_REG8("B", b),
    VEXIL_REG8("C", c),
    VEXIL_REG8("D", d),
    VEXIL_REG8("E", e),
    VEXIL_REG8("H", h),
    VEXIL_REG8("L", l),
    VEXIL_REG8("I", i),
    {"R", false, [](const z80_regs &r) -> uint16_t { return (r.r & 0x7F) | (r.r7 & 0x80); },
     [](z80_regs &r, uint16_t v) {
         r.r = static_cast<uint8_t>(v & 0x7F);
         r.r7 = static_cast<uint8_t>(v & 0x80);
     }},
}};
#undef VEXIL_REG16
#undef VEXIL_REG8

const register_row *find_register(const std::string &name) {
    for (const register_row &row : REGISTER_ROWS) {
        std::string upper;
        for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper == row.name) return &row;
    }
    return nullptr;
}

// The flags of F, bit 7 to bit 0, as the Z80's manuals name them (bits 5 and 3 unnamed).
constexpr std::array<const char *, 8> FLAG_NAMES = {"S", "Z", "5", "H", "3", "P/V", "N", "C"};

std::string flags_text(uint8_t f) {
    constexpr char LETTERS[] = "SZ5H3PNC";
    std::string text;
    for (int bit = 7; bit >= 0; bit--) text += (f >> bit) & 1 ? LETTERS[7 - bit] : '-';
    return text;
}

constexpr int REGISTERS_REFERENCE = 1;
constexpr int FLAGS_REFERENCE = 2;
constexpr int MEMORY_REFERENCE = 3;
constexpr int THREAD_ID = 1;
constexpr int MEMORY_ROW_BYTES = 8;

// --- the session -----------------------------------------------------------------------------

// What the run is doing between slices.
enum class run_goal { none, go, step_in, step_over, step_out };

struct pc_breakpoint {
    uint16_t address;
    debug_condition condition;
};

// The stop of a slice.
enum class slice_stop { going, goal, breakpoint, data_breakpoint };

class dap_session;
thread_local dap_session *noticed_session = nullptr;

class dap_session {
  public:
    dap_session(dap_host &host, int in, int out)
        : host_(host), stream_(in, out), debug_(host.zx()) {}
    ~dap_session() { noticed_session = nullptr; }
    dap_session(const dap_session &) = delete;
    dap_session &operator=(const dap_session &) = delete;

    int serve();
    bool paced() const { return paced_; }
    // The machine's notices (a file that cannot be read, a tape that stopped): kept for the
    // message of a failed launch, and shown in the client's console.
    void notice(const char *text) {
        notices_.emplace_back(text);
        output(std::string(text) + "\n", "stderr");
    }

  private:
    dap_host &host_;
    dap_stream stream_;
    debugger debug_;
    std::vector<std::string> notices_;
    bool launched_ = false, configured_ = false, ended_ = false;
    // The frames run keep the Spectrum's speed (not while LOAD "" is typed).
    bool paced_ = true;
    bool stop_on_entry_ = false;
    bool type_load_ = false;    // a tape: LOAD "" is typed when the run starts
    bool leaving_stop_ = false; // the next instruction runs from where the run stopped
    run_goal goal_ = run_goal::none;
    uint16_t goal_pc_ = 0, goal_sp_ = 0;
    bool goal_returning_ = false;
    libzxf_symbols symbols_;
    bool has_symbols_ = false;
    dap_source_map lines_;
    std::vector<std::pair<std::string, std::vector<pc_breakpoint>>> source_breaks_;
    std::vector<pc_breakpoint> instruction_breaks_;
    std::vector<int> data_breaks_; // the debugger's ids

    machine &zx() { return host_.zx(); }
    std::string name() const { return host_.name(); }

    // Messages out.
    void respond(const json &request, json body = json::object()) {
        stream_.send({{"type", "response"},
                      {"request_seq", request.value("seq", 0)},
                      {"success", true},
                      {"command", request.value("command", "")},
                      {"body", std::move(body)}});
    }
    void refuse(const json &request, const std::string &why) {
        stream_.send({{"type", "response"},
                      {"request_seq", request.value("seq", 0)},
                      {"success", false},
                      {"command", request.value("command", "")},
                      {"message", why},
                      {"body", {{"error", {{"id", 1}, {"format", why}, {"showUser", true}}}}}});
    }
    void event(const std::string &name, json body = json::object()) {
        stream_.send({{"type", "event"}, {"event", name}, {"body", std::move(body)}});
    }
    void output(const std::string &text, const std::string &category = "console") {
        event("output", {{"category", category}, {"output", text}});
    }
    void stopped(const std::string &reason, const std::string &text = "") {
        goal_ = run_goal::none;
        json body = {{"reason", reason}, {"threadId", THREAD_ID}, {"allThreadsStopped", true}};
        if (!text.empty()) body["description"] = text;
        event("stopped", body);
    }
    void end_session(int exit_code) {
        if (ended_) return;
        ended_ = true;
        goal_ = run_goal::none;
        event("exited", {{"exitCode", exit_code}});
        event("terminated");
    }

    void handle(const json &request);
    void on_initialize(const json &request);
    void on_launch(const json &request);
    std::string launch(const json &arguments);
    std::string read_symbols(const json &arguments, const std::string &folder);
    void on_configuration_done(const json &request);
    void on_set_breakpoints(const json &request);
    void on_set_instruction_breakpoints(const json &request);
    void on_data_breakpoint_info(const json &request);
    void on_set_data_breakpoints(const json &request);
    void on_stack_trace(const json &request);
    void on_scopes(const json &request);
    void on_variables(const json &request);
    void on_set_variable(const json &request);
    void on_evaluate(const json &request);
    void on_disassemble(const json &request);
    void on_read_memory(const json &request);
    void on_write_memory(const json &request);
    void resume(const json &request, run_goal goal);

    // Running.
    void start_running();
    void run_one_slice();
    slice_stop run_instructions(long frame_limit, const std::function<bool()> &done,
                                const dap_follow *watch);
    bool pc_breakpoint_met();
    bool goal_met();
    void report_stop(slice_stop stop);
    bool type_load_keys();

    std::optional<uint16_t> address_of_reference(const json &arguments, const char *key);
    std::optional<uint16_t> evaluate_address(const std::string &text);
    json source_of(const std::string &path) const {
        return {{"name", std::filesystem::path(path).filename().string()}, {"path", path}};
    }
    std::string label_for(uint16_t address) const;
};

void frame_ended(void *context, machine &) {
    static_cast<dap_host *>(context)->frame_end(noticed_session && noticed_session->paced());
}

int dap_session::serve() {
    noticed_session = this;
    for (;;) {
        if (stream_.broken) return 1;
        while (std::optional<json> message = stream_.next()) {
            if (message->value("type", "") == "request") handle(*message);
            if (ended_ && message->value("command", "") == "disconnect") return 0;
        }
        if (stream_.broken) return 1;
        if (host_.quit()) {
            end_session(0);
            return 0;
        }
        if (goal_ != run_goal::none) {
            if (!stream_.fill(0)) return 0;
            if (stream_.broken) return 1;
            // Requests first: a pause or a disconnect comes before the next slice.
            bool pending = false;
            while (std::optional<json> message = stream_.next()) {
                pending = true;
                if (message->value("type", "") == "request") handle(*message);
                if (ended_ && message->value("command", "") == "disconnect") return 0;
            }
            if (!pending && goal_ != run_goal::none) {
                run_one_slice();
                host_.between_slices();
            }
        } else {
            if (!stream_.fill(host_.idle_wait_ms())) return 0;
            host_.idle();
        }
    }
}

void dap_session::handle(const json &request) {
    const std::string command = request.value("command", "");
    const bool needs_machine =
        command != "initialize" && command != "launch" && command != "disconnect" &&
        command != "terminate" && command != "threads" && command != "setBreakpoints" &&
        command != "setInstructionBreakpoints" && command != "configurationDone" &&
        command != "setExceptionBreakpoints";
    if (needs_machine && !launched_) return refuse(request, "no program is launched yet");
    const bool needs_stop = command == "stackTrace" || command == "scopes" ||
                            command == "variables" || command == "setVariable" ||
                            command == "next" || command == "stepIn" || command == "stepOut" ||
                            command == "evaluate" || command == "disassemble" ||
                            command == "readMemory" || command == "writeMemory";
    if (needs_stop && goal_ != run_goal::none)
        return refuse(request, "the Spectrum is running: pause it first");
    if (command == "initialize") return on_initialize(request);
    if (command == "launch") return on_launch(request);
    if (command == "configurationDone") return on_configuration_done(request);
    if (command == "setBreakpoints") return on_set_breakpoints(request);
    if (command == "setInstructionBreakpoints") return on_set_instruction_breakpoints(request);
    if (command == "setExceptionBreakpoints")
        return respond(request, {{"breakpoints", json::array()}});
    if (command == "dataBreakpointInfo") return on_data_breakpoint_info(request);
    if (command == "setDataBreakpoints") return on_set_data_breakpoints(request);
    if (command == "threads")
        return respond(request, {{"threads", {{{"id", THREAD_ID}, {"name", "Z80"}}}}});
    if (command == "stackTrace") return on_stack_trace(request);
    if (command == "scopes") return on_scopes(request);
    if (command == "variables") return on_variables(request);
    if (command == "setVariable") return on_set_variable(request);
    if (command == "evaluate") return on_evaluate(request);
    if (command == "disassemble") return on_disassemble(request);
    if (command == "readMemory") return on_read_memory(request);
    if (command == "writeMemory") return on_write_memory(request);
    if (command == "continue") return resume(request, run_goal::go);
    if (command == "next") return resume(request, run_goal::step_over);
    if (command == "stepIn") return resume(request, run_goal::step_in);
    if (command == "stepOut") return resume(request, run_goal::step_out);
    if (command == "pause") {
        respond(request);
        if (goal_ != run_goal::none) stopped("pause");
        return;
    }
    if (command == "terminate") {
        respond(request);
        return end_session(0);
    }
    if (command == "disconnect") {
        respond(request);
        ended_ = true;
        goal_ = run_goal::none;
        return;
    }
    refuse(request, name() + " does not answer '" + error_quote(command) + "'");
}

void dap_session::on_initialize(const json &request) {
    respond(request, {{"supportsConfigurationDoneRequest", true},
                      {"supportsConditionalBreakpoints", true},
                      {"supportsSetVariable", true},
                      {"supportsEvaluateForHovers", true},
                      {"supportsDisassembleRequest", true},
                      {"supportsInstructionBreakpoints", true},
                      {"supportsReadMemoryRequest", true},
                      {"supportsWriteMemoryRequest", true},
                      {"supportsDataBreakpoints", true},
                      {"supportsSteppingGranularity", false},
                      {"supportsTerminateRequest", true}});
    event("initialized");
}

void dap_session::on_launch(const json &request) {
    if (launched_) return refuse(request, "a program is launched already");
    const json arguments = request.value("arguments", json::object());
    if (std::string why = launch(arguments); !why.empty()) {
        output(name() + ": " + why + "\n", "stderr");
        return refuse(request, why);
    }
    launched_ = true;
    respond(request);
    if (configured_) start_running();
}

std::string dap_session::read_symbols(const json &arguments, const std::string &folder) {
    const std::string path = dap_absolute_path(arguments.value("symbols", ""), folder);
    std::vector<uint8_t> data;
    int error = 0;
    std::string copy = path;
    if (file_read_result r = file_read_whole(copy.data(), data, &error); r != FILE_READ_OK)
        return file_read_message(host_.name(), path.c_str(), r, error);
    libzxf_detail detail{};
    if (libzxf_symbols_read(data.data(), data.size(), &symbols_, &detail) != ZXF_OK)
        return error_quote(path) + " is not a symbol file " + name() + " reads" +
               (detail.text[0] ? std::string(": ") + detail.text : std::string());
    has_symbols_ = true;
    std::vector<std::string> sources;
    if (arguments.contains("source") && arguments["source"].is_string())
        sources.push_back(arguments["source"]);
    if (arguments.contains("sources") && arguments["sources"].is_array())
        for (const json &s : arguments["sources"])
            if (s.is_string()) sources.push_back(s);
    const std::string symbols_folder = std::filesystem::path(path).parent_path().string();
    return lines_.build(symbols_, symbols_folder, sources, folder);
}

std::string dap_session::launch(const json &arguments) {
    const std::string folder = arguments.value("cwd", std::filesystem::current_path().string());
    if (!arguments.contains("program") || !arguments["program"].is_string())
        return "launch needs \"program\": the tape or snapshot to run";
    const std::string program = dap_absolute_path(arguments["program"], folder);
    int model = MODEL_48K;
    if (arguments.contains("machine")) {
        const std::string name = arguments["machine"].is_string()
                                     ? arguments["machine"].get<std::string>()
                                     : arguments["machine"].dump();
        model = model_by_option_name(name);
        if (model < 0)
            return "\"machine\" is " + std::string(MODEL_OPTION_LIST) + ", not '" +
                   error_quote(name) + "'";
    }
    long frames = 100;
    if (arguments.contains("frames")) {
        constexpr long MOST_FRAMES = 100'000'000;
        if (!arguments["frames"].is_number_integer() || arguments["frames"].get<long>() < 0 ||
            arguments["frames"].get<long>() > MOST_FRAMES)
            return "\"frames\" is a number of frames (0 to 100000000)";
        frames = arguments["frames"].get<long>();
    }
    has_symbols_ = false;
    lines_ = dap_source_map();
    if (arguments.contains("symbols") && arguments["symbols"].is_string())
        if (std::string why = read_symbols(arguments, folder); !why.empty()) return why;
    stop_on_entry_ = arguments.value("stopOnEntry", false);

    // A launch that failed may be asked again: it starts afresh. The ROM boots before a tape
    // is loaded or a snapshot replaces the machine.
    notices_.clear();
    debug_.on_frame_end(frame_ended, &host_);
    if (std::string why = host_.start(model, frames, !arguments.value("noTraps", false));
        !why.empty())
        return why;
    std::string path = program;              // the core rewrites separators in place
    const bool is_tape = is_tape_name(path); // a tape by its extension (a sound file too)
    if (is_tape ? tape_insert(zx(), path.data()) != 0 : snapshot_load(zx(), path.data()) != 0) {
        std::string why;
        for (const std::string &n : notices_) why += (why.empty() ? "" : "; ") + n;
        return std::string(is_tape ? "cannot insert the tape " : "cannot load the snapshot ") +
               error_quote(program) + (why.empty() ? "" : ": " + why);
    }
    host_.loaded(program);
    if (!is_tape) display_redraw_all(zx());
    type_load_ = is_tape;
    return {};
}

void dap_session::on_configuration_done(const json &request) {
    configured_ = true;
    respond(request);
    if (launched_) start_running();
}

// The run begins: LOAD "" is typed for a tape (breakpoints already met on the way), then it
// stops on entry or goes on.
void dap_session::start_running() {
    if (type_load_ && !type_load_keys()) return;
    if (stop_on_entry_) return stopped("entry");
    leaving_stop_ = false;
    goal_ = run_goal::go;
    event("continued", {{"threadId", THREAD_ID}, {"allThreadsContinued", true}});
}

// Types LOAD "" and ENTER as fast as the machine runs; false when a breakpoint stopped the run
// on the way (said).
bool dap_session::type_load_keys() {
    type_load_ = false;
    slice_stop stop = slice_stop::going;
    const dap_runner run = [this, &stop](long limit_frames, const std::function<bool()> &done,
                                         const dap_follow &follow) {
        const long start = debug_.frames();
        for (;;) {
            stop = run_instructions(1, done, &follow);
            if (stop == slice_stop::goal) return dap_run_end::done;
            if (stop != slice_stop::going) return dap_run_end::stopped;
            if (debug_.frames() - start >= limit_frames) return dap_run_end::frame_limit;
        }
    };
    paced_ = false;
    bool keys_left = false;
    const dap_run_end ended = host_.type_load(run, keys_left);
    paced_ = true;
    if (ended != dap_run_end::stopped) return true;
    // Stopped once ENTER was down, the program loads and runs as it would anyway.
    if (keys_left) output(name() + ": a breakpoint stopped the run before LOAD \"\" was typed\n");
    report_stop(stop);
    return false;
}

bool dap_session::pc_breakpoint_met() {
    const uint16_t pc = zx().z80.pc;
    auto met = [this, pc](const std::vector<pc_breakpoint> &list) {
        for (const pc_breakpoint &b : list)
            if (b.address == pc && b.condition.holds(zx())) return true;
        return false;
    };
    if (met(instruction_breaks_)) return true;
    for (const auto &file : source_breaks_)
        if (met(file.second)) return true;
    return false;
}

bool dap_session::goal_met() {
    switch (goal_) {
    case run_goal::step_in: return true;
    case run_goal::step_over: return zx().z80.pc == goal_pc_ && !zx().z80.halted;
    case run_goal::step_out: {
        const bool done = goal_returning_ && zx().z80.sp > goal_sp_;
        goal_returning_ = false;
        const uint8_t op = mem_read(zx(), zx().z80.pc);
        // RET, RET cc, and ED 45/4D (RETN, RETI) and their copies.
        goal_returning_ = op == 0xC9 || (op & 0xC7) == 0xC0 ||
                          (op == 0xED && (mem_read(zx(), zx().z80.pc + 1) & 0xC7) == 0x45);
        return done;
    }
    default: return false;
    }
}

// Instructions until `done` holds after one, a breakpoint is met, or `frame_limit` frames end.
// A breakpoint at the address the run stops at is met before its instruction runs; going on
// from it runs that instruction.
slice_stop dap_session::run_instructions(long frame_limit, const std::function<bool()> &done,
                                         const dap_follow *watch) {
    const long last_frame = debug_.frames() + frame_limit;
    for (;;) {
        if (!leaving_stop_ && pc_breakpoint_met()) return slice_stop::breakpoint;
        leaving_stop_ = false;
        const bool watching = watch && watch->watching();
        const debug_stop stop = debug_.step_into();
        if (watching) watch->after();
        if (stop == debug_stop::breakpoint) return slice_stop::data_breakpoint;
        if (done && done()) return slice_stop::goal;
        if (debug_.frames() >= last_frame) return slice_stop::going;
    }
}

void dap_session::run_one_slice() {
    const slice_stop stop = run_instructions(
        1, [this] { return goal_met(); }, nullptr);
    if (stop != slice_stop::going) report_stop(stop);
}

void dap_session::report_stop(slice_stop stop) {
    if (stop == slice_stop::goal) return stopped("step");
    if (stop == slice_stop::breakpoint) return stopped("breakpoint");
    if (stop == slice_stop::data_breakpoint) {
        const watch_hit hit = debug_.stopped_access();
        return stopped("data breakpoint", "memory written at " + hex(hit.address, 4));
    }
}

// The length of the instruction at `pc` that a step over runs through: a CALL, RST, HALT or
// repeating block instruction; 0 for others.
int step_over_length(machine &zx, uint16_t pc) {
    const z80_read_fn read = [&zx](uint16_t a) { return mem_read(zx, a); };
    const z80_disassembly d = z80_disassemble(read, pc);
    const std::string &t = d.text;
    constexpr std::array<const char *, 8> REPEATING = {"ldir", "lddr", "cpir", "cpdr",
                                                       "inir", "indr", "otir", "otdr"};
    bool runs_through = t.rfind("call", 0) == 0 || t.rfind("rst", 0) == 0 || t == "halt";
    for (const char *r : REPEATING) runs_through = runs_through || t == r;
    return runs_through ? d.length : 0;
}

void dap_session::resume(const json &request, run_goal goal) {
    if (ended_) return refuse(request, "the program has ended");
    respond(request, goal == run_goal::go ? json{{"allThreadsContinued", true}} : json::object());
    leaving_stop_ = true;
    goal_returning_ = false;
    goal_sp_ = zx().z80.sp;
    if (goal == run_goal::step_over) {
        const int length = step_over_length(zx(), zx().z80.pc);
        if (!length)
            goal = run_goal::step_in;
        else
            goal_pc_ = static_cast<uint16_t>(zx().z80.pc + length);
    }
    if (goal == run_goal::step_out) goal_met(); // notes whether the PC is at a return now
    goal_ = goal;
    if (goal == run_goal::go) event("continued", {{"threadId", THREAD_ID}});
}

// --- breakpoints -----------------------------------------------------------------------------

void dap_session::on_set_breakpoints(const json &request) {
    const json arguments = request.value("arguments", json::object());
    const std::string path = arguments.value("source", json::object()).value("path", "");
    std::vector<pc_breakpoint> list;
    json shown = json::array();
    const json wanted = arguments.value("breakpoints", json::array());
    for (const json &b : wanted) {
        const int line = b.value("line", 0);
        json out = {{"verified", false}, {"line", line}};
        const std::optional<dap_line_address> at = lines_.address_of(path, line);
        debug_condition condition;
        const std::string why = condition.parse(b.value("condition", ""));
        if (!why.empty()) {
            out["message"] = "the condition is not one " + name() + " reads: " + why;
        } else if (!at) {
            out["message"] = has_symbols_ ? "no code of the symbol file is on this line or after it"
                                          : "no symbol file was given at launch (\"symbols\")";
        } else {
            list.push_back({at->address, condition});
            out = {{"verified", true},
                   {"line", at->line},
                   {"source", source_of(at->path)},
                   {"instructionReference", hex(at->address, 4)}};
        }
        out["id"] = static_cast<int>(shown.size()) + 1;
        shown.push_back(out);
    }
    const std::string key = dap_absolute_path(path, "/");
    std::erase_if(source_breaks_, [&key](const auto &f) { return f.first == key; });
    source_breaks_.emplace_back(key, std::move(list));
    respond(request, {{"breakpoints", shown}});
}

void dap_session::on_set_instruction_breakpoints(const json &request) {
    const json arguments = request.value("arguments", json::object());
    instruction_breaks_.clear();
    json shown = json::array();
    for (const json &b : arguments.value("breakpoints", json::array())) {
        const std::optional<long> base =
            parse_number(b.value("instructionReference", std::string()));
        const long address = base ? *base + b.value("offset", 0L) : -1;
        debug_condition condition;
        const std::string why = condition.parse(b.value("condition", ""));
        if (address < 0 || address > 0xFFFF || !why.empty()) {
            shown.push_back(
                {{"verified", false}, {"message", why.empty() ? "not an address" : why}});
            continue;
        }
        instruction_breaks_.push_back({static_cast<uint16_t>(address), condition});
        shown.push_back({{"verified", true}, {"instructionReference", hex(address, 4)}});
    }
    respond(request, {{"breakpoints", shown}});
}

// The address a data breakpoint watches, from what the client names: a row of the Memory
// scope ("(HL) 0x800F": its address), (expression) for the byte at its value, or an address.
std::optional<uint16_t>
watched_address(const std::string &name,
                const std::function<std::optional<uint16_t>(const std::string &)> &evaluate) {
    if (const size_t space = name.rfind(' '); space != std::string::npos && name[0] == '(')
        return evaluate(name.substr(space + 1));
    if (name.size() > 2 && name.front() == '(' && name.back() == ')')
        return evaluate(name.substr(1, name.size() - 2));
    return evaluate(name);
}

void dap_session::on_data_breakpoint_info(const json &request) {
    const json arguments = request.value("arguments", json::object());
    std::optional<uint16_t> address;
    const int reference = arguments.value("variablesReference", 0);
    if (reference == MEMORY_REFERENCE || reference == 0)
        address = watched_address(arguments.value("name", ""),
                                  [this](const std::string &t) { return evaluate_address(t); });
    if (!address)
        return respond(request,
                       {{"dataId", nullptr}, {"description", "only memory can be watched"}});
    respond(request, {{"dataId", hex(*address, 4)},
                      {"description", "the byte at " + hex(*address, 4) + " written"},
                      {"accessTypes", {"write"}},
                      {"canPersist", true}});
}

void dap_session::on_set_data_breakpoints(const json &request) {
    for (int id : data_breaks_) debug_.remove(id);
    data_breaks_.clear();
    json shown = json::array();
    for (const json &b : request["arguments"].value("breakpoints", json::array())) {
        const std::optional<long> address = parse_number(b.value("dataId", std::string()));
        std::string why;
        const int id =
            address && *address <= 0xFFFF
                ? debug_.add(debug_break_kind::memory_write, static_cast<uint16_t>(*address),
                             static_cast<uint16_t>(*address), b.value("condition", ""), why)
                : 0;
        if (id) data_breaks_.push_back(id);
        shown.push_back(
            id ? json{{"verified", true}, {"id", id}}
               : json{{"verified", false}, {"message", why.empty() ? "not an address" : why}});
    }
    respond(request, {{"breakpoints", shown}});
}

// --- what the client shows at a stop ---------------------------------------------------------

std::string dap_session::label_for(uint16_t address) const {
    if (!has_symbols_) return {};
    const libzxf_symbol *s = libzxf_symbol_at_or_before(symbols_, address);
    if (!s || s->constant || address - s->address > 0x400) return {};
    return address == s->address ? s->name : s->name + "+" + std::to_string(address - s->address);
}

void dap_session::on_stack_trace(const json &request) {
    const uint16_t pc = zx().z80.pc;
    const z80_read_fn read = [this](uint16_t a) { return mem_read(zx(), a); };
    const std::string text = z80_disassemble(read, pc).text;
    const std::string label = label_for(pc);
    json frame = {{"id", 1},
                  {"name", (label.empty() ? hex(pc, 4) : label) + ": " + text},
                  {"line", 0},
                  {"column", 0},
                  {"instructionPointerReference", hex(pc, 4)}};
    if (const dap_line_address *l = lines_.line_at(pc)) {
        frame["source"] = source_of(l->path);
        frame["line"] = l->line;
        frame["column"] = 1;
    }
    respond(request, {{"stackFrames", {frame}}, {"totalFrames", 1}});
}

void dap_session::on_scopes(const json &request) {
    respond(
        request,
        {{"scopes",
          {{{"name", "Registers"},
            {"variablesReference", REGISTERS_REFERENCE},
            {"presentationHint", "registers"},
            {"expensive", false}},
           {{"name", "Memory"}, {"variablesReference", MEMORY_REFERENCE}, {"expensive", false}}}}});
}

void dap_session::on_variables(const json &request) {
    const int reference = request["arguments"].value("variablesReference", 0);
    const z80_regs &r = zx().z80;
    json list = json::array();
    if (reference == REGISTERS_REFERENCE) {
        for (const register_row &row : REGISTER_ROWS) {
            const uint16_t v = row.get(r);
            list.push_back({{"name", row.name},
                            {"value", hex(v, row.wide ? 4 : 2)},
                            {"type", row.wide ? "16-bit" : "8-bit"},
                            {"variablesReference", 0}});
            if (std::string(row.name) == "AF")
                list.push_back({{"name", "Flags"},
                                {"value", flags_text(r.f)},
                                {"variablesReference", FLAGS_REFERENCE}});
        }
        list.push_back(
            {{"name", "IM"}, {"value", std::to_string(r.im)}, {"variablesReference", 0}});
        list.push_back(
            {{"name", "IFF1"}, {"value", std::to_string(r.iff1)}, {"variablesReference", 0}});
        list.push_back(
            {{"name", "IFF2"}, {"value", std::to_string(r.iff2)}, {"variablesReference", 0}});
        list.push_back(
            {{"name", "T"}, {"value", std::to_string(zx().tstates)}, {"variablesReference", 0}});
    } else if (reference == FLAGS_REFERENCE) {
        for (int bit = 7; bit >= 0; bit--)
            list.push_back({{"name", FLAG_NAMES[7 - bit]},
                            {"value", std::to_string((r.f >> bit) & 1)},
                            {"variablesReference", 0}});
    } else if (reference == MEMORY_REFERENCE) {
        // Two rows from each of HL and SP: what a routine works on and its stack.
        const std::array<std::pair<const char *, uint16_t>, 2> bases = {
            {{"HL", r.hl}, {"SP", r.sp}}};
        for (const auto &[name, base] : bases)
            for (int row = 0; row < 2; row++) {
                const auto from = static_cast<uint16_t>(base + row * MEMORY_ROW_BYTES);
                std::string bytes;
                for (int i = 0; i < MEMORY_ROW_BYTES; i++) {
                    char b[4];
                    std::snprintf(b, sizeof b, "%s%02X", i ? " " : "",
                                  mem_read(zx(), static_cast<uint16_t>(from + i)));
                    bytes += b;
                }
                list.push_back(
                    {{"name", "(" + std::string(name) + (row ? "+8" : "") + ") " + hex(from, 4)},
                     {"value", bytes},
                     {"memoryReference", hex(from, 4)},
                     {"variablesReference", 0}});
            }
    }
    respond(request, {{"variables", list}});
}

void dap_session::on_set_variable(const json &request) {
    const json arguments = request["arguments"];
    const register_row *row = find_register(arguments.value("name", ""));
    const std::optional<long> value = parse_number(arguments.value("value", ""));
    if (arguments.value("variablesReference", 0) != REGISTERS_REFERENCE || !row)
        return refuse(request, "only the registers can be set");
    if (!value || *value > (row->wide ? 0xFFFF : 0xFF))
        return refuse(request, std::string(row->name) + " takes a number 0-" +
                                   (row->wide ? "65535" : "255") + ", not '" +
                                   error_quote(arguments.value("value", "")) + "'");
    row->set(zx().z80, static_cast<uint16_t>(*value));
    respond(request, {{"value", hex(row->get(zx().z80), row->wide ? 4 : 2)}});
}

// A register's value, a number, or the byte at (one of those).
std::optional<uint16_t> dap_session::evaluate_address(const std::string &text) {
    if (const register_row *row = find_register(text)) return row->get(zx().z80);
    if (const std::optional<long> n = parse_number(text); n && *n <= 0xFFFF)
        return static_cast<uint16_t>(*n);
    std::string inner = text;
    while (!inner.empty() && inner.front() == ' ') inner.erase(0, 1);
    while (!inner.empty() && inner.back() == ' ') inner.pop_back();
    if (inner.size() > 2 && inner.front() == '(' && inner.back() == ')')
        if (std::optional<uint16_t> a = evaluate_address(inner.substr(1, inner.size() - 2)))
            return mem_read(zx(), *a);
    return std::nullopt;
}

void dap_session::on_evaluate(const json &request) {
    const std::string expression = request["arguments"].value("expression", "");
    const std::optional<uint16_t> value = evaluate_address(expression);
    if (!value)
        return refuse(request,
                      "'" + error_quote(expression) + "' is not a register, a number or (address)");
    const register_row *row = find_register(expression);
    const bool narrow = expression.find('(') != std::string::npos || (row && !row->wide);
    json body = {{"result", hex(*value, narrow ? 2 : 4) + " (" + std::to_string(*value) + ")"},
                 {"variablesReference", 0}};
    if (!narrow) body["memoryReference"] = hex(*value, 4);
    respond(request, body);
}

std::optional<uint16_t> dap_session::address_of_reference(const json &arguments, const char *key) {
    const std::optional<long> base = parse_number(arguments.value(key, std::string()));
    if (!base || *base > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(*base + arguments.value("offset", 0L));
}

void dap_session::on_disassemble(const json &request) {
    const json arguments = request["arguments"];
    const std::optional<uint16_t> start = address_of_reference(arguments, "memoryReference");
    if (!start) return refuse(request, "memoryReference is not an address");
    const long count = std::clamp(arguments.value("instructionCount", 0L), 0L, 4096L);
    long skip = arguments.value("instructionOffset", 0L);
    const z80_read_fn read = [this](uint16_t a) { return mem_read(zx(), a); };
    uint16_t address = *start;
    if (skip < 0) {
        const std::vector<uint16_t> before =
            z80_instructions_before(read, address, static_cast<int>(std::min(-skip, 4096L)));
        if (!before.empty()) address = before.front();
        skip = 0;
    }
    for (; skip > 0; skip--)
        address = static_cast<uint16_t>(address + z80_instruction_length(read, address));
    z80_disasm_options options;
    if (has_symbols_)
        options.symbols = [this](uint16_t a) -> std::optional<std::string> {
            const libzxf_symbol *s = libzxf_symbol_at_or_before(symbols_, a);
            if (s && s->address == a && !s->constant) return s->name;
            return std::nullopt;
        };
    json list = json::array();
    for (long i = 0; i < count; i++) {
        const z80_disassembly d = z80_disassemble(read, address, options);
        std::string bytes;
        for (int b = 0; b < d.length; b++) {
            char t[4];
            std::snprintf(t, sizeof t, "%s%02X", b ? " " : "",
                          mem_read(zx(), static_cast<uint16_t>(address + b)));
            bytes += t;
        }
        json item = {
            {"address", hex(address, 4)}, {"instructionBytes", bytes}, {"instruction", d.text}};
        if (const libzxf_symbol *s =
                has_symbols_ ? libzxf_symbol_at_or_before(symbols_, address) : nullptr;
            s && s->address == address && !s->constant)
            item["symbol"] = s->name;
        if (const dap_line_address *l = lines_.line_at(address)) {
            item["location"] = source_of(l->path);
            item["line"] = l->line;
        }
        list.push_back(item);
        address = static_cast<uint16_t>(address + d.length);
    }
    respond(request, {{"instructions", list}});
}

void dap_session::on_read_memory(const json &request) {
    const json arguments = request["arguments"];
    const std::optional<uint16_t> start = address_of_reference(arguments, "memoryReference");
    if (!start) return refuse(request, "memoryReference is not an address");
    // The address space ends at 0xFFFF: bytes past it are unreadable, not wrapped.
    const long wanted = std::max(arguments.value("count", 0L), 0L);
    const long count = std::min(wanted, 0x10000L - *start);
    std::vector<uint8_t> bytes;
    for (long i = 0; i < count; i++)
        bytes.push_back(mem_read(zx(), static_cast<uint16_t>(*start + i)));
    respond(request, {{"address", hex(*start, 4)},
                      {"data", base64_encode(bytes)},
                      {"unreadableBytes", wanted - count}});
}

void dap_session::on_write_memory(const json &request) {
    const json arguments = request["arguments"];
    const std::optional<uint16_t> start = address_of_reference(arguments, "memoryReference");
    if (!start) return refuse(request, "memoryReference is not an address");
    const std::optional<std::vector<uint8_t>> data = base64_decode(arguments.value("data", ""));
    if (!data) return refuse(request, "data is not base64");
    if (*start + data->size() > 0x10000) return refuse(request, "the bytes would go past 0xFFFF");
    // The ROM keeps its bytes: what was written is what reads back.
    long written = 0;
    for (size_t i = 0; i < data->size(); i++) {
        const auto at = static_cast<uint16_t>(*start + i);
        mem_write(zx(), at, (*data)[i]);
        if (mem_read(zx(), at) == (*data)[i]) written++;
    }
    if (written != static_cast<long>(data->size()))
        return refuse(request, "only " + std::to_string(written) + " of " +
                                   std::to_string(data->size()) +
                                   " bytes were written: the rest are ROM");
    respond(request, {{"offset", 0}, {"bytesWritten", written}});
}

} // namespace

void dap_machine_notice(const char *text) {
    if (noticed_session) noticed_session->notice(text);
}

int dap_serve_with(dap_host &host, int in, int out) {
    // The session is kept off the stack, as the machine is.
    const auto session = std::make_unique<dap_session>(host, in, out);
    return session->serve();
}
