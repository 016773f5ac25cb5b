// SPDX-License-Identifier: MIT
// softfilter: a command-line host for filter plug-ins.
#include "commands.h"
#include "exit_guard.h"
#include "output_file.h"
#include <tools/common/options.h>
#include <tools/common/plugin_search.h>
#include <tools/common/program.h>
#include <tools/common/standard_streams.h>
#include <tools/common/text.h>

#include <host/plugin.h>

#include <cstdio>
#include <cstring>
#include <string>

#ifndef SOFTFILTER_VERSION
#define SOFTFILTER_VERSION "unknown"
#endif

namespace {

// Every command. A new command is one entry here: its name, its function
// (commands.h), its line of the usage text and what it does with an ARM
// plug-in; dispatch, the usage text and the hand-over to the armhf build
// read this table alone.
const cli::Command commands[] = {
    {"info", cli::command_info, "info PLUGIN.so", "names, formats, threads and output size of a plug-in",
     cli::ArmPolicy::whole_command},
    {"apply", cli::command_apply, "apply PLUGIN.so",
     "run a plug-in on a video file, a PNG picture, a test card\nor raw video", cli::ArmPolicy::frames_on_video},
    {"check", cli::command_check, "check PLUGIN.so", "check that a plug-in keeps the contract",
     cli::ArmPolicy::binary_check},
    {"list", cli::command_list, "list", "the plug-ins found by name: name, file, architecture\nand formats of each",
     cli::ArmPolicy::each_file},
    // The window stays here; the armhf build gets only the frames.
    {"show", cli::command_show, "show PLUGIN.so",
     "play a video, a picture or the test card through a\nplug-in in a window, live", cli::ArmPolicy::frames},
    // The armhf build's end of an ARM plug-in's frames on a video
    // (foreign_video.h), started by this program of another machine.
    {"serve-frames", cli::command_serve_frames, "serve-frames", nullptr, cli::ArmPolicy::none},
};

const char usage_head[] =
    "usage: softfilter <command> [options]\n"
    "\n"
    "Loads a softfilter plug-in and drives it as a host would.\n"
    "\n"
    "commands:\n";

const char usage_tail[] =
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
    std::fputs(usage_head, to);
    for (const cli::Command &command : commands) {
        if (!command.summary)
            continue;
        std::fprintf(to, "  %-19s", command.synopsis);
        for (const char *line = command.summary; *line;) {
            const char *end = std::strchr(line, '\n');
            const size_t length = end ? size_t(end - line) : std::strlen(line);
            std::fprintf(to, "%s%.*s\n", line == command.summary ? "" : "                     ", int(length), line);
            line += length + (end ? 1 : 0);
        }
    }
    std::fprintf(to, usage_tail, cli::installed_plugin_folder().c_str());
}

const cli::Command *find_command(const std::string &name)
{
    for (const cli::Command &command : commands)
        if (name == command.name)
            return &command;
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    cli::guard_standard_descriptors();
    // Before any plug-in can change them.
    cli::keep_start_folder();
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

    const cli::Command *found = find_command(command);
    if (!found) {
        std::fprintf(stderr, "softfilter: unknown command \"%s\"\n",
                     cli::printable(command).c_str());
        std::fputs("Run 'softfilter --help' for usage.\n", stderr);
        return cli::exit_usage;
    }
    return cli::run_main("softfilter " + command, "the command", [&] {
        // softfilter's own code ends by returning from here: any other end
        // while the command runs is the plug-in's.
        const cli::ExitGuard guard(command);
        return found->run(cli::CommandCall{*found, argc - 2, argv + 2});
    });
}
