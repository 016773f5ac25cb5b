// SPDX-License-Identifier: MIT
#include "options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace cli {

// Turns command-line text into checked values and steps through a subcommand's arguments. The
// KEY=VALUE and WIDTHxHEIGHT parsers both rest on parse_int32 and turn its false into a UsageError
// that quotes the text. In ArgScanner, flag(), value() and separator() leave the position alone
// when they return false, so a caller can try them in turn. positional() takes whatever is there
// without testing for the end, so it comes last and needs done() to be false.
bool parse_int32(const std::string &text, int32_t *value)
{
    // strtoll skips leading blanks by itself, so the first character is tested here to refuse "
    // 5".
    if (text.empty() || !(text[0] == '-' || text[0] == '+' || (text[0] >= '0' && text[0] <= '9')))
        return false;
    errno = 0;
    char *end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // A lone "-" converts nothing and leaves end at the start, so the second test refuses it.
    if (errno != 0 || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    *value = static_cast<int32_t>(parsed);
    return true;
}

std::pair<std::string, int32_t> parse_setting(const std::string &text)
{
    // The first '=' splits, so "a=b=3" has the value "b=3" and is refused.
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        throw UsageError("--set expects KEY=VALUE, got \"" + text + "\"");
    int32_t value = 0;
    const std::string key = text.substr(0, equals);
    if (!parse_int32(text.substr(equals + 1), &value))
        throw UsageError("--set " + key + ": \"" + text.substr(equals + 1) +
                         "\" is not a 32-bit integer");
    return {key, value};
}

Size parse_size(const std::string &text, const char *option)
{
    const size_t x = text.find('x');
    int32_t width = 0, height = 0;
    // parse_int32 accepts a plus sign, hence the separate tests for it. text[x + 1] is read only
    // after a height was parsed there.
    if (x == std::string::npos || !parse_int32(text.substr(0, x), &width) ||
        !parse_int32(text.substr(x + 1), &height) || width <= 0 || height <= 0 ||
        text[0] == '+' || text[x + 1] == '+')
        throw UsageError(std::string(option) + " expects WIDTHxHEIGHT with positive integers, got \"" +
                         text + "\"");
    return {static_cast<unsigned>(width), static_cast<unsigned>(height)};
}

bool ArgScanner::flag(const char *name)
{
    if (done() || options_ended_ || argv_[next_] != name)
        return false;
    next_++;
    return true;
}

bool ArgScanner::value(const char *name, std::string *value)
{
    if (done() || options_ended_)
        return false;
    const std::string &arg = argv_[next_];
    const std::string prefix = std::string(name) + "=";
    if (arg.compare(0, prefix.size(), prefix) == 0) {
        *value = arg.substr(prefix.size());
        next_++;
        return true;
    }
    if (arg != name)
        return false;
    if (next_ + 1 == argv_.size())
        throw UsageError(std::string(name) + " needs a value");
    *value = argv_[next_ + 1];
    next_ += 2;
    return true;
}

bool ArgScanner::separator()
{
    // flag() fails once options have ended, so a second "--" is left as a positional argument.
    if (!flag("--"))
        return false;
    options_ended_ = true;
    return true;
}

std::string ArgScanner::positional()
{
    const std::string arg = argv_[next_++];
    if (!options_ended_ && arg.size() > 1 && arg[0] == '-')
        throw UsageError("unknown option \"" + arg + "\"");
    return arg;
}

} // namespace cli
