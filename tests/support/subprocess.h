/* SPDX-License-Identifier: MIT */
// Runs a program as a subprocess, feeding its standard input and capturing
// its standard output and error, for the tests that drive the softfilter
// program as its users do.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

namespace test {

struct ProgramResult {
    bool exited = false; // false: killed by a signal
    int status = -1;     // the exit status when exited
    std::string out;
    std::string err;
};

enum class Stdout { capture, closed };

// The words that run program with args. In a cross build they start with the
// emulator's (SOFTFILTER_TEST_EMULATOR, separated by spaces): a test running
// under qemu-user cannot exec another program of the target directly where
// the machine has no binfmt_misc entry for it.
inline std::vector<std::string> command_line(const std::string &program,
                                             const std::vector<std::string> &args)
{
    std::vector<std::string> words;
#ifdef SOFTFILTER_TEST_EMULATOR
    const std::string emulator = SOFTFILTER_TEST_EMULATOR;
    for (size_t start = 0; start < emulator.size();) {
        const size_t end = std::min(emulator.find(' ', start), emulator.size());
        if (end > start)
            words.push_back(emulator.substr(start, end - start));
        start = end + 1;
    }
#endif
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// The argv that execv and posix_spawn take for words: pointers into words,
// which must outlive it, and a null pointer at the end.
inline std::vector<char *> exec_argv(std::vector<std::string> &words)
{
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    return argv;
}

// Runs program with args, feeding input on standard input. With
// Stdout::closed the pipe's read end is closed at once, as a reader that
// went away.
inline ProgramResult run_words(std::vector<std::string> argv_strings, const std::string &input,
                               Stdout mode);

inline ProgramResult run_program(const std::string &program, const std::vector<std::string> &args,
                                 const std::string &input = "", Stdout mode = Stdout::capture)
{
    return run_words(command_line(program, args), input, mode);
}

// Runs a program of this machine (nm, ffprobe...) with args, never through
// the emulator.
inline ProgramResult run_host_program(const std::string &program, const std::vector<std::string> &args,
                                      const std::string &input = "", Stdout mode = Stdout::capture)
{
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    return run_words(words, input, mode);
}

// Runs argv_strings[0], a path, with the words after it as its arguments.
inline ProgramResult run_words(std::vector<std::string> argv_strings, const std::string &input,
                               Stdout mode)
{
    const std::string program = argv_strings.at(0);
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
        posix_spawn_file_actions_addclose(&actions, fd);

    std::vector<char *> argv = exec_argv(argv_strings);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (spawned != 0)
        throw std::runtime_error("cannot run " + program);
    if (mode == Stdout::closed) {
        close(out[0]);
        out[0] = -1;
    }

    // The parent ignores SIGPIPE too, for a child that stops reading.
    signal(SIGPIPE, SIG_IGN);
    ProgramResult result;
    size_t written = 0;
    int in_fd = in[1];
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    } else {
        // A blocking write could wait on a child that waits for us to read.
        fcntl(in_fd, F_SETFL, fcntl(in_fd, F_GETFL) | O_NONBLOCK);
    }
    while (in_fd >= 0 || out[0] >= 0 || err[0] >= 0) {
        std::vector<pollfd> fds;
        if (in_fd >= 0)
            fds.push_back({in_fd, POLLOUT, 0});
        if (out[0] >= 0)
            fds.push_back({out[0], POLLIN, 0});
        if (err[0] >= 0)
            fds.push_back({err[0], POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (const pollfd &p : fds) {
            if (!p.revents)
                continue;
            if (p.fd == in_fd) {
                const ssize_t n = write(in_fd, input.data() + written,
                                        std::min<size_t>(65536, input.size() - written));
                if (n > 0)
                    written += size_t(n);
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buffer[65536];
            const ssize_t n = read(p.fd, buffer, sizeof buffer);
            std::string &sink = p.fd == out[0] ? result.out : result.err;
            if (n > 0) {
                sink.append(buffer, size_t(n));
            } else {
                close(p.fd);
                (p.fd == out[0] ? out[0] : err[0]) = -1;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exited = WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status) : -WTERMSIG(status);
    return result;
}

// What a program wrote to the terminal it ran on, and how it ended.
struct TerminalResult {
    bool exited = false; // false: killed by a signal
    int status = -1;     // the exit status when exited
    std::string screen;
};

// Runs program with args (through the emulator in a cross build) with its
// standard input, output and error on a new pseudo-terminal, or its
// standard output into the file stdout_path when that is given, and reads
// the terminal until the program ends.
inline TerminalResult run_on_terminal(const std::string &program, const std::vector<std::string> &args,
                                      const std::string &stdout_path = "")
{
    std::vector<std::string> words = command_line(program, args);
    std::vector<char *> argv = exec_argv(words);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0)
        throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        if (!stdout_path.empty()) {
            const int out = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0)
                _exit(126);
            dup2(out, 1);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    TerminalResult result;
    char buffer[4096];
    ssize_t n;
    while ((n = read(terminal, buffer, sizeof buffer)) > 0)
        result.screen.append(buffer, size_t(n));
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exited = WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace test
