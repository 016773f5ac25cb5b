/* SPDX-License-Identifier: MIT */
/*
 * Loaded into softfilter by LD_PRELOAD for the tests of its output file:
 * makes one system call fail on demand, and records the order of the calls
 * that put a file in place.
 *
 *   SOFTFILTER_FAIL_CALL=fchmod|fsync|rename|write|linkat|linkat-taken
 *       that call fails: fchmod with EPERM (as on a file system that keeps
 *       no modes), fsync with EIO, rename with EXDEV, write with ENOSPC,
 *       linkat with EMLINK, or with EEXIST for linkat-taken (the name is
 *       taken). write fails only on a regular file other than
 *       descriptors 0-2, so that the program's messages still go out.
 *   SOFTFILTER_FAIL_CALL=read
 *       read fails with EIO on a regular file other than descriptors 0-2,
 *       as on a medium that fails, once SOFTFILTER_READ_BEFORE_FAILING
 *       bytes (default 0) of such files have been read.
 *   SOFTFILTER_FAIL_CALL=pthread_create
 *       starting a thread fails with EAGAIN, as where the system has no
 *       more threads to give.
 *   SOFTFILTER_FAIL_TIMES=N
 *       only the first N calls of it fail; the later ones are made.
 *   SOFTFILTER_FAIL_AFTER=N
 *       the first N calls of it are made; the later ones fail.
 *   SOFTFILTER_SIGNAL_AT=fsync|linkat|close|rename
 *       that call first sends the process SIGTERM, then is made; close
 *       only once fsync has been called (the output's close).
 *   SOFTFILTER_THREAD_LOG=PATH
 *       one line "thread" per thread started (pthread_create).
 *   SOFTFILTER_CALL_LOG=PATH
 *       "loaded" when this library is loaded, then one line per call of
 *       fchmod, fsync, linkat and rename, and "write" before each run of writes to
 *       such a file; a failed call's line ends in " failed".
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static const char *failing(void)
{
    const char *call = getenv("SOFTFILTER_FAIL_CALL");
    return call ? call : "";
}

static int last_was_write;

/* Whether this call fails, SOFTFILTER_FAIL_CALL naming it as failure;
 * counted. */
static int fails(const char *failure)
{
    static int failed, made;
    if (strcmp(failing(), failure) != 0)
        return 0;
    const char *after = getenv("SOFTFILTER_FAIL_AFTER");
    if (after && __atomic_fetch_add(&made, 1, __ATOMIC_SEQ_CST) < atoi(after))
        return 0;
    const char *times = getenv("SOFTFILTER_FAIL_TIMES");
    if (times && failed >= atoi(times))
        return 0;
    failed++;
    return 1;
}

static int fsync_seen;

static void signal_at(const char *name)
{
    const char *at = getenv("SOFTFILTER_SIGNAL_AT");
    if (at && strcmp(at, name) == 0 && (strcmp(name, "close") != 0 || fsync_seen))
        kill(getpid(), SIGTERM);
}

/* Through the system call itself: write() is this library's own. */
static void note(const char *what, int failed)
{
    const char *path = getenv("SOFTFILTER_CALL_LOG");
    if (!path)
        return;
    const int saved = errno;
    const int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        syscall(SYS_write, fd, what, strlen(what));
        if (failed)
            syscall(SYS_write, fd, " failed", (size_t)7);
        syscall(SYS_write, fd, "\n", (size_t)1);
        syscall(SYS_close, fd);
    }
    last_was_write = strcmp(what, "write") == 0;
    errno = saved;
}

__attribute__((constructor)) static void failing_calls_loaded(void)
{
    note("loaded", 0);
}

static void *next(const char *name)
{
    return dlsym(RTLD_NEXT, name);
}

int fchmod(int fd, mode_t mode)
{
    const int fail = fails("fchmod");
    note("fchmod", fail);
    if (fail) {
        errno = EPERM;
        return -1;
    }
    int (*real)(int, mode_t) = (int (*)(int, mode_t))next("fchmod");
    return real(fd, mode);
}

int fsync(int fd)
{
    signal_at("fsync");
    fsync_seen = 1;
    const int fail = fails("fsync");
    note("fsync", fail);
    if (fail) {
        errno = EIO;
        return -1;
    }
    int (*real)(int) = (int (*)(int))next("fsync");
    return real(fd);
}

int rename(const char *from, const char *to)
{
    signal_at("rename");
    const int fail = fails("rename");
    note("rename", fail);
    if (fail) {
        errno = EXDEV;
        return -1;
    }
    int (*real)(const char *, const char *) = (int (*)(const char *, const char *))next("rename");
    return real(from, to);
}

int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags)
{
    signal_at("linkat");
    const int taken = fails("linkat-taken");
    const int fail = taken || fails("linkat");
    note("linkat", fail);
    if (fail) {
        errno = taken ? EEXIST : EMLINK;
        return -1;
    }
    int (*real)(int, const char *, int, const char *, int) =
        (int (*)(int, const char *, int, const char *, int))next("linkat");
    return real(from_dir, from, to_dir, to, flags);
}

ssize_t write(int fd, const void *data, size_t size)
{
    struct stat st;
    if (fd > 2 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const int fail = fails("write");
        if (!last_was_write || fail)
            note("write", fail);
        if (fail) {
            errno = ENOSPC;
            return -1;
        }
    }
    ssize_t (*real)(int, const void *, size_t) = (ssize_t(*)(int, const void *, size_t))next("write");
    return real(fd, data, size);
}

ssize_t read(int fd, void *data, size_t size)
{
    static size_t done;
    ssize_t (*real)(int, void *, size_t) = (ssize_t(*)(int, void *, size_t))next("read");
    struct stat st;
    if (strcmp(failing(), "read") != 0 || fd <= 2 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return real(fd, data, size);
    const char *before = getenv("SOFTFILTER_READ_BEFORE_FAILING");
    if (done >= (size_t)(before ? atol(before) : 0) && fails("read")) {
        errno = EIO;
        return -1;
    }
    const ssize_t got = real(fd, data, size);
    if (got > 0)
        done += (size_t)got;
    return got;
}

int close(int fd)
{
    struct stat st;
    if (fd > 2 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        signal_at("close");
    int (*real)(int) = (int (*)(int))next("close");
    return real(fd);
}

int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg)
{
    if (fails("pthread_create"))
        return EAGAIN;
    const char *log = getenv("SOFTFILTER_THREAD_LOG");
    if (log) {
        const int fd = (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            syscall(SYS_write, fd, "thread\n", (size_t)7);
            syscall(SYS_close, fd);
        }
    }
    int (*real)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *) =
        (int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *))next("pthread_create");
    return real(thread, attr, start, arg);
}
