// Command-line pieces shared by the subcommands of softfilter.
#pragma once

#include <config.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace cli {

// Exit statuses.
const int exit_ok = 0;
const int exit_failure = 1; // the work could not be done
const int exit_usage = 2;   // the command line is wrong

// A wrong command line; main() prints it and exits with exit_usage.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "KEY=VALUE" with an integer VALUE, as given to --set.
std::pair<std::string, int32_t> parse_setting(const std::string &text);

// "WxH", each a positive integer, as given to --size and --raw.
struct Size {
    unsigned width;
    unsigned height;
};
Size parse_size(const std::string &text, const char *option);

// A whole decimal integer in int32_t range, sign allowed, surrounding
// blanks not; false when text is anything else.
bool parse_int32(const std::string &text, int32_t *value);

} // namespace cli
