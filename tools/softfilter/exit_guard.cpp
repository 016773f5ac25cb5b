// SPDX-License-Identifier: MIT
#include "exit_guard.h"
#include "output_file.h"

#include <tools/common/options.h>
#include <tools/common/text.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cli {

namespace {

// Set while a guard lives: the command's name, escaped.
char guarded_command[64];
volatile bool guarded = false;

[[noreturn]] void end_process(int status)
{
    syscall(SYS_exit_group, status);
    for (;;) {
    }
}

// Says how the plug-in ended the program, removes what was being written
// and ends with status 1. Only calls that are safe wherever the plug-in
// stood.
[[noreturn]] void plug_in_ended(const char *how, int status, bool has_status)
{
    guarded = false;
    remove_unfinished_output();
    char line[256];
    int n;
    if (has_status)
        n = std::snprintf(line, sizeof line,
                          "softfilter %s: the plug-in called %s(%d), which ends the host's process: "
                          "the command did not finish\n",
                          guarded_command, how, status);
    else
        n = std::snprintf(line, sizeof line,
                          "softfilter %s: the plug-in called %s(), which ends the host's process: "
                          "the command did not finish\n",
                          guarded_command, how);
    if (n > 0) {
        const ssize_t written = write(STDERR_FILENO, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
        (void)written;
    }
    end_process(exit_failure);
}

void on_exit_called(int status, void *)
{
    if (guarded)
        plug_in_ended("exit", status, true);
}

void on_quick_exit_called()
{
    if (guarded)
        plug_in_ended("quick_exit", 0, false);
}

} // namespace

ExitGuard::ExitGuard(const std::string &command)
{
    static bool registered = false;
    if (!registered) {
        registered = true;
        on_exit(on_exit_called, nullptr);
        at_quick_exit(on_quick_exit_called);
    }
    const std::string shown = printable(command);
    std::snprintf(guarded_command, sizeof guarded_command, "%s", shown.c_str());
    guarded = true;
}

ExitGuard::~ExitGuard() { guarded = false; }

} // namespace cli

// The program's own _exit and _Exit, which the plug-ins it loads bind to
// (the program exports them): the C library's end the process at once,
// before any handler could say why.
extern "C" [[noreturn]] void _exit(int status)
{
    if (cli::guarded)
        cli::plug_in_ended("_exit", status, true);
    cli::end_process(status);
}

extern "C" [[noreturn]] void _Exit(int status) noexcept
{
    if (cli::guarded)
        cli::plug_in_ended("_Exit", status, true);
    cli::end_process(status);
}
