// SPDX-License-Identifier: MIT
#include "isolation.h"

#include "fault.h"
#include "pictures.h"
#include "process_tree.h"
#include "rules.h"

#include <host/error.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace check {

namespace {

// What the running check is doing, written by its process and read by the
// checker after it ended, however it ended. Only where a check died is it
// read: a verdict comes on the check's socket.
struct Shared {
    char case_text[1024];
    char step[256];
    // The first rule the plug-in broke and its case: the verdict, however
    // the process ended after it.
    char rule[4096];
    char rule_case[1024];
};

Shared *shared = nullptr;

void copy_text(char *to, size_t size, const char *text)
{
    const size_t n = strnlen(text, size - 1);
    std::memcpy(to, text, n);
    to[n] = '\0';
}

// What the check's first process sends when its check returned.
struct Message {
    int verdict; // 1 passed, 2 failed
    int forked;  // the check's process called fork()
    int left;    // processes of its own that it ended before it sent this
    char case_text[sizeof(Shared::case_text)];
    char detail[8192];
};

// The signals that stop the checker, and SIGCHLD: all blocked in the
// checker, and taken by sigtimedwait() while it waits for a check.
sigset_t start_mask;
bool adopts_orphans = false;

// The processes of the check that ran last, ended and reaped by now: a stop
// signal that one of them sent before it ended may still be pending.
std::vector<pid_t> last_check;
sigset_t stop_signals;
sigset_t waited_signals;

} // namespace

void set_case(const std::string &text)
{
    if (shared)
        copy_text(shared->case_text, sizeof shared->case_text, text.c_str());
}

void set_step(const char *text)
{
    if (shared)
        copy_text(shared->step, sizeof shared->step, text);
}

void note_broken_rule(const std::string &detail)
{
    if (!shared || shared->rule[0])
        return;
    copy_text(shared->rule, sizeof shared->rule, detail.c_str());
    copy_text(shared->rule_case, sizeof shared->rule_case, shared->case_text);
}

std::string last_step() { return shared ? shared->step : ""; }

void own_check_processes()
{
    // Every process a check leaves behind is adopted here when its parent
    // ends, rather than by init, so that it can be found and ended. Without
    // it (an old kernel, qemu-user) the check's process ends its own
    // children, and the checker its session and group.
    adopts_orphans = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    void *map = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        throw host::Error("cannot map memory shared with the checks");
    shared = static_cast<Shared *>(map);
    prepare_fault_record();
    sigemptyset(&stop_signals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stop_signals, sig);
    waited_signals = stop_signals;
    sigaddset(&waited_signals, SIGCHLD);
    sigprocmask(SIG_BLOCK, &waited_signals, &start_mask);
}

namespace {

const char *signal_name(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGABRT: return "SIGABRT";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGKILL: return "SIGKILL";
    case SIGSYS: return "SIGSYS";
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: break;
    }
    static char text[32];
    std::snprintf(text, sizeof text, "signal %d", sig);
    return text;
}

double seconds_now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Whether pid is leader or one of its descendants, or was a process of
// the check that ran last.
bool in_tree(pid_t pid, pid_t leader)
{
    if (pid <= 0)
        return false;
    for (pid_t ended : last_check)
        if (pid == ended)
            return true;
    if (leader <= 0)
        return false;
    if (getsid(pid) == leader)
        return true;
    for (int depth = 0; depth < 64 && pid > 1; depth++) {
        if (pid == leader)
            return true;
        pid = parent_of(pid);
    }
    return false;
}

[[noreturn]] void die_by(int sig)
{
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    raise(sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    _exit(128 + sig);
}

// Ends every process of the check whose first process, leader, has ended
// and is reaped: those left are this process's children by now, or
// descendants of them. Returns how many there were.
unsigned end_leftovers(pid_t leader)
{
    // Without adoption, those that left the tree are found by the session
    // and the group they started in.
    if (!adopts_orphans)
        for (pid_t pid : own_children(leader))
            kill(pid, SIGKILL);
    unsigned left = 0;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(-1, &status, WNOHANG);
        if (done > 0) {
            left++;
            last_check.push_back(done);
            continue;
        }
        if (done < 0)
            return left; // ECHILD: none is left
        // Alive: each is ended, and its own children come to this process.
        for (pid_t child : own_children())
            kill(child, SIGKILL);
        sigset_t child_ended;
        sigemptyset(&child_ended);
        sigaddset(&child_ended, SIGCHLD);
        const timespec a_while{0, 20 * 1000 * 1000};
        sigtimedwait(&child_ended, nullptr, &a_while);
    }
}

// In the check's process: the step of its first fork(), and the copy made
// by it ended at once, before it runs any of the check.
char forked_in[sizeof(Shared::step)];
char forked_case[sizeof(Shared::case_text)];

extern "C" void note_fork()
{
    if (forked_in[0])
        return;
    copy_text(forked_in, sizeof forked_in, shared->step[0] ? shared->step : "the check");
    copy_text(forked_case, sizeof forked_case, shared->case_text);
}

extern "C" void end_forked_copy() { syscall(SYS_exit_group, 0); }

[[noreturn]] void run_child(const Check &check, const Options &options, pid_t checker, int channel)
{
    // A checker that dies by any means takes this process with it; one that
    // died before the request took effect is seen as a new parent.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != checker)
        _exit(1);
    // Nothing the plug-in prints may reach the report: what it writes is
    // read here, after each call.
    watch_standard_streams();
    save_failures_in(options.save_failures, check.name);
    // A fault ends this process by its signal, which the checker names,
    // rather than in a handler of a sanitizer's runtime; a memory fault is
    // noted first, where it was.
    for (int sig : {SIGFPE, SIGILL})
        signal(sig, SIG_DFL);
    catch_faults();
    // Nor does it leave a core file behind: a crash is a verdict here (and
    // under qemu-user each one would leave two, the target's and qemu's).
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    pthread_atfork(nullptr, note_fork, end_forked_copy);

    static Message message;
    message.verdict = 2;
    std::string detail;
    try {
        detail = check.run(options);
        message.verdict = 1;
    } catch (const Failure &e) {
        detail = e.what();
    } catch (const host::Error &e) {
        detail = std::string("error: ") + e.what();
    } catch (const std::bad_alloc &) {
        detail = std::string("out of memory while the checker ran ") + shared->step;
    } catch (const std::length_error &) {
        detail = std::string("out of memory while the checker ran ") + shared->step;
    } catch (const std::exception &e) {
        // A library's own text says nothing to a user: where it happened
        // does. A check that only reads the file says what it could not.
        detail = check.reads_file_only ? std::string("error: ") + e.what()
                                  : std::string("internal error of the checker in ") + shared->step;
    }
    // What the plug-in wrote in a call that the driver does not watch, last.
    const std::string written = streams_written_in(shared->step[0] ? shared->step : "loading the plug-in");
    if (!written.empty() && message.verdict == 1)
        note_broken_rule(written);
    if (forked_in[0]) {
        message.verdict = 2;
        message.forked = 1;
        detail = std::string("the plug-in called fork() in ") + forked_in +
                 " (a filter may start no process: the copy was ended)";
    }
    // The processes the plug-in started and left are ended here, where they
    // are children still.
    message.left = static_cast<int>(end_own_children());
    copy_text(message.detail, sizeof message.detail, detail.c_str());
    copy_text(message.case_text, sizeof message.case_text, forked_in[0] ? forked_case : shared->case_text);
    // Without waiting: a socket filled by a copy of this process leaves the
    // check without a verdict rather than hung.
    send(channel, &message, sizeof message, MSG_NOSIGNAL | MSG_DONTWAIT);
    _exit(0);
}

// The message that pid sent on channel, if it sent one: messages from any
// other process (a copy of it made by the plug-in) are passed over.
bool receive_from(int channel, pid_t pid, Message *message)
{
    for (;;) {
        union {
            char bytes[CMSG_SPACE(sizeof(ucred))];
            cmsghdr align;
        } control{};
        iovec part{message, sizeof *message};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_control = control.bytes;
        header.msg_controllen = sizeof control.bytes;
        const ssize_t n = recvmsg(channel, &header, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        for (cmsghdr *c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_CREDENTIALS)
                continue;
            ucred sender{};
            std::memcpy(&sender, CMSG_DATA(c), sizeof sender);
            if (sender.pid == pid && n == static_cast<ssize_t>(sizeof *message) &&
                !(header.msg_flags & MSG_TRUNC)) {
                message->case_text[sizeof message->case_text - 1] = '\0';
                message->detail[sizeof message->detail - 1] = '\0';
                return true;
            }
        }
    }
}

struct Channel {
    int ends[2] = {-1, -1};
    ~Channel()
    {
        for (int fd : ends)
            if (fd >= 0)
                close(fd);
    }
};

} // namespace

void stop_if_asked()
{
    for (;;) {
        const timespec now{0, 0};
        siginfo_t got{};
        const int sig = sigtimedwait(&stop_signals, &got, &now);
        if (sig <= 0)
            return;
        if (!in_tree(got.si_pid, 0))
            die_by(sig);
    }
}

namespace {

// How a check's process ended, as the checker saw it.
struct Ending {
    bool ended = false;  // within the time-out
    int status = 0;      // waitpid()'s
    int stop = 0;        // a stop signal from outside the check's tree
    int signalled = 0;   // a stop signal that the check's processes sent the checker
};

// Starts the check's first process, which sends its verdict on channel.
pid_t start_check(const Check &check, const Options &options, Channel &channel)
{
    // The checker's end names the sender of each message it reads.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel.ends) != 0)
        throw host::Error("cannot open a socket for check " + std::string(check.name));
    const int on = 1;
    if (setsockopt(channel.ends[0], SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0)
        throw host::Error("cannot have the sender of check " + std::string(check.name) + "'s verdict named");
    const pid_t checker = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // A session and a process group of its own: a signal the plug-in
        // sends to its group or session reaches the check's processes only.
        setsid();
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            signal(sig, SIG_DFL);
        sigprocmask(SIG_SETMASK, &start_mask, nullptr);
        close(channel.ends[0]);
        run_child(check, options, checker, channel.ends[1]);
    }
    if (pid < 0)
        throw host::Error("cannot start a process for check " + std::string(check.name));
    close(channel.ends[1]);
    channel.ends[1] = -1;
    return pid;
}

// Waits for the check's process to end, without reaping it (while it is a
// zombie, its process group cannot be another's), then ends its tree.
Ending wait_for_check(const Check &check, pid_t pid, unsigned timeout)
{
    Ending e;
    const double deadline = seconds_now() + timeout;
    while (!e.ended && !e.stop) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno != EINTR)
            throw host::Error("lost the process of check " + std::string(check.name));
        if (info.si_pid == pid) {
            e.ended = true;
            break;
        }
        const double left = deadline - seconds_now();
        if (left <= 0)
            break;
        timespec wait_for{};
        wait_for.tv_sec = static_cast<time_t>(left);
        wait_for.tv_nsec = static_cast<long>((left - static_cast<double>(wait_for.tv_sec)) * 1e9);
        siginfo_t got{};
        const int sig = sigtimedwait(&waited_signals, &got, &wait_for);
        // A stop signal from the check's own processes is the plug-in's
        // doing: it cannot end the report, and fails the check.
        if (sig > 0 && sig != SIGCHLD && !in_tree(got.si_pid, pid))
            e.stop = sig;
        else if (sig > 0 && sig != SIGCHLD && !e.signalled)
            e.signalled = sig;
    }
    kill(-pid, SIGKILL);
    if (!e.ended)
        kill(pid, SIGKILL);
    while (waitpid(pid, &e.status, 0) < 0 && errno == EINTR) {
    }
    return e;
}

// The verdict from what the check's process sent, or from how it ended.
Verdict verdict_of(const Check &check, const Ending &e, bool answered, const Message &message, unsigned timeout)
{
    Verdict v{check.name, "", "", shared->case_text, shared->step, ""};
    if (!e.ended) {
        v.verdict = "CRASH";
        v.detail = "no verdict after " + std::to_string(timeout) + " s (hung?) in " + v.step;
    } else if (WIFSIGNALED(e.status)) {
        v.verdict = "CRASH";
        v.detail = std::string(signal_name(WTERMSIG(e.status))) + " in " + v.step;
        const std::string fault = describe_fault();
        if (!fault.empty())
            v.detail += ": " + fault;
    } else if (!answered) {
        v.verdict = "CRASH";
        v.detail = "exited with status " + std::to_string(WIFEXITED(e.status) ? WEXITSTATUS(e.status) : -1) +
                   " in " + v.step + " (a sanitizer's report, if any, is above)";
    } else {
        v.verdict = message.verdict == 1 ? "PASS" : "FAIL";
        v.detail = message.detail;
        v.case_text = message.verdict == 1 ? "" : message.case_text;
        v.step.clear();
    }
    // A broken rule is the verdict, whatever came after it.
    if (shared->rule[0] && !message.forked)
        v = Verdict{check.name, "FAIL", shared->rule, shared->rule_case, "", ""};
    if (e.signalled && v.verdict == "PASS") {
        v.verdict = "FAIL";
        v.detail = std::string("the plug-in sent ") + signal_name(e.signalled) +
                   " to the checker, its host's parent (a filter signals no process; the checker went on)";
    }
    return v;
}

} // namespace

Verdict run_isolated(const Check &check, const Options &options, unsigned timeout)
{
    std::memset(shared, 0, sizeof *shared);
    clear_fault_record();
    std::fflush(stdout);
    std::fflush(stderr);
    last_check.clear();
    Channel channel;
    const pid_t pid = start_check(check, options, channel);
    const Ending ending = wait_for_check(check, pid, timeout);
    last_check.push_back(pid);
    const unsigned left_behind = end_leftovers(pid);
    if (ending.stop)
        die_by(ending.stop);

    Message message{};
    const bool answered = ending.ended && receive_from(channel.ends[0], pid, &message);
    const unsigned started = left_behind + (answered && message.left > 0 ? static_cast<unsigned>(message.left) : 0);
    Verdict v = verdict_of(check, ending, answered, message, timeout);
    if (started && !message.forked) {
        const bool one = started == 1;
        const std::string count = std::to_string(started) + (one ? " process" : " processes");
        const std::string left = one ? " and left it running" : " and left them running";
        if (v.verdict == "PASS") {
            v.verdict = "FAIL";
            v.detail = "the plug-in started " + count + left + " (a filter may start no process: " +
                       (one ? "it was ended)" : "they were ended)");
        } else {
            v.detail += "; the plug-in also started " + count + left;
        }
    }
    return v;
}

} // namespace check
