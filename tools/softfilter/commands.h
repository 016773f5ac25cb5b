/* SPDX-License-Identifier: MIT */
// The subcommands of softfilter: one table (main.cpp) names each with its
// function, its line of the usage text and what it does with a plug-in for
// 32-bit ARM on a machine of another kind. Each function takes the
// arguments after the command's name and returns the exit status; a
// UsageError or host::Error that escapes is reported by main().
#pragma once

#include <cstddef>
#include <string>

namespace cli {

// What a command does with a 32-bit ARM plug-in that this program cannot
// load (foreign_arch.h carries it out).
enum class ArmPolicy {
    none,            // it takes no plug-in, or runs in the armhf build itself
    whole_command,   // the whole command runs in the armhf build
    frames_on_video, // the whole command, but on a video only the frames go there
    frames,          // only the frames go there, always
    binary_check,    // the whole command; without an armhf build, the checks that need no loading
    each_file,       // it asks the armhf build about each such file itself
};

struct Command;

// One run of a command: its entry in the table and its arguments.
struct CommandCall {
    const Command &command;
    int argc;    // the arguments after the command's name
    char **argv;
};

struct Command {
    const char *name;
    int (*run)(const CommandCall &call);
    // The usage text's line: "info PLUGIN.so" and what it does (lines
    // after the first start with '\n'); no summary: a command for this
    // program's own use, left out of the usage text.
    const char *synopsis;
    const char *summary;
    ArmPolicy arm;
};

int command_info(const CommandCall &call);
int command_apply(const CommandCall &call);
int command_check(const CommandCall &call);
int command_list(const CommandCall &call);
int command_show(const CommandCall &call);
int command_serve_frames(const CommandCall &call);

// Carries out the command's ArmPolicy once its own parser has found its
// plug-in: plugin the file found, at its place in call.argv. Returns -1 when
// the command goes on in this process: the plug-in is not one for the armhf
// build, or the policy keeps part of the work here (all but the frames,
// for a video when video is true; the checks that need no loading). Else it runs the
// armhf build in place of this process, with the file in place of the name
// given, or returns exit_failure after one line saying why it cannot.
int hand_over_foreign_plugin(const CommandCall &call, const std::string &plugin, size_t at, bool video = false);

} // namespace cli
