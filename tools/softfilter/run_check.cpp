// SPDX-License-Identifier: MIT
// 'softfilter check': runs softfilter-check, found next to this program, as
// git runs git-<name>. The checker interposes the allocator, so it lives in
// a process of its own; its report and exit status are the command's.
#include "commands.h"

#include <tools/common/program.h>

#include <host/error.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

int cli::command_check(int argc, char **argv)
{
    const std::string self = program_path();
    if (self.empty())
        throw host::Error(std::string("cannot find where softfilter lies: ") + std::strerror(errno));
    const std::string checker = self.substr(0, self.rfind('/') + 1) + "softfilter-check";
    std::vector<std::string> args{"softfilter-check"};
    args.insert(args.end(), argv, argv + argc);
    // An ARM softfilter run under qemu-user on a machine that does not hand
    // ARM programs to qemu by itself (no binfmt_misc) runs the ARM checker
    // under qemu-arm in its turn.
    throw host::Error(exec_program(checker, args));
}
