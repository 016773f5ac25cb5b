/* SPDX-License-Identifier: MIT */
// Plug-ins of another architecture: a 32-bit ARM plug-in given to a
// softfilter built for another machine is handed, with the whole command
// line, to the armhf build of softfilter running under qemu-arm.
#pragma once

#include <string>

namespace cli {

// Looks at the command's arguments (argv[0] the program, argv[1] the
// command) for the plug-in: the first argument that names an ELF file, by
// path or by name (plugin_search.h); the armhf build is given the file
// found in its place. When it is 32-bit ARM code and this program is not,
// says so on one line of standard error and runs the armhf build in place of this process, so that
// its report and exit status are the command's. Returns -1 when this program
// does the work itself, or exit_failure after one line saying why the armhf
// build cannot run it: none found, or no qemu-arm. 'check' is the exception:
// after that line it returns -1, and this program's checker reads the file
// (its binary check) and skips the checks that would load it.
//
// The armhf build is, in this order:
//   $SOFTFILTER_ARMHF: the armhf softfilter program, when the variable is set;
//   DIR/../libexec/softfilter/armhf/softfilter, DIR this program's folder
//     (where an installation puts it);
//   the armhf build in SOFTFILTER_ARMHF_BUILD_DIR (the armhf preset's by
//     default), for a program that runs from its own build tree.
int run_foreign_plugin(int argc, char **argv);

// The armhf build of softfilter as above, when it and qemu-arm are there;
// else empty, with *why saying what is missing, and *misnamed set when
// SOFTFILTER_ARMHF names something else.
std::string find_armhf_build(std::string *why, bool *misnamed);

} // namespace cli

namespace cli {

// Whether path is a 32-bit ARM plug-in and this program is not.
bool is_foreign_plugin(const std::string &path);

// The armhf build of softfilter, found as above, and the qemu-arm that runs
// it: the words that start it. Throws std::runtime_error saying which is
// missing.
struct ArmhfRunner {
    std::string qemu;
    std::string program;
};
ArmhfRunner find_armhf_runner(const std::string &plugin);

} // namespace cli
