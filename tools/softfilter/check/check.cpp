// 'softfilter check': runs every check in a process of its own, so that a
// crash or a hang is the verdict of that check and the run goes on, and
// reports one line per check, or one JSON document.
#include "check.h"

#include "commands.h"
#include "options.h"

#include <plugin.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace check {

namespace {

// Written by the check's process, read by the runner after it ended, however
// it ended.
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

const char *current_case() { return shared ? shared->case_text : ""; }
const char *current_step() { return shared ? shared->step : ""; }

namespace {

const char usage[] =
    "usage: softfilter check PLUGIN.so [--set KEY=VALUE]... [--seed N] [--json]\n"
    "                        [--only NAME[,NAME...]] [--timeout SECONDS]\n"
    "\n"
    "Drives a plug-in through everything the contract allows, each check in a\n"
    "process of its own, and reports PASS, FAIL or CRASH for each, with the case\n"
    "that failed. Exits 0 when every check passes, 1 otherwise.\n"
    "\n"
    "  --set KEY=VALUE    a setting that create() reads through get_int\n"
    "  --seed N           seed of the input and fill patterns (default 1)\n"
    "  --json             one JSON document instead of lines\n"
    "  --only NAMES       run these checks only (comma-separated)\n"
    "  --timeout SECONDS  a check that takes longer is stopped as hung (default 120)\n"
    "  -h, --help         this text\n";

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

[[noreturn]] void run_child(const Check &check, const Options &options)
{
    // Nothing the plug-in prints may reach the report.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    // A fault ends this process by its signal, which the runner names,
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
    } catch (const std::exception &e) {
        detail = std::string("error: ") + e.what();
    }
    copy_text(shared->detail, sizeof shared->detail, detail.c_str());
    shared->verdict = verdict;
    _exit(0);
}

Verdict run_isolated(const Check &check, const Options &options, unsigned timeout)
{
    std::memset(shared, 0, sizeof *shared);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0)
        throw host::Error("cannot start a process for check " + std::string(check.name));
    if (pid == 0)
        run_child(check, options);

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

std::string json_string(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char code[8];
                std::snprintf(code, sizeof code, "\\u%04x", c);
                out += code;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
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

} // namespace

} // namespace check

int cli::command_check(int argc, char **argv)
{
    check::Options options;
    bool json = false;
    unsigned timeout = 120;
    std::vector<std::string> only;
    std::string settings_text;

    ArgScanner args(argc, argv);
    std::string value;
    while (!args.done()) {
        if (args.flag("-h") || args.flag("--help")) {
            std::fputs(check::usage, stdout);
            return exit_ok;
        } else if (args.flag("--json")) {
            json = true;
        } else if (args.value("--set", &value)) {
            const auto setting = parse_setting(value);
            options.settings.set(setting.first, setting.second);
        } else if (args.value("--seed", &value)) {
            int32_t seed = 0;
            if (!parse_int32(value, &seed) || seed < 0)
                throw UsageError("--seed expects a whole number from 0 up, got \"" + value + "\"");
            options.seed = static_cast<uint32_t>(seed);
        } else if (args.value("--timeout", &value)) {
            int32_t seconds = 0;
            if (!parse_int32(value, &seconds) || seconds <= 0)
                throw UsageError("--timeout expects a positive number of seconds, got \"" + value + "\"");
            timeout = static_cast<unsigned>(seconds);
        } else if (args.value("--only", &value)) {
            for (const std::string &name : check::split(value, ',')) {
                bool known = false;
                for (const check::Check &c : check::all_checks())
                    known = known || name == c.name;
                if (!known)
                    throw UsageError("--only: no check is named \"" + name + "\"");
                only.push_back(name);
            }
        } else {
            const std::string arg = args.positional();
            // A plug-in cannot come from standard input.
            if (arg == "-")
                throw UsageError("unknown option \"-\"");
            if (!options.plugin.empty())
                throw UsageError("one plug-in at a time, got \"" + options.plugin + "\" and \"" + arg + "\"");
            options.plugin = arg;
        }
    }
    if (options.plugin.empty())
        throw UsageError("which plug-in? (softfilter check PLUGIN.so)");
    for (const auto &kv : options.settings.values())
        settings_text += (settings_text.empty() ? "" : " ") + kv.first + "=" + std::to_string(kv.second);

    void *map = mmap(nullptr, sizeof(check::Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        throw host::Error("cannot map memory shared with the checks");
    check::shared = static_cast<check::Shared *>(map);

    if (!json)
        std::printf("checking %s (seed %u%s%s)\n", options.plugin.c_str(), options.seed,
                    settings_text.empty() ? "" : ", ", settings_text.c_str());
    std::vector<check::Verdict> verdicts;
    bool loads = true;
    unsigned passed = 0, failed = 0, skipped = 0;
    for (const check::Check &c : check::all_checks()) {
        // The load check runs even when not asked for: the others need it.
        bool selected = only.empty() || std::strcmp(c.name, "load") == 0;
        for (const std::string &name : only)
            selected = selected || name == c.name;
        if (!selected)
            continue;
        check::Verdict v;
        if (!loads && std::strcmp(c.name, "load") != 0)
            v = check::Verdict{c.name, "SKIP", "the plug-in does not load", "", ""};
        else
            v = check::run_isolated(c, options, timeout);
        if (std::strcmp(c.name, "load") == 0 && v.verdict != "PASS")
            loads = false;
        (v.verdict == "PASS" ? passed : v.verdict == "SKIP" ? skipped : failed)++;
        if (!json) {
            std::string line = v.verdict;
            line.resize(6, ' ');
            std::string name = v.name;
            name.resize(14, ' ');
            std::printf("%s%s%s%s\n", line.c_str(), name.c_str(), v.detail.c_str(),
                        v.case_text.empty() ? "" : (" [" + v.case_text + "]").c_str());
            std::fflush(stdout);
        }
        verdicts.push_back(v);
    }
    munmap(map, sizeof(check::Shared));
    check::shared = nullptr;

    if (json) {
        std::string out = "{\n  \"plugin\": " + check::json_string(options.plugin) +
                          ",\n  \"seed\": " + std::to_string(options.seed) + ",\n  \"settings\": {";
        bool first = true;
        for (const auto &kv : options.settings.values()) {
            out += std::string(first ? "" : ", ") + check::json_string(kv.first) + ": " + std::to_string(kv.second);
            first = false;
        }
        out += "},\n  \"checks\": [";
        for (size_t i = 0; i < verdicts.size(); i++) {
            const check::Verdict &v = verdicts[i];
            out += std::string(i ? "," : "") + "\n    {\"name\": " + check::json_string(v.name) +
                   ", \"verdict\": " + check::json_string(v.verdict) + ", \"detail\": " +
                   check::json_string(v.detail) + ", \"case\": " + check::json_string(v.case_text) +
                   ", \"step\": " + check::json_string(v.step) + "}";
        }
        out += "\n  ],\n  \"passed\": " + std::to_string(passed) + ",\n  \"failed\": " +
               std::to_string(failed) + ",\n  \"skipped\": " + std::to_string(skipped) + "\n}\n";
        std::fputs(out.c_str(), stdout);
    } else {
        std::printf("%u passed, %u failed", passed, failed);
        if (skipped)
            std::printf(", %u skipped", skipped);
        std::printf("\n");
    }
    return failed == 0 && skipped == 0 ? exit_ok : exit_failure;
}
