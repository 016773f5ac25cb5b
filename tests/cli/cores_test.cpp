// SPDX-License-Identifier: MIT
// The cores a run may use, as taskset sets them: each count taken in a
// child process pinned to that many of this process's cores, since a
// process counts them once.
#include <tools/common/cores.h>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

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

} // namespace
