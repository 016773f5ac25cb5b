/* SPDX-License-Identifier: MIT */
// ARM architectures as the build attributes name them (Tag_CPU_arch), in
// the order each runs the code of the one before, and the CPUs that
// --arm-cpu takes.
#pragma once

#include "elf_info.h"

#include <string>

namespace check {

// "v7", "v6KZ"...; "architecture 23 (newer than this checker knows)".
std::string arm_arch_name(unsigned arch);

// A-profile architectures in the order each runs the code of the one
// before it; -1 for microcontroller profiles, which run no Linux; a number
// newer than v9 ranks above v9.
int arm_arch_rank(unsigned arch, char profile);

// The rank of the first architecture with Thumb-2 (v6T2).
const int thumb2_rank = 8;

// "ARMv7-A", "ARMv6KZ", "ARMv8-R"..., "ARM architecture 23 (newer than this
// checker knows)".
std::string arm_arch_text(const ArmAttributes &a);

struct ArmCpu {
    const char *name;
    unsigned arch; // its Tag_CPU_arch
};

// The CPU of that --arm-cpu name; null for none.
const ArmCpu *find_arm_cpu(const std::string &name);

} // namespace check
