/* SPDX-License-Identifier: MIT */
/*
 * Watching the heap of the checking process: how many blocks are handed out
 * while a plug-in's work routine runs, and what fresh blocks hold.
 *
 * In a plain build, the program that links this (softfilter-check, a
 * test) defines malloc and its relatives (forwarding to the C library's
 * own), and exports them, so a plug-in that the program loads binds to
 * them. In a sanitizer build the sanitizer's
 * runtime owns the allocator; there the same watch is kept through its
 * malloc hook.
 */
#ifndef SOFTFILTER_HEAP_WATCH_H
#define SOFTFILTER_HEAP_WATCH_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Starts counting the blocks handed out by the allocator. */
void heap_watch_begin(void);

/* Stops counting; returns the number of blocks handed out since
 * heap_watch_begin() and, when there were any, the size asked for the
 * first one and which function handed it out ("malloc", "calloc"...). */
unsigned heap_watch_end(size_t *first_size, const char **first_function);

/* Blocks handed out less blocks given back between heap_watch_begin() and
 * heap_watch_end(). */
long heap_watch_net(void);

/* From now on, the bytes of every block that malloc, realloc (its new part)
 * or an aligned allocation hands out are set to fill_byte, where the C
 * library would leave them as they came. calloc still zeroes. A negative
 * value turns this off. */
void heap_fill(int fill_byte);

/* Makes one allocation fail: the one after `allocations` more have been
 * handed out (0: the next one). A negative value cancels a failure still to
 * come. Only the interposed allocator can do this; see
 * heap_fail_supported(). */
void heap_fail_after(long allocations);

/* Whether the failure asked for has happened. */
int heap_fail_happened(void);

/* While held (1), no allocation fails and none counts towards the one that
 * heap_fail_after() asked to fail; 0 lets go. */
void heap_fail_hold(int hold);

/* While paused (1), the allocator neither counts nor fails: for the
 * checker's own work amid a watch. 0 goes on. */
void heap_watch_pause(int pause);

/* 1 when allocations can be made to fail in this build. */
int heap_fail_supported(void);

/* How the heap is watched: "interposed allocator" or "sanitizer hooks";
 * null when the sanitizer runtime refused the hooks. */
const char *heap_watch_mechanism(void);

#ifdef __cplusplus
}
#endif

#endif
