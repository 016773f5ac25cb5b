/* SPDX-License-Identifier: MIT */
// What every softfilter program does around its work: where it lies, how
// an error ends it, and how it hands the work to another program.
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

// Runs program in place of this process with args (args[0] the name it is
// given). A 32-bit ARM program that this machine does not run itself (by
// its ELF header, or when the kernel refuses it with ENOEXEC because no
// binfmt handler is registered) runs under arm_emulator(), without -L: the
// ARM loader and libraries come from this machine's multiarch root.
// Returns only when nothing could be started, with the reason
// ("cannot run PROGRAM: ...").
std::string exec_program(const std::string &program, const std::vector<std::string> &args);

} // namespace cli
