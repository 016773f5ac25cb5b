// SPDX-License-Identifier: MIT
// softfilter info: what a plug-in declares, asked the way a host asks it.
#include "commands.h"
#include <tools/common/settings.h>
#include "picture.h"
#include <tools/common/options.h>
#include <tools/common/plugin_search.h>
#include <tools/common/text.h>

#include <host/filter.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Prints a report on one plug-in by loading it and creating an instance for each input format it
// accepts. Arguments are parsed first, then the plug-in is located and, if it is foreign, handed
// to another build before anything is loaded here. One Config serves all the instances, so the
// settings listed at the end are those read across every format. That list must therefore come
// after the format loop.
const char info_usage[] =
    "usage: softfilter info PLUGIN [--set KEY=VALUE]... [--config FILE] [--size WxH]\n"
    "\n"
    "PLUGIN is a file (a path with a '/'), or a name found as NAME.so on the\n"
    "plug-in search path (see 'softfilter --help').\n"
    "\n"
    "Loads a plug-in and prints its names, interface version and accepted\n"
    "formats; then, for each accepted format, creates an instance and prints\n"
    "its output format, thread count and the output size for the input size;\n"
    "last, the settings the plug-in read, with the value each got. A setting\n"
    "given that it never read is warned about on standard error.\n"
    "\n"
    "options:\n"
    "  --set KEY=VALUE   a setting (an integer), e.g. --set px=4; repeatable\n"
    "  --config FILE     settings from FILE, \"key = value\" lines; --set wins\n"
    "  --size WxH        the input size to ask about (default 240x160)\n"
    "  -h, --help        this text\n";

} // namespace

int cli::command_info(const CommandCall &call)
{
    ArgScanner args(call.argc, call.argv);
    Settings settings;
    Size size{240, 160};
    std::vector<std::string> positionals;
    // The argument index of the plug-in, which the hand-over needs along with the call.
    size_t plugin_at = 0;
    std::string value;
    while (!args.done()) {
        if (args.flag("-h") || args.flag("--help")) {
            std::fputs(info_usage, stdout);
            return exit_ok;
        } else if (settings.take(args)) {
        } else if (args.value("--size", &value)) {
            size = parse_size(value, "--size");
        } else if (!args.separator()) {
            positionals.push_back(args.positional());
            plugin_at = args.last();
        }
    }
    if (positionals.size() != 1)
        throw UsageError(positionals.empty() ? "no plug-in given" : "one plug-in only");
    // Checked after parsing, so only the last --size given counts, and the default goes through
    // the same check.
    check_picture_size(size.width, size.height, "--size");
    const std::string file = find_plugin(positionals[0]);
    const int handed_over = hand_over_foreign_plugin(call, file, plugin_at);
    // Zero or more is the exit status of the build that did the work; a negative value means the
    // plug-in is to be handled here.
    if (handed_over >= 0)
        return handed_over;

    const host::Config config = settings.build();
    const host::Plugin plugin(file);
    const softfilter_implementation &table = plugin.table();
    const unsigned fmts = table.input_fmts();

    // Names and keys come from outside: shown escaped, each on its line.
    std::printf("plug-in:            %s\n", printable(plugin.path()).c_str());
    std::printf("name:               %s\n", printable(table.name).c_str());
    std::printf("short name:         %s\n", printable(table.short_name).c_str());
    std::printf("interface version:  %u\n", table.interface_version);
    std::printf("input formats:      %s\n", host::format_list(fmts).c_str());

    // Each accepted format gets an instance of its own: the thread count and
    // the output size belong to an instance, and may differ by format.
    for (unsigned fmt = 1; fmt != 0; fmt <<= 1) {
        // Skips bits the plug-in does not accept, and those for which no pixel size is known here.
        if (!(fmts & fmt) || !host::pixel_bytes(fmt))
            continue;
        const std::string label = std::string(host::format_name(fmt)) + " input:";
        std::unique_ptr<host::Filter> negotiated;
        try {
            negotiated = std::make_unique<host::Filter>(plugin, fmt);
        } catch (const host::Error &e) {
            // Only an unknown output format is tolerated: it gets a line of its own and the
            // remaining formats are still reported. Any other error ends the command.
            if (e.kind() != host::Error::Kind::output_unknown)
                throw;
            // For this kind of error the subject is the format mask as a decimal number, turned
            // back into names here.
            std::printf("%-19s output %s, which softfilter cannot write\n", label.c_str(),
                        host::format_list(unsigned(std::stoul(e.subject()))).c_str());
            continue;
        }
        host::Filter &filter = *negotiated;
        // create() comes before the size and thread queries, which are answered by the instance.
        filter.create(config);
        const host::Size out = filter.output_size(size.width, size.height);
        std::printf("%-19s output %s, %u thread%s, %ux%u in -> %ux%u out\n",
                    label.c_str(), host::format_list(filter.out_fmt()).c_str(), filter.threads(),
                    filter.threads() == 1 ? "" : "s", size.width, size.height, out.width,
                    out.height);
    }
    // What the plug-in read, not what was given: a key it never asked for
    // changes nothing, and is warned about.
    for (const host::Config::Read &read : config.reads())
        std::printf("setting:            %s\n", setting_text(read).c_str());
    if (config.reads().empty())
        std::printf("settings:           none read\n");
    warn_unread_settings("info", plugin.path(), config);
    std::fflush(stdout);
    return exit_ok;
}
