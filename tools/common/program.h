/* SPDX-License-Identifier: MIT */
// What every softfilter program does around its work: where it lies, how
// an error ends it, and the emulator that runs ARM programs here.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace cli {

// The running program's file, from the kernel rather than argv[0] (which
// the caller chooses); empty, with errno set, when it cannot be read.
std::string program_path();

// Runs body, then checks standard output, and returns body's exit status.
// What escapes body ends the program as a user expects, on one line of
// standard error that starts with who ("softfilter info"): a UsageError
// with the advice to run "WHO --help" (exit_usage); running out of memory,
// as "out of memory while running DOING" (exit_failure); a library's own
// logic_error as an internal error, since its text says nothing to a user;
// any other error with its message, shown escaped (exit_failure).
int run_main(const std::string &who, const char *doing, const std::function<int()> &body);

// The emulator that runs 32-bit ARM programs on this machine: qemu-arm on
// PATH; empty when there is none.
std::string arm_emulator();

} // namespace cli
