// SPDX-License-Identifier: MIT
#include "process_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace check {

// The parent of pid, from /proc; 0 when it cannot be read.
pid_t parent_of(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[1024];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    // pid (name) state ppid ...: the name may hold blanks and parentheses.
    const char *close_paren = std::strrchr(text, ')');
    char state = 0;
    int ppid = 0;
    if (!close_paren || std::sscanf(close_paren + 1, " %c %d", &state, &ppid) != 2)
        return 0;
    return static_cast<pid_t>(ppid);
}

// This process's children, from /proc; with session set, every process
// of that session or process group as well.
std::vector<pid_t> own_children(pid_t session)
{
    std::vector<pid_t> children;
    const pid_t self = getpid();
    DIR *proc = opendir("/proc");
    if (!proc)
        return children;
    while (dirent *entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid > 0 && pid != self &&
            (parent_of(pid) == self || (session > 0 && (getsid(pid) == session || getpgid(pid) == session))))
            children.push_back(pid);
    }
    closedir(proc);
    return children;
}

// Ends and reaps this process's children: returns how many there were.
unsigned end_own_children()
{
    unsigned ended = 0;
    for (;;) {
        for (pid_t child : own_children())
            kill(child, SIGKILL);
        int status = 0;
        const pid_t done = waitpid(-1, &status, 0);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            return ended;
        ended++;
    }
}

} // namespace check
