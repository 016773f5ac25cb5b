// SPDX-License-Identifier: MIT
#include "foreign_arch.h"

#include "commands.h"

#include <tools/common/child_process.h>
#include <tools/common/options.h>
#include <tools/common/program.h>
#include <tools/common/text.h>

#include <host/elf_header.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

// fallback: nothing was named wrong, there is only no way to run ARM code;
// a command that can do part of its work here (check) then does it.
int cannot_run(const cli::CommandCall &call, const std::string &plugin, const host::ElfHeader &header,
               const std::string &why, bool fallback)
{
    fallback = fallback && call.command.arm == cli::ArmPolicy::binary_check;
    std::fprintf(stderr, "softfilter: %s: cannot load plug-in: %s; %s%s\n", cli::printable(plugin).c_str(),
                 host::foreign_refusal(header).c_str(), why.c_str(),
                 fallback ? "; only the binary check reads it here" : "");
    return fallback ? -1 : cli::exit_failure;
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

int cli::hand_over_foreign_plugin(const CommandCall &call, const std::string &plugin, size_t at, bool video)
{
    host::ElfHeader header;
    std::string what;
    // An ARM build never hands over: it would hand over to itself.
    if (call.command.arm == ArmPolicy::none || call.command.arm == ArmPolicy::each_file ||
        !host::plugin_header(plugin, &header, &what) || host::runs_here(header) || !host::is_arm32(header) ||
        host::is_arm32(host::this_program()))
        return -1;
    const bool frames =
        call.command.arm == ArmPolicy::frames || (video && call.command.arm == ArmPolicy::frames_on_video);

    std::string why;
    bool misnamed = false;
    const std::string program = find_armhf_build(&why, &misnamed);
    if (program.empty()) {
        // The frames of a video: the command's own error (ForeignVideoFilter).
        if (frames)
            return -1;
        return cannot_run(call, plugin, header, why, !misnamed);
    }
    std::fprintf(stderr, "softfilter: %s is a 32-bit ARM plug-in: running the armhf build %s under %s\n",
                 cli::printable(plugin).c_str(), cli::printable(program).c_str(), arm_emulator().c_str());
    std::fflush(stderr);
    if (frames)
        return -1;
    // The armhf build gets the file that a name was found as: its own
    // installed folder is another machine's.
    ChildProcess armhf;
    armhf.program = program;
    armhf.name = "softfilter";
    armhf.args.push_back(call.command.name);
    armhf.args.insert(armhf.args.end(), call.argv, call.argv + call.argc);
    armhf.args[at + 1] = plugin;
    std::fprintf(stderr, "softfilter: %s\n", cli::printable(armhf.exec()).c_str());
    return exit_failure;
}

bool cli::is_foreign_plugin(const std::string &path)
{
    host::ElfHeader header;
    std::string what;
    return host::read_elf_header(path, &header, &what) && host::is_arm32(header) &&
           !host::is_arm32(host::this_program());
}

std::string cli::armhf_build_for(const std::string &plugin)
{
    host::ElfHeader header;
    std::string what;
    host::read_elf_header(plugin, &header, &what);
    std::string why;
    bool misnamed = false;
    const std::string program = find_armhf_build(&why, &misnamed);
    if (program.empty())
        throw std::runtime_error(cli::printable(plugin) + " is a plug-in for " + host::architecture_name(header) +
                                 ": " + why);
    return program;
}
