// Reads the Spectrum screen back as text by matching each character cell against the font
// that the running ROM uses (found through the CHARS system variable).
#pragma once

#include <string>
#include <vector>

// 24 rows of 32 characters, trailing spaces removed; '?' for a cell that matches no glyph.
// Inverse cells (cursor, highlighted text) are matched too.
std::vector<std::string> screen_text();
// The rows joined with '\n'.
std::string screen_text_joined();
// True if any row contains the text.
bool screen_contains(const std::string &text);
