// SPDX-License-Identifier: MIT
#include "input_file.h"

#include <tools/common/standard_streams.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace cli {

// Opens, checks and reads the inputs of a command, treating "-" as standard input throughout.
// open_input() and close_input() form a pair around read_full(), which gathers whole frames from
// short reads. The remaining functions work from paths or descriptors alone and share no state.
// refuse_output_over_input() has to run before the output is opened for writing, since truncation
// would already have destroyed the input.
int open_input(const std::string &path)
{
    if (path == "-") {
        if (standard_descriptor_was_closed(STDIN_FILENO))
            throw std::runtime_error("standard input: not open (it was closed when the program started)");
        return STDIN_FILENO;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error(path + ": cannot open: " + std::strerror(errno));
    struct stat st;
    // Opening a directory read-only succeeds, so without this test the failure would only show up
    // at the first read.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        throw std::runtime_error(path + ": is a directory");
    }
    return fd;
}

void close_input(int fd)
{
    // Standard input was not opened here and stays open; a negative descriptor is ignored.
    if (fd != STDIN_FILENO && fd >= 0)
        close(fd);
}

std::string input_name(const std::string &path)
{
    return path == "-" ? "standard input" : path;
}

void refuse_output_over_input(const std::string &input, const std::string &output)
{
    struct stat in, out;
    const bool have_in = input == "-" ? fstat(STDIN_FILENO, &in) == 0 : stat(input.c_str(), &in) == 0;
    const bool have_out =
        output == "-" ? fstat(STDOUT_FILENO, &out) == 0 : stat(output.c_str(), &out) == 0;
    // If either side cannot be examined there is nothing to compare. Character devices pass
    // because a terminal can be both input and output.
    if (!have_in || !have_out || S_ISCHR(out.st_mode))
        return;
    if (in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        throw std::runtime_error((output == "-" ? std::string("standard output") : output) +
                                 ": is the input file" +
                                 (input == output ? std::string(" itself")
                                                  : " " + input_name(input) + " under another name") +
                                 "; writing it would destroy the input, so nothing was done "
                                 "(give another OUTPUT)");
}

void widen_pipe(int fd, size_t bytes)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return;
    const int now = fcntl(fd, F_GETPIPE_SZ);
    // Never shrinks a pipe that is already large enough.
    if (now < 0 || size_t(now) >= bytes)
        return;
    long most = 1 << 20;
    if (FILE *limit = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
        if (std::fscanf(limit, "%ld", &most) != 1)
            most = 1 << 20;
        std::fclose(limit);
    }
    // Capped at INT_MAX because fcntl() takes the size as an int. With 1048576 wanted and 65536
    // now, the loop below tries 1048576, 524288, 262144 and 131072, then gives up.
    const long wanted = long(std::min<size_t>(bytes, size_t(std::min(most, long(INT_MAX)))));
    // Refused above the limit of an unprivileged process, or past the
    // user's share of pipe memory: each smaller size is tried in turn.
    for (long size = wanted; size > now; size /= 2)
        if (fcntl(fd, F_SETPIPE_SZ, int(size)) >= 0)
            return;
}

size_t read_full(int fd, void *data, size_t size, const std::string &name)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, static_cast<char *>(data) + done, size - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(name + ": read error: " + std::strerror(errno));
        }
        // End of file: the short count tells the caller that the last frame is missing or
        // incomplete.
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

} // namespace cli

bool cli::is_video_input(const std::string &input)
{
    if (input == "-" || input.compare(0, 9, "testcard:") == 0)
        return false;
    // The length test keeps size() - 4 from wrapping around on a short name. Case is ignored, so
    // "A.PNG" is a picture too.
    if (input.size() >= 4) {
        std::string suffix = input.substr(input.size() - 4);
        for (char &c : suffix)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (suffix == ".png")
            return false;
    }
    struct stat st;
    if (stat(input.c_str(), &st) != 0)
        return true; // the video reader says why it cannot be opened
    if (S_ISDIR(st.st_mode))
        return false;
    // Bytes read from a FIFO or device could not be put back, so these are judged without opening
    // them.
    if (!S_ISREG(st.st_mode))
        return true;
    const int fd = open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return true;
    unsigned char start[8] = {};
    const ssize_t got = read(fd, start, sizeof start);
    close(fd);
    static const unsigned char png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // All 8 bytes must be there and match; a shorter or empty file counts as video.
    return !(got == 8 && std::memcmp(start, png_signature, 8) == 0);
}
