/* SPDX-License-Identifier: MIT */
/*
 * A host written in C, for C libraries without a C++ run time (the ARMv6
 * musl sysroot): loads each plug-in with dlopen, as a frontend does, and
 * runs the cases of the C++ tests (tests/support/filter_cases.h). Every
 * output byte is compared with a plain model of the filter, output frames
 * sit against a no-access page (after their last byte, then before their
 * first), inputs are read-only, and output frames start filled with a pattern so that a byte written
 * wrongly, or not written, shows.
 *
 *   c_host_test TOLVANE.so KESSROW.so
 *
 * Prints one line per group of checks and exits 0 only when all pass. A
 * crash names the case it happened in.
 */
/* mmap's MAP_ANONYMOUS and sigaction. */
#define _DEFAULT_SOURCE
/* The C library's headers read these macros when they are first included, so both must stand above
   every include. */
#define _POSIX_C_SOURCE 200809L

#include <softfilter.h>

#include "filter_cases.h"

#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#define RGB565 SOFTFILTER_FMT_RGB565
#define XRGB8888 SOFTFILTER_FMT_XRGB8888

/* Both fail() and the crash handler print this text, so a test sets it before it calls into the
   plug-in. It has static storage, which lets the handler read it without a call that is unsafe in
   a signal. */
static char current_case[256] = "loading";
/* main() turns this into the exit code, and compares it before and after the second plug-in to
   give that one its own verdict. */
static unsigned failures;
static unsigned checks;

static void fail(const char *what)
{
    fprintf(stderr, "FAIL %s: %s\n", current_case, what);
    failures++;
}

/* Records a failure and returns, so one run can report many. A caller that cannot go on after a
   failed condition, such as a NULL instance, has to test it again itself. */
static void check(int ok, const char *what)
{
    checks++;
    if (!ok)
        fail(what);
}

/* Ends the process: a return from a SIGSEGV would run the faulting instruction again. Status 3
   tells a crash from failed checks (1) and from wrong usage or a frame that could not be set up
   (2). */
static void on_crash(int sig)
{
    /* Only async-signal-safe calls: write and _exit. */
    static const char prefix[] = "CRASH in ";
    const char *name = sig == SIGSEGV ? " (SIGSEGV: an access outside a frame, or a write to "
                                        "the read-only input)\n"
                                      : " (a fatal signal)\n";
    /* The length of the prefix leaves out its terminating zero byte. */
    if (write(2, prefix, sizeof prefix - 1) < 0 || write(2, current_case, strlen(current_case)) < 0 ||
        write(2, name, strlen(name)) < 0)
        _exit(3);
    _exit(3);
}

/* Frames: pitch x height bytes placed against a no-access page. */

enum guard { GUARD_AFTER, GUARD_BEFORE };

/* The three pointers nest: data lies in pages, and pages lies in map, which has the no-access page
   as well. The struct is copied by value and the copies share one mapping, so frame_free() must
   run once for a frame, not once for a copy. */
struct frame {
    unsigned char *data;
    size_t pitch;
    unsigned width, height;
    unsigned char *pages; /* the accessible pages that hold the frame */
    size_t pages_size;
    unsigned char *map;
    size_t map_size;
};

static size_t page_size(void) { return (size_t)sysconf(_SC_PAGESIZE); }

/* Rounds the frame up to whole pages and adds one page for the guard. For 240 x 180 pixels of 2
   bytes and 4096-byte pages, the 86400 bytes take 22 pages (90112 bytes). With GUARD_AFTER, data
   then starts 3712 bytes into them, so that the last byte touches the guard. */
static struct frame frame_new(unsigned width, unsigned height, unsigned bytes, size_t pitch,
                              enum guard guard)
{
    struct frame f;
    const size_t page = page_size();
    size_t size;
    f.width = width;
    f.height = height;
    /* A pitch of 0, or one too small for a row, becomes the tight pitch: 240 pixels of 2 bytes
       give 480. Padding exists only where a case asks for a larger pitch. */
    f.pitch = pitch < (size_t)width * bytes ? (size_t)width * bytes : pitch;
    size = f.pitch * height;
    /* An empty frame still gets one page, since mmap refuses a length of 0. With GUARD_AFTER its
       data then points at the no-access page itself, so touching even one byte faults. */
    f.pages_size = ((size ? size : 1) + page - 1) / page * page;
    f.map_size = f.pages_size + page;
    f.map = mmap(NULL, f.map_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (f.map == MAP_FAILED) {
        fprintf(stderr, "cannot map a frame of %zu bytes\n", size);
        exit(2);
    }
    /* The unused rest of the pages lies on the side away from the guard, and a stray access there
       does not fault. That is why the tests run output frames in both placements. */
    if (guard == GUARD_AFTER) {
        f.pages = f.map;
        f.data = f.pages + f.pages_size - size;
    } else {
        f.pages = f.map + page;
        f.data = f.pages;
    }
    if (mprotect(guard == GUARD_AFTER ? f.map + f.pages_size : f.map, page, PROT_NONE) != 0) {
        fprintf(stderr, "cannot place a no-access page next to a frame\n");
        exit(2);
    }
    return f;
}

static size_t frame_size(const struct frame *f) { return f->pitch * f->height; }

/* mprotect works on whole pages, and data need not start on one, so this changes all of pages. The
   guard page is outside that range and stays without access. */
static void frame_protect(struct frame *f, int prot)
{
    if (mprotect(f->pages, f->pages_size, prot) != 0) {
        fprintf(stderr, "cannot change the protection of a frame\n");
        exit(2);
    }
}

static void frame_free(struct frame *f) { munmap(f->map, f->map_size); }

/* A pattern without zero bytes that depends on seed. */
static void fill_pattern(unsigned char *p, size_t n, uint32_t seed)
{
    /* Callers give input and output frames different seeds, so that a copied pixel can be told
       from an output byte that was left alone. */
    uint32_t state = seed * 2654435761u + 1;
    size_t i;
    for (i = 0; i < n; i++) {
        state = state * 1103515245u + 12345u;
        /* The remainder is 0 to 254, so the byte is 1 to 255. Black output is zero bytes, so a
           byte that should have been cleared and was not always shows. The shift takes the higher
           bits because the low bits of such a generator repeat after a short period. */
        p[i] = (unsigned char)(1 + (state >> 16) % 255);
    }
}

/* The pattern has to be written before the pages become read-only. The guard is after the frame,
   so a read past the last input row faults too. */
static struct frame input_frame(unsigned width, unsigned height, unsigned bytes, size_t pitch,
                                uint32_t seed)
{
    struct frame f = frame_new(width, height, bytes, pitch, GUARD_AFTER);
    fill_pattern(f.data, frame_size(&f), seed);
    frame_protect(&f, PROT_READ);
    return f;
}

/* The configuration: "px" when set, the default otherwise; records calls. */

struct config_store {
    int has_px;
    int32_t px;
    unsigned calls;
    void *last_userdata;
    int32_t last_default;
    int asked_other_key;
};

/* Sets *value on each call: px for the key "px" when the case sets it, otherwise the caller's
   default. The return value is has_px, whatever the key. */
static int store_get_int(void *userdata, const char *key, int32_t *value, int32_t default_value)
{
    struct config_store *store = userdata;
    store->calls++;
    store->last_userdata = userdata;
    store->last_default = default_value;
    if (strcmp(key, "px") != 0)
        store->asked_other_key = 1;
    *value = store->has_px && strcmp(key, "px") == 0 ? store->px : default_value;
    return store->has_px;
}

/* One constant table serves all tests. What differs between them travels in the userdata argument
   of create(), which is the address of a config_store. */
static const struct softfilter_config config_table = {NULL, store_get_int};

/* Loading: its own, not host/'s, which is C++ and cannot run on a C library
 * without a C++ run time. */

static const struct softfilter_implementation *load(const char *path,
                                                    softfilter_get_implementation_t *entry)
{
    /* RTLD_NOW makes an unresolved symbol fail here and not in the middle of a test. RTLD_LOCAL
       keeps the two plug-ins apart, as both define the same entry name. The library stays loaded
       until the process ends, so the table and the entry pointer remain valid. */
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    const struct softfilter_implementation *impl;
    void *sym;
    if (!lib) {
        fprintf(stderr, "FAIL %s: cannot load: %s\n", path, dlerror());
        exit(1);
    }
    sym = dlsym(lib, SOFTFILTER_ENTRY_NAME);
    if (!sym) {
        fprintf(stderr, "FAIL %s: no %s\n", path, SOFTFILTER_ENTRY_NAME);
        exit(1);
    }
    /* ISO C has no conversion from an object pointer to a function pointer, so the bytes of the
       symbol's address are copied instead. */
    memcpy(entry, &sym, sizeof *entry);
    impl = (*entry)(0);
    if (!impl) {
        fprintf(stderr, "FAIL %s: the entry returned no table\n", path);
        exit(1);
    }
    return impl;
}

static unsigned pixel_bytes(unsigned fmt) { return fmt == RGB565 ? 2 : 4; }
static const char *format_name(unsigned fmt) { return fmt == RGB565 ? "rgb565" : "xrgb8888"; }

/* Runs one frame: packets with the output made read-only (packets reads
 * and writes no pixel), then the work routine. */
static void run_frame(const struct softfilter_implementation *impl, void *instance,
                      struct frame *out, const struct frame *in)
{
    /* One packet is enough because test_contract() requires threads() to be 1 and packets to leave
       the later elements alone. */
    struct softfilter_packet packets[1];
    frame_protect(out, PROT_READ);
    impl->packets(instance, packets, out->data, out->pitch, in->data, in->width, in->height,
                  in->pitch);
    /* The work routine writes the pixels, so the frame has to be writable again before it runs. */
    frame_protect(out, PROT_READ | PROT_WRITE);
    packets[0].work_cb(instance, packets[0].work_data);
}

/* The plain models, pixel by pixel and byte by byte. */

static void model_tolvane(unsigned char *out, size_t dst_pitch, const unsigned char *src,
                          size_t src_pitch, unsigned width, unsigned height, unsigned bytes)
{
    /* A pitch is taken in whole pixels and any odd bytes are dropped: 483 bytes at 2 bytes a pixel
       is a step of 241 pixels, or 482 bytes. */
    const size_t src_step = src_pitch / bytes, dst_step = dst_pitch / bytes;
    /* The black band of 18 rows follows the picture, and the frame ends at row 180. A height of
       160 gives 178 rows and leaves two untouched; 170 leaves room for 10 black rows; 180 or more
       leaves none. */
    const unsigned rows = height + 18;
    unsigned r, x;
    for (r = 0; r < rows && r < 180; r++)
        for (x = 0; x < width && x < 240; x++) {
            unsigned char *pixel = out + (r * dst_step + x) * bytes;
            if (r < height)
                memcpy(pixel, src + (r * src_step + x) * bytes, bytes);
            else
                memset(pixel, 0, bytes);
        }
}

/* Works on whole rows of pitch bytes, so padding is copied like pixels and the width plays no
   part. With a src_pitch of 480 and a dst_pitch of 500, each row is 480 copied bytes and 20 zeros;
   with a smaller dst_pitch the row is cut. */
static void model_kessrow(unsigned char *out, size_t dst_pitch, const unsigned char *src,
                          size_t src_pitch, unsigned height, unsigned px)
{
    unsigned r;
    size_t i;
    for (r = 0; r < height; r++)
        for (i = 0; i < dst_pitch; i++)
            out[r * dst_pitch + i] = i < src_pitch ? src[r * src_pitch + i] : 0;
    /* All the black rows are below the picture. With px 8 and a dst_pitch of 480 they are 16 rows,
       or 7680 bytes. */
    memset(out + (size_t)height * dst_pitch, 0, (size_t)2 * px * dst_pitch);
}

static long first_difference(const unsigned char *a, const unsigned char *b, size_t n)
{
    size_t i;
    for (i = 0; i < n; i++)
        if (a[i] != b[i])
            return (long)i;
    return -1;
}

/* Counts as one check for the whole frame, padding included. The byte in the message gives the
   place: at a pitch of 480, byte 76805 is byte 5 of row 160. */
static void check_bytes(const unsigned char *got, const unsigned char *expected, size_t n)
{
    const long at = first_difference(got, expected, n);
    char what[96];
    snprintf(what, sizeof what, "output differs from the model at byte %ld", at);
    check(at < 0, what);
}

/* The contract, for each plug-in. */

static void test_contract(const char *path, softfilter_get_implementation_t entry,
                          const struct softfilter_implementation *impl, const char *name)
{
    static const unsigned words[] = {0u, 1u, 3u, 0x80000000u, 0xffffffffu};
    static const unsigned fmts[] = {0u, 1u, 2u, 3u, 4u, 7u, 0xffffffffu};
    const unsigned formats[] = {RGB565, XRGB8888};
    /* Shared by the instances of both formats, so its call count is a total over two create()
       calls. */
    struct config_store store = {0, 0, 0, NULL, 0, 0};
    unsigned i, f;

    snprintf(current_case, sizeof current_case, "%s: contract, table", path);
    for (i = 0; i < sizeof words / sizeof words[0]; i++)
        check(entry(words[i]) == impl, "the entry returned another table");
    check(impl->interface_version == SOFTFILTER_INTERFACE_VERSION, "interface version is not 2");
    check(strcmp(impl->short_name, name) == 0, "wrong short name");
    check(impl->input_fmts() == (RGB565 | XRGB8888), "input formats are not rgb565 and xrgb8888");
    for (i = 0; i < sizeof fmts / sizeof fmts[0]; i++)
        check(impl->output_fmts(fmts[i]) == fmts[i], "output format is not the input format");
    impl->destroy(NULL);

    for (f = 0; f < 2; f++) {
        const unsigned fmt = formats[f], bytes = pixel_bytes(fmt);
        struct frame in = input_frame(240, 160, bytes, 0, 1);
        struct frame out, second_out;
        /* Four packets are passed though one is expected, so that a write to a later one lands in
           memory that can be compared. */
        struct softfilter_packet packets[4], untouched;
        unsigned w = 0, h = 0;
        unsigned char *before;
        void *instance;

        snprintf(current_case, sizeof current_case, "%s: contract, %s packets", path,
                 format_name(fmt));
        instance = impl->create(&config_table, fmt, 0, 0, 0, 0, 0, &store);
        check(instance != NULL, "create returned NULL");
        /* check() only records the failure; the calls below need an instance. */
        if (!instance) {
            frame_free(&in);
            continue;
        }
        check(impl->threads(instance) == 1, "threads is not 1");
        impl->output_size(instance, &w, &h, 240, 160);
        out = frame_new(w, h, bytes, 0, GUARD_AFTER);
        /* Has its guard on the other side, and stands for the next frame's output: the second
           packets call below must replace the first one's addresses. */
        second_out = frame_new(w, h, bytes, 0, GUARD_BEFORE);
        fill_pattern(out.data, frame_size(&out), 2);
        before = malloc(frame_size(&out));
        memcpy(before, out.data, frame_size(&out));

        /* packets fills packet 0 alone and touches no pixel: both frames are
         * read-only while it runs. */
        memset(packets, 0xA5, sizeof packets);
        /* Filled with the same byte as the packets, so memcmp can tell whether any byte of a
           packet was changed, padding between members included. */
        memset(&untouched, 0xA5, sizeof untouched);
        frame_protect(&out, PROT_READ);
        impl->packets(instance, packets, out.data, out.pitch, in.data, 240, 160, in.pitch);
        frame_protect(&out, PROT_READ | PROT_WRITE);
        /* Compared as bytes, because a function pointer filled with 0xA5 need not be a value that
           C allows to be read. */
        check(memcmp(&packets[0].work_cb, &untouched.work_cb, sizeof untouched.work_cb) != 0,
              "packet 0 has no work routine");
        check(packets[0].work_data != NULL, "packet 0 has no job");
        for (i = 1; i < 4; i++)
            check(memcmp(&packets[i], &untouched, sizeof untouched) == 0,
                  "a packet past the first was written");
        check(memcmp(out.data, before, frame_size(&out)) == 0, "packets wrote a pixel");

        /* The job holds the last packets call alone. */
        impl->packets(instance, packets, second_out.data, second_out.pitch, in.data, 240, 160,
                      in.pitch);
        packets[0].work_cb(instance, packets[0].work_data);
        check(memcmp(out.data, before, frame_size(&out)) == 0,
              "the work routine wrote the frame of an earlier packets call");
        /* One comparison covers all 160 rows because both frames have tight rows, which are
           equally long when the output is 240 pixels wide. */
        check(memcmp(second_out.data, in.data, frame_size(&in)) == 0,
              "the picture is not at the top of the output");

        impl->destroy(instance);
        free(before);
        frame_free(&out);
        frame_free(&second_out);
        frame_free(&in);
    }
    snprintf(current_case, sizeof current_case, "%s: contract", path);
    /* Two formats allow one read for each create(). A plug-in that reads no configuration passes
       too. */
    check(store.calls <= 2, "create read the configuration more than once");
}

/* tolvane: the layout, the cut to 240 x 180, and the formats it refuses. */

static void test_tolvane(const char *path, const struct softfilter_implementation *impl)
{
    /* The value 3 is both supported formats at once: create() takes exactly one, not a set of
       them. */
    static const unsigned refused[] = {0u, 3u, 4u, 0x80000000u};
    struct config_store store = {0, 0, 0, NULL, 0, 0};
    unsigned i, g;

    for (i = 0; i < sizeof tolvane_cases / sizeof tolvane_cases[0]; i++) {
        const struct tolvane_case *c = &tolvane_cases[i];
        const unsigned bytes = pixel_bytes(c->fmt);
        /* Serves both guard placements below; being read-only, it cannot change between them. */
        struct frame in = input_frame(c->width, c->height, bytes, c->src_pitch, 11);
        for (g = 0; g < 2; g++) {
            void *instance;
            unsigned w = 0, h = 0;
            struct frame out;
            unsigned char *expected;
            snprintf(current_case, sizeof current_case,
                     "%s: %s %ux%u src_pitch %zu dst_pitch %zu, no-access page %s", path,
                     format_name(c->fmt), c->width, c->height, c->src_pitch, c->dst_pitch,
                     g == 0 ? "after" : "before");
            instance = impl->create(&config_table, c->fmt, 0, 0, 0, 0, 0, &store);
            check(instance != NULL, "create returned NULL");
            if (!instance)
                continue;
            impl->output_size(instance, &w, &h, c->width, c->height);
            check(w == 240 && h == 180, "output size is not 240 x 180");
            /* Exactly the declared frame: a write outside it faults. */
            out = frame_new(240, 180, bytes, c->dst_pitch, g == 0 ? GUARD_AFTER : GUARD_BEFORE);
            fill_pattern(out.data, frame_size(&out), 7);
            expected = malloc(frame_size(&out));
            /* The model starts from the same pattern as the real output. Bytes that it leaves
               alone must then still hold the pattern in the plug-in's frame, which catches stray
               writes inside the frame, such as in the padding. */
            memcpy(expected, out.data, frame_size(&out));
            run_frame(impl, instance, &out, &in);
            model_tolvane(expected, out.pitch, in.data, in.pitch, c->width, c->height, bytes);
            check_bytes(out.data, expected, frame_size(&out));
            impl->destroy(instance);
            free(expected);
            frame_free(&out);
        }
        frame_free(&in);
    }

    /* The layout stated outright: 160 picture rows, 18 black, 2 kept. */
    for (i = 0; i < 2; i++) {
        const unsigned fmt = i == 0 ? RGB565 : XRGB8888, bytes = pixel_bytes(fmt);
        const size_t row = 240 * bytes;
        struct frame in = input_frame(240, 160, bytes, 0, 5);
        struct frame out = frame_new(240, 180, bytes, 0, GUARD_AFTER);
        unsigned char *pattern = malloc(frame_size(&out));
        void *instance = impl->create(&config_table, fmt, 0, 0, 0, 0, 0, &store);
        int picture = 1, band = 1, kept = 1;
        unsigned r;
        size_t b;
        snprintf(current_case, sizeof current_case, "%s: %s layout of a 240x160 picture", path,
                 format_name(fmt));
        fill_pattern(out.data, frame_size(&out), 7);
        memcpy(pattern, out.data, frame_size(&out));
        run_frame(impl, instance, &out, &in);
        for (r = 0; r < 160; r++)
            picture &= memcmp(out.data + r * out.pitch, in.data + r * in.pitch, row) == 0;
        for (r = 160; r < 178; r++)
            for (b = 0; b < row; b++)
                band &= out.data[r * out.pitch + b] == 0;
        /* The frame has tight rows, so the two last rows are one run of bytes: for rgb565, 960
           bytes from byte 85440 to the end at 86400. */
        kept = memcmp(out.data + 178 * out.pitch, pattern + 178 * out.pitch, 2 * row) == 0;
        check(picture, "rows 0 to 159 are not the picture");
        check(band, "rows 160 to 177 are not black");
        check(kept, "rows 178 and 179 were written");
        impl->destroy(instance);
        free(pattern);
        frame_free(&out);
        frame_free(&in);
    }

    snprintf(current_case, sizeof current_case, "%s: create for a format without a routine",
             path);
    for (i = 0; i < sizeof refused / sizeof refused[0]; i++) {
        void *instance = impl->create(&config_table, refused[i], 0, 0, 0, 0, 0, &store);
        check(instance == NULL, "create did not return NULL for a format other than 1 and 2");
        /* Normally passes NULL, which destroy() has to accept; if create() wrongly made an
           instance, this frees it. */
        impl->destroy(instance);
    }
}

/* kessrow: rows by pitch, cut or extended, 2 x px black rows, px clamped. */

static void test_kessrow(const char *path, const struct softfilter_implementation *impl)
{
    unsigned i, g;

    for (i = 0; i < sizeof kessrow_cases / sizeof kessrow_cases[0]; i++) {
        const struct kessrow_case *c = &kessrow_cases[i];
        const unsigned bytes = pixel_bytes(c->fmt);
        /* New for each case, so that the call count below belongs to this case's create() alone. */
        struct config_store store = {c->set_px, c->px, 0, NULL, 0, 0};
        struct frame in = input_frame(c->width, c->height, bytes, c->src_pitch, 21);
        unsigned w = 0, h = 0;
        void *instance;

        snprintf(current_case, sizeof current_case, "%s: %s %ux%u src_pitch %zu dst_pitch %zu px ",
                 path, format_name(c->fmt), c->width, c->height, c->src_pitch, c->dst_pitch);
        if (c->set_px)
            snprintf(current_case + strlen(current_case), sizeof current_case - strlen(current_case),
                     "%ld", (long)c->px);
        else
            strcat(current_case, "(unset)");
        instance = impl->create(&config_table, c->fmt, 0, 0, 0, 0, 0, &store);
        check(instance != NULL, "create returned NULL");
        if (!instance) {
            frame_free(&in);
            continue;
        }
        /* The default matters as well as the value: a case that leaves px unset gets its rows from
           the default of 8. */
        check(store.calls == 1 && store.last_userdata == &store && store.last_default == 8 &&
                  !store.asked_other_key,
              "create did not ask for px once, with default 8 and the host's userdata");
        impl->output_size(instance, &w, &h, c->width, c->height);
        check(w == c->width, "output width is not the input width");
        /* expected_px is the value after clamping, not the one the case sets. A height of 160 with
           8 gives 176 rows. */
        check(h == c->height + 2 * c->expected_px, "output height is not height + 2 x px");

        /* The frames have h rows, but the model writes height + 2 x expected_px of them. If the
           two differ, the model would run past its buffer, so the comparison is skipped; the check
           above has already counted the failure. */
        for (g = 0; g < 2 && h == c->height + 2 * c->expected_px; g++) {
            struct frame out = frame_new(w, h, bytes, c->dst_pitch, g == 0 ? GUARD_AFTER : GUARD_BEFORE);
            unsigned char *expected = malloc(frame_size(&out));
            /* Remembers where the case's own text ends, so that the guard's side can be added for
               this pass and cut off again after it. */
            char *end = current_case + strlen(current_case);
            snprintf(end, sizeof current_case - (size_t)(end - current_case),
                     ", no-access page %s", g == 0 ? "after" : "before");
            fill_pattern(out.data, frame_size(&out), 22);
            memcpy(expected, out.data, frame_size(&out));
            run_frame(impl, instance, &out, &in);
            model_kessrow(expected, out.pitch, in.data, in.pitch, c->height, c->expected_px);
            check_bytes(out.data, expected, frame_size(&out));
            *end = '\0';
            free(expected);
            frame_free(&out);
        }
        impl->destroy(instance);
        /* Asked after both frames and destroy(), so a read in any of those calls would raise the
           count above the one from create(). */
        check(store.calls == 1, "the configuration was read after create");
        frame_free(&in);
    }
}

int main(int argc, char **argv)
{
    softfilter_get_implementation_t entry;
    const struct softfilter_implementation *impl;
    struct sigaction sa;

    if (argc != 3) {
        fprintf(stderr, "usage: %s TOLVANE.so KESSROW.so\n", argv[0]);
        return 2;
    }
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_crash;
    /* The handlers are in place before the first dlopen, so a crash in a library's start-up code
       is also reported, under the case name "loading". */
    sigaction(SIGSEGV, &sa, NULL);
    sigaction(SIGBUS, &sa, NULL);
    sigaction(SIGILL, &sa, NULL);

    impl = load(argv[1], &entry);
    test_contract(argv[1], entry, impl, "tolvane");
    check(strcmp(impl->name, "Tolvane") == 0, "wrong name");
    test_tolvane(argv[1], impl);
    /* Nothing has run before this plug-in, so any failure counted so far is its own. */
    printf("tolvane: contract, %s %s layouts, 240 x 180 cut, refused formats: %s\n",
           format_name(RGB565), format_name(XRGB8888), failures ? "FAIL" : "ok");

    {
        const unsigned before = failures;
        impl = load(argv[2], &entry);
        test_contract(argv[2], entry, impl, "kessrow");
        /* Compares the pointers on purpose: both members must point to the same string, not just
           to equal text. */
        check(impl->name == impl->short_name, "the names are not one text");
        test_kessrow(argv[2], impl);
        printf("kessrow: contract, %s %s layouts, pitches, px clamps: %s\n", format_name(RGB565),
               format_name(XRGB8888), failures != before ? "FAIL" : "ok");
    }
    printf("c_host_test: %u checks, %u failed\n", checks, failures);
    return failures ? 1 : 0;
}
