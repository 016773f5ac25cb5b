// SPDX-License-Identifier: MIT
#include "child_process.h"

#include "program.h"

#include <host/elf_header.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace cli {

namespace {

// How the program is executed: its own file first unless it is 32-bit ARM
// code for another machine, and under qemu-arm when that is refused with
// ENOEXEC (no binfmt handler for ARM); qemu-arm at once for ARM code of
// another machine. Worked out before a fork, so that the child only calls
// what is safe there.
struct Plan {
    bool direct = true;  // execv the program itself first
    bool emulate = false; // then, or at once, qemu-arm
    std::string qemu;
    std::vector<std::string> words;      // argv for the program
    std::vector<std::string> qemu_words; // argv for qemu-arm
};

Plan plan_for(const ChildProcess &child)
{
    Plan plan;
    host::ElfHeader header;
    std::string what;
    const bool arm = host::read_elf_header(child.program, &header, &what) && host::is_arm32(header);
    plan.direct = !arm || host::runs_here(header);
    plan.emulate = arm;
    if (arm)
        plan.qemu = arm_emulator();
    plan.words.push_back(child.name.empty() ? child.program : child.name);
    plan.words.insert(plan.words.end(), child.args.begin(), child.args.end());
    // qemu-arm without -L: the ARM loader and libraries come from this
    // machine's multiarch root.
    plan.qemu_words = {"qemu-arm", child.program};
    plan.qemu_words.insert(plan.qemu_words.end(), child.args.begin(), child.args.end());
    return plan;
}

std::vector<char *> pointers(const std::vector<std::string> &words)
{
    std::vector<char *> argv;
    for (const std::string &word : words)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Why the last step of a plan failed, stage as run_plan() returns it.
enum Stage { direct_failed = 1, no_emulator = 2, emulator_failed = 3 };

std::string reason(const ChildProcess &child, const Plan &plan, int stage, int error)
{
    if (stage == no_emulator)
        return "cannot run " + child.program +
               ": it is 32-bit ARM code, and qemu-arm, which runs it here, is not on PATH (apt-get install "
               "qemu-user)";
    if (stage == emulator_failed)
        return "cannot run " + plan.qemu + ": " + std::strerror(error);
    return "cannot run " + child.program + ": " + std::strerror(error);
}

// Executes the plan; returns the stage that failed, with errno set.
int run_plan(const ChildProcess &child, const Plan &plan, char *const *argv, char *const *qemu_argv)
{
    if (plan.direct) {
        execv(child.program.c_str(), argv);
        if (!plan.emulate || errno != ENOEXEC)
            return direct_failed;
    }
    if (plan.qemu.empty())
        return no_emulator;
    execv(plan.qemu.c_str(), qemu_argv);
    return emulator_failed;
}

// Ends the child before its exec, by the system call: a program that loads
// plug-ins replaces _exit() with one that reports a plug-in ending it.
[[noreturn]] void end_child()
{
    syscall(SYS_exit_group, 127);
    for (;;) {
    }
}

// In the child, between fork() and exec: only calls that are safe there.
[[noreturn]] void become_child(const ChildProcess &child, const Plan &plan, char *const *argv,
                               char *const *qemu_argv, pid_t parent, int report)
{
    if (child.ends_with_parent) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) // the parent ended before the line above
            end_child();
    }
    // Each descriptor is first copied out of the way, so that one placed at
    // a number does not overwrite another still to be placed.
    std::pair<int, int> moves[64];
    size_t count = 0;
    const int standard[3] = {child.in, child.out, child.err};
    for (int i = 0; i < 3; i++)
        if (standard[i] >= 0 && count < 64)
            moves[count++] = {standard[i], i};
    for (const auto &fd : child.fds)
        if (count < 64)
            moves[count++] = fd;
    for (size_t i = 0; i < count; i++)
        moves[i].first = fcntl(moves[i].first, F_DUPFD_CLOEXEC, 64);
    for (size_t i = 0; i < count; i++)
        if (moves[i].first < 0 || dup2(moves[i].first, moves[i].second) < 0)
            end_child();

    struct sigaction as_default;
    std::memset(&as_default, 0, sizeof as_default);
    as_default.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &as_default, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    const int stage = run_plan(child, plan, argv, qemu_argv);
    const int failure[2] = {stage, errno};
    if (write(report, failure, sizeof failure) < 0) {
    }
    end_child();
}

} // namespace

void ChildProcess::start()
{
    const Plan plan = plan_for(*this);
    std::vector<char *> argv = pointers(plan.words);
    std::vector<char *> qemu_argv = pointers(plan.qemu_words);
    // The child says on this pipe why its exec failed; a successful exec
    // closes it with nothing written.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot run " + program + ": cannot make a pipe: " + std::strerror(errno));
    const pid_t parent = getpid();
    pid = fork();
    if (pid == 0)
        become_child(*this, plan, argv.data(), qemu_argv.data(), parent, report[1]);
    const int fork_error = errno;
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        throw std::runtime_error("cannot run " + program + ": " + std::strerror(fork_error));
    }
    int failure[2] = {0, 0};
    ssize_t got;
    while ((got = read(report[0], failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (got == ssize_t(sizeof failure)) {
        wait();
        throw std::runtime_error(reason(*this, plan, failure[0], failure[1]));
    }
}

int ChildProcess::wait()
{
    int status = 0;
    if (pid <= 0)
        return status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    return status;
}

void ChildProcess::stop()
{
    if (pid <= 0)
        return;
    if (ends_with_parent)
        kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    wait();
}

std::string ChildProcess::exec() const
{
    const Plan plan = plan_for(*this);
    std::vector<char *> argv = pointers(plan.words);
    std::vector<char *> qemu_argv = pointers(plan.qemu_words);
    const int stage = run_plan(*this, plan, argv.data(), qemu_argv.data());
    return reason(*this, plan, stage, errno);
}

std::string describe_status(int status)
{
    return WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                             : "signal " + std::to_string(WTERMSIG(status));
}

} // namespace cli
