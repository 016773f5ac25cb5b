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
};

TEST(Text, NamesFromOutsideAreEscapedForTheTerminal)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cli::printable(c.text), c.shown);
    }
}

} // namespace
