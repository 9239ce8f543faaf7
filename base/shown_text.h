// Texts from outside the program (arguments, file names, the texts a file carries) as messages
// and listings show them: never a control sequence for the terminal, never a megabyte of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The most bytes of an argument or a path an error line quotes.
constexpr size_t QUOTE_LIMIT = 200;

// The text with each control character shown as an escape: C0 and DEL as \xNN, the C1
// characters of UTF-8 (U+0080..U+009F) as \u0080..\u009F, and each byte that is not part of a
// valid UTF-8 character as \xNN. Everything else is kept as it is.
std::string shown_text(std::string_view text);

// The text as an error line quotes it: shown_text, cut to at most QUOTE_LIMIT bytes (never
// inside an escape or a character) with "..." after what was cut.
std::string error_quote(std::string_view text);
