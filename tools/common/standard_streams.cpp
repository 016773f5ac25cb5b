// SPDX-License-Identifier: MIT
#include "standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace cli {

namespace {

bool closed_at_start[3];

} // namespace

void guard_standard_descriptors()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free number is fd itself, since those below are open.
        const int opened = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (opened != fd) {
            // Nothing can be trusted to print where it should: stop at once.
            _exit(127);
        }
        closed_at_start[fd] = true;
    }
}

bool standard_descriptor_was_closed(int fd)
{
    return fd >= 0 && fd <= 2 && closed_at_start[fd];
}

void finish_standard_output()
{
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (flushed && !std::ferror(stdout))
        return;
    if (standard_descriptor_was_closed(STDOUT_FILENO))
        throw std::runtime_error("standard output: write error: it was closed when the program started");
    if (error == EPIPE)
        throw std::runtime_error("standard output: the reader closed the pipe");
    throw std::runtime_error(std::string("standard output: write error") +
                             (error ? std::string(": ") + std::strerror(error) : std::string()));
}

} // namespace cli
