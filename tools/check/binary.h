/* SPDX-License-Identifier: MIT */
// What in a plug-in file decides whether a device's loader takes it, read
// from the file alone (nothing of it is loaded or run), for a file of any
// architecture: the findings behind the checker's "binary" check.
#pragma once

#include <string>
#include <vector>

namespace check {

struct BinaryOptions {
    // The newest GLIBC_x.y version the file may need; empty for the
    // default of the file's machine (2.4 on ARM, 2.17 on x86-64).
    std::string glibc_floor;
    // The oldest ARM CPU the file must run on (--arm-cpu).
    std::string arm_cpu = "armv6";
    // Folders that hold the target's C library; empty for the sysroot and
    // multiarch folders of the file's machine.
    std::vector<std::string> libc_dirs;
};

struct BinaryFinding {
    enum Kind {
        fact,    // what the file is or needs, and is fine
        warning, // allowed, but the plug-in's author should know
        failure, // the file does not load, or loads wrongly, on the target
        note,    // a rule that could not be checked here, and why
    };
    Kind kind;
    std::string text;
};

struct BinaryReport {
    // Class, data encoding and machine, e.g. "ELF32 little-endian ARM,
    // EABI5, hard-float, ARMv7, Thumb-2".
    std::string identity;
    std::vector<BinaryFinding> findings;
};

// Throws host::Error when path is not a readable ELF file.
BinaryReport analyse_binary(const std::string &path, const BinaryOptions &options);

// Why this program cannot load the file at path, as the load check's SKIP
// says it: the host's refusal of a file for another machine. Empty when it
// can, or when the file is not ELF at all (the load check then says what
// it is).
std::string foreign_binary(const std::string &path);

// Whether text is a version such as "2.28" or "2.2.5"; and an ARM CPU name
// that --arm-cpu takes ("armv6", "armv7-a", ...).
bool valid_glibc_version(const std::string &text);
bool valid_arm_cpu(const std::string &text);

} // namespace check
