/* SPDX-License-Identifier: MIT */
/*
 * Watching what a plug-in asks of the C library while a call into it runs:
 * threads it starts, locks and other synchronisation it takes, files it
 * opens. The contract allows none of them.
 *
 * In a plain build, the program that links this (softfilter-check) defines
 * and exports pthread_create, the pthread and C11 lock functions, the
 * semaphores, syscall (for futex), and the open and fopen families, each
 * forwarding to the C library's own, so that a plug-in the program loads
 * binds to them, as it binds to the allocator of heap_watch.h. Only calls
 * made between call_watch_begin() and call_watch_end() count. In a
 * sanitizer build, whose runtime intercepts these itself, nothing is
 * interposed: threads and descriptors are still seen from /proc.
 */
#ifndef SOFTFILTER_CALL_WATCH_H
#define SOFTFILTER_CALL_WATCH_H

#ifdef __cplusplus
extern "C" {
#endif

/* What the calls counted since call_watch_begin() asked for: how many of
 * each kind, and the first function of each kind ("pthread_mutex_lock"),
 * with the path of the first file opened. */
struct call_watch_seen {
    unsigned threads;
    const char *first_thread;
    unsigned locks;
    const char *first_lock;
    unsigned files;
    const char *first_file;
    char first_path[256];
};

/* Starts counting, from zero. */
void call_watch_begin(void);

/* Stops counting and gives what was counted. */
void call_watch_end(struct call_watch_seen *seen);

/* Holds counting off while the checker's own code runs inside a plug-in
 * call (the configuration getters): 1 holds, 0 lets go. */
void call_watch_hold(int hold);

/* 1 when the functions are interposed in this build. */
int call_watch_supported(void);

#ifdef __cplusplus
}
#endif

#endif
