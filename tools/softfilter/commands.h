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

} // namespace cli
