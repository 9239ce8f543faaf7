// Key names of the typing lines, read without touching the machine.
#include "tools/key_typing.h"

#include "base/shown_text.h"
#include "core/keyboard.h"

#include <sstream>

namespace {

bool is_typed_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

} // namespace

int key_code(const std::string &part) {
    if (part == "ENTER") return KEY_ENTER;
    if (part == "SPACE") return ' ';
    if (part == "CS") return KEY_CAPS_SHIFT;
    if (part == "SS") return KEY_SYMBOL_SHIFT;
    if (part.size() == 1) {
        char c = part[0];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return c;
    }
    return 0;
}

std::string parse_keys(const std::string &text, std::vector<key_chord> &chords) {
    chords.clear();
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        if (word.find('+') != std::string::npos) {
            key_chord chord;
            std::istringstream parts(word);
            std::string part;
            while (std::getline(parts, part, '+')) {
                int key = key_code(part);
                if (!key)
                    return "unknown key '" + error_quote(part) + "' in '" + error_quote(word) + "'";
                chord.push_back(key);
            }
            chords.push_back(chord);
        } else if (int key = key_code(word); key && word.size() > 1) {
            chords.push_back({key});
        } else {
            for (char c : word) {
                if (!is_typed_character(c))
                    return "unknown key '" + error_quote(std::string(1, c)) + "' in '" +
                           error_quote(word) + "'";
                chords.push_back({c});
            }
        }
    }
    return "";
}
