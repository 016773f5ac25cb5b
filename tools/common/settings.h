/* SPDX-License-Identifier: MIT */
// What info, apply and check share: the configuration from --config and
// --set, and the names of formats.
#pragma once

#include "options.h"

#include <host/config.h>
#include <host/format.h>

#include <cstddef>
#include <string>
#include <vector>

namespace cli {

// The settings of --config files and --set options; --set wins over a file
// whatever the order on the command line.
struct Settings {
    std::vector<std::string> config_files;
    std::vector<std::pair<std::string, int32_t>> sets;

    // Takes --set KEY=VALUE or --config FILE when it is args' current
    // argument, and says whether it did. Throws UsageError for a --set
    // value that is not KEY=INTEGER.
    bool take(ArgScanner &args);

    // Reads the files and applies the --set values. Throws std::runtime_error
    // naming the file and line of a bad line.
    host::Config build() const;
};

// The bounds of a configuration file: far above any real one, and small
// enough that a file such as /dev/zero is refused at once.
const size_t max_config_line = 4096;       // bytes, without the newline
const size_t max_config_bytes = 1 << 20;   // the whole file

// Reads "key = value" lines into config. '#' starts a comment, blank lines
// are skipped, a leading UTF-8 byte-order mark is skipped, keys the plug-in
// does not read are kept, the last of a repeated key wins. Throws
// std::runtime_error "FILE:LINE: ..." for a line that is not key = value,
// whose value is not a 32-bit integer, that holds a NUL byte or is longer
// than max_config_line, and where the file grows past max_config_bytes.
void read_config_file(const std::string &path, host::Config &config);

// A key the plug-in read in create(), as "px = 4" or "px = 8 (default)".
std::string setting_text(const host::Config::Read &read);
// Every key it read, as "px = 4, other = 8 (default)"; "none" for none.
std::string settings_read(const host::Config &config);

// One warning line on standard error, "softfilter COMMAND: warning: ...",
// for each key given that the plug-in at path never read, naming the keys
// it does read.
void warn_unread_settings(const char *command, const std::string &path, const host::Config &config);

// "rgb565" or "xrgb8888" to a format code; 0 for anything else.
unsigned parse_format(const std::string &name);

} // namespace cli
