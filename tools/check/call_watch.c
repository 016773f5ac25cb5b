/* SPDX-License-Identifier: MIT */
/*
 * The call watch of call_watch.h: the C library's thread, lock and file
 * functions, defined again here under their own names and forwarding to the
 * C library's definitions (found with dlsym(RTLD_NEXT)).
 *
 * The interposed functions are declared under names of their own, bound to
 * the library's names by an asm label, and no header of the functions is
 * included: the headers rename some of them (open to open64 with 64-bit
 * file offsets), and their types are taken as the ABI passes them.
 *
 * One check runs per process, and only the plug-in's thread calls into it
 * while counting is on, so plain globals serve.
 */
#define _GNU_SOURCE
#include "call_watch.h"

#include <dlfcn.h>
#include <stdarg.h>
#include <stddef.h>
#include <string.h>

#if defined(__SANITIZE_ADDRESS__)
#define CALL_WATCH_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CALL_WATCH_SANITIZER 1
#endif
#endif

static volatile int counting;
static volatile int held;
static struct call_watch_seen seen_now;

enum kind { thread_kind, lock_kind, file_kind };

#if !defined(CALL_WATCH_SANITIZER)
static void note(enum kind kind, const char *function, const char *path)
{
    if (!counting || held)
        return;
    switch (kind) {
    case thread_kind:
        if (seen_now.threads++ == 0)
            seen_now.first_thread = function;
        break;
    case lock_kind:
        if (seen_now.locks++ == 0)
            seen_now.first_lock = function;
        break;
    case file_kind:
        if (seen_now.files++ == 0) {
            seen_now.first_file = function;
            if (path) {
                strncpy(seen_now.first_path, path, sizeof seen_now.first_path - 1);
                seen_now.first_path[sizeof seen_now.first_path - 1] = '\0';
            }
        }
        break;
    }
}

#endif

void call_watch_begin(void)
{
    memset(&seen_now, 0, sizeof seen_now);
    held = 0;
    counting = 1;
}

void call_watch_end(struct call_watch_seen *seen)
{
    counting = 0;
    if (seen)
        *seen = seen_now;
}

void call_watch_hold(int hold) { held = hold; }

#if defined(CALL_WATCH_SANITIZER)

int call_watch_supported(void) { return 0; }

#else

int call_watch_supported(void) { return 1; }

/* The C library's definition of name, looked up once. */
static void *next(void **real, const char *name)
{
    if (!*real)
        *real = dlsym(RTLD_NEXT, name);
    return *real;
}

/* A function of one to three pointer-sized arguments that returns int: the
 * lock functions, whose arguments are pointers. */
#define WATCH_INT(kind, name, params, args)                                          \
    int watch_##name params __asm__(#name);                                          \
    int watch_##name params                                                          \
    {                                                                                \
        static void *real;                                                           \
        note(kind, #name, NULL);                                                     \
        return ((int(*) params)next(&real, #name)) args;                             \
    }
#define WATCH_LOCK1(name) WATCH_INT(lock_kind, name, (void *a), (a))
#define WATCH_LOCK2(name) WATCH_INT(lock_kind, name, (void *a, const void *b), (a, b))

WATCH_LOCK1(pthread_mutex_lock)
WATCH_LOCK1(pthread_mutex_trylock)
WATCH_LOCK2(pthread_mutex_timedlock)
WATCH_LOCK1(pthread_rwlock_rdlock)
WATCH_LOCK1(pthread_rwlock_wrlock)
WATCH_LOCK1(pthread_rwlock_tryrdlock)
WATCH_LOCK1(pthread_rwlock_trywrlock)
WATCH_LOCK2(pthread_rwlock_timedrdlock)
WATCH_LOCK2(pthread_rwlock_timedwrlock)
WATCH_LOCK1(pthread_spin_lock)
WATCH_LOCK1(pthread_spin_trylock)
WATCH_LOCK1(sem_wait)
WATCH_LOCK1(sem_trywait)
WATCH_LOCK2(sem_timedwait)
WATCH_LOCK1(sem_post)
WATCH_LOCK1(mtx_lock)
WATCH_LOCK1(mtx_trylock)
WATCH_LOCK2(mtx_timedlock)

WATCH_INT(thread_kind, pthread_create, (void *thread, const void *attr, void *(*start)(void *), void *arg),
          (thread, attr, start, arg))
WATCH_INT(thread_kind, thrd_create, (void *thread, int (*start)(void *), void *arg), (thread, start, arg))

/* syscall() with futex, the call under every lock; any other number is
 * passed on. Six arguments are taken, as many as a system call has. */
long watch_syscall(long number, ...) __asm__("syscall");
long watch_syscall(long number, ...)
{
    static void *real;
    va_list list;
    long a[6];
    va_start(list, number);
    for (int i = 0; i < 6; i++)
        a[i] = va_arg(list, long);
    va_end(list);
#if defined(__x86_64__)
    if (number == 202) /* SYS_futex */
#elif defined(__arm__)
    if (number == 240 || number == 422) /* SYS_futex, SYS_futex_time64 */
#else
    if (0)
#endif
        note(lock_kind, "syscall(SYS_futex)", NULL);
    return ((long (*)(long, long, long, long, long, long, long))next(&real, "syscall"))(number, a[0], a[1], a[2], a[3],
                                                                                      a[4], a[5]);
}

/* The open family. The mode is there only with O_CREAT or O_TMPFILE, whose
 * bits are the same on every Linux machine this builds for. */
static int takes_mode(int flags) { return (flags & 0100) || (flags & 020000000); }

#define WATCH_OPEN(name)                                                                  \
    int watch_##name(const char *path, int flags, ...) __asm__(#name);                    \
    int watch_##name(const char *path, int flags, ...)                                    \
    {                                                                                     \
        static void *real;                                                                \
        unsigned mode = 0;                                                                \
        if (takes_mode(flags)) {                                                          \
            va_list list;                                                                 \
            va_start(list, flags);                                                        \
            mode = va_arg(list, unsigned);                                                \
            va_end(list);                                                                 \
        }                                                                                 \
        note(file_kind, #name, path);                                                     \
        return ((int (*)(const char *, int, unsigned))next(&real, #name))(path, flags, mode); \
    }
#define WATCH_OPENAT(name)                                                                       \
    int watch_##name(int dir, const char *path, int flags, ...) __asm__(#name);                  \
    int watch_##name(int dir, const char *path, int flags, ...)                                  \
    {                                                                                            \
        static void *real;                                                                       \
        unsigned mode = 0;                                                                       \
        if (takes_mode(flags)) {                                                                 \
            va_list list;                                                                        \
            va_start(list, flags);                                                               \
            mode = va_arg(list, unsigned);                                                       \
            va_end(list);                                                                        \
        }                                                                                        \
        note(file_kind, #name, path);                                                            \
        return ((int (*)(int, const char *, int, unsigned))next(&real, #name))(dir, path, flags, mode); \
    }

WATCH_OPEN(open)
WATCH_OPEN(open64)
WATCH_OPENAT(openat)
WATCH_OPENAT(openat64)
/* What fortified code calls for open() with a constant flag set. */
WATCH_INT(file_kind, __open_2, (const char *path, int flags), (path, flags))
WATCH_INT(file_kind, __open64_2, (const char *path, int flags), (path, flags))
WATCH_INT(file_kind, creat, (const char *path, unsigned mode), (path, mode))
WATCH_INT(file_kind, creat64, (const char *path, unsigned mode), (path, mode))

#define WATCH_FOPEN(name, params, args, path)                            \
    void *watch_##name params __asm__(#name);                            \
    void *watch_##name params                                            \
    {                                                                    \
        static void *real;                                               \
        note(file_kind, #name, path);                                    \
        return ((void *(*)params)next(&real, #name)) args;               \
    }

WATCH_FOPEN(fopen, (const char *path, const char *mode), (path, mode), path)
WATCH_FOPEN(fopen64, (const char *path, const char *mode), (path, mode), path)
WATCH_FOPEN(freopen, (const char *path, const char *mode, void *stream), (path, mode, stream), path)
WATCH_FOPEN(freopen64, (const char *path, const char *mode, void *stream), (path, mode, stream), path)
WATCH_FOPEN(opendir, (const char *path), (path), path)

#endif
