// SPDX-License-Identifier: MIT
#include "program.h"

#include "options.h"
#include "standard_streams.h"
#include "text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

namespace cli {

std::string program_path()
{
    std::vector<char> path(4096);
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    return n > 0 ? std::string(path.data(), static_cast<size_t>(n)) : "";
}

int run_main(const std::string &who, const char *doing, const std::function<int()> &body)
{
    // Messages may hold names and paths from outside: they are shown
    // escaped, so that each stays one line and sends a terminal nothing.
    try {
        const int status = body();
        finish_standard_output();
        return status;
    } catch (const UsageError &e) {
        std::fprintf(stderr, "%s: %s\n", who.c_str(), printable(e.what()).c_str());
        std::fprintf(stderr, "Run '%s --help' for usage.\n", who.c_str());
        return exit_usage;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "%s: out of memory while running %s\n", who.c_str(), doing);
        return exit_failure;
    } catch (const std::length_error &) {
        // A container asked for more than it can hold.
        std::fprintf(stderr, "%s: out of memory while running %s\n", who.c_str(), doing);
        return exit_failure;
    } catch (const std::logic_error &) {
        // A library's own text (basic_string, vector...) would say nothing
        // to a user; every error of the programs' own is a runtime_error.
        std::fprintf(stderr, "%s: internal error\n", who.c_str());
        return exit_failure;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", who.c_str(), printable(e.what()).c_str());
        return exit_failure;
    }
}

namespace {

// The first of PATH's folders that holds an executable named name.
std::string find_on_path(const char *name)
{
    const char *path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t end = folders.find(':', start);
        std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (folder.empty())
            folder = ".";
        const std::string candidate = folder + "/" + name;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            return "";
        start = end + 1;
    }
}

} // namespace

std::string arm_emulator() { return find_on_path("qemu-arm"); }

} // namespace cli
