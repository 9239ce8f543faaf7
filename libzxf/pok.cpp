/*
 * Turns the text of a poke file into a list of trainers, and tells whether a trainer needs a value
 * from the user. libzxf_pok_read views the buffer as text and read_lines walks it line by line,
 * handing each poke line to parse_poke, which takes its numbers one by one with take_field.
 * Everything is gathered in a local libzxf_pokes that reaches the caller only once the closing 'Y'
 * line has been accepted.
 */
#include "libzxf/pok.h"

#include <new>
#include <string_view>

namespace {

constexpr const char READER[] = "libzxf_pok_read";

constexpr bool is_space(char c) {
    return c == ' ' || c == '\t';
}

// The next field of a poke line: decimal digits up to a space or the line's end. False when
// there is none, it holds anything but digits, or its value passes `limit`.
bool take_field(std::string_view &line, uint32_t limit, uint32_t &value) {
    while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
    if (line.empty()) return false;
    value = 0;
    size_t digits = 0;
    for (; digits < line.size() && !is_space(line[digits]); digits++) {
        const char c = line[digits];
        if (c < '0' || c > '9') return false;
        // The limit is tested after each digit, so `value` is within it before the next
        // multiplication: with 65535, the largest limit passed here, the product stays far below
        // 32 bits however many digits follow. Leading zeros are accepted, "007" gives 7.
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > limit) return false;
    }
    line.remove_prefix(digits);
    return true;
}

// True for empty text too. read_lines relies on that: a line that gets past this test has a first
// character to take as its tag.
bool only_spaces(std::string_view text) {
    for (char c : text)
        if (!is_space(c)) return false;
    return true;
}

// A poke line's fields after its tag: bank, address, value, original.
bool parse_poke(std::string_view fields, libzxf_poke &poke) {
    uint32_t bank, address, value, original;
    // The tests run left to right and each take_field removes its digits from `fields`, so the
    // order of the calls is the order in the line: " 8 32768 256 0" gives bank 8, address 32768,
    // value 256, original 0. `poke` is written after all tests have passed.
    if (!take_field(fields, 15, bank) || !take_field(fields, 0xFFFF, address) ||
        !take_field(fields, POK_ASK_VALUE, value) || !take_field(fields, 0xFF, original) ||
        !only_spaces(fields) || address < POK_FIRST_ADDRESS)
        return false;
    poke.bank = static_cast<uint8_t>(bank);
    poke.address = static_cast<uint16_t>(address);
    poke.value = static_cast<uint16_t>(value);
    poke.original = static_cast<uint8_t>(original);
    return true;
}

libzxf_error read_lines(std::string_view text, libzxf_pokes &pokes, libzxf_detail *detail) {
    int number = 0;
    // True from an 'N' line until that trainer's 'Z' poke. `trainer_line` remembers where the open
    // trainer began, for the messages.
    bool in_trainer = false;
    int trainer_line = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a final line feed `end` is npos: substr has then taken all that is left, and the
        // text is emptied so that the loop ends.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        number++;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (only_spaces(line)) continue;
        const char tag = line.front();
        line.remove_prefix(1);
        switch (tag) {
        case 'N':
            if (in_trainer)
                return libzxf_fail(detail, ZXF_ERR_CORRUPT_DATA, READER,
                                   "line %d starts a trainer while the one of line %d has not "
                                   "ended with its 'Z' poke",
                                   number, trainer_line);
            pokes.trainers.push_back({std::string(line), {}});
            in_trainer = true;
            trainer_line = number;
            break;
        case 'M':
        case 'Z': {
            if (!in_trainer)
                return libzxf_fail(detail, ZXF_ERR_CORRUPT_DATA, READER,
                                   "line %d is a poke outside a trainer (no 'N' line before it)",
                                   number);
            libzxf_poke poke;
            if (!parse_poke(line, poke))
                return libzxf_fail(detail, ZXF_ERR_CORRUPT_DATA, READER,
                                   "line %d is not a poke: it wants a bank 0-15, an address "
                                   "16384-65535, a value 0-256 and an original value 0-255",
                                   number);
            pokes.trainers.back().pokes.push_back(poke);
            // After a 'Z' the next poke needs a new 'N' line first. This also gives every accepted
            // trainer at least one poke.
            in_trainer = tag == 'M';
            break;
        }
        case 'Y':
            if (in_trainer)
                return libzxf_fail(detail, ZXF_ERR_CORRUPT_DATA, READER,
                                   "the file ends (line %d) inside the trainer of line %d, "
                                   "before its 'Z' poke",
                                   number, trainer_line);
            if (pokes.trainers.empty())
                return libzxf_fail(detail, ZXF_ERR_CORRUPT_DATA, READER,
                                   "the file holds no trainers");
            return ZXF_OK;
        default:
            return libzxf_fail(detail, ZXF_ERR_CORRUPT_DATA, READER,
                               "line %d starts with neither N, M, Z nor Y", number);
        }
    }
    return libzxf_fail(detail, ZXF_ERR_CORRUPT_DATA, READER,
                       "the file ends after line %d without its closing 'Y' line", number);
}

} // namespace

bool libzxf_trainer_asks(const libzxf_trainer &trainer) {
    for (const libzxf_poke &poke : trainer.pokes)
        if (libzxf_poke_asks(poke)) return true;
    return false;
}

libzxf_error libzxf_pok_read(const uint8_t *buffer, size_t length, libzxf_pokes *out,
                             libzxf_detail *detail) {
    libzxf_detail_clear(detail);
    if (!out) return ZXF_ERR_LOGIC;
    try {
        libzxf_pokes pokes;
        // A null buffer counts as empty text whatever `length` says, and is then refused for its
        // lacking 'Y' line.
        const std::string_view text(reinterpret_cast<const char *>(buffer), buffer ? length : 0);
        if (libzxf_error e = read_lines(text, pokes, detail)) return e;
        *out = std::move(pokes);
        return ZXF_OK;
    } catch (const std::bad_alloc &) {
        return libzxf_fail(detail, ZXF_ERR_NO_MEMORY, READER, "out of memory");
    }
}
