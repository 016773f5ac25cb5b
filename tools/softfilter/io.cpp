/*
 * Opens inputs, fills buffers from them and writes outputs that take their final name only when
 * commit() succeeds. The constructor picks one of three routes: standard output, an existing
 * non-regular file opened in place, or a temporary file beside the target. Afterwards owns_fd_ and
 * temp_ tell write(), commit() and discard() which route was taken. While a temporary file exists
 * its path is also kept in pending_temp, where the signal handler finds it.
 */
#include "io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace cli {

namespace {

std::string why(int error) { return std::strerror(error); }

// The temporary file being written, so that an interrupt or a kill removes
// it too. One output is open at a time; the handler reads only this array.
char pending_temp[PATH_MAX + 1];

// The signal is blocked while its own handler runs, so the raised one waits until this returns.
// Then the default action ends the process, and the parent sees a death by that signal.
void remove_pending_temp(int sig)
{
    if (pending_temp[0])
        unlink(pending_temp);
    signal(sig, SIG_DFL);
    raise(sig);
}

void watch_temp(const std::string &path)
{
    if (path.size() > PATH_MAX)
        return;
    // The extra byte copies the terminating NUL. A non-empty first byte is what tells the handler
    // that there is a file to remove.
    std::memcpy(pending_temp, path.c_str(), path.size() + 1);
    static bool installed = false;
    if (!installed) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction action = {};
            action.sa_handler = remove_pending_temp;
            sigemptyset(&action.sa_mask);
            sigaction(sig, &action, nullptr);
        }
        installed = true;
    }
}

void unwatch_temp() { pending_temp[0] = '\0'; }

mode_t new_file_mode()
{
    // umask() can be read only by setting it, hence the second call to put it back. A mask of 022
    // gives 0666 & ~022 = 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

int open_input(const std::string &path)
{
    if (path == "-")
        return STDIN_FILENO;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error(path + ": cannot open: " + why(errno));
    struct stat st;
    // open() with O_RDONLY succeeds on a directory, so it has to be refused here and not at the
    // first read.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        throw std::runtime_error(path + ": is a directory");
    }
    return fd;
}

void close_input(int fd)
{
    if (fd != STDIN_FILENO && fd >= 0)
        close(fd);
}

std::string input_name(const std::string &path)
{
    return path == "-" ? "standard input" : path;
}

size_t read_full(int fd, void *data, size_t size, const std::string &name)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, static_cast<char *>(data) + done, size - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(name + ": read error: " + why(errno));
        }
        // End of input: asked for 100 bytes with 60 left, the first read gives 60, the next 0, and
        // the caller gets 60.
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

OutputFile::OutputFile(const std::string &path)
{
    signal(SIGPIPE, SIG_IGN);
    if (path == "-") {
        name_ = "standard output";
        fd_ = STDOUT_FILENO;
        return;
    }
    name_ = path;
    if (path.empty())
        throw std::runtime_error("empty output file name");

    std::string target = path;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char *resolved = realpath(path.c_str(), nullptr);
        if (resolved) {
            target = resolved;
            std::free(resolved);
        }
        // A dangling link is left to rename(), which replaces the link.
    }
    // Looks at the resolved target, where the lstat() above looked at the link itself.
    if (stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            throw std::runtime_error(path + ": is a directory");
        if (!S_ISREG(st.st_mode)) {
            fd_ = open(target.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0)
                throw std::runtime_error(path + ": cannot open: " + why(errno));
            // Owned but without temp_: commit() closes this descriptor and renames nothing.
            owns_fd_ = true;
            return;
        }
    }

    // "out/clip.raw" gives dir "out/", base "clip.raw" and the template "out/.clip.raw.XXXXXX". It
    // must be the same directory because rename() cannot cross file systems.
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = dir + "." + base + ".XXXXXX";
    fd_ = mkostemp(&temp[0], O_CLOEXEC);
    if (fd_ < 0)
        throw std::runtime_error(path + ": cannot create a file in " +
                                 (dir.empty() ? std::string(".") : dir) + ": " + why(errno));
    owns_fd_ = true;
    temp_ = temp;
    target_ = target;
    watch_temp(temp_);
    // mkostemp() creates the file with mode 0600, which would otherwise stay on the finished
    // output.
    if (fchmod(fd_, new_file_mode()) != 0) {
        const int error = errno;
        // The destructor does not run when a constructor throws, so the clean-up is called by
        // hand, after errno is saved from it.
        discard();
        throw std::runtime_error(path + ": cannot set the file mode: " + why(error));
    }
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard()
{
    if (owns_fd_ && fd_ >= 0)
        close(fd_);
    // These resets make a second call harmless, as when the destructor follows a failed commit().
    fd_ = -1;
    owns_fd_ = false;
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        temp_.clear();
        unwatch_temp();
    }
}

void OutputFile::write(const void *data, size_t size)
{
    if (fd_ < 0)
        throw std::runtime_error(name_ + ": written after it was closed");
    size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd_, static_cast<const char *>(data) + done, size - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EPIPE)
                throw std::runtime_error(name_ + ": the reader closed the pipe");
            throw std::runtime_error(name_ + ": write error: " + why(errno));
        }
        done += static_cast<size_t>(put);
    }
}

void OutputFile::commit()
{
    if (fd_ < 0)
        throw std::runtime_error(name_ + ": committed after it was closed");
    if (!owns_fd_) {
        fd_ = -1;
        return;
    }
    // Given up before close(), so that a discard() on a failure path cannot close the same number
    // twice.
    const int fd = fd_;
    fd_ = -1;
    owns_fd_ = false;
    // On disk before it replaces the old file, so that a crash leaves one
    // or the other, never an empty file under the old name.
    const bool synced = temp_.empty() || fsync(fd) == 0;
    // Kept because close() may overwrite errno. The close() below comes first in its condition, so
    // the descriptor is closed even after a failed fsync().
    const int sync_error = errno;
    if (close(fd) != 0 || !synced) {
        const int error = synced ? errno : sync_error;
        discard();
        throw std::runtime_error(name_ + ": write error: " + why(error));
    }
    if (temp_.empty())
        return;
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        discard();
        throw std::runtime_error(name_ + ": cannot put the file in place: " + why(error));
    }
    // Forgotten now that the file has its final name; otherwise the destructor would try to unlink
    // the old temporary name.
    temp_.clear();
    unwatch_temp();
}

} // namespace cli
