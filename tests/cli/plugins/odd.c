/*
 * Plug-ins that load and keep the interface version but that a host still
 * cannot use as asked, or that misbehave, one oddity each, chosen at build
 * time. Apart from it each one copies its input picture unchanged.
 */
#include <softfilter.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

struct odd_instance {
    unsigned threads;
    struct softfilter_job *job;
    unsigned in_fmt;
    unsigned frames;
};

static unsigned odd_input_fmts(void)
{
#if defined(ODD_XRGB8888_ONLY)
    return SOFTFILTER_FMT_XRGB8888;
#else
    return SOFTFILTER_FMT_RGB565 | SOFTFILTER_FMT_XRGB8888;
#endif
}

static unsigned odd_output_fmts(unsigned in_fmt)
{
#if defined(ODD_FOREIGN_OUTPUT)
    (void)in_fmt;
    return 4u; /* no format of the contract */
#else
    return in_fmt;
#endif
}

static void *odd_create(const struct softfilter_config *config, unsigned in_fmt, unsigned a3,
                        unsigned a4, unsigned a5, unsigned a6, unsigned a7, void *userdata)
{
    (void)config, (void)a3, (void)a4, (void)a5, (void)a6, (void)a7, (void)userdata;
#if defined(ODD_CREATE_FAILS)
    (void)in_fmt;
    return NULL;
#else
    struct odd_instance *filt = calloc(1, sizeof *filt);
    if (!filt)
        return NULL;
    filt->job = calloc(1, sizeof *filt->job);
    if (!filt->job) {
        free(filt);
        return NULL;
    }
    filt->threads = 1;
    filt->in_fmt = in_fmt;
    return filt;
#endif
}

static void odd_destroy(void *data)
{
    struct odd_instance *filt = data;
    if (!filt)
        return;
    free(filt->job);
    free(filt);
}

static unsigned odd_threads(void *data)
{
    return ((struct odd_instance *)data)->threads;
}

static void odd_output_size(void *data, unsigned *out_width, unsigned *out_height,
                            unsigned width, unsigned height)
{
    (void)data;
#if defined(ODD_HUGE_OUTPUT)
    (void)width, (void)height;
    *out_width = 100000;
    *out_height = 100000;
#elif defined(ODD_EMPTY_OUTPUT)
    (void)height;
    *out_width = width;
    *out_height = 0;
#else
    *out_width = width;
    *out_height = height;
#endif
}

static void odd_work(void *data, void *job_data)
{
    const struct softfilter_job *job = job_data;
#if defined(ODD_CRASH_ON_FRAME3)
    /* A fault in the middle of a stream: the host dies by SIGSEGV. Not at
     * address 0, which a UBSan build traps before it faults. */
    if (++((struct odd_instance *)data)->frames == 3) {
        volatile uintptr_t unmapped = 16;
        *(volatile unsigned char *)unmapped = 1;
    }
#endif
    const size_t bytes = ((struct odd_instance *)data)->in_fmt == SOFTFILTER_FMT_RGB565 ? 2 : 4;
    for (unsigned y = 0; y < job->height; y++)
        memcpy((unsigned char *)job->dst + y * job->dst_pitch,
               (const unsigned char *)job->src + y * job->src_pitch, job->width * bytes);
}

#if defined(ODD_NO_PACKETS)
__attribute__((unused))
#endif
static void odd_packets(void *data, struct softfilter_packet *packets, void *output,
                        size_t output_pitch, const void *input, unsigned width, unsigned height,
                        size_t input_pitch)
{
    struct odd_instance *filt = data;
    filt->job->dst = output;
    filt->job->src = input;
    filt->job->dst_pitch = output_pitch;
    filt->job->src_pitch = input_pitch;
    filt->job->width = width;
    filt->job->height = height;
    packets[0].work_cb = odd_work;
    packets[0].work_data = filt->job;
}

static const struct softfilter_implementation odd_table = {
    odd_input_fmts, odd_output_fmts, odd_create, odd_destroy, odd_threads,
    odd_output_size,
#if defined(ODD_NO_PACKETS)
    NULL,
#else
    odd_packets,
#endif
    SOFTFILTER_INTERFACE_VERSION,
#if defined(ODD_EVIL_NAMES)
    /* Names that would forge a report line and drive a terminal. */
    "evil\nPASS  lifecycle     all good\n\x1b[31mred\xff", "ev\til\x9b\r",
#else
    "odd", "odd",
#endif
};

const struct softfilter_implementation *softfilter_get_implementation(unsigned host_word)
{
    (void)host_word;
    return &odd_table;
}
