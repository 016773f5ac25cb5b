// SPDX-License-Identifier: MIT
#include "png_image.h"

#include <png.h>
#include <softfilter.h>

#include <csetjmp>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

namespace cli {

namespace {

// Converts raw frames to RGB and encodes RGB images as PNG bytes in memory through libpng.
// encode_png registers one PngWriteContext as both the error and the I/O pointer, so the callbacks
// can append output and record why a write failed. A failure jumps back to the setjmp in
// png_write_all, which returns false; encode_png then frees the libpng structs before it throws.
// Warnings are dropped.
void png_warning_handler(png_structp, png_const_charp) {}

// The message is a fixed array, so recording an error allocates nothing.
struct PngWriteContext {
    std::vector<uint8_t> *bytes = nullptr;
    bool out_of_memory = false;
    char message[256] = "";
};

void png_write_error_handler(png_structp png, png_const_charp message)
{
    PngWriteContext *context = static_cast<PngWriteContext *>(png_get_error_ptr(png));
    // Only the first message is kept, cut to 255 characters if longer.
    if (context && context->message[0] == '\0')
        std::snprintf(context->message, sizeof context->message, "%s", message);
    // libpng requires that an error handler does not return.
    png_longjmp(png, 1);
}

void png_write_handler(png_structp png, png_bytep data, png_size_t size)
{
    PngWriteContext *context = static_cast<PngWriteContext *>(png_get_io_ptr(png));
    // A C++ exception must not unwind through libpng's C frames. The catch only sets a flag, and
    // the jump comes after the block, once the exception object has been released.
    try {
        context->bytes->insert(context->bytes->end(), data, data + size);
    } catch (const std::bad_alloc &) {
        context->out_of_memory = true;
    }
    if (context->out_of_memory)
        png_longjmp(png, 1);
}

void png_flush_handler(png_structp) {}

bool png_write_all(png_structp png, png_infop info, unsigned width, unsigned height,
                   png_bytepp rows)
{
    // longjmp runs no destructors, so this function holds no local objects; the vectors and the
    // context belong to encode_png, whose frame is still live.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

} // namespace

std::vector<uint8_t> encode_png(const RgbImage &image)
{
    std::vector<uint8_t> bytes;
    PngWriteContext context;
    context.bytes = &bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context,
                                              png_write_error_handler, png_warning_handler);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        throw std::runtime_error("out of memory for the PNG writer");
    }
    png_set_write_fn(png, &context, png_write_handler, png_flush_handler);

    std::vector<png_bytep> rows(image.height);
    for (unsigned y = 0; y < image.height; y++)
        rows[y] = const_cast<png_bytep>(image.rgb.data() + size_t(y) * image.width * 3);
    const bool ok = png_write_all(png, info, image.width, image.height, rows.data());
    png_destroy_write_struct(&png, &info);
    if (!ok) {
        if (context.out_of_memory)
            throw std::bad_alloc();
        throw std::runtime_error(std::string("cannot encode the PNG file: ") + context.message);
    }
    return bytes;
}

RgbImage pixels_to_image(const uint8_t *first, unsigned width, unsigned height, size_t pitch, unsigned fmt)
{
    RgbImage image;
    image.width = width;
    image.height = height;
    image.rgb.resize(size_t(width) * height * 3);
    for (unsigned y = 0; y < height; y++) {
        const uint8_t *src = first + size_t(y) * pitch;
        uint8_t *dst = &image.rgb[size_t(y) * width * 3];
        for (unsigned x = 0; x < width; x++, dst += 3) {
            if (fmt == SOFTFILTER_FMT_RGB565) {
                // The low byte comes first in memory.
                const unsigned word = src[2 * x] | src[2 * x + 1] << 8;
                const unsigned r = word >> 11, g = (word >> 5) & 63, b = word & 31;
                // Five bits become eight by refilling the low bits from the top: 31 gives 248 | 7
                // = 255, and 16 gives 128 | 4 = 132. Green has six bits, so it shifts by 2 and 4.
                dst[0] = uint8_t(r << 3 | r >> 2);
                dst[1] = uint8_t(g << 2 | g >> 4);
                dst[2] = uint8_t(b << 3 | b >> 2);
            } else {
                // Any other format is read as four bytes per pixel in the order blue, green, red
                // and one ignored byte.
                dst[0] = src[4 * x + 2];
                dst[1] = src[4 * x + 1];
                dst[2] = src[4 * x];
            }
        }
    }
    return image;
}

} // namespace cli
