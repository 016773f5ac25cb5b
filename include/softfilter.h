/* SPDX-License-Identifier: MIT */
/*
 * softfilter.h: the contract between a host video frontend and a software
 * video-filter plug-in.
 *
 * A plug-in is a shared library that exports one function,
 * softfilter_get_implementation(), which returns a static table of entry
 * points (struct softfilter_implementation). The host drives it like this:
 *
 *   1. load the library, look up softfilter_get_implementation by name and
 *      call it; keep the table for as long as the library stays loaded;
 *   2. pick an input format from input_fmts(), get the output format from
 *      output_fmts();
 *   3. create() an instance, lending its softfilter_config for the call;
 *   4. call threads() and output_size(), and size its output frames to match;
 *   5. for each frame: packets(), then the work_cb of every filled packet;
 *   6. destroy() the instance before unloading the library.
 *
 * Frames. A frame is given by a pointer to the first byte of its top row, a
 * pitch (bytes from the start of one row to the start of the next), a width
 * in pixels and a height in rows. Rows run top to bottom. The host owns every
 * frame. An output frame holds at least the height that output_size()
 * returned, every row a full pitch long, the last row included, and its pitch
 * covers at least the width that output_size() returned. An input frame
 * likewise holds its height in rows, every row a full pitch long, the last
 * row included: a plug-in may read a whole pitch of any row. A pitch need
 * not be a multiple of the pixel size.
 *
 * Rules that bind every plug-in, whatever it does to the picture:
 *
 *   - It exports softfilter_get_implementation and no other symbol, and
 *     needs nothing at run time beyond the C library (libc, libm and the
 *     dynamic loader). Rationale: a frontend's device has nothing else.
 *   - Its work routines write only inside the output frame's pitch x height
 *     bytes (bytes of a row past the picture's width included, nothing
 *     before the first byte or after the last row), never write the input,
 *     and read the input only inside its frame.
 *   - The output depends only on the input frame, its size and pitches, and
 *     the settings read in create(): not on where the frames lie in memory,
 *     on memory left uninitialised, or on earlier frames. Rationale: a host
 *     may repeat, drop or redraw frames.
 *   - Work routines take nothing from the heap: they run on the host's frame
 *     path, on whichever thread the host chooses.
 *   - It starts no threads, takes no locks and keeps no mutable state
 *     outside its instances: the table is read-only and may be shared by any
 *     number of threads, and separate instances may be driven from different
 *     threads at once.
 *   - The only failure is create() returning NULL. A plug-in does not exit
 *     and writes nothing to the host's standard streams, which may carry
 *     video.
 *
 * The host, in turn, never overlaps two calls on one instance, lets every
 * work_cb of a frame return before the next packets() or destroy() on that
 * instance, and passes valid arguments: a plug-in need not check them.
 * (softfilter check drives a plug-in through all of this and tests each
 * rule.)
 *
 * What a plug-in does to the pixels is its own: it may move them unchanged,
 * as the filters of this pack do, or compute new ones (an inverting filter
 * keeps the contract). How it keeps its instance, its jobs and its packets
 * is its own too; the filters of this pack keep one job per instance and
 * fill one packet per frame, as their sources describe.
 *
 * The header is plain C (C99 and later) and C++ (C++11 and later).
 */
#ifndef SOFTFILTER_H
#define SOFTFILTER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this contract. A host refuses a table with another value. */
#define SOFTFILTER_INTERFACE_VERSION 2u

/*
 * Pixel formats. Each code is a single bit, so a set of formats is the
 * bitwise OR of its codes. Formats are described by their bytes in memory.
 * In both formats a pixel whose bits are all zero is black.
 *
 * RGB565: each pixel is one little-endian 16-bit word, 2 bytes. Bits 15-11
 *   are red, bits 10-5 green, bits 4-0 blue.
 * XRGB8888: each pixel is one little-endian 32-bit word, 4 bytes: B, G, R, X
 *   in memory. X is ignored.
 */
#define SOFTFILTER_FMT_RGB565 1u
#define SOFTFILTER_FMT_XRGB8888 2u

/*
 * The configuration accessor that the host lends to create(). The host owns
 * it; a plug-in calls it only during create(). The first argument of each
 * call is the userdata pointer that the host passed to create(). Keys are
 * NUL-terminated and owned by the caller; neither key nor value is NULL.
 *
 * Every getter writes to *value either the value configured for key, or
 * default_value when the key has none. Its int result is the host's own; a
 * plug-in need not read it.
 */
struct softfilter_config {
    /* Reads a real number. A host may leave this entry NULL, so a plug-in
     * that calls it tests it first. [during create only] */
    int (*get_float)(void *userdata, const char *key, float *value, float default_value);

    /* Reads a 32-bit integer. Every host must provide this entry.
     * [during create only] */
    int (*get_int)(void *userdata, const char *key, int32_t *value, int32_t default_value);
};

/*
 * A record of one frame's work, for plug-ins that want one. The host never
 * looks inside a packet's work_data, so a plug-in may hand over this record
 * or any of its own. (The filters of this pack keep one job in each
 * instance: create() allocates it, destroy() frees it, every packets() call
 * rewrites it.)
 */
struct softfilter_job {
    /* Start of the output frame (writable, host-owned). */
    void *dst;
    /* Start of the input frame (read-only, host-owned). */
    const void *src;
    /* Output pitch, in bytes. */
    size_t dst_pitch;
    /* Input pitch, in bytes. */
    size_t src_pitch;
    /* Width of the input picture, in pixels. */
    unsigned width;
    /* Number of input rows. */
    unsigned height;
};

/*
 * A work packet. The host owns the array; packets() fills its first entries,
 * at most threads() of them, and leaves the others as they were.
 */
struct softfilter_packet {
    /* Does the frame's work: called by the host, on any thread it likes,
     * with the instance and work_data. [between packets() and the next
     * packets() or destroy() on the instance] */
    void (*work_cb)(void *instance, void *job);
    /* The job pointer to hand to work_cb; owned by the instance. */
    void *work_data;
};

/*
 * The plug-in's table. One static, read-only object for each plug-in, never
 * freed; it lives as long as the library stays loaded. The entries and the
 * arguments of every function are in a fixed order: hosts rely on it.
 */
struct softfilter_implementation {
    /* The set of accepted input formats: a non-empty OR of SOFTFILTER_FMT_*
     * codes, the same on every call. [any thread, any time] */
    unsigned (*input_fmts)(void);

    /* The output format for the accepted input format in_fmt: one
     * SOFTFILTER_FMT_* code, which need not be in_fmt.
     * [any thread, any time] */
    unsigned (*output_fmts)(unsigned in_fmt);

    /* Creates an instance for input format in_fmt, one of input_fmts(), or
     * returns NULL (no memory, or a format the filter cannot take) and
     * leaves nothing allocated: the filter then cannot be used. config and
     * its getters are read only during the call; userdata is handed back as
     * their first argument. host_arg3 to host_arg7 are the host's own 32-bit
     * values, whose meaning is the host's; a plug-in may ignore them.
     * Rationale: they are 32-bit, never 64-bit, because on 32-bit ARM a 64-bit
     * argument would be aligned to an even register or stack slot and move
     * userdata out of its place.
     * [any thread] */
    void *(*create)(const struct softfilter_config *config, unsigned in_fmt,
                    unsigned host_arg3, unsigned host_arg4, unsigned host_arg5,
                    unsigned host_arg6, unsigned host_arg7, void *userdata);

    /* Releases an instance and its job. NULL is accepted and does nothing.
     * [once for each instance, before the library is unloaded] */
    void (*destroy)(void *instance);

    /* The number of packets that packets() fills for each frame, at least 1;
     * a host need not take more than 256. The host's packet array holds at
     * least this many entries, whose work routines it may run on as many
     * threads. [between create and destroy] */
    unsigned (*threads)(void *instance);

    /* Writes the output frame size, in pixels and rows, for an input frame of
     * width x height. [between create and destroy] */
    void (*output_size)(void *instance, unsigned *out_width, unsigned *out_height,
                        unsigned width, unsigned height);

    /* Describes one frame's work in packets[0 .. threads-1], setting the
     * work_cb of every packet it fills. Reads and writes no pixel: the work
     * happens in work_cb. Note the order: output before
     * input, and width and height between the input start and its pitch.
     * output_pitch and input_pitch are in bytes, width in pixels, height in
     * input rows. [between create and destroy; the previous frame's work_cb
     * calls must have returned] */
    void (*packets)(void *instance, struct softfilter_packet *packets,
                    void *output, size_t output_pitch,
                    const void *input, unsigned width, unsigned height,
                    size_t input_pitch);

    /* SOFTFILTER_INTERFACE_VERSION. */
    unsigned interface_version;

    /* The filter's name, NUL-terminated, static, not empty, at most 256
     * bytes. */
    const char *name;

    /* The filter's short name, as name; may be name itself. */
    const char *short_name;
};

/*
 * The one exported function of a plug-in, looked up by this name.
 * host_word is one word-sized value of the host's, whose meaning is the
 * host's; a plug-in may ignore it. Returns the plug-in's table: never NULL, the same pointer on
 * every call, no side effect. [any thread, any time]
 */
typedef const struct softfilter_implementation *(*softfilter_get_implementation_t)(unsigned host_word);

#define SOFTFILTER_ENTRY_NAME "softfilter_get_implementation"

/* The export of the entry point is decided here and nowhere else. */
#if defined(_WIN32)
#define SOFTFILTER_EXPORT __declspec(dllexport)
#else
#define SOFTFILTER_EXPORT __attribute__((visibility("default")))
#endif

SOFTFILTER_EXPORT const struct softfilter_implementation *softfilter_get_implementation(unsigned host_word);

/*
 * On a 32-bit target the layout is fixed: hosts built by other compilers
 * rely on these sizes and offsets.
 */
#if UINTPTR_MAX == 0xffffffffu
#if defined(__cplusplus)
#define SOFTFILTER_LAYOUT_ASSERT(cond, tag) static_assert(cond, #tag)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define SOFTFILTER_LAYOUT_ASSERT(cond, tag) _Static_assert(cond, #tag)
#else
#define SOFTFILTER_LAYOUT_ASSERT(cond, tag) typedef char softfilter_layout_##tag[(cond) ? 1 : -1]
#endif
SOFTFILTER_LAYOUT_ASSERT(sizeof(struct softfilter_implementation) == 40, implementation_size);
SOFTFILTER_LAYOUT_ASSERT(offsetof(struct softfilter_implementation, input_fmts) == 0, input_fmts);
SOFTFILTER_LAYOUT_ASSERT(offsetof(struct softfilter_implementation, output_fmts) == 4, output_fmts);
SOFTFILTER_LAYOUT_ASSERT(offsetof(struct softfilter_implementation, create) == 8, create);
SOFTFILTER_LAYOUT_ASSERT(offsetof(struct softfilter_implementation, destroy) == 12, destroy);
SOFTFILTER_LAYOUT_ASSERT(offsetof(struct softfilter_implementation, threads) == 16, threads);
SOFTFILTER_LAYOUT_ASSERT(offsetof(struct softfilter_implementation, output_size) == 20, output_size);
SOFTFILTER_LAYOUT_ASSERT(offsetof(struct softfilter_implementation, packets) == 24, packets);
SOFTFILTER_LAYOUT_ASSERT(offsetof(struct softfilter_implementation, interface_version) == 28, interface_version);
SOFTFILTER_LAYOUT_ASSERT(offsetof(struct softfilter_implementation, name) == 32, name);
SOFTFILTER_LAYOUT_ASSERT(offsetof(struct softfilter_implementation, short_name) == 36, short_name);
SOFTFILTER_LAYOUT_ASSERT(sizeof(struct softfilter_packet) == 8, packet_size);
SOFTFILTER_LAYOUT_ASSERT(sizeof(struct softfilter_job) == 24, job_size);
SOFTFILTER_LAYOUT_ASSERT(offsetof(struct softfilter_config, get_int) == 4, config_get_int);
#undef SOFTFILTER_LAYOUT_ASSERT
#endif

#ifdef __cplusplus
}
#endif

#endif /* SOFTFILTER_H */
