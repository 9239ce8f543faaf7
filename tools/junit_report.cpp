#include "tools/junit_report.h"

#include <cstdio>

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr const char *REPLACEMENT_UTF8 = "\xEF\xBF\xBD";

struct utf8_char {
    char32_t code; // REPLACEMENT where the bytes are not well-formed UTF-8
    size_t length; // bytes taken
};

// The character at text[at], by the well-formed byte sequences of the Unicode standard (no
// overlong forms, no surrogates, nothing above U+10FFFF). A broken sequence takes the bytes
// that could have begun a character (its maximal subpart), so each costs one REPLACEMENT.
utf8_char decode_utf8(const std::string &text, size_t at) {
    const unsigned lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {lead, 1};
    int extra;
    char32_t code;
    unsigned low = 0x80, high = 0xBF; // the second byte's range, narrowed by some leads
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        code = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;  // below: overlong
        if (lead == 0xED) high = 0x9F; // above: surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        code = lead & 0x07;
        if (lead == 0xF0) low = 0x90;  // below: overlong
        if (lead == 0xF4) high = 0x8F; // above: past U+10FFFF
    } else {
        return {REPLACEMENT, 1}; // a continuation byte alone, C0, C1, F5-FF
    }
    size_t length = 1;
    for (int k = 0; k < extra; k++, length++) {
        if (at + length >= text.size()) return {REPLACEMENT, length};
        const unsigned byte = static_cast<unsigned char>(text[at + length]);
        if (byte < low || byte > high) return {REPLACEMENT, length};
        code = code << 6 | (byte & 0x3F);
        low = 0x80, high = 0xBF;
    }
    return {code, length};
}

// XML 1.0's Char production: the only characters a document may hold, even as references.
bool is_xml_char(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Text for XML: the special characters escaped, and broken UTF-8 and characters XML cannot
// hold replaced by U+FFFD. In an attribute, tabs and line breaks are written as references,
// which a parser keeps (it turns the characters themselves into spaces); in text, CR is, which
// it would turn into LF.
std::string xml_text(const std::string &text, bool attribute) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const utf8_char c = decode_utf8(text, at);
        if (c.code == REPLACEMENT || !is_xml_char(c.code)) {
            out += REPLACEMENT_UTF8;
        } else {
            switch (c.code) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '\r': out += "&#13;"; break;
            case '\t': out += attribute ? "&#9;" : "\t"; break;
            case '\n': out += attribute ? "&#10;" : "\n"; break;
            default: out.append(text, at, c.length); break;
            }
        }
        at += c.length;
    }
    return out;
}

std::string xml_attribute(const std::string &text) {
    return xml_text(text, true);
}
std::string xml_content(const std::string &text) {
    return xml_text(text, false);
}

std::string seconds_text(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s);
    return text;
}

} // namespace

std::string junit_xml(const std::vector<junit_case> &cases, double wall) {
    int failures = 0, errors = 0;
    for (const junit_case &p : cases) {
        if (p.result == junit_case::failed) failures++;
        if (p.result == junit_case::error) errors++;
    }
    const std::string counts = " tests=\"" + std::to_string(cases.size()) + "\" failures=\"" +
                               std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
                               "\" time=\"" + seconds_text(wall) + "\"";
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" + counts +
                    ">\n  <testsuite name=\"vexil-run\"" + counts + ">\n";
    for (const junit_case &p : cases) {
        x += "    <testcase classname=\"vexil-run\" name=\"" + xml_attribute(p.name) +
             "\" time=\"" + seconds_text(p.seconds) + "\">\n";
        if (p.result != junit_case::passed) {
            const char *tag = p.result == junit_case::failed ? "failure" : "error";
            x += std::string("      <") + tag + " message=\"" + xml_attribute(p.message) + "\">" +
                 xml_content(p.output) + "</" + tag + ">\n";
        }
        x += "      <system-out>frames " + std::to_string(p.frames) +
             "</system-out>\n    </testcase>\n";
    }
    return x + "  </testsuite>\n</testsuites>\n";
}
