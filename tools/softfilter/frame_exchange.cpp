// SPDX-License-Identifier: MIT
#include "frame_exchange.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace cli {

// Carries newline-terminated messages over a stream socket, which keeps no message boundaries of
// its own. send() loops until the whole line is written, and receive() collects chunks in buffer_
// until a newline appears. The descriptor is borrowed: whoever made the channel closes it.
void LineChannel::send(const std::string &line)
{
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL: an end that has gone is an error here, not SIGPIPE.
        const ssize_t put = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            throw std::runtime_error(std::string("the frame socket: ") + std::strerror(errno));
        done += size_t(put);
    }
}

bool LineChannel::receive(std::string *line)
{
    for (;;) {
        const size_t newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            *line = buffer_.substr(0, newline);
            // What follows the newline stays for the next call. If one read brings "name A\nready
            // B\n", this call returns "name A" and the next returns "ready B" without reading.
            buffer_.erase(0, newline + 1);
            return true;
        }
        char chunk[256];
        const ssize_t got = read(fd_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        buffer_.append(chunk, size_t(got));
    }
}

} // namespace cli
