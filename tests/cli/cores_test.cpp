// SPDX-License-Identifier: MIT
// The cores a run may use, as taskset sets them and as a cgroup v2 CPU
// quota (cpu.max) holds them: each count taken in a child process, since a
// process counts them once.
#include <tools/common/cores.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// usable_cores() of a child pinned to the first count cores this process
// may use; -1 when the child could not be pinned.
int usable_cores_pinned_to(int count)
{
    cpu_set_t allowed, pinned;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return -1;
    CPU_ZERO(&pinned);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; cpu++)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &pinned);
            taken++;
        }
    const pid_t pid = fork();
    if (pid == 0) {
        if (sched_setaffinity(0, sizeof pinned, &pinned) != 0)
            _exit(255);
        _exit(int(cli::usable_cores()));
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

TEST(Cores, TheCountIsTheCoresTheProcessMayRunOn)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const int available = CPU_COUNT(&allowed);
    // Every child first: one forked after this process has counted would
    // inherit its count.
    std::vector<std::pair<int, int>> counted; // cores pinned to, count
    for (int count : {1, 2, 3})
        if (count <= available)
            counted.emplace_back(count, usable_cores_pinned_to(count));
    for (const auto &c : counted) {
        SCOPED_TRACE(c.first);
        ASSERT_GE(c.second, 1);
        // A CPU quota may lower it further, never raise it.
        EXPECT_LE(c.second, c.first);
        if (!cli::cores_held_by_quota()) {
            EXPECT_EQ(c.second, c.first);
        }
    }
    EXPECT_GE(cli::usable_cores(), 1u);
    EXPECT_LE(int(cli::usable_cores()), available);
}

// The first count cores this process may use; fewer where it has fewer.
cpu_set_t first_cores(int count)
{
    cpu_set_t allowed, pinned;
    CPU_ZERO(&pinned);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return pinned;
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; cpu++)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &pinned);
            taken++;
        }
    return pinned;
}

// Set in the environment of this program run again by counted_in(): it
// then ends at once with the count as its status, before any test has
// counted.
const char counting_variable[] = "SOFTFILTER_CORES_TEST_COUNT";
const bool counting_run = [] {
    if (getenv(counting_variable))
        _exit(int(cli::usable_cores()) | (cli::cores_held_by_quota() ? 0x80 : 0));
    return false;
}();

struct Counted {
    int usable = -1; // -1: the child could not be set up (not root, no mount namespace)
    bool by_quota = false;
};

// usable_cores() and cores_held_by_quota() of this program run again,
// pinned to four cores, seeing the folder tree as its /sys/fs/cgroup and
// the file cgroup as its own /proc/self/cgroup, in a mount namespace of its
// own (the process keeps its ID through exec, so the mount on its
// /proc/self/cgroup stays its own).
Counted counted_in(const std::string &tree, const std::string &cgroup)
{
    const cpu_set_t pinned = first_cores(4);
    const pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(tree.c_str(), "/sys/fs/cgroup", nullptr, MS_BIND, nullptr) != 0 ||
            mount(cgroup.c_str(), "/proc/self/cgroup", nullptr, MS_BIND, nullptr) != 0 ||
            sched_setaffinity(0, sizeof pinned, &pinned) != 0 || setenv(counting_variable, "1", 1) != 0)
            _exit(255);
        execl(program_invocation_name, program_invocation_name, nullptr);
        _exit(255);
    }
    int status = 0;
    Counted counted;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return counted;
    counted.usable = WEXITSTATUS(status) & 0x7f;
    counted.by_quota = (WEXITSTATUS(status) & 0x80) != 0;
    return counted;
}

// The smallest quota on the way from the process's group up to the root
// counts, in whole cores rounded up and at least one; "max" and a missing
// cpu.max set none, and so does one that does not parse; a quota of as many
// cores as the process may run on or more neither raises the count nor
// holds it; a cgroup v1 hierarchy (no "0::" line) has no quota.
TEST(Cores, ACpuQuotaOfTheGroupOrOneAboveLowersTheCount)
{
    const cpu_set_t four = first_cores(4);
    if (CPU_COUNT(&four) < 4)
        GTEST_SKIP() << "fewer than four cores to run on";
    std::string folder = "/tmp/softfilter-cores-XXXXXX";
    ASSERT_NE(mkdtemp(&folder[0]), nullptr);
    struct Removed {
        std::string path;
        ~Removed() { std::filesystem::remove_all(path); }
    } removed{folder};
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> cpu_max; // group folder, cpu.max
        std::string cgroup;                                       // /proc/self/cgroup
        int usable;
        bool by_quota;
    };
    const std::string v1_lines = "12:cpu,cpuacct:/jobs/run\n1:name=systemd:/jobs/run\n";
    const Case cases[] = {
        {"no limit anywhere", {{"", "max 100000"}, {"jobs", "max 100000"}, {"jobs/run", "max 100000"}},
         "0::/jobs/run\n", 4, false},
        {"the group's own, rounded up", {{"jobs/run", "150000 100000"}}, "0::/jobs/run\n", 2, true},
        {"less than one core is one", {{"jobs/run", "20000 100000"}}, "0::/jobs/run\n", 1, true},
        {"the parent's, smaller than the group's",
         {{"jobs", "200000 100000"}, {"jobs/run", "300000 100000"}}, "0::/jobs/run\n", 2, true},
        {"the group's, smaller than the parent's",
         {{"jobs", "300000 100000"}, {"jobs/run", "max 100000"}, {"jobs/run/step", "100000 50000"}},
         "0::/jobs/run/step\n", 2, true},
        {"the root's", {{"", "300000 100000"}}, "0::/jobs/run\n", 3, true},
        {"more than the cores pinned to", {{"jobs/run", "800000 100000"}}, "0::/jobs/run\n", 4, false},
        {"as many as the cores pinned to", {{"jobs/run", "400000 100000"}}, "0::/jobs/run\n", 4, false},
        {"a cpu.max that does not parse", {{"jobs/run", "lots 100000"}}, "0::/jobs/run\n", 4, false},
        {"among cgroup v1 lines", {{"jobs", "100000 100000"}}, v1_lines + "0::/jobs/run\n", 1, true},
        {"cgroup v1 only", {{"jobs/run", "100000 100000"}}, v1_lines, 4, false},
        {"a group at the top", {{"run", "250000 100000"}}, "0::/run\n", 3, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tree = folder + "/tree" + std::to_string(n);
        const std::string cgroup = folder + "/cgroup" + std::to_string(n++);
        std::filesystem::create_directories(tree + "/jobs/run/step");
        std::filesystem::create_directories(tree + "/run");
        for (const auto &group : c.cpu_max)
            std::ofstream(tree + "/" + group.first + "/cpu.max") << group.second << "\n";
        std::ofstream(cgroup) << c.cgroup;
        const Counted counted = counted_in(tree, cgroup);
        if (counted.usable < 0)
            GTEST_SKIP() << "no mount namespace of its own for a child here (not root?), or the program "
                            "cannot run itself again (under an emulator)";
        EXPECT_EQ(counted.usable, c.usable);
        EXPECT_EQ(counted.by_quota, c.by_quota);
    }
}

} // namespace
