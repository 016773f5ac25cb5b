/* SPDX-License-Identifier: MIT */
// Command-line pieces shared by the subcommands of softfilter.
#pragma once

#include <host/config.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

// Walks a subcommand's arguments. Options take their value as the next
// argument or after '='; "-" is a positional argument, and so is everything
// after "--".
class ArgScanner {
public:
    ArgScanner(int argc, char **argv) : argv_(argv, argv + argc) {}

    bool done() const { return next_ == argv_.size(); }
    // True, and advances, when the current argument is the flag name.
    bool flag(const char *name);
    // True, and advances, when the current argument is option name; its
    // value goes to *value. Throws UsageError when the value is missing.
    bool value(const char *name, std::string *value);
    // True, and advances, at "--": every argument after it is positional.
    bool separator();
    // The current argument as a positional one, advancing. Throws
    // UsageError for an unknown option.
    std::string positional();
    // The place in argv of the argument taken last (a positional one's,
    // or an option's value).
    size_t last() const { return next_ - 1; }

private:
    std::vector<std::string> argv_;
    size_t next_ = 0;
    bool options_ended_ = false;
};

} // namespace cli
