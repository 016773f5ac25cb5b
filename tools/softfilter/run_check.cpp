// SPDX-License-Identifier: MIT
// 'softfilter check': runs softfilter-check, found next to this program, as
// git runs git-<name>. The checker interposes the allocator, so it lives in
// a process of its own; its report and exit status are the command's.
#include "commands.h"

#include <host/elf_header.h>
#include <host/error.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

std::string cli::program_path()
{
    std::vector<char> path(4096);
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    return n > 0 ? std::string(path.data(), static_cast<size_t>(n)) : "";
}

int cli::command_check(int argc, char **argv)
{
    const std::string self = program_path();
    if (self.empty())
        throw host::Error(std::string("cannot find where softfilter lies: ") + std::strerror(errno));
    const std::string checker = self.substr(0, self.rfind('/') + 1) + "softfilter-check";
    std::vector<char *> args;
    args.push_back(const_cast<char *>("softfilter-check"));
    for (int i = 0; i < argc; i++)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(checker.c_str(), args.data());
    const int error = errno;
    // An ARM softfilter run under qemu-user on a machine that does not hand
    // ARM programs to qemu by itself (no binfmt_misc): qemu-arm runs the
    // ARM checker in its turn.
    host::ElfHeader header;
    std::string what;
    if (error == ENOEXEC && host::read_elf_header(checker, &header, &what) && host::is_arm32(header)) {
        args[0] = const_cast<char *>(checker.c_str());
        args.insert(args.begin(), const_cast<char *>("qemu-arm"));
        execvp("qemu-arm", args.data());
    }
    throw host::Error("cannot run " + checker + ": " + std::strerror(error));
}
