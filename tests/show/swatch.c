/* SPDX-License-Identifier: MIT */
/* The show test's plug-in of two settings: every output pixel is one
 * colour, red and blue from the settings "red" and "blue" (each cut to
 * 0..255), so that the window shows which values the plug-in was made
 * with. A negative "blue" is refused: create fails. Built with SWATCH_WIDE,
 * it takes RGB565 only and gives XRGB8888: a plug-in whose output format
 * is not its input's. */
#include <softfilter.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

struct swatch_instance {
    uint32_t colour;
    unsigned pixel_bytes;
    /* The frame of the last packets() call. */
    unsigned char *dst;
    size_t dst_pitch;
    unsigned width, height;
};

#ifdef SWATCH_WIDE
static unsigned swatch_input_fmts(void) { return SOFTFILTER_FMT_RGB565; }

static unsigned swatch_output_fmts(unsigned in_fmt)
{
    (void)in_fmt;
    return SOFTFILTER_FMT_XRGB8888;
}
#else
static unsigned swatch_input_fmts(void) { return SOFTFILTER_FMT_RGB565 | SOFTFILTER_FMT_XRGB8888; }

static unsigned swatch_output_fmts(unsigned in_fmt) { return in_fmt; }
#endif

static unsigned swatch_cut(int32_t value) { return value < 0 ? 0u : value > 255 ? 255u : (unsigned)value; }

static void *swatch_create(const struct softfilter_config *config, unsigned in_fmt, unsigned max_width,
                           unsigned max_height, unsigned threads, unsigned cpu_features, unsigned simd,
                           void *userdata)
{
    (void)max_width, (void)max_height, (void)threads, (void)cpu_features, (void)simd;
    int32_t red = 0, blue = 0;
    config->get_int(userdata, "red", &red, 0);
    config->get_int(userdata, "blue", &blue, 0);
    if (blue < 0)
        return NULL;
    struct swatch_instance *filt = calloc(1, sizeof(*filt));
    if (!filt)
        return NULL;
    const unsigned r = swatch_cut(red), b = swatch_cut(blue);
    const unsigned out_fmt = swatch_output_fmts(in_fmt);
    filt->colour = out_fmt == SOFTFILTER_FMT_RGB565 ? (r >> 3) << 11 | (b >> 3) : r << 16 | b;
    filt->pixel_bytes = out_fmt == SOFTFILTER_FMT_RGB565 ? 2 : 4;
    return filt;
}

static void swatch_destroy(void *data) { free(data); }

static unsigned swatch_threads(void *data)
{
    (void)data;
    return 1;
}

static void swatch_output(void *data, unsigned *out_width, unsigned *out_height, unsigned width, unsigned height)
{
    (void)data;
    *out_width = width;
    *out_height = height;
}

static void swatch_work(void *data, void *job)
{
    const struct swatch_instance *filt = job;
    (void)data;
    unsigned char *row = filt->dst;
    for (unsigned y = 0; y < filt->height; y++, row += filt->dst_pitch)
        for (unsigned x = 0; x < filt->width; x++)
            memcpy(row + (size_t)x * filt->pixel_bytes, &filt->colour, filt->pixel_bytes);
}

static void swatch_packets(void *data, struct softfilter_packet *packets, void *output, size_t output_pitch,
                           const void *input, unsigned width, unsigned height, size_t input_pitch)
{
    struct swatch_instance *filt = data;
    (void)input, (void)input_pitch;
    filt->dst = output;
    filt->dst_pitch = output_pitch;
    filt->width = width;
    filt->height = height;
    packets[0].work_cb = swatch_work;
    packets[0].work_data = filt;
}

static const struct softfilter_implementation swatch = {
    swatch_input_fmts, swatch_output_fmts, swatch_create, swatch_destroy, swatch_threads,
    swatch_output,     swatch_packets,     SOFTFILTER_INTERFACE_VERSION, "swatch", "swatch",
};

const struct softfilter_implementation *softfilter_get_implementation(unsigned simd)
{
    (void)simd;
    return &swatch;
}
