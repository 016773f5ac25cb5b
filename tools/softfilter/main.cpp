// SPDX-License-Identifier: MIT
// softfilter: a command-line host for filter plug-ins.
#include "commands.h"
#include "exit_guard.h"
#include "foreign_arch.h"
#include <tools/common/options.h>
#include <tools/common/plugin_search.h>
#include <tools/common/program.h>
#include <tools/common/standard_streams.h>
#include <tools/common/text.h>

#include <host/plugin.h>

#include <cstdio>
#include <string>

#ifndef SOFTFILTER_VERSION
#define SOFTFILTER_VERSION "unknown"
#endif

namespace {

const char usage_format[] =
    "usage: softfilter <command> [options]\n"
    "\n"
    "Loads a softfilter plug-in and drives it as a host would.\n"
    "\n"
    "commands:\n"
    "  info PLUGIN.so     names, formats, threads and output size of a plug-in\n"
    "  apply PLUGIN.so    run a plug-in on a video file, a PNG picture, a test card\n"
    "                     or raw video\n"
    "  check PLUGIN.so    check that a plug-in keeps the contract\n"
    "  list               the plug-ins found by name: name, file, architecture\n"
    "                     and formats of each\n"
    "  show PLUGIN.so     play a video, a picture or the test card through a\n"
    "                     plug-in in a window, live\n"
    "\n"
    "PLUGIN.so is a file: a path when it holds a '/'. A name without one, such as\n"
    "kessrow, is NAME.so in the first folder that holds it: each folder of\n"
    "$SOFTFILTER_PATH (colon-separated), then the installed plug-ins in\n"
    "%s;\n"
    "last, a file of that name in the current folder.\n"
    "\n"
    "A 32-bit ARM plug-in given to a softfilter built for another machine is run\n"
    "by the armhf build of softfilter under qemu-arm: $SOFTFILTER_ARMHF, else\n"
    "../libexec/softfilter/armhf/softfilter from this program's folder.\n"
    "\n"
    "Run 'softfilter <command> --help' for a command's options.\n"
    "  -h, --help         this text\n"
    "  --version          the program's version\n";

void print_usage(FILE *to)
{
    std::fprintf(to, usage_format, cli::installed_plugin_folder().c_str());
}

} // namespace

int main(int argc, char **argv)
{
    cli::guard_standard_descriptors();
    if (argc < 2) {
        print_usage(stderr);
        return cli::exit_usage;
    }
    const std::string command = argv[1];
    const bool help = command == "-h" || command == "--help";
    if (help || command == "--version") {
        return cli::run_main("softfilter", "the command", [&] {
            if (help)
                print_usage(stdout);
            else
                std::printf("softfilter %s (interface version %u)\n", SOFTFILTER_VERSION,
                            SOFTFILTER_INTERFACE_VERSION);
            return cli::exit_ok;
        });
    }

    int (*run)(int, char **) = nullptr;
    if (command == "info")
        run = cli::command_info;
    else if (command == "apply")
        run = cli::command_apply;
    else if (command == "check")
        run = cli::command_check;
    else if (command == "list")
        run = cli::command_list;
    else if (command == "show")
        run = cli::command_show;
    if (!run) {
        std::fprintf(stderr, "softfilter: unknown command \"%s\"\n",
                     cli::printable(command).c_str());
        std::fputs("Run 'softfilter --help' for usage.\n", stderr);
        return cli::exit_usage;
    }

    // A plug-in for 32-bit ARM goes to the armhf build of this program,
    // with the whole command; on a video, only the frames do (apply); list
    // asks it about each such file itself; show keeps its window here and
    // hands it only the frames, always.
    const bool frames_only = (command == "apply" && cli::apply_runs_foreign_video(argc - 2, argv + 2)) ||
                             command == "show";
    const int foreign = frames_only || command == "list" ? -1 : cli::run_foreign_plugin(argc, argv);
    if (foreign >= 0)
        return foreign;

    return cli::run_main("softfilter " + command, "the command", [&] {
        // softfilter's own code ends by returning from here: any other end
        // while the command runs is the plug-in's.
        const cli::ExitGuard guard(command);
        return run(argc - 2, argv + 2);
    });
}
