// SPDX-License-Identifier: MIT
// 'softfilter check': runs softfilter-check, found next to this program, as
// git runs git-<name>. The checker interposes the allocator, so it lives in
// a process of its own; its report and exit status are the command's.
#include "commands.h"

#include <tools/common/child_process.h>
#include <tools/common/options.h>
#include <tools/common/plugin_search.h>
#include <tools/common/program.h>

#include <host/error.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

// The checker's plug-in argument and its place: the one argument that is
// neither an option nor an option's value. The checker parses the command
// line itself; this finds only what the ARM hand-over needs. Empty when the
// checker is to answer by itself: --help, or a command line it refuses.
std::string plugin_argument(const cli::CommandCall &call, size_t *at)
{
    static const char *const with_value[] = {"--seed",     "--timeout", "--save-failures", "--glibc-floor",
                                             "--arm-cpu", "--only",    "--set",           "--config"};
    cli::ArgScanner args(call.argc, call.argv);
    std::string plugin, value;
    try {
        while (!args.done()) {
            if (args.flag("-h") || args.flag("--help"))
                return "";
            if (args.flag("--json") || args.separator())
                continue;
            bool taken = false;
            for (const char *option : with_value)
                taken = taken || args.value(option, &value);
            if (taken)
                continue;
            plugin = args.positional();
            *at = args.last();
        }
        return plugin.empty() ? "" : cli::find_plugin(plugin);
    } catch (const std::exception &) {
        return "";
    }
}

} // namespace

int cli::command_check(const CommandCall &call)
{
    size_t at = 0;
    const std::string plugin = plugin_argument(call, &at);
    if (!plugin.empty()) {
        const int handed_over = hand_over_foreign_plugin(call, plugin, at);
        if (handed_over >= 0)
            return handed_over;
    }
    const std::string self = program_path();
    if (self.empty())
        throw host::Error(std::string("cannot find where softfilter lies: ") + std::strerror(errno));
    ChildProcess checker;
    checker.program = self.substr(0, self.rfind('/') + 1) + "softfilter-check";
    checker.name = "softfilter-check";
    checker.args.assign(call.argv, call.argv + call.argc);
    // An ARM softfilter run under qemu-user on a machine that does not hand
    // ARM programs to qemu by itself (no binfmt_misc) runs the ARM checker
    // under qemu-arm in its turn.
    throw host::Error(checker.exec());
}
