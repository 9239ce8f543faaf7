#include "base/shown_text.h"

#include <cstdint>
#include <cstdio>

namespace {

// The length of the valid UTF-8 character at text[at], or 0 for a byte that starts none
// (overlong forms, surrogates and code points past U+10FFFF are not valid).
size_t utf8_length(std::string_view text, size_t at, uint32_t *code_point) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t first = byte(at);
    size_t length;
    uint32_t value, least;
    if (first < 0x80) {
        *code_point = first;
        return 1;
    }
    if ((first & 0xE0) == 0xC0) {
        length = 2, value = first & 0x1F, least = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3, value = first & 0x0F, least = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4, value = first & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    for (size_t i = 1; i < length; i++) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        value = value << 6 | (byte(at + i) & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *code_point = value;
    return length;
}

// The piece of shown text for the character or byte at text[at]; `used` is how many bytes
// of the text it stands for.
std::string shown_piece(std::string_view text, size_t at, size_t *used) {
    char escape[8];
    uint32_t code_point = 0;
    const size_t length = utf8_length(text, at, &code_point);
    if (length == 0) {
        *used = 1;
        std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<uint8_t>(text[at]));
        return escape;
    }
    *used = length;
    if (code_point < 0x20 || code_point == 0x7F) {
        std::snprintf(escape, sizeof escape, "\\x%02X", code_point);
        return escape;
    }
    if (code_point >= 0x80 && code_point <= 0x9F) {
        std::snprintf(escape, sizeof escape, "\\u%04X", code_point);
        return escape;
    }
    return std::string(text.substr(at, length));
}

} // namespace

std::string shown_text(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t at = 0, used = 0; at < text.size(); at += used)
        shown += shown_piece(text, at, &used);
    return shown;
}

std::string error_quote(std::string_view text) {
    constexpr std::string_view ELLIPSIS = "...";
    std::string whole = shown_text(text);
    if (whole.size() <= QUOTE_LIMIT) return whole;
    std::string cut;
    for (size_t at = 0, used = 0; at < text.size(); at += used) {
        std::string piece = shown_piece(text, at, &used);
        if (cut.size() + piece.size() > QUOTE_LIMIT - ELLIPSIS.size()) break;
        cut += piece;
    }
    return cut += ELLIPSIS;
}
