// SPDX-License-Identifier: MIT
#include "rules.h"

#include <tools/check/call_watch.h>
#include <tools/check/heap_watch.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

extern char **environ;

#if defined(__SANITIZE_ADDRESS__)
#define RULES_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RULES_SANITIZER 1
#endif
#endif
#if defined(RULES_SANITIZER)
extern "C" void __sanitizer_set_report_fd(void *fd);
#endif

namespace check {

namespace {

// The read ends of the pipes that are the check's standard output and
// error; -1 until watch_standard_streams().
int stream_reader[2] = {-1, -1};
const char *const stream_name[2] = {"standard output", "standard error"};

// What a process-wide state is at one moment.
struct ProcessState {
    std::string cwd;
    mode_t mask = 0;
    // For each signal: the handler (or SIG_DFL, SIG_IGN) and the flags,
    // or what sigaction() said when it refused. The flag by which the C
    // library hands the kernel its own return code is left out: it sets it
    // on every sigaction() call, and it changes nothing of how the signal
    // is handled.
    std::vector<std::pair<uintptr_t, long>> dispositions;
    std::vector<std::string> environment;
    std::vector<std::pair<uint64_t, uint64_t>> limits;
    std::map<int, std::string> descriptors; // what each one names
    std::set<long> threads;                 // the task ids
};

const struct {
    int resource;
    const char *name;
} limit_names[] = {
    {RLIMIT_CPU, "RLIMIT_CPU"},         {RLIMIT_FSIZE, "RLIMIT_FSIZE"},   {RLIMIT_DATA, "RLIMIT_DATA"},
    {RLIMIT_STACK, "RLIMIT_STACK"},     {RLIMIT_CORE, "RLIMIT_CORE"},     {RLIMIT_RSS, "RLIMIT_RSS"},
    {RLIMIT_NPROC, "RLIMIT_NPROC"},     {RLIMIT_NOFILE, "RLIMIT_NOFILE"}, {RLIMIT_MEMLOCK, "RLIMIT_MEMLOCK"},
    {RLIMIT_AS, "RLIMIT_AS"},           {RLIMIT_LOCKS, "RLIMIT_LOCKS"},   {RLIMIT_SIGPENDING, "RLIMIT_SIGPENDING"},
    {RLIMIT_MSGQUEUE, "RLIMIT_MSGQUEUE"}, {RLIMIT_NICE, "RLIMIT_NICE"},   {RLIMIT_RTPRIO, "RLIMIT_RTPRIO"},
};

std::string link_target(const std::string &path)
{
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return n < 0 ? std::string("?") : std::string(target, static_cast<size_t>(n));
}

// The numeric names in a folder of /proc, kept open and read again from its
// start each time (opening it for every call would cost more than all the
// rest); the folder's own descriptor is left out.
std::vector<long> numbers_in(DIR **kept, const char *folder)
{
    std::vector<long> numbers;
    if (!*kept)
        *kept = opendir(folder);
    if (!*kept)
        return numbers;
    rewinddir(*kept);
    while (dirent *entry = readdir(*kept)) {
        char *end = nullptr;
        const long n = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0')
            numbers.push_back(n);
    }
    return numbers;
}

DIR *descriptor_folder = nullptr;
DIR *task_folder = nullptr;

// What a descriptor names, as its device and inode: a descriptor made to
// name another file shows. Its path is read only for the report.
std::string file_identity(int fd)
{
    struct stat st{};
    if (fstat(fd, &st) != 0)
        return "?";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

std::string descriptor_path(int fd) { return link_target("/proc/self/fd/" + std::to_string(fd)); }

// SA_RESTORER, which the C library's headers do not always give: the same
// bit on every Linux machine that has it.
const long restorer_flag = 0x04000000;

ProcessState current_state()
{
    ProcessState s;
    char cwd[PATH_MAX];
    s.cwd = getcwd(cwd, sizeof cwd) ? cwd : "(unreadable)";
    s.mask = umask(0);
    umask(s.mask);
    for (int sig = 1; sig < NSIG; sig++) {
        struct sigaction now{};
        if (sigaction(sig, nullptr, &now) != 0)
            s.dispositions.emplace_back(UINTPTR_MAX, -1);
        else
            s.dispositions.emplace_back(reinterpret_cast<uintptr_t>(now.sa_handler),
                                        static_cast<long>(static_cast<unsigned>(now.sa_flags)) & ~restorer_flag);
    }
    for (char **e = environ; e && *e; e++)
        s.environment.emplace_back(*e);
    for (const auto &l : limit_names) {
        rlimit r{};
        getrlimit(l.resource, &r);
        s.limits.emplace_back(r.rlim_cur, r.rlim_max);
    }
    const std::vector<long> fds = numbers_in(&descriptor_folder, "/proc/self/fd");
    for (long fd : fds)
        if (fd != dirfd(descriptor_folder) && (!task_folder || fd != dirfd(task_folder)))
            s.descriptors[static_cast<int>(fd)] = file_identity(static_cast<int>(fd));
    for (long task : numbers_in(&task_folder, "/proc/self/task"))
        s.threads.insert(task);
    return s;
}

ProcessState before_state;

// What a thread of this process is doing: its state letter, 0 once it ended.
char thread_state(long task)
{
    const std::string path = "/proc/self/task/" + std::to_string(task) + "/stat";
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return 0;
    char text[512];
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    const char *close = std::strrchr(text, ')');
    return close && close[1] == ' ' ? close[2] : 0;
}

// "still running" for a thread seen runnable on every look over a while,
// "waiting" for one that sleeps, "which has ended" for one that is gone.
std::string what_thread_does(long task)
{
    for (int look = 0; look < 50; look++) {
        const char state = thread_state(task);
        if (state == 0 || state == 'Z' || state == 'X')
            return "which has ended";
        if (state != 'R')
            return "still there, waiting";
        const timespec a_while{0, 2 * 1000 * 1000};
        nanosleep(&a_while, nullptr);
    }
    return "still running";
}

std::string threads_started(const ProcessState &after, const call_watch_seen &seen)
{
    std::vector<long> started;
    for (long task : after.threads)
        if (!before_state.threads.count(task))
            started.push_back(task);
    if (started.empty() && seen.threads == 0)
        return "";
    const size_t count = started.empty() ? seen.threads : started.size();
    std::string text = "started " + std::to_string(count) + (count == 1 ? " thread" : " threads");
    if (started.empty()) {
        text += ", which has ended";
    } else {
        for (size_t i = 0; i < started.size(); i++)
            text += (i == 0 ? ", " : " and ") + what_thread_does(started[i]);
    }
    if (seen.threads)
        text += std::string(" (by ") + seen.first_thread + ")";
    return text;
}

std::string first_bytes(const std::string &bytes)
{
    const size_t shown = 32;
    return "\"" + bytes.substr(0, shown) + "\"" + (bytes.size() > shown ? "..." : "");
}

std::string streams_written()
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::string text;
    for (int i = 0; i < 2; i++) {
        if (stream_reader[i] < 0)
            continue;
        std::string bytes;
        char buffer[4096];
        ssize_t n;
        while ((n = read(stream_reader[i], buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<size_t>(n));
        if (!bytes.empty())
            text += std::string(text.empty() ? "" : ", and ") + std::to_string(bytes.size()) + " byte(s) to the " +
                    stream_name[i] + ", " + first_bytes(bytes);
    }
    return text.empty() ? "" : "wrote " + text;
}

std::string octal(mode_t mask)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mask));
    return text;
}

std::string signal_name(int sig)
{
    const char *abbreviation = sigabbrev_np(sig);
    return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(sig);
}

std::string disposition(const std::pair<uintptr_t, long> &d)
{
    if (d.first == reinterpret_cast<uintptr_t>(SIG_DFL))
        return "the default";
    if (d.first == reinterpret_cast<uintptr_t>(SIG_IGN))
        return "ignored";
    return "a handler";
}

// A signal action's flags, as a C program writes them.
std::string flag_names(long flags)
{
    const std::pair<unsigned, const char *> names[] = {
        {SA_NOCLDSTOP, "SA_NOCLDSTOP"}, {SA_NOCLDWAIT, "SA_NOCLDWAIT"}, {SA_SIGINFO, "SA_SIGINFO"},
        {SA_ONSTACK, "SA_ONSTACK"},     {SA_RESTART, "SA_RESTART"},     {SA_NODEFER, "SA_NODEFER"},
        {SA_RESETHAND, "SA_RESETHAND"}};
    std::string text;
    for (const auto &name : names)
        if (flags & name.first) {
            text += (text.empty() ? "" : "|") + std::string(name.second);
            flags &= ~static_cast<long>(name.first);
        }
    if (flags) {
        char rest[32];
        std::snprintf(rest, sizeof rest, "0x%lx", static_cast<unsigned long>(flags));
        text += (text.empty() ? "" : "|") + std::string(rest);
    }
    return text.empty() ? "none" : text;
}

// What changed of one signal's disposition: which handling, or, where that
// is the same, the handler or the flags.
std::string disposition_change(int sig, const std::pair<uintptr_t, long> &was, const std::pair<uintptr_t, long> &is)
{
    const std::string from = disposition(was);
    const std::string to = disposition(is);
    const std::string flags = " from " + flag_names(was.second) + " to " + flag_names(is.second);
    if (from != to)
        return "changed the disposition of " + signal_name(sig) + " from " + from + " to " + to;
    if (was.first != is.first)
        return "changed the disposition of " + signal_name(sig) + " from a handler to another handler" +
               (was.second != is.second ? ", its flags" + flags : "");
    return "changed the flags of " + signal_name(sig) + "'s disposition (" + to + " either way)" + flags;
}

std::string variable_name(const std::string &entry) { return entry.substr(0, entry.find('=')); }

std::string environment_change(const std::vector<std::string> &before, const std::vector<std::string> &after)
{
    std::map<std::string, std::string> was, is;
    for (const std::string &e : before)
        was[variable_name(e)] = e;
    for (const std::string &e : after)
        is[variable_name(e)] = e;
    std::vector<std::string> changes;
    for (const auto &kv : is)
        if (!was.count(kv.first))
            changes.push_back("set " + kv.first);
        else if (was[kv.first] != kv.second)
            changes.push_back("changed " + kv.first);
    for (const auto &kv : was)
        if (!is.count(kv.first))
            changes.push_back("removed " + kv.first);
    std::string text;
    for (const std::string &c : changes)
        text += (text.empty() ? "" : ", ") + c;
    return text.empty() && before != after ? "reordered it" : text;
}

// Every process-wide change from before_state to after, one clause each.
std::vector<std::string> state_changes(const ProcessState &after)
{
    const ProcessState &b = before_state;
    std::vector<std::string> out;
    if (after.cwd != b.cwd)
        out.push_back("changed the working folder from \"" + b.cwd + "\" to \"" + after.cwd + "\"");
    if (after.mask != b.mask)
        out.push_back("changed the umask from " + octal(b.mask) + " to " + octal(after.mask));
    for (size_t i = 0; i < after.dispositions.size() && i < b.dispositions.size(); i++)
        if (after.dispositions[i] != b.dispositions[i]) {
            out.push_back(disposition_change(static_cast<int>(i) + 1, b.dispositions[i], after.dispositions[i]));
        }
    if (after.environment != b.environment)
        out.push_back("changed the environment: " + environment_change(b.environment, after.environment));
    for (size_t i = 0; i < after.limits.size(); i++)
        if (after.limits[i] != b.limits[i])
            out.push_back(std::string("changed the resource limit ") + limit_names[i].name);
    for (const auto &fd : after.descriptors) {
        const auto was = b.descriptors.find(fd.first);
        if (was == b.descriptors.end())
            out.push_back("left descriptor " + std::to_string(fd.first) + " open (" + descriptor_path(fd.first) + ")");
        else if (was->second != fd.second)
            out.push_back("made descriptor " + std::to_string(fd.first) + ", the host's, name " +
                          descriptor_path(fd.first));
    }
    for (const auto &fd : b.descriptors)
        if (!after.descriptors.count(fd.first))
            out.push_back("closed descriptor " + std::to_string(fd.first) + ", the host's");
    return out;
}

} // namespace

void watch_standard_streams()
{
#if defined(RULES_SANITIZER)
    // The sanitizer's report of a fault reaches the checker's standard error.
    const int report = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
    if (report >= 0)
        __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(report)));
#endif
    for (int i = 0; i < 2; i++) {
        int ends[2];
        // Never blocking: a plug-in that writes more than a pipe holds gets
        // an error, and the checker reads what came.
        if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
            continue;
        dup2(ends[1], STDOUT_FILENO + i);
        close(ends[1]);
        stream_reader[i] = ends[0];
    }
}

namespace {

// The checker's own blocks, taken while it looks, are not the plug-in's.
struct PauseHeapWatch {
    PauseHeapWatch() { heap_watch_pause(1); }
    ~PauseHeapWatch() { heap_watch_pause(0); }
};

} // namespace

std::string streams_written_in(const std::string &when)
{
    PauseHeapWatch pause;
    const std::string written = streams_written();
    return written.empty() ? "" : when + " " + written + " (a filter writes nothing to the host's standard streams, "
                                                      "which may carry video)";
}

void rules_before_call()
{
    PauseHeapWatch pause;
    before_state = current_state();
    call_watch_begin();
}

std::string rules_after_call(const char *call)
{
    call_watch_seen seen{};
    call_watch_end(&seen);
    PauseHeapWatch pause;
    const ProcessState after = current_state();
    std::vector<std::string> broken;
    const std::string threads = threads_started(after, seen);
    if (!threads.empty())
        broken.push_back(threads + " (a filter starts no threads)");
    const std::string written = streams_written();
    if (!written.empty())
        broken.push_back(written + " (a filter writes nothing to the host's standard streams, which may carry video)");
    if (seen.locks)
        broken.push_back("took a lock: " + std::string(seen.first_lock) +
                         (seen.locks > 1 ? ", " + std::to_string(seen.locks) + " calls" : "") +
                         " (a filter takes no locks)");
    if (seen.files)
        broken.push_back("opened a file: " + std::string(seen.first_file) +
                         (seen.first_path[0] ? "(\"" + std::string(seen.first_path) + "\")" : "") +
                         " (a filter opens no files)");
    std::vector<std::string> changes = state_changes(after);
    if (!changes.empty()) {
        std::string text;
        for (const std::string &c : changes)
            text += (text.empty() ? "" : ", ") + c;
        broken.push_back(text + " (a filter changes nothing process-wide)");
    }
    if (broken.empty())
        return "";
    std::string line = call;
    for (size_t i = 0; i < broken.size(); i++)
        line += (i == 0 ? " " : "; ") + broken[i];
    return line;
}

} // namespace check
