/* SPDX-License-Identifier: MIT */
// The subcommands of softfilter. Each takes the arguments after its own name
// and returns the exit status; a UsageError or host::Error that escapes is
// reported by main().
#pragma once

#include <string>

namespace cli {

int command_info(int argc, char **argv);
int command_apply(int argc, char **argv);
int command_check(int argc, char **argv);

// Whether apply's arguments (as command_apply() takes them) run a 32-bit ARM
// plug-in, on a machine of another kind, on a video: then this program
// reads and writes the video and hands only the frames to the armhf build.
bool apply_runs_foreign_video(int argc, char **argv);

// The running program's file, from the kernel rather than argv[0] (which
// the caller chooses); empty, with errno set, when it cannot be read.
std::string program_path();

} // namespace cli
