// SPDX-License-Identifier: MIT
// The escaping of names and paths from outside for a terminal, a one-line
// message: the cases that a hostile plug-in name or path brings.
#include <tools/common/text.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char *what;
    std::string text;
    std::string shown; // printable()
};

const Case cases[] = {
    {"plain", "kessrow", "kessrow"},
    {"valid UTF-8 stays", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x9e", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x9e"},
    {"a forged line", "evil\nPASS  load", "evil\\nPASS  load"},
    {"terminal escapes", "\x1b[31mred\r\t", "\\e[31mred\\r\\t"},
    {"other controls and DEL", std::string("a\0b\x07\x7f", 5), "a\\x00b\\x07\\x7f"},
    {"quotes and backslashes", "say \"\\\"", "say \"\\\\\""},
    {"a byte that is not UTF-8", "a\xff" "b", "a\\xffb"},
    {"a C1 control (CSI)", "a\xc2\x9b" "2J", "a\\xc2\\x9b2J"},
    {"a cut sequence", "\xe2\x82", "\\xe2\\x82"},
    {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
    {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    {"a stray continuation byte", "\x80" "x", "\\x80x"},
    // The first and last code point of each length and lead byte whose
    // second byte has a range of its own, and a step past each.
    {"U+00A0, the first after the C1 controls", "\xc2\xa0", "\xc2\xa0"},
    {"U+07FF", "\xdf\xbf", "\xdf\xbf"},
    {"U+0800", "\xe0\xa0\x80", "\xe0\xa0\x80"},
    {"an overlong U+07FF in three bytes", "\xe0\x9f\xbf", "\\xe0\\x9f\\xbf"},
    {"U+D7FF, below the surrogates", "\xed\x9f\xbf", "\xed\x9f\xbf"},
    {"U+E000, above them", "\xee\x80\x80", "\xee\x80\x80"},
    {"U+10000", "\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},
    {"an overlong U+FFFF in four bytes", "\xf0\x8f\xbf\xbf", "\\xf0\\x8f\\xbf\\xbf"},
    {"U+40000", "\xf1\x80\x80\x80", "\xf1\x80\x80\x80"},
    {"U+10FFFF, the last", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
    {"a lead byte past U+10FFFF", "\xf5\x80\x80\x80", "\\xf5\\x80\\x80\\x80"},
};

TEST(Text, NamesFromOutsideAreEscapedForTheTerminal)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cli::printable(c.text), c.shown);
    }
}

} // namespace
