// SPDX-License-Identifier: MIT
#include "foreign_video.h"

#include "foreign_arch.h"
#include "output_file.h"
#include "picture.h"

#include <tools/common/options.h>
#include <tools/common/text.h>

#include <host/error.h>
#include <host/format.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace cli {

namespace {

// Starts words with standard input and output on the given descriptors (-1:
// as this process has them). Throws std::runtime_error when it cannot.
pid_t spawn(const std::vector<std::string> &words, int in, int out, int err)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&actions, in, 0);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    if (err >= 0)
        posix_spawn_file_actions_adddup2(&actions, err, 2);
    std::vector<char *> argv;
    for (const std::string &word : words)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        throw std::runtime_error("cannot run " + words[0] + ": " + std::strerror(failed));
    return pid;
}

int wait_for(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

void write_all(int fd, const uint8_t *data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t put = write(fd, data + done, size - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            throw std::runtime_error(std::strerror(errno));
        done += size_t(put);
    }
}

// What one command of the armhf build prints, standard error with
// standard output, and how it ended.
std::string run_captured(const std::vector<std::string> &words, int *status)
{
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    pid_t pid;
    try {
        pid = spawn(words, -1, pipe_fds[1], pipe_fds[1]);
    } catch (...) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        throw;
    }
    close(pipe_fds[1]);
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, size_t(got));
    }
    close(pipe_fds[0]);
    *status = wait_for(pid);
    return text;
}

// The value after "label:" on the line that starts with it.
std::string field(const std::string &report, const std::string &label)
{
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, label.size() + 1, label + ":") == 0) {
            const size_t start = line.find_first_not_of(' ', label.size() + 1);
            return start == std::string::npos ? "" : line.substr(start);
        }
    return "";
}

// The last line of what a command printed: its error.
std::string last_line(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    const size_t newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

} // namespace

ForeignVideoFilter::ForeignVideoFilter(const std::string &plugin, unsigned fmt,
                                       const Settings &settings)
    : plugin_(plugin), in_fmt_(fmt)
{
    const ArmhfRunner runner = find_armhf_runner(plugin);
    qemu_ = runner.qemu;
    program_ = runner.program;
    for (const std::string &file : settings.config_files) {
        settings_.push_back("--config");
        settings_.push_back(file);
    }
    for (const auto &set : settings.sets) {
        settings_.push_back("--set");
        settings_.push_back(set.first + "=" + std::to_string(set.second));
    }
    video_.in_fmt = fmt;
    video_.out_fmt = 0;
    video_.output_size = [this](unsigned width, unsigned height) {
        return output_size(width, height);
    };
    video_.run = [this](host::Frame &output, const host::Frame &input) { run(output, input); };
    video_.finish = [this] { finish(); };
    // The formats, and the output format for fmt, as the armhf build
    // reports them.
    output_size(240, 160);
}

ForeignVideoFilter::~ForeignVideoFilter()
{
    if (to_child_ >= 0)
        close(to_child_);
    if (from_child_ >= 0)
        close(from_child_);
    if (child_ > 0) {
        kill(child_, SIGTERM);
        wait_for(child_);
    }
}

std::vector<std::string> ForeignVideoFilter::command(const std::vector<std::string> &args) const
{
    std::vector<std::string> words{qemu_, program_};
    words.insert(words.end(), args.begin(), args.end());
    words.insert(words.end(), settings_.begin(), settings_.end());
    return words;
}

// Asked of the armhf build's info, whose report holds, for each format
// the plug-in accepts, "FMT input:  output FMT, N thread(s), WxH in -> WxH out".
host::Size ForeignVideoFilter::output_size(unsigned width, unsigned height)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    int status = 0;
    const std::string report =
        run_captured(command({"info", plugin_, "--size", size}), &status);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(plugin_ + ": the armhf build " + program_ +
                                 " could not report on it: " + last_line(report));
    const std::string accepted = field(report, "input formats");
    const std::string line = field(report, host::format_name(in_fmt_) + std::string(" input"));
    if (line.empty())
        throw host::Error(plugin_ + ": does not accept " + host::format_name(in_fmt_) +
                          " input (it accepts " + accepted + ")");
    std::istringstream words(line);
    std::string output_word, out_format;
    words >> output_word >> out_format;
    if (!out_format.empty() && out_format.back() == ',')
        out_format.pop_back();
    const unsigned out_fmt = parse_format(out_format);
    if (!out_fmt)
        throw host::Error(plugin_ + ": declares output format " + out_format + " for " +
                          host::format_name(in_fmt_) + " input, which softfilter cannot write");
    const size_t arrow = line.find("-> ");
    unsigned out_width = 0, out_height = 0;
    if (arrow == std::string::npos ||
        std::sscanf(line.c_str() + arrow + 3, "%ux%u", &out_width, &out_height) != 2)
        throw std::runtime_error(plugin_ + ": the armhf build " + program_ +
                                 " reported no output size: " + line);
    check_picture_size(out_width, out_height,
                       plugin_ + ": the output it declares for " + size + " input");
    video_.out_fmt = out_fmt;
    width_ = width;
    height_ = height;
    return host::Size{out_width, out_height};
}

void ForeignVideoFilter::start(unsigned width, unsigned height)
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    // A child that ends early shows as a write error, not as SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    const std::string pix_fmt = in_fmt_ == SOFTFILTER_FMT_RGB565 ? "rgb565le" : "bgr0";
    try {
        child_ = spawn(command({"apply", plugin_, "-q", "--raw",
                                std::to_string(width) + "x" + std::to_string(height),
                                "--pix-fmt", pix_fmt, "-", "-"}),
                       in[0], out[1], -1);
    } catch (...) {
        for (int fd : {in[0], in[1], out[0], out[1]})
            close(fd);
        throw;
    }
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
}

std::string ForeignVideoFilter::describe_end(int status) const
{
    std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                        : "signal " + std::to_string(WTERMSIG(status));
    return plugin_ + ": the armhf build " + program_ + " running it ended with " + how;
}

void ForeignVideoFilter::run(host::Frame &output, const host::Frame &input)
{
    if (child_ < 0)
        start(input.width(), input.height());
    bool ended = false;
    try {
        write_all(to_child_, input.data(), input.size());
    } catch (const std::runtime_error &) {
        ended = true;
    }
    if (!ended && read_full(from_child_, output.data(), output.size(), plugin_) == output.size())
        return;
    close(to_child_);
    to_child_ = -1;
    const int status = wait_for(child_);
    child_ = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        throw std::runtime_error(plugin_ + ": the armhf build " + program_ +
                                 " running it gave fewer frames than it was given");
    throw std::runtime_error(describe_end(status));
}

void ForeignVideoFilter::finish()
{
    if (child_ < 0)
        return;
    close(to_child_);
    to_child_ = -1;
    char extra;
    const size_t got = read_full(from_child_, &extra, 1, plugin_);
    close(from_child_);
    from_child_ = -1;
    const int status = wait_for(child_);
    child_ = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(describe_end(status));
    if (got)
        throw std::runtime_error(plugin_ + ": the armhf build " + program_ +
                                 " running it gave more frames than it was given");
}

} // namespace cli
