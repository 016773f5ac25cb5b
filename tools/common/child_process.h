/* SPDX-License-Identifier: MIT */
// The one way the programs start another program: as a child that ends
// with its parent, with the descriptors it is given, or in place of this
// process. A 32-bit ARM program that this machine does not run itself runs
// under qemu-arm.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace cli {

struct ChildProcess {
    // The program's file, and the arguments after its name. A caller puts
    // "--" before an argument that is a file name, so that a name such as
    // "-k.so" is never taken as an option.
    std::string program;
    std::vector<std::string> args;
    // The child's argv[0]; the program's file when empty.
    std::string name;

    // The child's standard input, output and error: -1 as this process has
    // them, else this process's descriptor, which the child gets in their
    // place.
    int in = -1;
    int out = -1;
    int err = -1;
    // More descriptors, each this process's descriptor (first) at the
    // number (second) in the child. Every other descriptor is closed on
    // exec, as the programs open them all with O_CLOEXEC.
    std::vector<std::pair<int, int>> fds;

    // The child is killed (SIGKILL) when this process ends, however it
    // ends, a fatal signal included, and it runs in a process group of its
    // own, so that what it signals to its group never reaches this process.
    // The kernel ties this to the thread that starts the child: start it
    // from the thread that lives as long as the program (main's).
    bool ends_with_parent = true;

    pid_t pid = -1;

    // Starts the child. Throws std::runtime_error "cannot run PROGRAM: ..."
    // when it cannot be started (also when the program cannot be executed).
    void start();
    // Waits for the child to end and returns its status as waitpid() gives
    // it; pid is -1 after.
    int wait();
    // Kills the child, if it runs, and waits for it.
    void stop();
    // Runs the program in place of this process. Returns only when nothing
    // could be started, with the reason ("cannot run PROGRAM: ...").
    std::string exec() const;
};

// "exit status N" or "signal N": how a child ended, from wait()'s status.
std::string describe_status(int status);

} // namespace cli
