// SPDX-License-Identifier: MIT
// softfilter: a command-line host for filter plug-ins.
#include "commands.h"
#include "exit_guard.h"
#include "foreign_arch.h"
#include <tools/common/options.h>
#include <tools/common/standard_streams.h>
#include <tools/common/text.h>

#include <host/plugin.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#ifndef SOFTFILTER_VERSION
#define SOFTFILTER_VERSION "unknown"
#endif

namespace {

const char usage[] =
    "usage: softfilter <command> [options]\n"
    "\n"
    "Loads a softfilter plug-in and drives it as a host would.\n"
    "\n"
    "commands:\n"
    "  info PLUGIN.so     names, formats, threads and output size of a plug-in\n"
    "  apply PLUGIN.so    run a plug-in on a video file, a PNG picture, a test card\n"
    "                     or raw video\n"
    "  check PLUGIN.so    check that a plug-in keeps the contract\n"
    "\n"
    "A 32-bit ARM plug-in given to a softfilter built for another machine is run\n"
    "by the armhf build of softfilter under qemu-arm: $SOFTFILTER_ARMHF, else\n"
    "../libexec/softfilter/armhf/softfilter from this program's folder.\n"
    "\n"
    "Run 'softfilter <command> --help' for a command's options.\n"
    "  -h, --help         this text\n"
    "  --version          the program's version\n";

} // namespace

int main(int argc, char **argv)
{
    cli::guard_standard_descriptors();
    if (argc < 2) {
        std::fputs(usage, stderr);
        return cli::exit_usage;
    }
    const std::string command = argv[1];
    const bool help = command == "-h" || command == "--help";
    if (help || command == "--version") {
        if (help)
            std::fputs(usage, stdout);
        else
            std::printf("softfilter %s (interface version %u)\n", SOFTFILTER_VERSION,
                        SOFTFILTER_INTERFACE_VERSION);
        try {
            cli::finish_standard_output();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "softfilter: %s\n", e.what());
            return cli::exit_failure;
        }
        return cli::exit_ok;
    }

    int (*run)(int, char **) = nullptr;
    if (command == "info")
        run = cli::command_info;
    else if (command == "apply")
        run = cli::command_apply;
    else if (command == "check")
        run = cli::command_check;
    if (!run) {
        std::fprintf(stderr, "softfilter: unknown command \"%s\"\n",
                     cli::printable(command).c_str());
        std::fputs("Run 'softfilter --help' for usage.\n", stderr);
        return cli::exit_usage;
    }

    // A plug-in for 32-bit ARM goes to the armhf build of this program,
    // with the whole command; on a video, only the frames do (apply).
    const bool frames_only = command == "apply" && cli::apply_runs_foreign_video(argc - 2, argv + 2);
    const int foreign = frames_only ? -1 : cli::run_foreign_plugin(argc, argv);
    if (foreign >= 0)
        return foreign;

    // Messages may hold names and paths from outside: they are shown
    // escaped, so that each stays one line and sends a terminal nothing.
    try {
        // softfilter's own code ends by returning from here: any other end
        // while the command runs is the plug-in's.
        const cli::ExitGuard guard(command);
        const int status = run(argc - 2, argv + 2);
        cli::finish_standard_output();
        return status;
    } catch (const cli::UsageError &e) {
        std::fprintf(stderr, "softfilter %s: %s\n", command.c_str(), cli::printable(e.what()).c_str());
        std::fprintf(stderr, "Run 'softfilter %s --help' for usage.\n", command.c_str());
        return cli::exit_usage;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "softfilter %s: out of memory while running the command\n", command.c_str());
        return cli::exit_failure;
    } catch (const std::length_error &) {
        // A container asked for more than it can hold.
        std::fprintf(stderr, "softfilter %s: out of memory while running the command\n", command.c_str());
        return cli::exit_failure;
    } catch (const std::logic_error &) {
        // A library's own text (basic_string, vector...) would say nothing
        // to a user; every error of softfilter's own is a runtime_error.
        std::fprintf(stderr, "softfilter %s: internal error\n", command.c_str());
        return cli::exit_failure;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "softfilter %s: %s\n", command.c_str(), cli::printable(e.what()).c_str());
        return cli::exit_failure;
    }
}
