#include "base/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShownText, ControlCharactersAreEscaped) {
    struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"Side A (c) 1984", "Side A (c) 1984"},
        {"\x1b]0;owned\x07", "\\x1B]0;owned\\x07"}, // C0: a window title set, a bell
        {"tab\there", "tab\\x09here"},
        {"del\x7f", "del\\x7F"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae"},
        {"csi \xc2\x9b"
         "2J",
         "csi \\u009B2J"},                         // C1 in UTF-8
        {"latin-1 csi \x9b", "latin-1 csi \\x9B"}, // not UTF-8: each byte escaped
        {"\xff\xfe", "\\xFF\\xFE"},
        {"overlong \xc0\xaf", "overlong \\xC0\\xAF"},
        {"cut \xe2\x82", "cut \\xE2\\x82"},
        {"surrogate \xed\xa0\x80", "surrogate \\xED\\xA0\\x80"},
        {std::string("nul\0end", 7), "nul\\x00end"},
    };
    for (auto &c : cases) EXPECT_EQ(shown_text(c.text), c.shown) << c.text;
}

TEST(ShownText, LongQuotesAreCutNeverInsideACharacterOrAnEscape) {
    EXPECT_EQ(error_quote(std::string(QUOTE_LIMIT, 'a')), std::string(QUOTE_LIMIT, 'a'));
    EXPECT_EQ(error_quote(std::string(1 << 20, 'a')), std::string(QUOTE_LIMIT - 3, 'a') + "...");
    std::string accents; // 2 bytes each
    for (int i = 0; i < 150; i++) accents += "\xc3\xa9";
    std::string cut = error_quote(accents);
    EXPECT_EQ(cut, accents.substr(0, 196) + "...");
    std::string controls(100, '\x01'); // 4 bytes each once escaped
    cut = error_quote(controls);
    EXPECT_EQ(cut.size(), 49u * 4 + 3);
    EXPECT_EQ(cut.substr(cut.size() - 7), "\\x01...");
    EXPECT_EQ(error_quote("short \x1b"), "short \\x1B");
}

} // namespace
