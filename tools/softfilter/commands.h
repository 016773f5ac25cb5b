/* SPDX-License-Identifier: MIT */
// The subcommands of softfilter. Each takes the arguments after its own name
// and returns the exit status; a UsageError or host::Error that escapes is
// reported by main().
#pragma once

namespace cli {

int command_info(int argc, char **argv);
int command_apply(int argc, char **argv);
int command_check(int argc, char **argv);
int command_list(int argc, char **argv);
int command_show(int argc, char **argv);

// Whether apply's arguments (as command_apply() takes them) run a 32-bit ARM
// plug-in, on a machine of another kind, on a video: then this program
// reads and writes the video and hands only the frames to the armhf build.
bool apply_runs_foreign_video(int argc, char **argv);

} // namespace cli
