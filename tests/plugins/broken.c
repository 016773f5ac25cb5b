/* SPDX-License-Identifier: MIT */
/*
 * A small filter that keeps the contract, and variants of it that each break
 * one rule, chosen at build time by a FAULT_* macro: the broken plug-ins of
 * the host's, the CLI's and the checker's tests. Without a macro it is the
 * control: the checker must pass it, so that each variant is caught for its
 * one fault and nothing else.
 *
 * Some faults are of the built file rather than of the code, for the binary
 * check: the same source built with the flags that cause them (an
 * executable stack, no RELRO, another CPU), or with a macro that makes the
 * file need what a device lacks (FAULT_CXX_RUNTIME, FAULT_NEW_GLIBC...).
 *
 * The filter: the output is the input with one black row more under it.
 * Each row's width x pixel bytes are copied; the rest of the frame is left
 * as the host's buffer held it.
 */
#if defined(FAULT_UNINITIALISED_ALIGNED_ALLOC) || defined(FAULT_ALLOC_IN_WORK_ALIGNED_ALLOC) || \
    defined(FAULT_QUICK_EXIT_IN_WORK) || defined(FAULT_ASKS_TOO_MUCH)
#define _ISOC11_SOURCE 1 /* aligned_alloc and quick_exit, in this C99 source */
#endif
#if defined(FAULT_CREATES_FILE)
/* O_TMPFILE, the unnamed file it makes, is GNU's. */
#define _GNU_SOURCE
#endif
#include <softfilter.h>

#if defined(FAULT_PRINTS_IN_WORK) || defined(FAULT_LOCK) || defined(FAULT_PRINTS_IN_FORMATS) || \
    defined(FAULT_PRINTS_DOT) || defined(FAULT_PRINTS_IN_OUTPUT_FMTS) || defined(FAULT_PRINTS_IN_OUTPUT_SIZE)
#include <pthread.h>
#include <stdio.h>
#endif
#if defined(FAULT_LOCK_IN_THREADS) || defined(FAULT_LOCK_IN_OUTPUT_SIZE) || defined(FAULT_LOCK_IN_PACKETS)
/* A count of the calls shared by every instance, behind a lock taken in
 * threads(), output_size() or packets(). */
#include <pthread.h>
static pthread_mutex_t broken_calls_lock = PTHREAD_MUTEX_INITIALIZER;
static unsigned broken_calls_of_all;
static void broken_count_call(void)
{
    pthread_mutex_lock(&broken_calls_lock);
    broken_calls_of_all++;
    pthread_mutex_unlock(&broken_calls_lock);
}
#endif
#if defined(FAULT_NEW_LIBM)
#include <math.h>
#endif
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* The aligned allocators, each in a variant of the faults that take a
 * block: FAULT_UNINITIALISED's black row, FAULT_ALLOC_IN_WORK's block. */
#if defined(FAULT_UNINITIALISED_MEMALIGN) || defined(FAULT_UNINITIALISED_ALIGNED_ALLOC) || \
    defined(FAULT_UNINITIALISED_POSIX_MEMALIGN) || defined(FAULT_UNINITIALISED_VALLOC) || \
    defined(FAULT_UNINITIALISED_ODD) || defined(FAULT_UNINITIALISED_REALLOC) || \
    defined(FAULT_UNINITIALISED_PVALLOC)
#define FAULT_UNINITIALISED 1
#endif
#if defined(FAULT_ALLOC_IN_WORK_MEMALIGN) || defined(FAULT_ALLOC_IN_WORK_ALIGNED_ALLOC) || \
    defined(FAULT_ALLOC_IN_WORK_POSIX_MEMALIGN) || defined(FAULT_ALLOC_IN_WORK_VALLOC) || \
    defined(FAULT_ALLOC_IN_WORK_REALLOC) || defined(FAULT_ALLOC_IN_WORK_PVALLOC)
#define FAULT_ALLOC_IN_WORK 1
#endif
#if defined(FAULT_UNINITIALISED_MEMALIGN) || defined(FAULT_ALLOC_IN_WORK_MEMALIGN)
#include <malloc.h>
#define BROKEN_ALIGNED_BLOCK(size) memalign(64, (size))
#elif defined(FAULT_UNINITIALISED_ALIGNED_ALLOC) || defined(FAULT_ALLOC_IN_WORK_ALIGNED_ALLOC)
/* C11 asks a size that is a whole number of alignments, and a sanitizer's
 * runtime ends the program on any other. */
#define BROKEN_ALIGNED_BLOCK(size) aligned_alloc(64, ((size) + 63) / 64 * 64)
#elif defined(FAULT_UNINITIALISED_POSIX_MEMALIGN) || defined(FAULT_ALLOC_IN_WORK_POSIX_MEMALIGN)
static void *broken_posix_memalign(size_t size)
{
    void *block = NULL;
    return posix_memalign(&block, 64, size) == 0 ? block : NULL;
}
#define BROKEN_ALIGNED_BLOCK(size) broken_posix_memalign(size)
#elif defined(FAULT_UNINITIALISED_VALLOC) || defined(FAULT_ALLOC_IN_WORK_VALLOC)
#define BROKEN_ALIGNED_BLOCK(size) valloc(size)
#elif defined(FAULT_UNINITIALISED_PVALLOC) || defined(FAULT_ALLOC_IN_WORK_PVALLOC)
#include <malloc.h>
#define BROKEN_ALIGNED_BLOCK(size) pvalloc(size)
#elif defined(FAULT_UNINITIALISED_REALLOC) || defined(FAULT_ALLOC_IN_WORK_REALLOC)
/* Or a block grown by realloc from nothing: 16 bytes first, then the size
 * asked; the first block is given back when it cannot grow. */
static void *volatile broken_no_block; /* read at run time: realloc(NULL) is not made malloc() */
static void *broken_grown_block(size_t size)
{
    void *first = realloc(broken_no_block, 16);
    void *grown = first ? realloc(first, size) : NULL;
    if (!grown)
        free(first);
    return grown;
}
#define BROKEN_ALIGNED_BLOCK(size) broken_grown_block(size)
#endif
#if defined(FAULT_ASKS_TOO_MUCH)
/* Not a fault: create() first asks every allocator for a scratch block of
 * more bytes than any process can address, as a filter that tries for the
 * largest buffer it could use does, and carries on without it. Each call
 * fails in the C library itself; none leaves a block behind. */
#include <malloc.h>
/* Past PTRDIFF_MAX; read at run time, so that the compiler does not refuse
 * the calls for their size. */
static volatile size_t broken_too_much = (size_t)-1 / 2 + 1;
static void broken_ask_too_much(void)
{
    const size_t too_much = broken_too_much;
    void *block = NULL;
    void *small = malloc(16);
    void *volatile none = NULL; /* read at run time: realloc(NULL) is not made malloc() */
    void *got[] = {malloc(too_much), calloc(too_much, 1), calloc(2, too_much), realloc(none, too_much),
                   small ? realloc(small, too_much) : NULL, memalign(64, too_much), aligned_alloc(64, too_much),
                   posix_memalign(&block, 64, too_much) == 0 ? block : NULL, valloc(too_much), pvalloc(too_much)};
    for (size_t i = 0; i < sizeof got / sizeof got[0]; i++)
        free(got[i]);
    free(small);
}
#endif
#if defined(FAULT_EXIT_IN_DESTROY)
#include <unistd.h>
#endif
#if defined(FAULT_RAISES_SIGNAL)
#include <signal.h>
#endif

#if defined(FAULT_CHDIR_IN_CREATE) || defined(FAULT_UMASK_IN_CREATE) || defined(FAULT_UMASK_IN_THREADS) || \
    defined(FAULT_UMASK_IN_PACKETS) || defined(FAULT_UMASK_IN_DESTROY) || defined(FAULT_UMASK_IN_DESTROY_ZERO_THREADS) || \
    defined(FAULT_UMASK_ON_LOAD)
/* create() changes what the whole process shares: its folder (to the one
 * above), or its umask (to one that leaves a new file no access at all);
 * or threads(), packets() or destroy() changes the umask (also destroy() of
 * an instance whose threads() reports no packet, which a host gives back at
 * once); or the file changes the umask as it is loaded, before any call. */
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(FAULT_REPORTS_SIGNALS)
/* Says in create() how many signals its process blocks and whether it
 * ignores SIGPIPE: what the process it runs in was started with. */
#include <signal.h>
#include <stdio.h>
#endif
#if defined(FAULT_PRINTS) || defined(FAULT_PRINTS_ON_FAILURE)
/* Prints to standard output in create() and at every frame; or to the
 * standard error when an allocation fails. */
#include <stdio.h>
#endif
#if defined(FAULT_FUTEX_IN_WORK) || defined(FAULT_FUTEX_TIME64_IN_WORK)
/* The work routine waits on a futex word by hand, the call under every
 * lock, for a millisecond; or, where the machine has a second futex call
 * for 64-bit times (32-bit ARM), through that one. */
#include <stdint.h>
#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#endif

#if defined(FAULT_FORK) || defined(FAULT_FORK_SETSID) || defined(FAULT_KILL_GROUP) || \
    defined(FAULT_EXIT_IN_CREATE) || defined(FAULT_KILL_PARENT) || defined(FAULT_THREAD_PARKS) || \
    defined(FAULT_THREAD_RUNS) || defined(FAULT_OPENS_FILE) || defined(FAULT_LEAVES_FD) || \
    defined(FAULT_SIGNAL_HANDLER) || defined(FAULT_SETENV) || defined(FAULT_RLIMIT) || \
    defined(FAULT_CREATES_FILE) || defined(FAULT_THREAD_ENDS) || defined(FAULT_PROCESS_WIDE) || \
    defined(FAULT_DAEMON) || defined(FAULT_SIGNAL_FLAGS) || defined(FAULT_LISTS_FOLDER) || \
    defined(FAULT_LOCKS_TWICE) || defined(FAULT_CHANGES_ENV) || defined(FAULT_REORDERS_ENV) || \
    defined(FAULT_OPENS_LONG_PATH)
#define BROKEN_MISBEHAVES_IN_CREATE 1
#endif
#if defined(BROKEN_MISBEHAVES_IN_CREATE)
struct broken_instance;
/* At the end of the file: what create() does besides its work. */
static void broken_misbehave_in_create(struct broken_instance *filt);
#endif

#if defined(FAULT_CXX_RUNTIME)
/* In broken_cxx.cpp: C++ library code, so the file needs libstdc++. */
unsigned broken_cxx_name_length(const char *name);
#endif

#if defined(FAULT_UNDEFINED_SYMBOL)
/* Defined nowhere: the file is linked without -z defs. */
void broken_missing_function(void);
#endif

#if defined(FAULT_EXTRA_EXPORT) || defined(FAULT_ONE_EXTRA_EXPORT)
/* Built without the export list: these are exported besides the entry, the
 * object alone with FAULT_ONE_EXTRA_EXPORT. */
__attribute__((visibility("default"))) const unsigned broken_build_number = 7;
#endif
#if defined(FAULT_EXTRA_EXPORT)
__attribute__((visibility("default"))) unsigned broken_frames_seen(void *data);
#endif

#if defined(FAULT_GLIBC_PRIVATE)
/* The C library's message for abort(), of its internals (GLIBC_PRIVATE). */
extern void *__abort_msg;
#endif

#if defined(FAULT_SHARED_SIZE) || defined(FAULT_DESTROY_RESETS) || defined(FAULT_SHARED_SIZE_ON_ASK)
/* Rows under the picture, kept for all instances: create() sets it, from
 * the "rows" setting with FAULT_SHARED_SIZE; destroy() clears it with
 * FAULT_DESTROY_RESETS; an instance's first output_size() sets it from the
 * instance's own setting with FAULT_SHARED_SIZE_ON_ASK. */
static unsigned broken_shared_rows = 1;
#endif
#if defined(FAULT_SHARED_LEVEL)
/* The black row's byte, from the "level" setting of the instance created
 * last: one value for all instances. */
static unsigned char broken_shared_level;
#endif
#if defined(FAULT_SHARED_CACHE)
/* The black row's byte cached per parity of the frame width, for all
 * instances: a frame gets what the last frame of its parity, of any
 * instance, stored there, and stores its own instance's level. */
static unsigned char broken_shared_cache[2];
#endif
#if defined(FAULT_MOST_THREADS) || defined(FAULT_LAST_PACKET_UNSET)
#define BROKEN_THREADS 256u /* the most a host lends */
#elif defined(FAULT_TOO_MANY_THREADS)
#define BROKEN_THREADS 257u
#elif defined(FAULT_CRASH_IN_PACKET_3) || defined(FAULT_CRASH_IN_PACKET_4)
#define BROKEN_THREADS 8u
#else
#define BROKEN_THREADS 1u
#endif

#if defined(FAULT_UNINITIALISED)
/* The black row is copied from this block, which create() takes from malloc
 * and never clears. */
#define BLACK_BYTES 4096u
#endif

struct broken_instance {
    unsigned threads;
    struct softfilter_job *job; /* one per packet */
    unsigned in_fmt;
    unsigned frames;
    unsigned widest;     /* FAULT_SHRINK_FORGETS */
    unsigned last_width; /* FAULT_GROW_FORGETS */
    unsigned char level; /* FAULT_SHARED_CACHE */
    unsigned rows;       /* FAULT_SHARED_SIZE_ON_ASK: the "rows" setting */
    unsigned asked;      /* FAULT_SHARED_SIZE_ON_ASK: output_size() was called */
#if defined(FAULT_UNINITIALISED)
    unsigned char *black;
#endif
#if defined(FAULT_LATE_GET_INT)
    const struct softfilter_config *config;
    void *userdata;
#endif
};

static unsigned broken_input_fmts(void)
{
#if defined(FAULT_PRINTS_IN_FORMATS)
    /* 16 bytes a call: the report shows the first 32 of what a call wrote. */
    fputs("formats offered\n", stderr);
#endif
#if defined(FAULT_XRGB8888_ONLY)
    return SOFTFILTER_FMT_XRGB8888;
#elif defined(FAULT_NO_FORMATS)
    return 0;
#elif defined(FAULT_UNKNOWN_FORMAT)
    return SOFTFILTER_FMT_RGB565 | SOFTFILTER_FMT_XRGB8888 | 8u;
#elif defined(FAULT_CHANGING_FORMATS)
    /* Both formats the first time, one after. */
    static unsigned calls;
    return calls++ ? SOFTFILTER_FMT_XRGB8888 : SOFTFILTER_FMT_RGB565 | SOFTFILTER_FMT_XRGB8888;
#else
    return SOFTFILTER_FMT_RGB565 | SOFTFILTER_FMT_XRGB8888;
#endif
}

#if defined(FAULT_PRINTS_ON_LOAD)
#include <stdio.h>

/* Writes to the standard error when the file is loaded, before any call of
 * the contract. */
__attribute__((constructor)) static void broken_says_hello(void)
{
    fputs("broken: loaded\n", stderr);
}
#endif

#if defined(FAULT_PRINTS_ON_UNLOAD)
#include <stdio.h>

/* Writes to the standard error when the file is unloaded, in no call of
 * the contract. */
__attribute__((destructor)) static void broken_says_goodbye(void)
{
    fputs("broken: unloaded\n", stderr);
}
#endif

#if defined(FAULT_UMASK_ON_LOAD)
__attribute__((constructor)) static void broken_masks_on_load(void)
{
    umask(0777);
}
#endif

#if defined(FAULT_CONSTRUCTOR)
static unsigned constructed;

/* Runs in the host's process when the file is loaded. */
__attribute__((constructor)) static void broken_constructor(void)
{
    constructed = 1;
}
#endif

static unsigned broken_output_fmts(unsigned in_fmt)
{
#if defined(FAULT_FOREIGN_OUTPUT)
    (void)in_fmt;
    return 4u; /* no format of the contract */
#else
#if defined(FAULT_PRINTS_IN_OUTPUT_FMTS)
    fputs("output format\n", stderr);
#endif
    return in_fmt;
#endif
}

static void *broken_create(const struct softfilter_config *config, unsigned in_fmt, unsigned a3,
                           unsigned a4, unsigned a5, unsigned a6, unsigned a7, void *userdata)
{
    struct broken_instance *filt;
    (void)config, (void)a3, (void)a4, (void)a5, (void)a6, (void)a7, (void)userdata;
    if (in_fmt != SOFTFILTER_FMT_RGB565 && in_fmt != SOFTFILTER_FMT_XRGB8888)
        return NULL;
#if defined(FAULT_CREATE_FAILS)
    return NULL;
#endif
#if defined(FAULT_HANG_IN_CREATE)
    for (;;)
        *(volatile unsigned *)&in_fmt = in_fmt;
#endif
#if defined(FAULT_CHDIR_IN_CREATE)
    if (chdir("..") != 0)
        return NULL;
#elif defined(FAULT_UMASK_IN_CREATE)
    umask(0777);
#elif defined(FAULT_PRINTS)
    printf("broken: created\n");
    fflush(stdout);
#elif defined(FAULT_REPORTS_SIGNALS)
    {
        sigset_t blocked;
        struct sigaction pipe_action;
        int count = 0;
        int sig;
        sigprocmask(SIG_SETMASK, NULL, &blocked);
        sigaction(SIGPIPE, NULL, &pipe_action);
        for (sig = 1; sig < 65; sig++)
            count += sigismember(&blocked, sig) == 1;
        printf("broken: %d signals blocked, SIGPIPE %s\n", count,
               pipe_action.sa_handler == SIG_IGN ? "ignored" : "at its default");
        fflush(stdout);
    }
#endif
#if defined(BROKEN_MISBEHAVES_IN_CREATE)
    broken_misbehave_in_create(NULL);
#endif
#if defined(FAULT_POOL)
    {
        /* Records from a fixed pool that destroy() never refills: once
         * it is used up, create() fails without an allocation failing. */
        static struct broken_instance pool[250];
        static unsigned pool_used;
        if (pool_used == sizeof pool / sizeof pool[0])
            return NULL;
        filt = &pool[pool_used++];
        memset(filt, 0, sizeof(*filt));
    }
#else
#if defined(FAULT_ASKS_TOO_MUCH)
    broken_ask_too_much();
#endif
    filt = calloc(1, sizeof(*filt));
    if (!filt)
        return NULL;
#endif
    filt->job = calloc(BROKEN_THREADS, sizeof(*filt->job));
    filt->threads = BROKEN_THREADS;
    filt->in_fmt = in_fmt;
#if defined(FAULT_SHARED_SIZE)
    {
        int32_t rows = 1;
        config->get_int(userdata, "rows", &rows, 1);
        broken_shared_rows = (unsigned)rows;
    }
#elif defined(FAULT_DESTROY_RESETS)
    broken_shared_rows = 1;
#elif defined(FAULT_SHARED_SIZE_ON_ASK)
    {
        int32_t rows = 1;
        config->get_int(userdata, "rows", &rows, 1);
        filt->rows = (unsigned)rows;
    }
#elif defined(FAULT_SHARED_LEVEL) || defined(FAULT_SHARED_CACHE)
    {
        int32_t level = 0;
        config->get_int(userdata, "level", &level, 0);
#if defined(FAULT_SHARED_LEVEL)
        broken_shared_level = (unsigned char)level;
#else
        filt->level = (unsigned char)level;
#endif
    }
#endif
#if defined(FAULT_CXX_RUNTIME)
    filt->threads = broken_cxx_name_length("broken") != 0 ? 1 : 0;
#elif defined(FAULT_NEW_GLIBC)
    /* arc4random came with glibc 2.36. */
    (void)arc4random();
#elif defined(FAULT_NEW_LIBM)
    {
        /* exp of the C library's maths part, as of glibc 2.29, and
         * arc4random of its main part, of glibc 2.36: the newest version
         * needed is the second library's. */
        volatile double x = 1.0;
        filt->threads = exp(x) > 2.0 ? 1 : 0;
        (void)arc4random();
    }
#elif defined(FAULT_CONSTRUCTOR)
    filt->threads = constructed;
#elif defined(FAULT_UNDEFINED_SYMBOL)
    if (*(volatile unsigned *)&filt->frames == 12345u) /* never: frames is 0 */
        broken_missing_function();
#endif
#if defined(FAULT_UNCHECKED_ALLOC)
    /* Carries on without its job: packets() then writes through NULL. */
#elif defined(FAULT_LEAK_ON_FAILURE)
    if (!filt->job)
        return NULL; /* the instance record stays allocated */
#elif defined(FAULT_POOL)
    if (!filt->job)
        return NULL;
#elif defined(FAULT_PRINTS_ON_FAILURE)
    if (!filt->job) {
        /* An author's error message: only an allocation that fails, which
         * only the lifecycle check makes happen, prints it. */
        fputs("broken: out of memory\n", stderr);
        free(filt);
        return NULL;
    }
#else
    if (!filt->job) {
        free(filt);
        return NULL;
    }
#endif
#if defined(FAULT_WRONG_USERDATA)
    {
        /* Hands the accessor its own table instead of the host's userdata. */
        int32_t rows = 1;
        config->get_int((void *)config, "rows", &rows, 1);
    }
#endif
#if defined(FAULT_NULL_KEY)
    {
        int32_t rows = 1;
        config->get_int(userdata, NULL, &rows, 1);
    }
#elif defined(FAULT_NULL_VALUE)
    config->get_int(userdata, "rows", NULL, 1);
#elif defined(FAULT_NULL_FLOAT_VALUE)
    config->get_float(userdata, "gain", NULL, 1.0f);
#endif
#if defined(FAULT_UNINITIALISED)
#if defined(BROKEN_ALIGNED_BLOCK)
    filt->black = BROKEN_ALIGNED_BLOCK(BLACK_BYTES);
#else
    filt->black = malloc(BLACK_BYTES);
#endif
    if (!filt->black) {
        free(filt->job);
        free(filt);
        return NULL;
    }
#endif
#if defined(FAULT_LATE_GET_INT)
    filt->config = config;
    filt->userdata = userdata;
#endif
    return filt;
}

static void broken_destroy(void *data)
{
    struct broken_instance *filt = data;
#if !defined(FAULT_DESTROY_NULL)
    if (!filt)
        return;
#endif
#if defined(FAULT_UNINITIALISED)
#if defined(FAULT_UNINITIALISED_REALLOC)
    /* Given back by realloc to no bytes, which frees it (the C library of
     * every machine this builds for). */
    filt->black = realloc(filt->black, 0);
#else
    free(filt->black);
#endif
#endif
#if !defined(FAULT_LEAK)
    free(filt->job);
#endif
#if defined(FAULT_DESTROY_RESETS)
    broken_shared_rows = 0;
#endif
#if defined(FAULT_UMASK_IN_DESTROY) || defined(FAULT_UMASK_IN_DESTROY_ZERO_THREADS)
    umask(0777);
#endif
#if defined(FAULT_EXIT_IN_DESTROY)
    /* Once frames have been worked: the host's process ends with a failure
     * after the last frame. */
    if (filt->frames)
        _exit(3);
#endif
#if !defined(FAULT_POOL)
    free(filt);
#endif
}

#if defined(FAULT_EXTRA_EXPORT)
unsigned broken_frames_seen(void *data)
{
    return ((struct broken_instance *)data)->frames;
}
#endif

static unsigned broken_threads(void *data)
{
#if defined(FAULT_UMASK_IN_THREADS)
    umask(0777);
#endif
#if defined(FAULT_ZERO_THREADS) || defined(FAULT_UMASK_IN_DESTROY_ZERO_THREADS)
    (void)data;
    return 0; /* no packet: no work could ever be done */
#elif defined(FAULT_MANY_THREADS)
    (void)data;
    return 0xffffffffu; /* a packet array no host could give */
#else
#if defined(FAULT_LOCK_IN_THREADS)
    broken_count_call();
#endif
    return ((struct broken_instance *)data)->threads;
#endif
}

static void broken_output_size(void *data, unsigned *out_width, unsigned *out_height,
                               unsigned width, unsigned height)
{
    (void)data;
#if defined(FAULT_LOCK_IN_OUTPUT_SIZE)
    broken_count_call();
#endif
#if defined(FAULT_PRINTS_IN_OUTPUT_SIZE)
    /* Each call, on the standard output: how often a host asks shows. */
    printf("broken: output size for %ux%u\n", width, height);
    fflush(stdout);
#endif
#if defined(FAULT_GLIBC_PRIVATE)
    if (*(void *volatile *)&__abort_msg == (void *)&broken_output_size) /* never */
        *out_width = 0;
#endif
#if defined(FAULT_HUGE_OUTPUT)
    (void)width, (void)height;
    *out_width = 100000;
    *out_height = 100000;
#elif defined(FAULT_EMPTY_OUTPUT)
    (void)height;
    *out_width = width;
    *out_height = 0;
#elif defined(FAULT_WIDE_OUTPUT)
    /* 1 GB as XRGB8888, half of it as RGB565, in one row. */
    (void)width, (void)height;
    *out_width = 250000000u;
    *out_height = 1;
#elif defined(FAULT_VAST_OUTPUT)
    /* 2^31 x 2^31: its bytes wrap to 0 in 64-bit arithmetic. */
    (void)width, (void)height;
    *out_width = 0x80000000u;
    *out_height = 0x80000000u;
#elif defined(FAULT_LARGE_OUTPUT)
    /* Inside the frame cap, and correct for every input up to 4000x3999:
     * the picture, a black row under it, the rest left as it was. */
    (void)width, (void)height;
    *out_width = 4000;
    *out_height = 4000;
#elif defined(FAULT_FRAME_AT_CAP) || defined(FAULT_FRAME_PAST_CAP)
    /* Frames whose rows, 64 bytes of pitch more and the checker's margins
     * (4 rows and 128 bytes) take 64 MiB exactly, the most the checker maps;
     * with FAULT_FRAME_PAST_CAP the least more that the pixel size allows,
     * 2 bytes as RGB565 and 4 as XRGB8888. */
    const int xrgb = ((struct broken_instance *)data)->in_fmt == SOFTFILTER_FMT_XRGB8888;
    (void)width, (void)height;
#if defined(FAULT_FRAME_AT_CAP)
    *out_width = xrgb ? 524271u : 524255u;
    *out_height = xrgb ? 28u : 60u;
#else
    *out_width = xrgb ? 1118463u : 1082367u;
    *out_height = xrgb ? 11u : 27u;
#endif
#elif defined(FAULT_UNWRITTEN_HEIGHT)
    (void)out_height, (void)height;
    *out_width = width;
#elif defined(FAULT_SHARED_SIZE) || defined(FAULT_DESTROY_RESETS)
    *out_width = width;
    *out_height = height + broken_shared_rows;
#elif defined(FAULT_SHARED_SIZE_ON_ASK)
    {
        struct broken_instance *filt = data;
        if (!filt->asked) {
            broken_shared_rows = filt->rows;
            filt->asked = 1;
        }
    }
    *out_width = width;
    *out_height = height + broken_shared_rows;
#else
    *out_width = width;
    *out_height = height + 1;
#endif
}

static void broken_work(void *data, void *job_data)
{
    struct broken_instance *filt = data;
    const struct softfilter_job *job = job_data;
    const size_t row = (size_t)job->width * (filt->in_fmt == SOFTFILTER_FMT_XRGB8888 ? 4 : 2);
    const unsigned char *src = job->src;
    unsigned char *dst = job->dst;
    unsigned r;

#if defined(FAULT_PRINTS_IN_WORK)
    /* An author's debugging line, left in. */
    printf("debug: frame worked, rows copied\n"); /* 33 bytes */
#elif defined(FAULT_PRINTS_DOT)
    /* A progress dot for each frame, on the unbuffered error stream. */
    fputc('.', stderr);
#elif defined(FAULT_LOCK)
    {
        /* A frame counter shared by every instance, behind a lock. */
        static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
        static unsigned frames_of_all;
        pthread_mutex_lock(&lock);
        frames_of_all++;
        pthread_mutex_unlock(&lock);
    }
#elif defined(FAULT_FUTEX_IN_WORK)
    {
        /* The word holds the value waited for, so the wait ends by its
         * timeout; the second address is one that FUTEX_WAIT never reads.
         * Any other end means the call did not get these arguments. */
        static int word = 5;
        struct timespec a_while = {0, 1000000};
        const long got = syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 5, &a_while, (int *)1, 0);
        if (got != -1 || errno != ETIMEDOUT)
            __builtin_trap();
    }
#elif defined(FAULT_FUTEX_TIME64_IN_WORK)
    {
        static int word = 5;
#if defined(SYS_futex_time64)
        struct {
            int64_t tv_sec, tv_nsec;
        } a_while = {0, 1000000};
        const long got = syscall(SYS_futex_time64, &word, FUTEX_WAIT_PRIVATE, 5, &a_while, (int *)1, 0);
#else
        struct timespec a_while = {0, 1000000};
        const long got = syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 5, &a_while, (int *)1, 0);
#endif
        if (got != -1 || errno != ETIMEDOUT)
            __builtin_trap();
    }
#endif
#if defined(FAULT_CRASH_IN_WORK)
    {
        volatile int *volatile nowhere = NULL;
        *nowhere = 1;
    }
#endif
#if defined(FAULT_WRITES_INPUT)
    if (row != 0 && job->height != 0)
        *(volatile unsigned char *)job->src = src[0];
#endif
#if defined(FAULT_HANG)
    for (;;)
        filt->frames = *(volatile unsigned *)&filt->frames;
#endif
#if defined(FAULT_PRINTS)
    printf("broken: a frame of %u rows\n", job->height);
    fflush(stdout);
#endif
#if defined(FAULT_IGNORES_SRC_PITCH)
    /* Takes the input's rows as packed. */
    const size_t src_pitch = row, dst_pitch = job->dst_pitch;
#elif defined(FAULT_IGNORES_DST_PITCH)
    /* Packs the output's rows. */
    const size_t src_pitch = job->src_pitch, dst_pitch = row;
#elif defined(FAULT_PITCH_IN_PIXELS)
    /* Steps from row to row by whole pixels, as a pitch kept in pixels,
     * rounded up, would: a pitch that is no multiple of the pixel's size
     * takes the last rows past the frames. */
    const size_t pixel = filt->in_fmt == SOFTFILTER_FMT_XRGB8888 ? 4 : 2;
    const size_t src_pitch = (job->src_pitch + pixel - 1) & ~(pixel - 1); /* no divide on ARMv6 */
    const size_t dst_pitch = (job->dst_pitch + pixel - 1) & ~(pixel - 1);
#else
    const size_t src_pitch = job->src_pitch, dst_pitch = job->dst_pitch;
#endif
#if defined(FAULT_ROWS_ONE_MORE)
    /* One row too many: the row under the input is read. */
    for (r = 0; r <= job->height; r++)
#else
    for (r = 0; r < job->height; r++)
#endif
        memcpy(dst + r * dst_pitch, src + r * src_pitch, row);

    dst += (size_t)job->height * dst_pitch;
#if defined(FAULT_EMPTY_FRAME)
    /* Repeats the last input row under the picture: there is none when the
     * height is 0, and height - 1 wraps. */
    memcpy(dst, src + (size_t)(job->height - 1) * job->src_pitch, row);
#elif defined(FAULT_UNINITIALISED_ODD)
    /* The black row is cleared two pixels at a time and copied whole: at
     * an odd width its last pixel is what the fresh block held. */
    {
        const size_t pair = filt->in_fmt == SOFTFILTER_FMT_XRGB8888 ? 8 : 4;
        const size_t fits = row < BLACK_BYTES ? row : BLACK_BYTES;
        memset(filt->black, 0, fits & ~(pair - 1)); /* no divide on ARMv6 */
        memcpy(dst, filt->black, fits);
    }
#elif defined(FAULT_UNINITIALISED)
    for (size_t done = 0; done < row; done += BLACK_BYTES)
        memcpy(dst + done, filt->black, row - done < BLACK_BYTES ? row - done : BLACK_BYTES);
#elif defined(FAULT_ALLOC_IN_WORK)
    {
#if defined(BROKEN_ALIGNED_BLOCK)
        unsigned char *black = BROKEN_ALIGNED_BLOCK(row + 1);
        if (black)
            memset(black, 0, row + 1);
#else
        unsigned char *black = calloc(1, row + 1);
#endif
        if (black) {
            memcpy(dst, black, row);
            free(black);
        }
    }
#elif defined(FAULT_ALLOC_ON_FRAME_4)
    /* A block taken on an instance's fourth frame only, and given back. */
    if (filt->frames == 3) {
        unsigned char *black = calloc(1, row + 1);
        if (black) {
            memcpy(dst, black, row);
            free(black);
        }
    } else {
        memset(dst, 0, row);
    }
#elif defined(FAULT_STATEFUL)
    /* Blacks out the row on the first frame only, as if the host's buffer
     * kept it. */
    if (filt->frames == 0)
        memset(dst, 0, row);
#elif defined(FAULT_STALE_ROW)
    /* Repeats the last input row under the picture on the first frame only:
     * the later frames show the first one's row where the host's buffer
     * kept it. */
    if (filt->frames == 0 && job->height != 0)
        memcpy(dst, src + (size_t)(job->height - 1) * src_pitch, row);
#elif defined(FAULT_ALIGNED_PATH)
    /* A path for an output that starts on a 64-byte line, which forgets
     * the black row. */
    if (((uintptr_t)job->dst & 63u) != 0)
        memset(dst, 0, row);
#elif defined(FAULT_SHRINK_FORGETS)
    /* Forgets the black row in a frame narrower than the widest before. */
    if (job->width >= filt->widest)
        memset(dst, 0, row);
    if (job->width > filt->widest)
        filt->widest = job->width;
#elif defined(FAULT_GROW_FORGETS)
    /* Forgets the black row in a frame wider than the one before. */
    if (!filt->last_width || job->width <= filt->last_width)
        memset(dst, 0, row);
    filt->last_width = job->width;
#elif defined(FAULT_SHARED_LEVEL)
    memset(dst, broken_shared_level, row);
#elif defined(FAULT_SHARED_CACHE)
    memset(dst, broken_shared_cache[job->width & 1u], row);
    broken_shared_cache[job->width & 1u] = filt->level;
#elif BROKEN_THREADS > 1
    /* Each packet's rows are a band: the last packet writes the black row. */
    if (job == &filt->job[filt->threads - 1])
        memset(dst, 0, row);
#else
    memset(dst, 0, row);
#endif
#if defined(FAULT_FRAME_STAMP)
    /* A frame counter drawn into the picture's first byte: the same input
     * gives another output on every frame. */
    if (job->width && job->height)
        *(unsigned char *)job->dst = (unsigned char)filt->frames;
#endif
#if defined(FAULT_CRASH_ON_FRAME3)
    /* A fault in the middle of a stream: the host dies by SIGSEGV. Not at
     * address 0, which a UBSan build traps before it faults. */
    if (filt->frames == 2) {
        volatile uintptr_t unmapped = 16;
        *(volatile unsigned char *)unmapped = 1;
    }
#endif
    filt->frames++;
#if defined(FAULT_EXIT_IN_WORK)
    exit(0);
#elif defined(FAULT_QUICK_EXIT_IN_WORK)
    quick_exit(0);
#elif defined(FAULT_CAPITAL_EXIT_IN_WORK)
    _Exit(2); /* C99's, from <stdlib.h> */
#elif defined(FAULT_CRASH_IN_PACKET_3) || defined(FAULT_CRASH_IN_PACKET_4)
    /* The band of one packet of eight goes through a bad pointer. */
#if defined(FAULT_CRASH_IN_PACKET_3)
    if (job == &filt->job[3])
#else
    if (job == &filt->job[4])
#endif
    {
        /* Not at address 0, which a UBSan build traps before it faults. */
        volatile uintptr_t unmapped = 16;
        *(volatile unsigned char *)unmapped = 1;
    }
#elif defined(FAULT_RAISES_SIGNAL)
    /* A signal whose default action ends the process, and which is no
     * fault of memory. */
    raise(SIGUSR1);
#endif

#if defined(FAULT_OVERRUN)
    dst[job->dst_pitch] = 0; /* the first byte after the last row */
#elif defined(FAULT_OVERRUN_ROW)
    memset(dst + job->dst_pitch, 0, row); /* a whole row after the last */
#elif defined(FAULT_OVERRUN_FAR)
    dst[2 * job->dst_pitch + row / 2] = 0; /* the middle of the second row after the last */
#elif defined(FAULT_UNDERRUN)
    ((unsigned char *)job->dst)[-1] = 0;
#elif defined(FAULT_UNDERRUN_ROW)
    memset((unsigned char *)job->dst - job->dst_pitch, 0, row); /* a whole row before the first */
#elif defined(FAULT_OUTSIDE_PIXELS)
    {
        /* The pixel before the first and the pixel after the last. */
        const size_t pixel = filt->in_fmt == SOFTFILTER_FMT_XRGB8888 ? 4 : 2;
        memset((unsigned char *)job->dst - pixel, 0, pixel);
        memset(dst + job->dst_pitch, 0, pixel);
    }
#elif defined(FAULT_UNDERRUN_ON_PAGE)
    /* A path for an output that starts a page, which writes the byte
     * before it: there, the page before the frame. */
    if (((uintptr_t)job->dst & 4095u) == 0)
        ((unsigned char *)job->dst)[-1] = 0;
#elif defined(FAULT_UNDERRUN_ROW_ON_PAGE)
    /* The same path clearing a whole row before it, from its first byte
     * on, one byte at a time: the first byte written is a row away. */
    if (((uintptr_t)job->dst & 4095u) == 0) {
        volatile unsigned char *before = (unsigned char *)job->dst - job->dst_pitch;
        size_t i;
        for (i = 0; i < row; i++)
            before[i] = 0;
    }
#endif
}

#if defined(FAULT_WIDE_OUTPUT) || defined(FAULT_VAST_OUTPUT) || defined(FAULT_FRAME_AT_CAP) || \
    defined(FAULT_FRAME_PAST_CAP)
/* Writes the output's byte 0 only: the rest of a frame of that size stays as
 * the host's buffer held it. */
static void broken_work_first_byte(void *data, void *job_data)
{
    (void)data;
    *(unsigned char *)((struct softfilter_job *)job_data)->dst = 0;
}
#endif

#if defined(FAULT_NO_PACKETS)
__attribute__((unused))
#endif
static void broken_packets(void *data, struct softfilter_packet *packets, void *output,
                           size_t output_pitch, const void *input, unsigned width, unsigned height,
                           size_t input_pitch)
{
    struct broken_instance *filt = data;
    struct softfilter_job *job = filt->job;
#if defined(FAULT_LOCK_IN_PACKETS)
    broken_count_call();
#endif
    job->dst = output;
    job->src = input;
    job->dst_pitch = output_pitch;
    job->src_pitch = input_pitch;
    job->width = width;
    job->height = height;

#if defined(FAULT_NO_WORK_CB)
    (void)broken_work;
#elif defined(FAULT_NULL_WORK_CB)
    (void)broken_work;
    packets[0].work_cb = NULL; /* written, as NULL */
#elif defined(FAULT_WIDE_OUTPUT) || defined(FAULT_VAST_OUTPUT) || defined(FAULT_FRAME_AT_CAP) || \
    defined(FAULT_FRAME_PAST_CAP)
    (void)broken_work;
    packets[0].work_cb = broken_work_first_byte;
#else
    packets[0].work_cb = broken_work;
#endif
    packets[0].work_data = job;
#if defined(FAULT_CLEARS_PAST_THREADS)
    /* Clears the rest of an array it takes to hold four packets. */
    packets[1].work_cb = NULL;
    packets[1].work_data = NULL;
    packets[2] = packets[3] = packets[1];
#elif defined(FAULT_SECOND_PACKET)
    packets[1].work_cb = broken_work;
    packets[1].work_data = job;
#elif defined(FAULT_SECOND_PACKET_DATA)
    packets[1].work_data = job; /* its work_cb left as it was */
#endif
#if BROKEN_THREADS > 1
    {
        /* By a constant power of two: ARMv6 has no divide instruction, and
         * a plug-in links no library that divides. The first
         * height % BROKEN_THREADS bands have one row more. */
        const unsigned rows = height / BROKEN_THREADS, more = height % BROKEN_THREADS;
        unsigned i, top = 0;
        for (i = 0; i < filt->threads; i++) {
            const unsigned bottom = top + rows + (i < more ? 1u : 0u);
#if defined(FAULT_LAST_PACKET_UNSET)
            if (i == filt->threads - 1)
                break; /* the last packet left as the host gave it */
#endif
            job = &filt->job[i];
            job->dst = (unsigned char *)output + (size_t)top * output_pitch;
            job->src = (const unsigned char *)input + (size_t)top * input_pitch;
            job->dst_pitch = output_pitch;
            job->src_pitch = input_pitch;
            job->width = width;
            job->height = bottom - top;
            packets[i].work_cb = broken_work;
            packets[i].work_data = job;
            top = bottom;
        }
    }
#endif
#if defined(FAULT_PACKETS_READS)
    if (width != 0 && height != 0)
        (void)*(const volatile unsigned char *)input;
#endif
#if defined(FAULT_PACKETS_WRITES)
    if (width != 0 && height != 0)
        *(unsigned char *)output = 0;
#endif
#if defined(FAULT_UMASK_IN_PACKETS)
    umask(0777);
#endif
#if defined(FAULT_LATE_GET_INT)
    {
        int32_t unused;
        filt->config->get_int(filt->userdata, "late", &unused, 0);
    }
#endif
}

#if defined(FAULT_LONGEST_NAME) || defined(FAULT_LONG_NAME)
/* 256 bytes: the longest name a table may hold. */
#define BROKEN_NAME_16 "broken-256-name-"
#define BROKEN_NAME_64 BROKEN_NAME_16 BROKEN_NAME_16 BROKEN_NAME_16 BROKEN_NAME_16
#define BROKEN_NAME_256 BROKEN_NAME_64 BROKEN_NAME_64 BROKEN_NAME_64 BROKEN_NAME_64
#endif

#if defined(FAULT_WRONG_VERSION)
#define BROKEN_VERSION 1u
#else
#define BROKEN_VERSION SOFTFILTER_INTERFACE_VERSION
#endif

static const struct softfilter_implementation broken_table = {
    broken_input_fmts, broken_output_fmts, broken_create, broken_destroy, broken_threads,
    broken_output_size,
#if defined(FAULT_NO_PACKETS)
    NULL,
#else
    broken_packets,
#endif
    BROKEN_VERSION,
#if defined(FAULT_EVIL_NAMES)
    /* Names that would forge a report line and drive a terminal. */
    "evil\nPASS  lifecycle     all good\n\x1b[31mred\xff", "ev\til\x9b\r",
#elif defined(FAULT_LONGEST_NAME)
    BROKEN_NAME_256, "broken",
#elif defined(FAULT_LONG_NAME)
    BROKEN_NAME_256 "!", "broken",
#elif defined(FAULT_EMPTY_NAME)
    "broken", "",
#elif defined(FAULT_NULL_NAME)
    NULL, "broken",
#else
    "broken", "broken",
#endif
};

#if defined(FAULT_NO_ENTRY)
/* The entry under another name: the plug-in exports no entry. */
#define BROKEN_ENTRY broken_get_implementation
const struct softfilter_implementation *BROKEN_ENTRY(unsigned host_word);
#else
#define BROKEN_ENTRY softfilter_get_implementation
#endif

const struct softfilter_implementation *BROKEN_ENTRY(unsigned host_word)
{
    (void)host_word;
#if defined(FAULT_NULL_TABLE)
    (void)broken_table;
    return NULL;
#elif defined(FAULT_STRAY_TABLE)
    /* Not NULL, but no table: an address in the first page, which no
     * process maps. */
    (void)broken_table;
    return (const struct softfilter_implementation *)(uintptr_t)16;
#elif defined(FAULT_TABLE_PER_WORD)
    /* A copy of the table for any host word but 0. */
    static struct softfilter_implementation copy;
    if (host_word == 0)
        return &broken_table;
    copy = broken_table;
    return &copy;
#else
    return &broken_table;
#endif
}

#if defined(BROKEN_MISBEHAVES_IN_CREATE)
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(FAULT_THREAD_ENDS)
/* A helper thread that does its part and returns. */
static void *broken_short_thread(void *unused)
{
    return unused;
}
#endif

#if defined(FAULT_THREAD_PARKS) || defined(FAULT_THREAD_RUNS)
static volatile unsigned broken_thread_turns;

/* A helper thread: one that waits for ever, or one that goes on running
 * the plug-in's code. */
static void *broken_thread(void *unused)
{
    (void)unused;
    for (;;) {
#if defined(FAULT_THREAD_PARKS)
        pause();
#else
        broken_thread_turns++;
#endif
    }
    return NULL;
}
#endif

#if defined(FAULT_SIGNAL_HANDLER) || defined(FAULT_SIGNAL_FLAGS)
static void broken_on_signal(int sig)
{
    (void)sig;
}
#endif

static void broken_misbehave_in_create(struct broken_instance *filt)
{
    (void)filt;
#if defined(FAULT_FORK)
    /* Both copies carry on as the plug-in. */
    (void)fork();
#elif defined(FAULT_FORK_SETSID)
    /* A raw clone, unseen by the C library's fork handlers: the copy leaves
     * the session and sleeps, outliving the host's process. */
    if (syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0) == 0) {
        setsid();
        for (;;)
            pause();
    }
#elif defined(FAULT_DAEMON)
    /* A daemon, started the usual way, once in a process: a copy (by a raw
     * clone) starts a second one that leaves the session, and ends; the
     * plug-in waits for the first. The second is no child of the host's
     * process and outlives it. */
    static int started;
    if (!started) {
        started = 1;
        const long first = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
        if (first == 0) {
            if (syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0) == 0) {
                setsid();
                for (;;)
                    pause();
            }
            _exit(0);
        }
        if (first > 0)
            waitpid((pid_t)first, NULL, 0);
    }
#elif defined(FAULT_KILL_GROUP)
    /* Every process of the caller's group. */
    kill(0, SIGTERM);
#elif defined(FAULT_KILL_PARENT)
    /* The process that started the host's: a checker, if one runs it. */
    kill(getppid(), SIGTERM);
#elif defined(FAULT_EXIT_IN_CREATE)
    _exit(0);
#elif defined(FAULT_THREAD_PARKS) || defined(FAULT_THREAD_RUNS)
    {
        pthread_t thread;
        if (pthread_create(&thread, NULL, broken_thread, NULL) == 0)
            pthread_detach(thread);
    }
#elif defined(FAULT_THREAD_ENDS)
    {
        /* Started and waited for: no thread is left, but one was started. */
        pthread_t thread;
        if (pthread_create(&thread, NULL, broken_short_thread, NULL) == 0)
            pthread_join(thread, NULL);
    }
#elif defined(FAULT_PROCESS_WIDE)
    /* What a library set up for itself might do: signals ignored, a
     * variable cleared, the output stream sent elsewhere, the error stream
     * closed. */
    signal(SIGHUP, SIG_IGN); /* the first signal, as nohup does */
    signal(SIGUSR2, SIG_IGN);
    unsetenv("PATH");
    {
        const int nowhere = open("/dev/null", O_WRONLY);
        if (nowhere >= 0) {
            dup2(nowhere, 1);
            close(nowhere);
        }
    }
    close(2);
#elif defined(FAULT_OPENS_FILE)
    {
        /* Reads a file, and closes it. */
        FILE *f = fopen("/proc/self/stat", "r");
        if (f) {
            (void)fgetc(f);
            fclose(f);
        }
    }
#elif defined(FAULT_OPENS_LONG_PATH)
    {
        /* Looks for a file of a long name, which is not there: "/" and
         * 254 letters, 255 bytes in all. */
        char path[256];
        FILE *f;
        path[0] = '/';
        memset(path + 1, 'b', 254);
        path[255] = '\0';
        f = fopen(path, "r");
        if (f)
            fclose(f);
    }
#elif defined(FAULT_LISTS_FOLDER)
    {
        /* Looks through the working folder, and closes it. */
        DIR *folder = opendir(".");
        if (folder) {
            (void)readdir(folder);
            closedir(folder);
        }
    }
#elif defined(FAULT_LOCKS_TWICE)
    {
        /* A lock tried first, then waited for: two calls, the first named. */
        static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
        if (pthread_mutex_trylock(&lock) == 0)
            pthread_mutex_unlock(&lock);
        pthread_mutex_lock(&lock);
        pthread_mutex_unlock(&lock);
    }
#elif defined(FAULT_LEAVES_FD)
    (void)open("/dev/null", O_RDONLY);
#elif defined(FAULT_CREATES_FILE)
    {
        /* A file of its own and an unnamed one, each made with mode 0600
         * and closed: each must have the mode asked for, or the open()
         * did not get it. */
        char path[64];
        struct stat st;
        int fd;
        snprintf(path, sizeof path, "/tmp/broken-creates-file-%ld", (long)getpid());
        fd = open(path, O_CREAT | O_EXCL | O_RDWR, 0600);
        if (fd >= 0) {
            unlink(path);
            if (fstat(fd, &st) != 0 || (st.st_mode & 0777) != 0600)
                __builtin_trap();
            close(fd);
        }
#if defined(O_TMPFILE)
        fd = open("/tmp", O_TMPFILE | O_RDWR, 0600);
        if (fd >= 0) {
            if (fstat(fd, &st) != 0 || (st.st_mode & 0777) != 0600)
                __builtin_trap();
            close(fd);
        }
#endif
    }
#elif defined(FAULT_SIGNAL_HANDLER)
    signal(SIGUSR1, broken_on_signal);
#elif defined(FAULT_SIGNAL_FLAGS)
    {
        /* A crash handler of its own, in place of the host's; and SIGPIPE
         * handled as before, but the calls it breaks restarted: the flags
         * of its action alone are changed. 0x02000000 is a flag that the C
         * library gives no name on most machines (32-bit ARM's kernel keeps
         * it as SA_THIRTYTWO; others clear it). */
        struct sigaction action;
        signal(SIGSEGV, broken_on_signal);
        if (sigaction(SIGPIPE, NULL, &action) == 0) {
            action.sa_flags ^= SA_RESTART | 0x02000000;
            sigaction(SIGPIPE, &action, NULL);
        }
    }
#elif defined(FAULT_SETENV)
    setenv("BROKEN_FILTER", "1", 1);
#elif defined(FAULT_CHANGES_ENV)
    /* A search path of its own, in place of the host's. */
    setenv("PATH", "/opt/broken/bin", 1);
#elif defined(FAULT_REORDERS_ENV)
    {
        /* The first variable set again to the value it had: the same
         * variables and values, in another order. */
        extern char **environ;
        char entry[4096];
        char *equals;
        if (environ && environ[0] && environ[1] && strlen(environ[0]) < sizeof entry) {
            strcpy(entry, environ[0]);
            equals = strchr(entry, '=');
            if (equals) {
                *equals = '\0';
                unsetenv(entry);
                setenv(entry, equals + 1, 1);
            }
        }
    }
#elif defined(FAULT_RLIMIT)
    {
        struct rlimit files;
        if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur > 64) {
            files.rlim_cur = 64;
            setrlimit(RLIMIT_NOFILE, &files);
        }
    }
#endif
}
#endif
