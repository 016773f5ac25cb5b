// softfilter: a command-line host for filter plug-ins.
#include "commands.h"
#include "options.h"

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
    "  apply PLUGIN.so    run a plug-in on a PNG picture, a test card or raw video\n"
    "  check PLUGIN.so    check that a plug-in keeps the contract\n"
    "\n"
    "Run 'softfilter <command> --help' for a command's options.\n"
    "  -h, --help         this text\n"
    "  --version          the program's version\n";

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fputs(usage, stderr);
        return cli::exit_usage;
    }
    const std::string command = argv[1];
    if (command == "-h" || command == "--help") {
        std::fputs(usage, stdout);
        return cli::exit_ok;
    }
    if (command == "--version") {
        std::printf("softfilter %s (interface version %u)\n", SOFTFILTER_VERSION,
                    SOFTFILTER_INTERFACE_VERSION);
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
        std::fprintf(stderr, "softfilter: unknown command \"%s\"\n%s", command.c_str(), usage);
        return cli::exit_usage;
    }

    try {
        return run(argc - 2, argv + 2);
    } catch (const cli::UsageError &e) {
        std::fprintf(stderr, "softfilter %s: %s\n", command.c_str(), e.what());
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
        std::fprintf(stderr, "softfilter %s: %s\n", command.c_str(), e.what());
        return cli::exit_failure;
    }
}
