// SPDX-License-Identifier: MIT
// softfilter-check, the program behind 'softfilter check': runs every check
// in a process of its own, so that a crash or a hang is the verdict of that
// check and the run goes on, and reports one line per check, or one JSON
// document.
#include "check.h"

#include <tools/common/settings.h>
#include <tools/common/options.h>
#include <tools/common/plugin_search.h>
#include <tools/common/program.h>
#include <tools/common/standard_streams.h>
#include <tools/common/text.h>

#include <host/error.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace check {

namespace {

// Written by the check's process, read by the harness after it ended,
// however it ended.
struct Shared {
    char case_text[1024];
    char step[256];
    char detail[8192];
    int verdict; // 0 none yet, 1 passed, 2 failed
};

Shared *shared = nullptr;

void copy_text(char *to, size_t size, const char *text)
{
    std::strncpy(to, text, size - 1);
    to[size - 1] = '\0';
}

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

namespace {

const char usage[] =
    "usage: softfilter check PLUGIN.so [--set KEY=VALUE]... [--config FILE] [--seed N]\n"
    "                        [--json] [--only NAME[,NAME...]] [--timeout SECONDS]\n"
    "                        [--glibc-floor VERSION] [--arm-cpu CPU]\n"
    "\n"
    "Reads the plug-in file, then drives the plug-in through everything the\n"
    "contract allows, each check in a process of its own, and reports PASS, FAIL,\n"
    "CRASH or SKIP for each, with the case that failed. SKIP: the check did not\n"
    "run, because the plug-in does not load, or the file is for another machine\n"
    "(then only the binary check reads it). Exits 0 when every check passes, 1\n"
    "otherwise (a SKIP included).\n"
    "\n"
    "  --set KEY=VALUE    a setting that create() reads through get_int\n"
    "  --config FILE      settings from FILE, \"key = value\" lines; --set wins\n"
    "  --seed N           seed of the input and fill patterns (default 1)\n"
    "  --json             one JSON document instead of lines\n"
    "  --only NAMES       run these checks only (comma-separated); load\n"
    "                     runs too with any check that loads the plug-in\n"
    "  --timeout SECONDS  a check that takes longer is stopped as hung (default 120)\n"
    "  --glibc-floor V    the newest C library version the file may need\n"
    "                     (default 2.4 for ARM, 2.17 for x86-64)\n"
    "  --arm-cpu CPU      the oldest ARM CPU it must run on: armv6 (default),\n"
    "                     armv6k, armv6t2, armv7-a, armv8-a...\n"
    "  -h, --help         this text\n"
    "\n"
    "checks, in the order they run:\n";

void print_usage()
{
    std::fputs(usage, stdout);
    for (const Check &c : all_checks()) {
        std::string name = c.name;
        name.resize(15, ' ');
        std::printf("  %s%s\n", name.c_str(), c.description);
    }
}

struct Verdict {
    std::string name;
    std::string verdict; // PASS, FAIL, CRASH, SKIP
    std::string detail;
    std::string case_text;
    std::string step;
};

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

// The check's process while it runs, for the handlers of SIGINT and SIGTERM.
volatile sig_atomic_t running_child = 0;

// A checker stopped by SIGINT or SIGTERM (or SIGHUP) stops the check's
// process first, then ends by the same signal, with the status a shell
// expects of it.
extern "C" void stop_on_signal(int sig)
{
    const pid_t child = static_cast<pid_t>(running_child);
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void stop_child_with_checker()
{
    struct sigaction action {};
    action.sa_handler = stop_on_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
}

[[noreturn]] void run_child(const Check &check, const Options &options, pid_t checker)
{
    // A checker that dies by any means takes this process with it; one that
    // died before the request took effect is seen as a new parent.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != checker)
        _exit(1);
    // Nothing the plug-in prints may reach the report.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    // A fault ends this process by its signal, which the harness names,
    // rather than in a handler of a sanitizer's runtime.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        signal(sig, SIG_DFL);
    // Nor does it leave a core file behind: a crash is a verdict here (and
    // under qemu-user each one would leave two, the target's and qemu's).
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    int verdict = 2;
    std::string detail;
    try {
        detail = check.run(options);
        verdict = 1;
    } catch (const Failure &e) {
        detail = e.what();
    } catch (const host::Error &e) {
        detail = std::string("error: ") + e.what();
    } catch (const std::bad_alloc &) {
        detail = std::string("out of memory while the checker ran ") + shared->step;
    } catch (const std::length_error &) {
        detail = std::string("out of memory while the checker ran ") + shared->step;
    } catch (const std::exception &) {
        // A library's own text says nothing to a user: where it happened does.
        detail = std::string("internal error of the checker in ") + shared->step;
    }
    copy_text(shared->detail, sizeof shared->detail, detail.c_str());
    shared->verdict = verdict;
    _exit(0);
}

// A check that only reads the file runs here: nothing of the plug-in runs.
Verdict run_here(const Check &check, const Options &options)
{
    Verdict v{check.name, "FAIL", "", "", ""};
    try {
        v.detail = check.run(options);
        v.verdict = "PASS";
    } catch (const Failure &e) {
        v.detail = e.what();
    } catch (const std::exception &e) {
        v.detail = std::string("error: ") + e.what();
    }
    return v;
}

Verdict run_isolated(const Check &check, const Options &options, unsigned timeout)
{
    std::memset(shared, 0, sizeof *shared);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t checker = getpid();
    // Blocked across fork(), so that a stop signal finds the child's pid in
    // running_child.
    sigset_t stops, old;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, sig);
    sigprocmask(SIG_BLOCK, &stops, &old);
    const pid_t pid = fork();
    if (pid == 0) {
        // The checker's handlers are not this process's.
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            signal(sig, SIG_DFL);
        sigprocmask(SIG_SETMASK, &old, nullptr);
        run_child(check, options, checker);
    }
    if (pid > 0)
        running_child = pid;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0)
        throw host::Error("cannot start a process for check " + std::string(check.name));

    int status = 0;
    bool timed_out = false;
    const double deadline = seconds_now() + timeout;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0)
            throw host::Error("lost the process of check " + std::string(check.name));
        if (seconds_now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            timed_out = true;
            break;
        }
        usleep(2000);
    }
    running_child = 0;

    Verdict v{check.name, "", "", shared->case_text, shared->step};
    if (timed_out) {
        v.verdict = "CRASH";
        v.detail = "no verdict after " + std::to_string(timeout) + " s (hung?) in " + v.step;
    } else if (WIFSIGNALED(status)) {
        v.verdict = "CRASH";
        v.detail = std::string(signal_name(WTERMSIG(status))) + " in " + v.step;
        if (WTERMSIG(status) == SIGSEGV && v.step.compare(0, 7, "work_cb") == 0)
            v.detail += " (an access outside the frames, or a write to the read-only input)";
    } else if (shared->verdict == 0) {
        v.verdict = "CRASH";
        v.detail = "exited with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                   " in " + v.step + " (a sanitizer's report, if any, is above)";
    } else {
        v.verdict = shared->verdict == 1 ? "PASS" : "FAIL";
        v.detail = shared->detail;
        if (v.verdict == "PASS")
            v.case_text.clear();
        v.step.clear();
    }
    return v;
}

std::vector<std::string> split(const std::string &text, char by)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(by, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

struct Command {
    Options options;
    bool json = false;
    unsigned timeout = 120;
    std::vector<std::string> only;
};

// Returns false when --help was asked and answered.
bool parse(int argc, char **argv, Command &command)
{
    cli::Settings settings;
    cli::ArgScanner args(argc, argv);
    std::string value;
    while (!args.done()) {
        if (args.flag("-h") || args.flag("--help")) {
            print_usage();
            return false;
        } else if (args.flag("--json")) {
            command.json = true;
        } else if (settings.take(args)) {
        } else if (args.value("--seed", &value)) {
            int32_t seed = 0;
            if (!cli::parse_int32(value, &seed) || seed < 0)
                throw cli::UsageError("--seed expects a whole number from 0 up, got \"" + value + "\"");
            command.options.seed = static_cast<uint32_t>(seed);
        } else if (args.value("--timeout", &value)) {
            int32_t seconds = 0;
            if (!cli::parse_int32(value, &seconds) || seconds <= 0)
                throw cli::UsageError("--timeout expects a positive number of seconds, got \"" + value + "\"");
            command.timeout = static_cast<unsigned>(seconds);
        } else if (args.value("--glibc-floor", &value)) {
            if (!valid_glibc_version(value))
                throw cli::UsageError("--glibc-floor expects a version such as 2.28, got \"" + value + "\"");
            command.options.binary.glibc_floor = value;
        } else if (args.value("--arm-cpu", &value)) {
            if (!valid_arm_cpu(value))
                throw cli::UsageError("--arm-cpu expects armv4t, armv5te, armv6, armv6k, armv6kz, armv6t2, armv7-a or "
                                      "armv8-a, got \"" + value + "\"");
            command.options.binary.arm_cpu = value;
        } else if (args.value("--only", &value)) {
            for (const std::string &name : split(value, ',')) {
                bool known = false;
                for (const Check &c : all_checks())
                    known = known || name == c.name;
                if (!known)
                    throw cli::UsageError("--only: no check is named \"" + name + "\"");
                command.only.push_back(name);
            }
        } else if (!args.separator()) {
            const std::string arg = args.positional();
            // A plug-in cannot come from standard input.
            if (arg == "-")
                throw cli::UsageError("unknown option \"-\"");
            if (!command.options.plugin.empty())
                throw cli::UsageError("one plug-in at a time, got \"" + command.options.plugin + "\" and \"" +
                                      arg + "\"");
            command.options.plugin = arg;
        }
    }
    if (command.options.plugin.empty())
        throw cli::UsageError("which plug-in? (softfilter check PLUGIN.so)");
    command.options.plugin = cli::find_plugin(command.options.plugin);
    command.options.settings = settings.build();
    return true;
}

void print_line(const Verdict &v)
{
    std::string line = v.verdict;
    line.resize(6, ' ');
    std::string name = v.name;
    name.resize(14, ' ');
    // The detail and the case may hold the plug-in's names and the path:
    // shown escaped, so that no byte of theirs can forge a line.
    std::printf("%s%s%s%s\n", line.c_str(), name.c_str(), cli::printable(v.detail).c_str(),
                v.case_text.empty() ? "" : (" [" + cli::printable(v.case_text) + "]").c_str());
    std::fflush(stdout);
}

void print_json(const Options &options, const std::vector<Verdict> &verdicts, unsigned passed,
                unsigned failed, unsigned skipped)
{
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    for (const auto &kv : options.settings.values())
        settings[kv.first] = kv.second;
    nlohmann::ordered_json checks = nlohmann::ordered_json::array();
    for (const Verdict &v : verdicts)
        checks.push_back({{"name", v.name},
                          {"verdict", v.verdict},
                          {"detail", v.detail},
                          {"case", v.case_text},
                          {"step", v.step}});
    const nlohmann::ordered_json report = {
        {"plugin", options.plugin}, {"seed", options.seed}, {"settings", settings},
        {"checks", checks},         {"passed", passed},     {"failed", failed},
        {"skipped", skipped},
    };
    // Text that is not UTF-8 (a plug-in's name, a path) is replaced, not
    // refused: the report is written whatever the plug-in holds.
    std::fputs((report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n").c_str(),
               stdout);
}

int run(const Command &command)
{
    const Options &options = command.options;
    std::string settings_text;
    for (const auto &kv : options.settings.values())
        settings_text += (settings_text.empty() ? "" : " ") + kv.first + "=" + std::to_string(kv.second);

    void *map = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        throw host::Error("cannot map memory shared with the checks");
    shared = static_cast<Shared *>(map);
    stop_child_with_checker();

    if (!command.json)
        std::printf("checking %s (seed %u%s%s)\n", cli::printable(options.plugin).c_str(), options.seed,
                    settings_text.empty() ? "" : ", ", cli::printable(settings_text).c_str());
    std::vector<Verdict> verdicts;
    bool loads = true;
    // A file for another machine cannot be loaded here: every check but
    // those that only read the file is skipped, "load" with this reason.
    const std::string foreign = foreign_binary(options.plugin);
    // The load check runs even when not asked for when another check that
    // loads the plug-in is: they need it.
    bool loading_asked = command.only.empty();
    for (const std::string &name : command.only)
        for (const Check &c : all_checks())
            loading_asked = loading_asked || (name == c.name && !c.in_process);
    unsigned passed = 0, failed = 0, skipped = 0;
    for (const Check &c : all_checks()) {
        const bool is_load = std::strcmp(c.name, "load") == 0;
        bool selected = command.only.empty() || (loading_asked && is_load);
        for (const std::string &name : command.only)
            selected = selected || name == c.name;
        if (!selected)
            continue;
        Verdict v;
        if (c.in_process)
            v = run_here(c, options);
        else if (!foreign.empty())
            v = Verdict{c.name, "SKIP", is_load ? foreign : "a file for another machine (see load)", "", ""};
        else if (!loads && !is_load)
            v = Verdict{c.name, "SKIP", "the plug-in does not load", "", ""};
        else
            v = run_isolated(c, options, command.timeout);
        if (is_load && v.verdict != "PASS")
            loads = false;
        (v.verdict == "PASS" ? passed : v.verdict == "SKIP" ? skipped : failed)++;
        if (!command.json)
            print_line(v);
        verdicts.push_back(v);
    }
    munmap(map, sizeof(Shared));
    shared = nullptr;

    if (command.json) {
        print_json(options, verdicts, passed, failed, skipped);
    } else {
        std::printf("%u passed, %u failed", passed, failed);
        if (skipped)
            std::printf(", %u skipped", skipped);
        std::printf("\n");
    }
    return failed == 0 && skipped == 0 ? cli::exit_ok : cli::exit_failure;
}

} // namespace

} // namespace check

int main(int argc, char **argv)
{
    // Worded as softfilter words its commands' errors: this program is
    // 'softfilter check'.
    cli::guard_standard_descriptors();
    return cli::run_main("softfilter check", "the checks", [&] {
        check::Command command;
        return check::parse(argc - 1, argv + 1, command) ? check::run(command) : cli::exit_ok;
    });
}
