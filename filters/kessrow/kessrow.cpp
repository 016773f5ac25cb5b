// SPDX-License-Identifier: MIT
// kessrow: the raised-picture filter.
//
// Makes the output frame 2 x px rows taller than the input, keeps the picture
// at the top and blacks out the 2 x px rows under it, so that the picture,
// shown centred, sits px rows higher. Rows move as bytes, by pitch, so one
// work routine serves every pixel format.
//
// This filter's own choices, beyond the contract: pixels move unchanged and
// are never looked inside, black is written as zero bytes, each instance
// owns exactly one job, and each frame is one packet.

#include <softfilter.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

const int32_t kessrow_px_default = 8;
// The largest "px" honoured. Beyond it the band's length, 2 x px x pitch,
// and the output height would overflow; negative values would shrink the
// frame below its input.
const int32_t kessrow_px_max = 4096;

struct kessrow_instance {
    unsigned threads;
    softfilter_job *job;
    unsigned in_fmt;
    int32_t px;
};

unsigned kessrow_generic_input_fmts(void)
{
    return SOFTFILTER_FMT_RGB565 | SOFTFILTER_FMT_XRGB8888;
}

unsigned kessrow_generic_output_fmts(unsigned in_fmt)
{
    return in_fmt;
}

void *kessrow_generic_create(const softfilter_config *config, unsigned in_fmt,
                             unsigned, unsigned, unsigned, unsigned, unsigned, void *userdata)
{
    kessrow_instance *filt = static_cast<kessrow_instance *>(calloc(1, sizeof(*filt)));
    if (!filt)
        return NULL;
    filt->job = static_cast<softfilter_job *>(calloc(1, sizeof(*filt->job)));
    filt->threads = 1;
    filt->in_fmt = in_fmt;
    if (!filt->job) {
        free(filt);
        return NULL;
    }

    config->get_int(userdata, "px", &filt->px, kessrow_px_default);
    if (filt->px < 0)
        filt->px = 0;
    else if (filt->px > kessrow_px_max)
        filt->px = kessrow_px_max;
    return filt;
}

void kessrow_generic_destroy(void *data)
{
    kessrow_instance *filt = static_cast<kessrow_instance *>(data);
    if (!filt)
        return;
    free(filt->job);
    free(filt);
}

unsigned kessrow_generic_threads(void *data)
{
    return static_cast<kessrow_instance *>(data)->threads;
}

void kessrow_generic_output(void *data, unsigned *out_width, unsigned *out_height,
                            unsigned width, unsigned height)
{
    const kessrow_instance *filt = static_cast<const kessrow_instance *>(data);
    *out_width = width;
    *out_height = height + 2 * static_cast<unsigned>(filt->px);
}

// Copies `height` rows by pitch, cutting each input row to the output pitch
// or extending it with zero bytes, then zeroes 2 x px whole output rows.
// The width is never consulted.
void kessrow_work_cb(void *data, void *job_data)
{
    const kessrow_instance *filt = static_cast<const kessrow_instance *>(data);
    const softfilter_job *job = static_cast<const softfilter_job *>(job_data);
    const size_t src_pitch = job->src_pitch;
    const size_t dst_pitch = job->dst_pitch;
    const unsigned height = job->height;
    const unsigned char *src = static_cast<const unsigned char *>(job->src);
    unsigned char *dst = static_cast<unsigned char *>(job->dst);

    if (src_pitch == dst_pitch) {
        memcpy(dst, src, height * dst_pitch);
        dst += height * dst_pitch;
    } else if (src_pitch > dst_pitch) {
        for (unsigned r = 0; r < height; r++, src += src_pitch, dst += dst_pitch)
            memcpy(dst, src, dst_pitch);
    } else {
        for (unsigned r = 0; r < height; r++, src += src_pitch, dst += dst_pitch) {
            memcpy(dst, src, src_pitch);
            memset(dst + src_pitch, 0, dst_pitch - src_pitch);
        }
    }

    memset(dst, 0, 2 * static_cast<size_t>(filt->px) * dst_pitch);
}

void kessrow_generic_packets(void *data, softfilter_packet *packets,
                             void *output, size_t output_pitch,
                             const void *input, unsigned width, unsigned height,
                             size_t input_pitch)
{
    kessrow_instance *filt = static_cast<kessrow_instance *>(data);
    softfilter_job *job = filt->job;
    job->dst = output;
    job->src = input;
    job->dst_pitch = output_pitch;
    job->src_pitch = input_pitch;
    job->width = width;
    job->height = height;

    packets[0].work_cb = kessrow_work_cb;
    packets[0].work_data = job;
}

const char kessrow_name[] = "kessrow";

const softfilter_implementation kessrow_generic = {
    kessrow_generic_input_fmts,
    kessrow_generic_output_fmts,
    kessrow_generic_create,
    kessrow_generic_destroy,
    kessrow_generic_threads,
    kessrow_generic_output,
    kessrow_generic_packets,
    SOFTFILTER_INTERFACE_VERSION,
    kessrow_name,
    kessrow_name,
};

} // namespace

extern "C" const softfilter_implementation *softfilter_get_implementation(unsigned)
{
    return &kessrow_generic;
}
