// SPDX-License-Identifier: MIT
#include "foreign_arch.h"

#include <tools/common/options.h>
#include <tools/common/plugin_search.h>
#include <tools/common/program.h>
#include <tools/common/text.h>

#include <host/elf_header.h>
#include <host/error.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char armhf_variable[] = "SOFTFILTER_ARMHF";

std::string folder_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Every build of softfilter holds these bytes, and no other program or
// library: an armhf file that lacks them is not softfilter.
[[gnu::used]] const char program_mark[] = "softfilter-program-mark: the softfilter command of this project";

std::string file_bytes(const std::string &path)
{
    std::string bytes;
    if (FILE *file = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            bytes.append(buffer, got);
        std::fclose(file);
    }
    return bytes;
}

unsigned little_endian(const std::string &bytes, size_t at, size_t size)
{
    unsigned value = 0;
    for (size_t i = size; i-- > 0;)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Whether the 32-bit ELF file's program headers ask for an interpreter: a
// program does, a shared library (a plug-in) does not.
bool has_interpreter(const std::string &bytes)
{
    if (bytes.size() < 52)
        return false;
    const size_t phoff = little_endian(bytes, 28, 4), phentsize = little_endian(bytes, 42, 2),
                 phnum = little_endian(bytes, 44, 2);
    for (size_t i = 0; i < phnum && phentsize >= 4; i++) {
        const size_t at = phoff + i * phentsize;
        if (at + 4 > bytes.size())
            return false;
        if (little_endian(bytes, at, 4) == 3) // PT_INTERP
            return true;
    }
    return false;
}

// Empty when path is an executable armhf build of softfilter; else what it
// is instead, as a message goes on after "PATH is not ...: ".
std::string not_armhf_softfilter(const std::string &path)
{
    host::ElfHeader header;
    std::string what;
    if (access(path.c_str(), F_OK) != 0)
        return "there is no such file";
    if (!host::read_elf_header(path, &header, &what))
        return what.empty() ? "it is not a regular file that can be read" : "it is " + what;
    if (!host::is_arm32(header))
        return "it is built for " + host::architecture_name(header);
    const std::string bytes = file_bytes(path);
    if (!has_interpreter(bytes))
        return "it is a 32-bit ARM shared library (a plug-in?), not a program";
    if (bytes.find(program_mark) == std::string::npos)
        return "it is a 32-bit ARM program other than softfilter";
    if (access(path.c_str(), X_OK) != 0)
        return "it is not executable";
    return "";
}

bool is_arm32_program(const std::string &path) { return not_armhf_softfilter(path).empty(); }

// The places an armhf build is looked for when SOFTFILTER_ARMHF is not set.
// Whether this program runs from the build tree it was built in, where the
// armhf preset's build is the one to use.
bool runs_from_build_tree()
{
#if defined(SOFTFILTER_BUILD_DIR) && defined(SOFTFILTER_ARMHF_BUILD_PROGRAM)
    const std::string self = cli::program_path();
    const std::string build_dir = std::string(SOFTFILTER_BUILD_DIR) + "/";
    return self.compare(0, build_dir.size(), build_dir) == 0;
#else
    return false;
#endif
}

// Where an installation puts the armhf build (the softfilter-armhf-helper
// package): PREFIX/libexec/softfilter/armhf beside PREFIX/bin/softfilter.
std::string installed_armhf_program()
{
    const std::string self = cli::program_path();
    return self.empty() ? "" : folder_of(folder_of(self)) + "/libexec/softfilter/armhf/softfilter";
}

std::vector<std::string> armhf_candidates()
{
    std::vector<std::string> places;
    const std::string installed = installed_armhf_program();
    if (installed.empty())
        return places;
    places.push_back(installed);
#if defined(SOFTFILTER_ARMHF_BUILD_PROGRAM)
    if (runs_from_build_tree())
        places.push_back(SOFTFILTER_ARMHF_BUILD_PROGRAM);
#endif
    return places;
}

// 'check' still reads the file here: its binary check needs no loading, and
// it reports every other check as skipped, for the reason given here.
bool checks_here(char **argv) { return std::strcmp(argv[1], "check") == 0; }

// fallback: nothing was named wrong, there is only no way to run ARM code.
int cannot_run(char **argv, const std::string &plugin, const host::ElfHeader &header, const std::string &why,
               bool fallback = true)
{
    fallback = fallback && checks_here(argv);
    std::fprintf(stderr, "softfilter: %s: cannot load plug-in: %s; %s%s\n", cli::printable(plugin).c_str(),
                 host::foreign_refusal(header).c_str(), why.c_str(),
                 fallback ? "; only the binary check reads it here" : "");
    return fallback ? -1 : cli::exit_failure;
}

// The command's plug-in: the first argument that names an ELF file, by
// its path or by a name on the search path; *at is its place in argv.
// Options are passed over, but not what follows "--"; "-" (standard input)
// never is a plug-in. Only regular files are read, so nothing is taken from
// a pipe or a device.
std::string find_plugin_argument(int argc, char **argv, host::ElfHeader *header, int *at)
{
    bool options_ended = false;
    for (int i = 2; i < argc; i++) {
        const std::string arg = argv[i];
        if (!options_ended && arg == "--") {
            options_ended = true;
            continue;
        }
        if (arg == "-" || (!options_ended && arg[0] == '-'))
            continue;
        std::string file;
        try {
            file = cli::find_plugin(arg);
        } catch (const host::Error &) {
            continue; // the command says that no plug-in has the name
        }
        std::string what;
        if (host::plugin_header(file, header, &what)) {
            *at = i;
            return file;
        }
    }
    return "";
}

} // namespace

std::string cli::find_armhf_build(std::string *why, bool *misnamed)
{
    *misnamed = false;
    std::string program;
    if (const char *chosen = std::getenv(armhf_variable)) {
        const std::string wrong = not_armhf_softfilter(chosen);
        if (!wrong.empty()) {
            *why = std::string(armhf_variable) + "=" + cli::printable(chosen) +
                   " is not an executable 32-bit ARM softfilter: " + wrong;
            *misnamed = true;
            return "";
        }
        program = chosen;
    } else {
        for (const std::string &candidate : armhf_candidates()) {
            if (is_arm32_program(candidate)) {
                program = candidate;
                break;
            }
        }
    }
    if (program.empty()) {
        // From a build tree the armhf preset builds it; an installed program
        // has it from the helper package.
        if (runs_from_build_tree())
            *why = "it needs the armhf build of softfilter, and none was found: build it "
                   "(cmake --preset armhf && cmake --build --preset armhf) or name it in " +
                   std::string(armhf_variable);
        else
            *why = "it needs the armhf build of softfilter, and none was found at " +
                   cli::printable(installed_armhf_program()) +
                   ": install it, in the folder of the release's .deb files (dpkg --add-architecture armhf && "
                   "apt-get update && apt-get install ./softfilter-armhf-helper_" SOFTFILTER_VERSION
                   "_armhf.deb qemu-user), or name it in " +
                   std::string(armhf_variable);
        return "";
    }
    if (arm_emulator().empty()) {
        *why = "running the armhf build " + program +
               " needs qemu-arm, which is not on PATH: install it (apt-get install qemu-user)";
        return "";
    }
    return program;
}

int cli::run_foreign_plugin(int argc, char **argv)
{
    host::ElfHeader header;
    int at = 0;
    const std::string plugin = find_plugin_argument(argc, argv, &header, &at);
    // An ARM build never hands over: it would hand over to itself.
    if (plugin.empty() || host::runs_here(header) || !host::is_arm32(header) || host::is_arm32(host::this_program()))
        return -1;

    std::string why;
    bool misnamed = false;
    const std::string program = find_armhf_build(&why, &misnamed);
    if (program.empty())
        return cannot_run(argv, plugin, header, why, !misnamed);
    const std::string qemu = arm_emulator();

    std::fprintf(stderr, "softfilter: %s is a 32-bit ARM plug-in: running the armhf build %s under %s\n",
                 cli::printable(plugin).c_str(), cli::printable(program).c_str(), qemu.c_str());
    std::fflush(stderr);
    // The armhf build gets the file that a name was found as: its own
    // installed folder is another machine's.
    std::vector<std::string> args(argv, argv + argc);
    args[static_cast<size_t>(at)] = plugin;
    std::fprintf(stderr, "softfilter: %s\n", cli::printable(exec_program(program, args)).c_str());
    return exit_failure;
}

bool cli::is_foreign_plugin(const std::string &path)
{
    host::ElfHeader header;
    std::string what;
    return host::read_elf_header(path, &header, &what) && host::is_arm32(header) &&
           !host::is_arm32(host::this_program());
}

cli::ArmhfRunner cli::find_armhf_runner(const std::string &plugin)
{
    host::ElfHeader header;
    std::string what;
    host::read_elf_header(plugin, &header, &what);
    std::string why;
    bool misnamed = false;
    ArmhfRunner runner;
    runner.program = find_armhf_build(&why, &misnamed);
    if (runner.program.empty())
        throw std::runtime_error(cli::printable(plugin) + " is a plug-in for " + host::architecture_name(header) +
                                 ": " + why);
    runner.qemu = arm_emulator();
    return runner;
}
