// SPDX-License-Identifier: MIT
// softfilter-check, the program behind 'softfilter check': reads its
// command line, runs every check in a process tree of its own (see
// isolation.h), so that a crash or a hang is the verdict of that check and
// the run goes on, and reports one line per check, or one JSON document.
#include "check.h"
#include "isolation.h"
#include "report.h"

#include <tools/common/options.h>
#include <tools/common/plugin_search.h>
#include <tools/common/program.h>
#include <tools/common/settings.h>
#include <tools/common/standard_streams.h>
#include <tools/common/text.h>

#include <host/error.h>
#include <host/plugin.h>

#include <sys/stat.h>

#include <softfilter.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace check {

namespace {

const char usage[] =
    "usage: softfilter check PLUGIN.so [--set KEY=VALUE]... [--config FILE]\n"
    "                        [--seed N] [--json] [--only NAME[,NAME...]]\n"
    "                        [--timeout SECONDS] [--save-failures DIR]\n"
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
    "  --save-failures DIR  PNG pictures of each failing frame case into DIR: the\n"
    "                     input, the outputs compared, their difference\n"
    "  --glibc-floor V    the newest C library version the file may need\n"
    "                     (default 2.4 for ARM, 2.17 for x86-64)\n"
    "  --arm-cpu CPU      the oldest ARM CPU it must run on: armv6 (default),\n"
    "                     armv6k, armv6t2, armv7-a, armv8-a...\n"
    "  -h, --help         this text\n"
    "  --version          the program's version\n"
    "\n"
    "checks, in the order they run:\n";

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

void print_usage()
{
    std::fputs(usage, stdout);
    // Each description in words, wrapped to 80 columns under its column.
    const size_t indent = 17, width = 80;
    for (const Check &c : all_checks()) {
        std::string line = "  " + std::string(c.name);
        line.resize(indent, ' ');
        size_t column = indent;
        for (const std::string &word : split(c.description, ' ')) {
            if (column > indent && column + 1 + word.size() > width) {
                std::printf("%s\n", line.c_str());
                line.assign(indent, ' ');
                column = indent;
            }
            if (column > indent) {
                line += ' ';
                column++;
            }
            line += word;
            column += word.size();
        }
        std::printf("%s\n", line.c_str());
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
        } else if (args.flag("--version")) {
            std::printf("softfilter-check %s (interface version %u)\n", SOFTFILTER_VERSION,
                        SOFTFILTER_INTERFACE_VERSION);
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
        } else if (args.value("--save-failures", &value)) {
            if (value.empty())
                throw cli::UsageError("--save-failures expects a folder");
            command.options.save_failures = value;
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
    // The folder is made here if it is not there; its pictures are the
    // checks' to write.
    const std::string &folder = command.options.save_failures;
    struct stat st;
    if (!folder.empty() && mkdir(folder.c_str(), 0777) != 0 && (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        throw cli::UsageError("--save-failures: cannot make the folder \"" + folder + "\"");
    return true;
}

// What the path names, when it is there and not a regular file: such a
// file is read by no check (a FIFO would block the reader), and refused.
std::string not_a_regular_file(const std::string &path)
{
    const std::string kind = host::not_a_regular_file(path);
    return kind.empty() ? "" : path + ": it is " + kind + ", not a regular file";
}

std::string foreign_reason(const Options &options) { return foreign_binary(options.plugin); }

// The reason a file for another machine cannot be loaded here, read in a
// process of its own, within the time-out like every check; empty for a
// file of this machine or one that cannot be read.
std::string foreign_file(const Options &options, unsigned timeout)
{
    const Check probe{"binary", "", foreign_reason, true};
    const Verdict v = run_isolated(probe, options, timeout);
    return v.verdict == "PASS" ? v.detail : "";
}

int run(const Command &command)
{
    const Options &options = command.options;
    own_check_processes();
    if (!command.json)
        print_heading(options);
    std::vector<Verdict> verdicts;
    bool loads = true;
    const std::string refused = not_a_regular_file(options.plugin);
    // A file for another machine cannot be loaded here: every check but
    // those that only read the file is skipped, "load" with this reason.
    const std::string foreign = refused.empty() ? foreign_file(options, command.timeout) : "";
    // The load check runs even when not asked for when another check that
    // loads the plug-in is: they need it.
    bool loading_asked = command.only.empty();
    for (const std::string &name : command.only)
        for (const Check &c : all_checks())
            loading_asked = loading_asked || (name == c.name && !c.reads_file_only);
    unsigned passed = 0, failed = 0, skipped = 0;
    for (const Check &c : all_checks()) {
        const bool is_load = std::strcmp(c.name, "load") == 0;
        bool selected = command.only.empty() || (loading_asked && is_load);
        for (const std::string &name : command.only)
            selected = selected || name == c.name;
        if (!selected)
            continue;
        Verdict v;
        if (!refused.empty() && c.reads_file_only)
            v = Verdict{c.name, "FAIL", refused, "", "", ""};
        else if (!foreign.empty() && !c.reads_file_only)
            v = Verdict{c.name, "SKIP", is_load ? foreign : "a file for another machine (see load)", "", "", ""};
        else if (!loads && !is_load && !c.reads_file_only)
            v = Verdict{c.name, "SKIP", "the plug-in does not load", "", "", ""};
        else
            v = run_isolated(c, options, command.timeout);
        if (is_load && v.verdict != "PASS")
            loads = false;
        (v.verdict == "PASS" ? passed : v.verdict == "SKIP" ? skipped : failed)++;
        if (v.verdict == "FAIL" || v.verdict == "CRASH")
            for (const Verdict &earlier : verdicts)
                if (earlier.same_as.empty() && earlier.verdict == v.verdict && earlier.detail == v.detail) {
                    v.same_as = earlier.name;
                    break;
                }
        stop_if_asked();
        if (!command.json)
            print_line(v);
        verdicts.push_back(v);
    }
    stop_if_asked();
    if (command.json)
        print_json(options, verdicts, passed, failed, skipped);
    else
        print_totals(passed, failed, skipped);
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
