// SPDX-License-Identifier: MIT
// tolvane: the fixed-canvas filter.
//
// Declares a 240 x 180 output whatever the input size, copies the picture
// into its top-left corner and blacks out the 18 rows just under the picture,
// across the picture's width. Everything else in the output frame keeps what
// the host's buffer held.
//
// This filter's own choices, beyond the contract: pixels move unchanged and
// are never looked inside, black is written as zero bytes, each instance
// owns exactly one job, and each frame is one packet.

#include <softfilter.h>

#include <stdlib.h>
#include <string.h>

namespace {

const unsigned tolvane_out_width = 240;
const unsigned tolvane_out_height = 180;
const unsigned tolvane_band_rows = 18;

struct tolvane_instance {
    unsigned threads;
    softfilter_job *job;
    unsigned in_fmt;
};

unsigned tolvane_generic_input_fmts(void)
{
    return SOFTFILTER_FMT_RGB565 | SOFTFILTER_FMT_XRGB8888;
}

unsigned tolvane_generic_output_fmts(unsigned in_fmt)
{
    return in_fmt;
}

void *tolvane_generic_create(const softfilter_config *, unsigned in_fmt,
                             unsigned, unsigned, unsigned, unsigned, unsigned, void *)
{
    // Without a work routine for the format, packets() would leave work_cb
    // unset and the host would call whatever the array held.
    if (in_fmt != SOFTFILTER_FMT_RGB565 && in_fmt != SOFTFILTER_FMT_XRGB8888)
        return NULL;

    tolvane_instance *filt = static_cast<tolvane_instance *>(calloc(1, sizeof(*filt)));
    if (!filt)
        return NULL;
    filt->job = static_cast<softfilter_job *>(calloc(1, sizeof(*filt->job)));
    filt->threads = 1;
    filt->in_fmt = in_fmt;
    if (!filt->job) {
        free(filt);
        return NULL;
    }
    return filt;
}

void tolvane_generic_destroy(void *data)
{
    tolvane_instance *filt = static_cast<tolvane_instance *>(data);
    if (!filt)
        return;
    free(filt->job);
    free(filt);
}

unsigned tolvane_generic_threads(void *data)
{
    return static_cast<tolvane_instance *>(data)->threads;
}

void tolvane_generic_output(void *, unsigned *out_width, unsigned *out_height, unsigned, unsigned)
{
    *out_width = tolvane_out_width;
    *out_height = tolvane_out_height;
}

// Rows shorter than this move with one to three inline stores: a call of the
// C library's copy or fill costs more than the few bytes of such a row.
const size_t tolvane_short_row = 16;

// n is a whole number of 2- or 4-byte pixels.
void tolvane_copy_row(unsigned char *dst, const unsigned char *src, size_t n)
{
    if (n >= tolvane_short_row) {
        memcpy(dst, src, n);
        return;
    }
    if (n & 8) {
        memcpy(dst, src, 8);
        dst += 8;
        src += 8;
    }
    if (n & 4) {
        memcpy(dst, src, 4);
        dst += 4;
        src += 4;
    }
    if (n & 2)
        memcpy(dst, src, 2);
}

void tolvane_zero_row(unsigned char *dst, size_t n)
{
    if (n >= tolvane_short_row) {
        memset(dst, 0, n);
        return;
    }
    if (n & 8) {
        memset(dst, 0, 8);
        dst += 8;
    }
    if (n & 4) {
        memset(dst, 0, 4);
        dst += 4;
    }
    if (n & 2)
        memset(dst, 0, 2);
}

// Copies `height` rows of `width` pixels and zeroes the 18 rows under them.
// Pitches are used in whole pixels, so a remainder of a pitch is dropped.
//
// The host's output frame is only the declared 240 x 180, so the writes stop
// at its edges: a wider picture is cut at 240 pixels and the rows stop at 180.
// Inside those edges every byte is what the unbounded algorithm would write.
// The row count is height + 18 in unsigned arithmetic, wrap included.
template <size_t pixel_bytes>
void tolvane_work(const softfilter_job *job)
{
    const size_t src_step = job->src_pitch / pixel_bytes * pixel_bytes;
    const size_t dst_step = job->dst_pitch / pixel_bytes * pixel_bytes;
    const unsigned width = job->width < tolvane_out_width ? job->width : tolvane_out_width;
    const unsigned all_rows = job->height + tolvane_band_rows;
    const unsigned rows = all_rows < tolvane_out_height ? all_rows : tolvane_out_height;
    const unsigned picture_rows = job->height < rows ? job->height : rows;
    size_t row_bytes = width * pixel_bytes;
#if defined(__GNUC__)
    // The cut bounds a row at 960 bytes, and with a bound that small GCC
    // expands each row's memcpy and memset inline (rep movs and rep stos on
    // x86), at half the speed of the C library's routines. Hiding the bound
    // keeps the calls.
    __asm__("" : "+r"(row_bytes));
#endif

    const unsigned char *src = static_cast<const unsigned char *>(job->src);
    unsigned char *dst = static_cast<unsigned char *>(job->dst);

    if (src_step == row_bytes && dst_step == row_bytes) {
        // Both frames are contiguous: one block for the picture, one for the band.
        memcpy(dst, src, picture_rows * row_bytes);
        memset(dst + picture_rows * row_bytes, 0, (rows - picture_rows) * row_bytes);
        return;
    }

    unsigned r = 0;
    for (; r < picture_rows; r++, src += src_step, dst += dst_step)
        tolvane_copy_row(dst, src, row_bytes);
    for (; r < rows; r++, dst += dst_step)
        tolvane_zero_row(dst, row_bytes);
}

void tolvane_work_cb_xrgb8888(void *, void *job)
{
    tolvane_work<4>(static_cast<const softfilter_job *>(job));
}

void tolvane_work_cb_rgb565(void *, void *job)
{
    tolvane_work<2>(static_cast<const softfilter_job *>(job));
}

void tolvane_generic_packets(void *data, softfilter_packet *packets,
                             void *output, size_t output_pitch,
                             const void *input, unsigned width, unsigned height,
                             size_t input_pitch)
{
    tolvane_instance *filt = static_cast<tolvane_instance *>(data);
    softfilter_job *job = filt->job;
    job->dst = output;
    job->src = input;
    job->dst_pitch = output_pitch;
    job->src_pitch = input_pitch;
    job->width = width;
    job->height = height;

    // create() admits only these two formats.
    if (filt->in_fmt == SOFTFILTER_FMT_XRGB8888)
        packets[0].work_cb = tolvane_work_cb_xrgb8888;
    else if (filt->in_fmt == SOFTFILTER_FMT_RGB565)
        packets[0].work_cb = tolvane_work_cb_rgb565;
    packets[0].work_data = job;
}

const softfilter_implementation tolvane_generic = {
    tolvane_generic_input_fmts,
    tolvane_generic_output_fmts,
    tolvane_generic_create,
    tolvane_generic_destroy,
    tolvane_generic_threads,
    tolvane_generic_output,
    tolvane_generic_packets,
    SOFTFILTER_INTERFACE_VERSION,
    "Tolvane",
    "tolvane",
};

} // namespace

extern "C" const softfilter_implementation *softfilter_get_implementation(unsigned)
{
    return &tolvane_generic;
}
