// SPDX-License-Identifier: MIT
// mirror: an example plug-in built against the installed softfilter SDK.
//
// Mirrors the picture left to right: the output frame has the input's size,
// and each output row holds the input row's pixels in reverse order.

#include <softfilter.h>

#include <stdlib.h>
#include <string.h>

namespace {

struct mirror_instance {
    unsigned threads;
    softfilter_job *job;
    unsigned in_fmt;
};

unsigned mirror_generic_input_fmts(void)
{
    return SOFTFILTER_FMT_RGB565 | SOFTFILTER_FMT_XRGB8888;
}

unsigned mirror_generic_output_fmts(unsigned in_fmt)
{
    return in_fmt;
}

void *mirror_generic_create(const softfilter_config *, unsigned in_fmt,
                            unsigned, unsigned, unsigned, unsigned, unsigned, void *)
{
    // The work routine is chosen by format: without one, packets() would
    // leave work_cb unset.
    if (in_fmt != SOFTFILTER_FMT_RGB565 && in_fmt != SOFTFILTER_FMT_XRGB8888)
        return NULL;

    mirror_instance *filt = static_cast<mirror_instance *>(calloc(1, sizeof(*filt)));
    if (!filt)
        return NULL;
    filt->job = static_cast<softfilter_job *>(calloc(1, sizeof(*filt->job)));
    if (!filt->job) {
        free(filt);
        return NULL;
    }
    filt->threads = 1;
    filt->in_fmt = in_fmt;
    return filt;
}

void mirror_generic_destroy(void *data)
{
    mirror_instance *filt = static_cast<mirror_instance *>(data);
    if (!filt)
        return;
    free(filt->job);
    free(filt);
}

unsigned mirror_generic_threads(void *data)
{
    return static_cast<mirror_instance *>(data)->threads;
}

void mirror_generic_output(void *, unsigned *out_width, unsigned *out_height,
                           unsigned width, unsigned height)
{
    *out_width = width;
    *out_height = height;
}

// Rows are found by their pitch in bytes, which need not be a multiple of
// the pixel size, so pixels are moved with memcpy rather than through
// pointers that might be misaligned.
template <size_t pixel_bytes>
void mirror_work(const softfilter_job *job)
{
    const unsigned char *src = static_cast<const unsigned char *>(job->src);
    unsigned char *dst = static_cast<unsigned char *>(job->dst);
    const size_t row_bytes = job->width * pixel_bytes;

    for (unsigned r = 0; r < job->height; r++, src += job->src_pitch, dst += job->dst_pitch) {
        const unsigned char *from = src + row_bytes;
        for (unsigned x = 0; x < job->width; x++) {
            from -= pixel_bytes;
            memcpy(dst + x * pixel_bytes, from, pixel_bytes);
        }
    }
}

void mirror_work_cb_xrgb8888(void *, void *job)
{
    mirror_work<4>(static_cast<const softfilter_job *>(job));
}

void mirror_work_cb_rgb565(void *, void *job)
{
    mirror_work<2>(static_cast<const softfilter_job *>(job));
}

void mirror_generic_packets(void *data, softfilter_packet *packets,
                            void *output, size_t output_pitch,
                            const void *input, unsigned width, unsigned height,
                            size_t input_pitch)
{
    mirror_instance *filt = static_cast<mirror_instance *>(data);
    softfilter_job *job = filt->job;
    job->dst = output;
    job->src = input;
    job->dst_pitch = output_pitch;
    job->src_pitch = input_pitch;
    job->width = width;
    job->height = height;

    // create() admits only these two formats.
    packets[0].work_cb = filt->in_fmt == SOFTFILTER_FMT_XRGB8888 ? mirror_work_cb_xrgb8888
                                                                 : mirror_work_cb_rgb565;
    packets[0].work_data = job;
}

const softfilter_implementation mirror_generic = {
    mirror_generic_input_fmts,
    mirror_generic_output_fmts,
    mirror_generic_create,
    mirror_generic_destroy,
    mirror_generic_threads,
    mirror_generic_output,
    mirror_generic_packets,
    SOFTFILTER_INTERFACE_VERSION,
    "Mirror",
    "mirror",
};

} // namespace

extern "C" const softfilter_implementation *softfilter_get_implementation(unsigned)
{
    return &mirror_generic;
}
