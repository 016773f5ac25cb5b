// What info and apply share: the configuration from --config and --set,
// and loading a plug-in that the host can drive.
#pragma once

#include <config.h>
#include <plugin.h>

#include <string>
#include <vector>

namespace cli {

// The settings of --config files and --set options; --set wins over a file
// whatever the order on the command line.
struct Settings {
    std::vector<std::string> config_files;
    std::vector<std::pair<std::string, int32_t>> sets;

    // Reads the files and applies the --set values. Throws std::runtime_error
    // naming the file and line of a bad line.
    host::Config build() const;
};

// Reads "key = value" lines into config. '#' starts a comment, blank lines
// are skipped, keys the plug-in does not read are kept, the last of a
// repeated key wins. Throws std::runtime_error "FILE:LINE: ..." for a line
// that is not key = value or whose value is not a 32-bit integer.
void read_config_file(const std::string &path, host::Config &config);

// Loads a plug-in (host::Plugin) and checks that every entry of its table
// is set, so that nothing is called through a null pointer. Throws
// host::Error naming the file.
host::Plugin load_plugin(const std::string &path);

// "rgb565" or "xrgb8888" to a format code; 0 for anything else.
unsigned parse_format(const std::string &name);

// A set of format codes as "rgb565, xrgb8888", unknown bits in hex.
std::string format_list(unsigned fmts);

} // namespace cli
