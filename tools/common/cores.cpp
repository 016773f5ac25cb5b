// SPDX-License-Identifier: MIT
#include "cores.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>

namespace cli {

namespace {

unsigned affinity_cores()
{
    // Sets larger than the default mask, for machines of more than 1024
    // processors.
    for (int size = CPU_SETSIZE; size <= 1 << 16; size *= 2) {
        cpu_set_t *set = CPU_ALLOC(size);
        if (!set)
            break;
        const size_t bytes = CPU_ALLOC_SIZE(size);
        if (sched_getaffinity(0, bytes, set) == 0) {
            const int count = CPU_COUNT_S(bytes, set);
            CPU_FREE(set);
            return count > 0 ? unsigned(count) : 1u;
        }
        CPU_FREE(set);
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores ? cores : 1u;
}

// The smallest quota of the process's cgroup v2 group and those above it,
// in whole processors rounded up; 0 when none is set (or the hierarchy is
// not cgroup v2).
unsigned quota_cores()
{
    std::ifstream groups("/proc/self/cgroup");
    std::string line, path;
    while (std::getline(groups, line))
        if (line.compare(0, 3, "0::") == 0)
            path = line.substr(3);
    if (path.empty() || path[0] != '/')
        return 0;
    unsigned smallest = 0;
    for (;;) {
        std::ifstream file("/sys/fs/cgroup" + path + "/cpu.max");
        std::string quota;
        double period = 0;
        if (file >> quota >> period && quota != "max" && period > 0) {
            const double share = std::stod(quota) / period;
            const unsigned cores = unsigned(std::max(1.0, std::ceil(share)));
            if (!smallest || cores < smallest)
                smallest = cores;
        }
        if (path == "/")
            break;
        const size_t slash = path.find_last_of('/');
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    return smallest;
}

struct Cores {
    unsigned usable;
    bool by_quota;
};

Cores count_cores()
{
    const unsigned affinity = affinity_cores();
    unsigned quota = 0;
    try {
        quota = quota_cores();
    } catch (const std::exception &) {
        quota = 0; // a cpu.max that does not parse sets no limit
    }
    if (quota && quota < affinity)
        return {quota, true};
    return {affinity, false};
}

// Counted once: neither changes during a run that does not change them itself.
const Cores &cores()
{
    static const Cores counted = count_cores();
    return counted;
}

} // namespace

unsigned usable_cores() { return cores().usable; }

bool cores_held_by_quota() { return cores().by_quota; }

} // namespace cli
