// SPDX-License-Identifier: MIT
#include "arm_arch.h"

namespace check {

std::string arm_arch_name(unsigned arch)
{
    static const char *const names[] = {"pre-v4", "v4",  "v4T",   "v5T",   "v5TE",          "v5TEJ",
                                        "v6",     "v6KZ", "v6T2", "v6K",   "v7",            "v6-M",
                                        "v6S-M",  "v7E-M", "v8",   "v8-R",  "v8-M.baseline", "v8-M.mainline",
                                        "v8.1-A", "v8.2-A", "v8.3-A", "v8.1-M.mainline", "v9"};
    return arch < sizeof names / sizeof names[0] ? names[arch]
                                                 : "architecture " + std::to_string(arch) + " (newer than this checker knows)";
}

int arm_arch_rank(unsigned arch, char profile)
{
    if (profile == 'M')
        return -1;
    switch (arch) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: return static_cast<int>(arch);
    case 7: case 9: return 7;        // v6KZ, v6K
    case 8: return 8;                // v6T2: the first with Thumb-2
    case 10: return 9;               // v7
    case 14: case 15: return 10;     // v8-A, v8-R
    case 18: return 11;
    case 19: return 12;
    case 20: return 13;
    case 22: return 14;              // v9
    case 11: case 12: case 13: case 16: case 17: case 21:
        return -1;                   // v6-M, v6S-M, v7E-M, v8-M, v8.1-M
    default: return 15;              // newer than v9: above every CPU named here
    }
}

std::string arm_arch_text(const ArmAttributes &a)
{
    const std::string name = arm_arch_name(a.cpu_arch);
    // "v7", "pre-v4": a name of the table; else a number this table lacks.
    const bool known = name[0] == 'v' || name[0] == 'p';
    if (!known)
        return "ARM " + name;
    const bool profile = a.cpu_profile && a.cpu_profile != 'S' && name.find('-') == std::string::npos && a.cpu_arch >= 10;
    return "ARM" + name + (profile ? std::string("-") + a.cpu_profile : "");
}

namespace {

const ArmCpu arm_cpus[] = {
    {"armv4t", 2}, {"armv5te", 4}, {"armv6", 6}, {"armv6k", 9}, {"armv6kz", 7}, {"armv6t2", 8},
    {"armv7", 10}, {"armv7-a", 10}, {"armv8", 14}, {"armv8-a", 14},
};

} // namespace

const ArmCpu *find_arm_cpu(const std::string &name)
{
    for (const ArmCpu &cpu : arm_cpus)
        if (name == cpu.name)
            return &cpu;
    return nullptr;
}

} // namespace check
