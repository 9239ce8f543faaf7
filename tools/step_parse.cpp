// Reading the steps' names and arguments, shared by the options and the script lines.
#include "tools/run_steps.h"

#include "base/shown_text.h"
#include "core/joystick.h"
#include "core/kempston_mouse.h"
#include "core/keyboard.h"
#include "core/machine.h"
#include "core/model_choice.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace {

constexpr step_name STEP_NAMES[] = {
    {"machine", step_kind::machine, true},
    {"load", step_kind::load, true},
    {"tape", step_kind::tape, true},
    {"wav", step_kind::wav, true},
    {"poke", step_kind::poke, true},
    {"frames", step_kind::frames, true},
    {"after", step_kind::frames, true},
    {"keys", step_kind::keys, true},
    {"hold", step_kind::hold, true},
    {"until-text", step_kind::until_text, true},
    {"break", step_kind::break_at, true},
    {"until-pc", step_kind::until_pc, true},
    {"timeout-frames", step_kind::timeout_frames, true},
    {"key-limit", step_kind::key_limit, true},
    {"picture-only", step_kind::picture_only, false},
    {"joystick", step_kind::joystick, true},
    {"no-traps", step_kind::no_traps, false},
    {"ay", step_kind::ay, false},
    {"expect-text", step_kind::expect_text, true},
    {"expect-screen", step_kind::expect_screen, true},
    {"expect-border", step_kind::expect_border, true},
    {"expect-memory", step_kind::expect_memory, true},
    {"peek", step_kind::peek, true},
    {"dump-ram", step_kind::dump_ram, true},
    {"registers", step_kind::registers, false},
    {"screenshot", step_kind::screenshot, true},
    {"save", step_kind::save, true},
    {"store-tape", step_kind::store_tape, true},
    {"screen-text", step_kind::screen_text, false},
    {"pok", step_kind::pok, true},
    {"mouse", step_kind::mouse, false},
    {"mouse-move", step_kind::mouse_move, true},
    {"ulaplus", step_kind::ulaplus, false},
    {"ay-stereo", step_kind::ay_stereo, true},
    {"record", step_kind::record, true},
    {"play", step_kind::play, true},
};

struct named_value {
    const char *name;
    int value;
};

constexpr named_value JOYSTICK_OPTION_NAMES[] = {
    {"kempston", JOYSTICK_KEMPSTON},
    {"sinclair1", JOYSTICK_SINCLAIR_1},
    {"sinclair2", JOYSTICK_SINCLAIR_2},
    {"cursor", JOYSTICK_CURSOR},
};

// The directions a joystick moves, as the Kempston port's bits.
constexpr named_value JOYSTICK_DIRECTIONS[] = {
    {"right", KEMPSTON_RIGHT}, {"left", KEMPSTON_LEFT}, {"down", KEMPSTON_DOWN},
    {"up", KEMPSTON_UP},       {"fire", KEMPSTON_FIRE},
};

// The value of `name` in the table (without regard to case), or -1.
template <size_t N> int named(const named_value (&table)[N], const std::string &name) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const named_value &row : table)
        if (lower == row.name) return row.value;
    return -1;
}

// The most frames a run, a timeout or a key limit may ask for.
constexpr long MAX_FRAMES = 100000000;

// What reading a number gave.
enum class number_read { ok, not_a_number, too_large };

// A whole number in decimal, or in hex with 0x, $ or # before it, of at most `max`.
number_read read_number(const std::string &text, long max, long &value) {
    std::string digits = text;
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
        base = 16;
    } else if (digits.size() > 1 && (digits[0] == '$' || digits[0] == '#')) {
        digits = digits.substr(1);
        base = 16;
    }
    if (digits.empty() || !std::isxdigit(static_cast<unsigned char>(digits[0])))
        return number_read::not_a_number;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(digits.c_str(), &end, base);
    if (*end || v < 0) return number_read::not_a_number;
    if (errno == ERANGE || v > max) return number_read::too_large;
    if (errno) return number_read::not_a_number;
    value = v;
    return number_read::ok;
}

bool parse_number(const std::string &text, long max, long &value) {
    return read_number(text, max, value) == number_read::ok;
}

bool parse_address(const std::string &text, uint16_t &address) {
    long v;
    if (!parse_number(text, 0xFFFF, v)) return false;
    address = static_cast<uint16_t>(v);
    return true;
}

// Pairs of hex digits, spaces allowed between the pairs.
bool parse_hex_bytes(const std::string &text, std::vector<uint8_t> &bytes) {
    bytes.clear();
    std::string digits;
    for (char c : text)
        if (c != ' ') digits += c;
    if (digits.empty() || digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(digits[i])) ||
            !std::isxdigit(static_cast<unsigned char>(digits[i + 1])))
            return false;
        bytes.push_back(
            static_cast<uint8_t>(std::strtol(digits.substr(i, 2).c_str(), nullptr, 16)));
    }
    return true;
}

std::string wants(const std::string &name, const std::string &what, const std::string &given) {
    return name + " wants " + what + ", not '" + error_quote(given) + "'";
}

// A count of frames: decimal only, and at most MAX_FRAMES.
std::string frames_problem(const std::string &option, const std::string &text, long &value) {
    const bool hex = text.find_first_of("x$#") != std::string::npos;
    switch (hex ? number_read::not_a_number : read_number(text, MAX_FRAMES, value)) {
    case number_read::ok: return "";
    case number_read::too_large:
        return option + " is at most " + std::to_string(MAX_FRAMES) + " frames, not '" +
               error_quote(text) + "'";
    default: return wants(option, "a whole number of frames", text);
    }
}

// KEY:FRAMES, the key a chord of key names and joystick directions joined by '+'.
bool parse_hold(const std::string &text, step &out) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 ||
        !parse_frames(text.substr(colon + 1), out.number) || out.number == 0)
        return false;
    key_chord chord;
    out.directions = 0;
    std::istringstream parts(text.substr(0, colon));
    for (std::string part; std::getline(parts, part, '+');) {
        if (int direction = named(JOYSTICK_DIRECTIONS, part); direction > 0)
            out.directions |= static_cast<uint8_t>(direction);
        else if (int key = key_code(part))
            chord.push_back(key);
        else
            return false;
    }
    if (text[colon - 1] == '+') return false; // a '+' with nothing after it
    out.keys = {chord};
    return true;
}

constexpr named_value MOUSE_BUTTON_NAMES[] = {
    {"left", MOUSE_BUTTON_LEFT},
    {"right", MOUSE_BUTTON_RIGHT},
    {"middle", MOUSE_BUTTON_MIDDLE},
    {"none", 0},
};

// The most a mouse move may go in one direction at once.
constexpr long MAX_MOUSE_MOVE = 100000;

// A signed move: digits with an optional sign.
bool parse_move(const std::string &text, int &value) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits = text.substr(!text.empty() && (text[0] == '-' || text[0] == '+'));
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    long v;
    if (!parse_number(digits, MAX_MOUSE_MOVE, v)) return false;
    value = static_cast<int>(negative ? -v : v);
    return true;
}

// FRAME:RIGHT:DOWN[:BUTTONS], the buttons names joined by '+'.
bool parse_mouse_move(const std::string &text, step &out) {
    std::vector<std::string> parts;
    std::istringstream fields(text);
    for (std::string field; std::getline(fields, field, ':');) parts.push_back(field);
    if (!text.empty() && text.back() == ':') return false;
    if (parts.size() < 3 || parts.size() > 4 || !parse_frames(parts[0], out.number) ||
        !parse_move(parts[1], out.right) || !parse_move(parts[2], out.down))
        return false;
    out.mouse_buttons = 0;
    if (parts.size() == 4) {
        std::istringstream names(parts[3]);
        int count = 0;
        for (std::string name; std::getline(names, name, '+'); count++) {
            const int bit = named(MOUSE_BUTTON_NAMES, name);
            if (bit < 0) return false;
            out.mouse_buttons |= static_cast<uint8_t>(bit);
        }
        if (count == 0 || parts[3].back() == '+') return false;
    }
    return true;
}

// ADDR=VALUE, the value read by `value_ok`.
template <typename F>
bool split_assignment(const std::string &text, uint16_t &address, F value_ok) {
    size_t eq = text.find('=');
    return eq != std::string::npos && parse_address(text.substr(0, eq), address) &&
           value_ok(text.substr(eq + 1));
}

} // namespace

const step_name *find_step(const std::string &name) {
    for (const step_name &s : STEP_NAMES)
        if (name == s.name) return &s;
    return nullptr;
}

bool parse_frames(const std::string &text, long &value) {
    return frames_problem("", text, value).empty();
}

std::string parse_step(const step_name &name, const std::string &argument, step &out,
                       const std::string &prefix) {
    out.kind = name.kind;
    out.name = name.name;
    out.argument = argument;
    const std::string option = prefix + out.name;
    switch (name.kind) {
    case step_kind::machine:
        // auto: the model each file asks for (MACHINE_AUTOMATIC).
        out.number = argument == "auto" ? MACHINE_AUTOMATIC : model_by_option_name(argument);
        if (out.number < 0)
            return option + " is " + MODEL_OPTION_LIST + ", not '" + error_quote(argument) +
                   "' (or auto: the model each file asks for)";
        return "";
    case step_kind::pok: {
        // FILE:N or FILE:N=V; the file's name may hold colons of its own.
        const size_t colon = argument.rfind(':');
        const size_t equals = argument.find('=', colon == std::string::npos ? 0 : colon);
        long trainer = 0, value = -1;
        const bool ok =
            colon != std::string::npos && colon > 0 &&
            parse_number(argument.substr(colon + 1, equals == std::string::npos
                                                        ? std::string::npos
                                                        : equals - colon - 1),
                         100000, trainer) &&
            trainer >= 1 &&
            (equals == std::string::npos || parse_number(argument.substr(equals + 1), 255, value));
        if (!ok)
            return wants(option,
                         "FILE:N, a POKE file and its trainer from 1 (FILE:N=V with the value "
                         "0-255 its pokes ask for)",
                         argument);
        out.path = argument.substr(0, colon);
        out.number = trainer;
        out.asked_value = static_cast<int>(value);
        return "";
    }
    case step_kind::frames:
    case step_kind::timeout_frames:
    case step_kind::key_limit: return frames_problem(option, argument, out.number);
    case step_kind::keys: return parse_keys(argument, out.keys);
    case step_kind::hold:
        if (!parse_hold(argument, out))
            return wants(option,
                         "KEY:FRAMES, a key or a joystick direction (up, down, left, right, fire; "
                         "several joined by +) and the frames to hold it",
                         argument);
        return "";
    case step_kind::joystick:
        out.number = named(JOYSTICK_OPTION_NAMES, argument);
        if (out.number < 0)
            return wants(option, "kempston, sinclair1, sinclair2 or cursor", argument);
        return "";
    case step_kind::mouse_move:
        if (!parse_mouse_move(argument, out))
            return wants(option,
                         "FRAME:RIGHT:DOWN or FRAME:RIGHT:DOWN:BUTTONS (the frame to move at, the "
                         "move in the desktop mouse's steps, buttons left, right, middle joined by "
                         "+, or none)",
                         argument);
        return "";
    case step_kind::ay_stereo:
        out.number = -1;
        for (int mode = 0; mode < AY_STEREO_MODES; mode++)
            if (argument == AY_STEREO_NAMES[mode]) out.number = mode;
        if (out.number < 0) return wants(option, "abc, acb or mono", argument);
        return "";
    case step_kind::until_text:
    case step_kind::expect_text:
        if (argument.empty()) return option + " wants the text to look for";
        return "";
    case step_kind::arm_break:
    case step_kind::break_at:
    case step_kind::until_pc:
        if (!parse_address(argument, out.address))
            return wants(option, "an address (0-65535, or hex as 0x8000)", argument);
        return "";
    case step_kind::expect_border:
        if (!parse_number(argument, 7, out.number))
            return wants(option, "a border colour 0-7", argument);
        return "";
    case step_kind::poke:
        if (!split_assignment(argument, out.address, [&](const std::string &v) {
                long byte;
                if (!parse_number(v, 255, byte)) return false;
                out.bytes = {static_cast<uint8_t>(byte)};
                return true;
            }))
            return wants(option, "ADDR=VALUE with a value 0-255", argument);
        return "";
    case step_kind::expect_memory:
        if (!split_assignment(argument, out.address,
                              [&](const std::string &v) { return parse_hex_bytes(v, out.bytes); }))
            return wants(option, "ADDR=HEX, the bytes as pairs of hex digits (8000=3E02)",
                         argument);
        if (out.address + out.bytes.size() > 0x10000) return option + " runs past 65535";
        return "";
    case step_kind::peek: {
        size_t colon = argument.find(':');
        out.number = 1;
        bool ok = parse_address(argument.substr(0, colon), out.address) &&
                  (colon == std::string::npos ||
                   parse_number(argument.substr(colon + 1), 0x10000, out.number));
        if (!ok || out.number == 0) return wants(option, "ADDR or ADDR:LEN", argument);
        if (out.address + out.number > 0x10000) return option + " runs past 65535";
        return "";
    }
    default:
        if (name.takes_argument && argument.empty()) return option + " wants a file name";
        return "";
    }
}
