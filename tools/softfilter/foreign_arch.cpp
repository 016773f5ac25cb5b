// SPDX-License-Identifier: MIT
#include "foreign_arch.h"

#include "commands.h"

#include <tools/common/options.h>
#include <tools/common/text.h>

#include <host/elf_header.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

bool is_arm32_program(const std::string &path)
{
    host::ElfHeader header;
    std::string what;
    return access(path.c_str(), X_OK) == 0 && host::read_elf_header(path, &header, &what) &&
           host::is_arm32(header);
}

// The places an armhf build is looked for when SOFTFILTER_ARMHF is not set.
std::vector<std::string> armhf_candidates()
{
    std::vector<std::string> places;
    const std::string self = cli::program_path();
    if (self.empty())
        return places;
    places.push_back(folder_of(self) + "/../libexec/softfilter/armhf/softfilter");
#if defined(SOFTFILTER_BUILD_DIR) && defined(SOFTFILTER_ARMHF_BUILD_PROGRAM)
    const std::string build_dir = std::string(SOFTFILTER_BUILD_DIR) + "/";
    if (self.compare(0, build_dir.size(), build_dir) == 0)
        places.push_back(SOFTFILTER_ARMHF_BUILD_PROGRAM);
#endif
    return places;
}

// The first of PATH's folders that holds an executable named name.
std::string find_on_path(const char *name)
{
    const char *path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t end = folders.find(':', start);
        std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (folder.empty())
            folder = ".";
        const std::string candidate = folder + "/" + name;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            return "";
        start = end + 1;
    }
}

// 'check' still reads the file here: its binary check needs no loading, and
// it reports every other check as skipped, for the reason given here.
bool checks_here(char **argv) { return std::strcmp(argv[1], "check") == 0; }

// fallback: nothing was named wrong, there is only no way to run ARM code.
int cannot_run(char **argv, const std::string &plugin, const host::ElfHeader &header, const std::string &why,
               bool fallback = true)
{
    fallback = fallback && checks_here(argv);
    std::fprintf(stderr, "softfilter: %s is a plug-in for %s and this softfilter is for %s; %s%s\n",
                 cli::printable(plugin).c_str(), host::architecture_name(header).c_str(),
                 host::architecture_name(host::this_program()).c_str(), why.c_str(),
                 fallback ? "; only the binary check reads it here" : "");
    return fallback ? -1 : cli::exit_failure;
}

} // namespace

int cli::run_foreign_plugin(int argc, char **argv)
{
    std::string plugin;
    host::ElfHeader header;
    for (int i = 2; i < argc && plugin.empty(); i++) {
        std::string what;
        // Options and "-" (standard input) are not read: only regular files
        // are, so nothing is taken from a pipe or a device.
        if (argv[i][0] != '-' && host::read_elf_header(argv[i], &header, &what))
            plugin = argv[i];
    }
    if (plugin.empty() || !host::is_arm32(header) || host::is_arm32(host::this_program()))
        return -1;

    std::string program;
    if (const char *chosen = std::getenv(armhf_variable)) {
        if (!is_arm32_program(chosen))
            return cannot_run(argv, plugin, header,
                              std::string(armhf_variable) + "=" + chosen +
                                  " is not an executable 32-bit ARM softfilter",
                              false);
        program = chosen;
    } else {
        for (const std::string &candidate : armhf_candidates()) {
            if (is_arm32_program(candidate)) {
                program = candidate;
                break;
            }
        }
    }
    if (program.empty())
        return cannot_run(argv, plugin, header,
                          "it needs the armhf build of softfilter, and none was found: build it "
                          "(cmake --preset armhf && cmake --build --preset armhf) or name it in " +
                              std::string(armhf_variable));
    const std::string qemu = find_on_path("qemu-arm");
    if (qemu.empty())
        return cannot_run(argv, plugin, header,
                          "running the armhf build " + program +
                              " needs qemu-arm, which is not on PATH: install it (apt-get install qemu-user)");

    std::fprintf(stderr, "softfilter: %s is a 32-bit ARM plug-in: running the armhf build %s under %s\n",
                 cli::printable(plugin).c_str(), cli::printable(program).c_str(), qemu.c_str());
    std::fflush(stderr);
    // qemu-arm without -L: the ARM loader and libraries come from this
    // machine's multiarch root, as in the build's tests.
    std::vector<char *> words{const_cast<char *>("qemu-arm"), const_cast<char *>(program.c_str())};
    words.insert(words.end(), argv + 1, argv + argc);
    words.push_back(nullptr);
    execv(qemu.c_str(), words.data());
    const int error = errno;
    std::fprintf(stderr, "softfilter: cannot run %s: %s\n", qemu.c_str(), std::strerror(error));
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
    const std::string intro = cli::printable(plugin) + " is a plug-in for " +
                              host::architecture_name(header) + ": ";
    ArmhfRunner runner;
    if (const char *chosen = std::getenv(armhf_variable)) {
        if (!is_arm32_program(chosen))
            throw std::runtime_error(intro + armhf_variable + "=" + chosen +
                                     " is not an executable 32-bit ARM softfilter");
        runner.program = chosen;
    } else {
        for (const std::string &candidate : armhf_candidates()) {
            if (is_arm32_program(candidate)) {
                runner.program = candidate;
                break;
            }
        }
    }
    if (runner.program.empty())
        throw std::runtime_error(intro + "it needs the armhf build of softfilter, and none was "
                                 "found: build it (cmake --preset armhf && cmake --build "
                                 "--preset armhf) or name it in " + armhf_variable);
    runner.qemu = find_on_path("qemu-arm");
    if (runner.qemu.empty())
        throw std::runtime_error(intro + "running the armhf build " + runner.program +
                                 " needs qemu-arm, which is not on PATH: install it "
                                 "(apt-get install qemu-user)");
    return runner;
}
