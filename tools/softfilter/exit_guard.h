/* SPDX-License-Identifier: MIT */
// A plug-in that ends the host's process: exit(), _exit(), _Exit() or
// quick_exit() called while a command runs can only come from the plug-in,
// as softfilter's own code ends only by returning from main().
#pragma once

#include <string>

namespace cli {

// While one lives, such a call ends the program with status 1 and a
// message "softfilter COMMAND: the plug-in called exit(N) ...", after the
// unfinished output file is removed. _exit() and _Exit() are caught as the
// program defines them for the plug-ins to bind to.
class ExitGuard {
public:
    explicit ExitGuard(const std::string &command);
    ~ExitGuard();
    ExitGuard(const ExitGuard &) = delete;
    ExitGuard &operator=(const ExitGuard &) = delete;
};

} // namespace cli
