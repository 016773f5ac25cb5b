/* SPDX-License-Identifier: MIT */
/*
 * The heap watch of heap_watch.h. See there for the two ways it is kept.
 *
 * The plug-ins start no threads and the checker runs one check per process
 * on one thread, so plain globals serve.
 */
#define _GNU_SOURCE
#include "heap_watch.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define HEAP_WATCH_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_WATCH_SANITIZER 1
#endif
#endif

static volatile int counting;
static volatile unsigned counted;
static volatile long net_blocks;
static size_t counted_first_size;
static const char *counted_first_function;
static volatile int fill = -1;
static volatile long fail_countdown = -1;
static volatile int fail_happened;
static volatile int fail_held;
static volatile int paused;

/* net is what the call did to the number of live blocks. */
static void note(const char *function, size_t size, long net)
{
    if (!counting || paused)
        return;
    net_blocks += net;
    if (!function)
        return;
    if (counted++ == 0) {
        counted_first_size = size;
        counted_first_function = function;
    }
}

#if defined(HEAP_WATCH_SANITIZER)

/* The sanitizer runtime calls the hook for every block it hands out, after
 * it has set the block up and before calloc zeroes it. Its own fill of
 * fresh blocks stops at a few KiB and is the same in every process, so the
 * hook fills instead. Blocks above 64 KiB are left alone: the runtime maps
 * those fresh and calloc does not clear them again. */
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                               void (*free_hook)(const volatile void *));

static const size_t largest_filled_block = 64 * 1024;

static void on_malloc(const volatile void *block, size_t size)
{
    note("an allocation function", size, block ? 1 : 0);
    if (fill >= 0 && block && size <= largest_filled_block)
        memset((void *)block, fill, size);
}

static void on_free(const volatile void *block)
{
    if (block)
        note(NULL, 0, -1);
}

static int installed;

static void install(void)
{
    if (!installed)
        installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
}

const char *heap_watch_mechanism(void)
{
    install();
    return installed ? "sanitizer hooks" : NULL;
}

/* The hooks see a block only once it is handed out: none can be refused. */
int heap_fail_supported(void) { return 0; }

#else

/* The C library's own allocator, under the names it exports for this. */
extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *block, size_t size);
extern void __libc_free(void *block);
extern void *__libc_memalign(size_t alignment, size_t size);
extern size_t malloc_usable_size(void *block);

static void install(void) {}

int heap_fail_supported(void) { return 1; }

/* True for the one allocation that heap_fail_after() asked to fail. */
static int failing(void)
{
    if (fail_countdown < 0 || fail_held || paused)
        return 0;
    if (fail_countdown-- > 0)
        return 0;
    fail_happened = 1;
    errno = ENOMEM;
    return 1;
}

static void *filled(void *block, size_t from, size_t to)
{
    if (block && fill >= 0 && to > from)
        memset((char *)block + from, fill, to - from);
    return block;
}

void *malloc(size_t size)
{
    if (failing())
        return NULL;
    void *block = filled(__libc_malloc(size), 0, size);
    note("malloc", size, block ? 1 : 0);
    return block;
}

void *calloc(size_t count, size_t size)
{
    if (failing())
        return NULL;
    void *block = __libc_calloc(count, size);
    note("calloc", count * size, block ? 1 : 0);
    return block;
}

void *realloc(void *block, size_t size)
{
    /* A failed realloc leaves the block as it was. */
    if (size != 0 && failing())
        return NULL;
    const size_t kept = block ? malloc_usable_size(block) : 0;
    void *moved = filled(__libc_realloc(block, size), kept, size);
    /* realloc(NULL, n) takes a block, realloc(p, 0) gives one back. */
    note("realloc", size, (moved ? 1 : 0) - (block && (moved || size == 0) ? 1 : 0));
    return moved;
}

void free(void *block)
{
    if (block)
        note(NULL, 0, -1);
    __libc_free(block);
}

void *memalign(size_t alignment, size_t size)
{
    if (failing())
        return NULL;
    void *block = filled(__libc_memalign(alignment, size), 0, size);
    note("memalign", size, block ? 1 : 0);
    return block;
}

void *aligned_alloc(size_t alignment, size_t size)
{
    if (failing())
        return NULL;
    void *block = filled(__libc_memalign(alignment, size), 0, size);
    note("aligned_alloc", size, block ? 1 : 0);
    return block;
}

int posix_memalign(void **result, size_t alignment, size_t size)
{
    if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    if (failing())
        return ENOMEM;
    void *block = filled(__libc_memalign(alignment, size), 0, size);
    note("posix_memalign", size, block ? 1 : 0);
    if (!block)
        return ENOMEM;
    *result = block;
    return 0;
}

void *valloc(size_t size)
{
    if (failing())
        return NULL;
    void *block = filled(__libc_memalign((size_t)sysconf(_SC_PAGESIZE), size), 0, size);
    note("valloc", size, block ? 1 : 0);
    return block;
}

void *pvalloc(size_t size)
{
    if (failing())
        return NULL;
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    const size_t rounded = size == 0 ? page : (size + page - 1) / page * page;
    void *block = filled(__libc_memalign(page, rounded), 0, rounded);
    note("pvalloc", size, block ? 1 : 0);
    return block;
}

const char *heap_watch_mechanism(void) { return "interposed allocator"; }

#endif

void heap_watch_begin(void)
{
    install();
    counted = 0;
    net_blocks = 0;
    counted_first_size = 0;
    counted_first_function = NULL;
    counting = 1;
}

unsigned heap_watch_end(size_t *first_size, const char **first_function)
{
    counting = 0;
    if (first_size)
        *first_size = counted_first_size;
    if (first_function)
        *first_function = counted_first_function;
    return counted;
}

long heap_watch_net(void)
{
    return net_blocks;
}

void heap_fail_after(long allocations)
{
    fail_happened = 0;
    fail_countdown = allocations < 0 ? -1 : allocations;
}

int heap_fail_happened(void)
{
    return fail_happened;
}

void heap_fail_hold(int hold)
{
    fail_held = hold;
}

void heap_watch_pause(int pause)
{
    paused = pause;
}

void heap_fill(int fill_byte)
{
    install();
    fill = fill_byte;
}
