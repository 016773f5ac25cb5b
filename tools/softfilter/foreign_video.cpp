// SPDX-License-Identifier: MIT
#include "foreign_video.h"

#include "foreign_arch.h"
#include "picture.h"

#include <tools/common/options.h>
#include <tools/common/text.h>

#include <host/error.h>
#include <host/format.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <sstream>
#include <stdexcept>

namespace cli {

namespace {

// Runs a plug-in in a child process and lets the video code call it as if it were local. The
// constructor starts the child, reads its opening lines, and fills video_ with lambdas that
// forward to output_size(), run() and finish(). After that, requests and answers alternate as
// lines on a socket, while pixels go through a shared memory file. The remembered input size and
// out_ fix the layout of that memory, so run() brings them up to date before it computes offsets.
// A closed socket is marked by socket_ being -1.
std::string system_error(const char *what)
{
    return std::string("cannot make ") + what + ": " + std::strerror(errno);
}

} // namespace

ForeignVideoFilter::ForeignVideoFilter(const std::string &plugin, unsigned fmt, const Settings &settings)
    : plugin_(plugin), in_fmt_(fmt)
{
    program_ = armhf_build_for(plugin);
    int pair[2];
    // Close-on-exec keeps socket_ out of the child. If the child inherited a copy of this end,
    // closing it here would never show the child an end of stream, and finish() would wait
    // forever.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw std::runtime_error(system_error("a socket"));
    socket_ = pair[0];
    channel_ = LineChannel(socket_);
    memory_fd_ = memfd_create("softfilter-frames", MFD_CLOEXEC);
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (memory_fd_ < 0 || nothing < 0) {
        close(pair[1]);
        if (nothing >= 0)
            close(nothing);
        throw std::runtime_error(system_error("the frame memory"));
    }

    child_.program = program_;
    child_.name = "softfilter";
    child_.args = {"serve-frames", "--format", host::format_name(fmt)};
    for (const std::string &file : settings.config_files)
        child_.args.insert(child_.args.end(), {"--config", file});
    for (const auto &set : settings.sets)
        child_.args.insert(child_.args.end(), {"--set", set.first + "=" + std::to_string(set.second)});
    child_.args.insert(child_.args.end(), {"--", plugin});
    // Its standard output is the user's, as the plug-in's is on the native
    // path; it reads nothing, and a terminal's input is not its to stop on.
    child_.in = nothing;
    child_.fds = {{pair[1], frame_socket_fd}, {memory_fd_, frame_memory_fd}};
    try {
        child_.start();
    } catch (...) {
        close(pair[1]);
        close(nothing);
        throw;
    }
    // The child now has its own copy of this end. Ours must go, or read() in
    // LineChannel::receive() would not report the end when the child dies.
    close(pair[1]);
    close(nothing);

    // What the plug-in is and read, then that it is ready.
    std::string line;
    // Reads lines until one is neither a name nor a setting. For "setting 4 px", the space is
    // found at index 9, so "4" is parsed as the value and "px" is kept as the key; a value that
    // does not parse drops the setting silently.
    for (;;) {
        line = answer("");
        if (line.compare(0, 5, "name ") == 0) {
            name_ = line.substr(5);
        } else if (line.compare(0, 8, "setting ") == 0) {
            const size_t space = line.find(' ', 8);
            int32_t value = 0;
            if (space != std::string::npos && parse_int32(line.substr(8, space - 8), &value))
                settings_read_.emplace_back(line.substr(space + 1), value);
        } else {
            break;
        }
    }
    if (line.compare(0, 6, "ready ") != 0)
        throw std::runtime_error(plugin_ + ": the armhf build " + program_ + " answered " + printable(line));
    const std::string ready = line.substr(6);
    video_.in_fmt = fmt;
    video_.out_fmt = parse_format(ready);
    if (!video_.out_fmt)
        throw std::runtime_error(plugin_ + ": the armhf build " + program_ + " reported output format " + ready);
    // These lambdas hold this, so a copy of video() must not be called after the object is gone.
    // That is also why the class cannot be copied.
    video_.output_size = [this](unsigned width, unsigned height) { return output_size(width, height); };
    video_.run = [this](host::Frame &output, const host::Frame &input) { run(output, input); };
    video_.finish = [this] { finish(); };
}

ForeignVideoFilter::~ForeignVideoFilter()
{
    // Closing the socket first gives a child waiting for a request its end of stream before stop()
    // is called.
    if (socket_ >= 0)
        close(socket_);
    child_.stop();
    if (memory_)
        munmap(memory_, memory_size_);
    if (memory_fd_ >= 0)
        close(memory_fd_);
}

std::string ForeignVideoFilter::answer(const char *expected)
{
    std::string line;
    if (!channel_.receive(&line)) {
        // No line means the child can answer no more. Setting socket_ to -1 keeps finish() and the
        // destructor from closing the descriptor again, and wait() supplies the status for the
        // message.
        close(socket_);
        socket_ = -1;
        const int status = child_.wait();
        throw std::runtime_error(plugin_ + ": the armhf build " + program_ + " running it ended with " +
                                 describe_status(status));
    }
    // Checked before the expected word, since an error can take the place of any answer.
    if (line.compare(0, 6, "error ") == 0)
        throw host::Error(line.substr(6));
    // Any line but an error, for a caller that reads several kinds.
    if (!*expected)
        return line;
    const std::string prefix = std::string(expected) + " ";
    if (line.compare(0, prefix.size(), prefix) == 0)
        return line.substr(prefix.size());
    // An answer without arguments, such as "done", has no trailing space and so misses the prefix
    // test above.
    if (line == expected)
        return "";
    throw std::runtime_error(plugin_ + ": the armhf build " + program_ + " answered " + printable(line));
}

host::Size ForeignVideoFilter::output_size(unsigned width, unsigned height)
{
    channel_.send("size " + std::to_string(width) + " " + std::to_string(height));
    std::istringstream words(answer("output"));
    host::Size out{0, 0};
    if (!(words >> out.width >> out.height))
        throw std::runtime_error(plugin_ + ": the armhf build " + program_ + " reported no output size");
    check_picture_size(out.width, out.height,
                       plugin_ + ": the output it declares for " + std::to_string(width) + "x" +
                           std::to_string(height) + " input");
    // Remembered only once the size has passed the check, so a refused size is never used to lay
    // out a frame.
    width_ = width;
    height_ = height;
    out_ = out;
    return out;
}

uint8_t *ForeignVideoFilter::memory_for(size_t bytes)
{
    // The mapping only grows: a smaller frame reuses it, and pointers from earlier calls become
    // invalid when it is replaced.
    if (bytes <= memory_size_)
        return memory_;
    if (memory_)
        munmap(memory_, memory_size_);
    // Cleared before the steps that can throw, so that the destructor does not unmap the old
    // address a second time.
    memory_ = nullptr;
    memory_size_ = 0;
    if (ftruncate(memory_fd_, off_t(bytes)) != 0)
        throw std::bad_alloc();
    void *data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, memory_fd_, 0);
    if (data == MAP_FAILED)
        throw std::bad_alloc();
    memory_ = static_cast<uint8_t *>(data);
    memory_size_ = bytes;
    return memory_;
}

void ForeignVideoFilter::run(host::Frame &output, const host::Frame &input)
{
    // A change of input size, or a first frame without an earlier size request, needs a new out_
    // before the sums below.
    if (input.width() != width_ || input.height() != height_)
        output_size(input.width(), input.height());
    const size_t in_row = size_t(input.width()) * host::pixel_bytes(in_fmt_);
    const size_t out_row = size_t(out_.width) * host::pixel_bytes(video_.out_fmt);
    // For 240x160 input at 2 bytes a pixel, the input takes 76800 bytes and the output starts at
    // 77824, the next multiple of 4096.
    const size_t offset = output_offset(in_row * input.height());
    const size_t out_bytes = out_row * out_.height;
    uint8_t *memory = memory_for(offset + out_bytes);
    // The plug-in's output starts as the host's buffer holds it, as on the
    // native path: what the plug-in leaves unwritten stays as it was there.
    const size_t copied = std::min(out_row, size_t(output.width()) * host::pixel_bytes(video_.out_fmt));
    for (unsigned y = 0; y < out_.height && y < output.height(); y++)
        std::memcpy(memory + offset + y * out_row, output.row(y), copied);
    for (unsigned y = 0; y < input.height(); y++)
        std::memcpy(memory + y * in_row, input.row(y), in_row);
    channel_.send("frame " + std::to_string(input.width()) + " " + std::to_string(input.height()) + " " +
                  std::to_string(out_.width) + " " + std::to_string(out_.height));
    // Blocks until the child is done with the frame; reading the output rows earlier could pick up
    // unfinished pixels.
    answer("done");
    for (unsigned y = 0; y < out_.height && y < output.height(); y++)
        std::memcpy(output.row(y), memory + offset + y * out_row, copied);
}

void ForeignVideoFilter::finish()
{
    if (socket_ < 0)
        return;
    // The closed socket is the end-of-stream message, so it must precede wait(): the child serves
    // requests until then.
    close(socket_);
    socket_ = -1;
    const int status = child_.wait();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(plugin_ + ": the armhf build " + program_ + " running it ended with " +
                                 describe_status(status));
}

} // namespace cli
