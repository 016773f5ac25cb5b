// SPDX-License-Identifier: MIT
#include "output_file.h"

#include <tools/common/standard_streams.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace cli {

namespace {

std::string why(int error) { return std::strerror(error); }

// Every signal whose default action ends the process and that a handler can
// catch. SIGPIPE is not among them: OutputFile ignores it.
std::vector<int> fatal_signals()
{
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,
                                SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGALRM,
                                SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,
                                SIGPWR,  SIGSYS};
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        signals.push_back(sig);
    return signals;
}

// The named temporary file that exists, so that a signal removes it too.
// One output is open at a time; the handler reads only these.
char pending_temp[PATH_MAX + 1];
volatile sig_atomic_t pending_set = 0;
struct sigaction previous_actions[NSIG];

// Removes the file, then lets the signal do what it did before: the
// previous handler or the default action runs as soon as this returns.
void remove_pending_temp(int sig, siginfo_t *info, void *)
{
    if (pending_set)
        unlink(pending_temp);
    pending_set = 0;
    sigaction(sig, &previous_actions[sig], nullptr);
    // A fault raised by the kernel comes again when the instruction runs
    // again; any other signal is sent again.
    const bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE;
    if (!fault || !info || info->si_code <= 0)
        raise(sig);
}

void install_handlers()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    for (int sig : fatal_signals()) {
        struct sigaction previous;
        if (sigaction(sig, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
            continue;
        previous_actions[sig] = previous;
        struct sigaction action = {};
        action.sa_sigaction = remove_pending_temp;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
}

// Holds off the fatal signals while a named file comes into being and is
// recorded, so that none can leave it unrecorded.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : fatal_signals())
            sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t previous_;
};

// Call with the signals held.
void watch_temp(const std::string &path)
{
    install_handlers();
    if (path.size() > PATH_MAX)
        return;
    std::memcpy(pending_temp, path.c_str(), path.size() + 1);
    pending_set = 1;
}

void unwatch_temp() { pending_set = 0; }

// The folder and the umask as the program started (keep_start_folder()).
std::string start_folder;
bool start_kept = false;
mode_t start_umask = 0;

mode_t new_file_mode()
{
    mode_t mask = start_umask;
    if (!start_kept) {
        mask = umask(0);
        umask(mask);
    }
    return 0666 & ~mask;
}

// path made absolute against the folder the program started in.
std::string from_start_folder(const std::string &path)
{
    if (path.empty() || path[0] == '/' || start_folder.empty())
        return path;
    return start_folder + "/" + path;
}

// ".NAME." in dir, NAME cut so that six more characters still make a valid
// file name whatever NAME's length.
std::string temp_prefix(const std::string &dir, const std::string &base)
{
    const size_t room = NAME_MAX - 8;
    return dir + "." + base.substr(0, room) + ".";
}

std::string random_suffix()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static uint64_t counter = 0;
    uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != sizeof bits) {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        bits = uint64_t(now.tv_nsec) ^ uint64_t(now.tv_sec) << 30 ^ uint64_t(getpid()) << 40;
    }
    bits += counter++ * 0x9e3779b97f4a7c15u;
    std::string suffix;
    for (int i = 0; i < 6; i++, bits /= 62)
        suffix += letters[bits % 62];
    return suffix;
}

// How much is written between two starts of the write-back.
const size_t flush_step = size_t(8) << 20;

} // namespace

void keep_start_folder()
{
    start_umask = umask(0);
    umask(start_umask);
    start_kept = true;
    std::vector<char> folder(PATH_MAX + 1);
    if (getcwd(folder.data(), folder.size()))
        start_folder = folder.data();
}

void remove_unfinished_output()
{
    if (pending_set)
        unlink(pending_temp);
    pending_set = 0;
}

OutputFile::OutputFile(const std::string &path)
{
    signal(SIGPIPE, SIG_IGN);
    if (path == "-") {
        name_ = "standard output";
        if (standard_descriptor_was_closed(STDOUT_FILENO))
            throw std::runtime_error("standard output: not open (it was closed when the program started)");
        fd_ = STDOUT_FILENO;
        return;
    }
    name_ = path;
    if (path.empty())
        throw std::runtime_error("empty output file name");

    // Named from the folder the program started in, whatever folder it is
    // in now; messages give the name as the user gave it.
    std::string target = from_start_folder(path);
    std::string shown = path;
    struct stat st;
    if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char *resolved = realpath(target.c_str(), nullptr);
        if (resolved) {
            target = shown = resolved;
            std::free(resolved);
        }
        // A dangling link is left to rename(), which replaces the link.
    }
    const bool replaces = stat(target.c_str(), &st) == 0;
    if (replaces) {
        if (S_ISDIR(st.st_mode))
            throw std::runtime_error(path + ": is a directory");
        if (!S_ISREG(st.st_mode)) {
            fd_ = open(target.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0)
                throw std::runtime_error(path + ": cannot open: " + why(errno));
            owns_fd_ = true;
            return;
        }
    }

    const size_t slash = target.rfind('/');
    dir_ = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    target_ = target;
    const size_t shown_slash = shown.rfind('/');
    shown_dir_ = shown_slash == std::string::npos ? "." : shown.substr(0, shown_slash + 1);
    const std::string &dir_shown = shown_dir_;

    // The unnamed file is linked at commit() through /proc/self/fd.
    if (!std::getenv("SOFTFILTER_NAMED_TEMP") && access("/proc/self/fd", X_OK) == 0) {
        fd_ = open(dir_.empty() ? "." : dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        unnamed_ = fd_ >= 0;
    }
    if (fd_ < 0) {
        // The file system refuses unnamed files: a named one, watched.
        std::string temp = temp_prefix(dir_, base) + "XXXXXX";
        SignalsHeld held;
        fd_ = mkostemp(&temp[0], O_CLOEXEC);
        if (fd_ < 0)
            throw std::runtime_error(path + ": cannot create a file in " + dir_shown + ": " +
                                     why(errno));
        temp_ = temp;
        watch_temp(temp_);
    }
    owns_fd_ = true;

    mode_t mode = new_file_mode();
    if (replaces) {
        // As the old file was. The owner first: a change of owner clears
        // the set-user-ID and set-group-ID bits. Either part may be refused
        // to a process that does not own the file; the group alone may not.
        if (fchown(fd_, st.st_uid, st.st_gid) != 0 && fchown(fd_, uid_t(-1), st.st_gid) != 0) {
        }
        mode = st.st_mode & 07777;
    }
    mode_ = mode;
    if (fchmod(fd_, mode) != 0) {
        const int error = errno;
        discard();
        throw std::runtime_error(path + ": cannot set the file mode: " + why(error));
    }
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard()
{
    if (owns_fd_ && fd_ >= 0)
        close(fd_);
    fd_ = -1;
    owns_fd_ = false;
    unnamed_ = false;
    if (!temp_.empty()) {
        SignalsHeld held;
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
    // A regular file's pages start for the disk as it is written, so that
    // the fsync() of commit() waits for the last of them only. A hint: where
    // the file system cannot, commit() writes them all.
    unflushed_ += size;
    if (!target_.empty() && unflushed_ >= flush_step) {
        sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
        unflushed_ = 0;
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
    const int fd = fd_;
    const bool regular = !target_.empty();
    // Set again after the last write, which clears the set-user-ID and
    // set-group-ID bits.
    if (regular && fchmod(fd, mode_) != 0) {
        const int error = errno;
        discard();
        throw std::runtime_error(name_ + ": cannot set the file mode: " + why(error));
    }
    // On disk before it replaces the old file, so that a crash leaves one
    // or the other, never an empty file under the old name.
    if (regular && fsync(fd) != 0) {
        const int error = errno;
        discard();
        throw std::runtime_error(name_ + ": write error: " + why(error));
    }
    if (unnamed_) {
        // A name of its own first: linkat() cannot replace a file, rename()
        // can, and does so in one step.
        const std::string prefix = temp_prefix(dir_, target_.substr(dir_.size()));
        const std::string proc = "/proc/self/fd/" + std::to_string(fd);
        int error = 0;
        for (int attempt = 0; attempt < 100; attempt++) {
            const std::string temp = prefix + random_suffix();
            SignalsHeld held;
            if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                temp_ = temp;
                watch_temp(temp_);
                break;
            }
            error = errno;
            if (error != EEXIST)
                break;
        }
        if (temp_.empty()) {
            discard();
            throw std::runtime_error(name_ + ": cannot create a file in " +
                                     shown_dir_ + ": " + why(error));
        }
        unnamed_ = false;
    }
    fd_ = -1;
    owns_fd_ = false;
    if (close(fd) != 0) {
        const int error = errno;
        discard();
        throw std::runtime_error(name_ + ": write error: " + why(error));
    }
    if (!regular)
        return;
    SignalsHeld held;
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        discard();
        throw std::runtime_error(name_ + ": cannot put the file in place: " + why(error));
    }
    temp_.clear();
    unwatch_temp();
}

} // namespace cli
