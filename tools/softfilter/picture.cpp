// SPDX-License-Identifier: MIT
#include "picture.h"

#include "input_file.h"

#include <png.h>
#include <softfilter.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace cli {


// libpng reports errors by longjmp. The functions that call setjmp below hold
// only plain values, so that no destructor is skipped; everything with a
// destructor lives in their callers.
namespace {

struct PngReadContext {
    png_structp png = nullptr;
    png_infop info = nullptr;
    int fd = -1;
    // Bytes read ahead of libpng, handed to it before the descriptor's.
    png_byte ahead[8 + 8];
    size_t ahead_size = 0;
    size_t ahead_used = 0;
    const std::string *name = nullptr;
    bool truncated = false;
    bool read_failed = false;
    bool too_large = false;
    unsigned width = 0;
    unsigned height = 0;
    char message[256] = "";
};

void png_error_handler(png_structp png, png_const_charp message)
{
    PngReadContext *context = static_cast<PngReadContext *>(png_get_error_ptr(png));
    if (context && context->message[0] == '\0')
        std::snprintf(context->message, sizeof context->message, "%s", message);
    png_longjmp(png, 1);
}

void png_warning_handler(png_structp, png_const_charp) {}

void png_read_handler(png_structp png, png_bytep data, png_size_t size)
{
    PngReadContext *context = static_cast<PngReadContext *>(png_get_io_ptr(png));
    const size_t early = std::min(size, context->ahead_size - context->ahead_used);
    std::memcpy(data, context->ahead + context->ahead_used, early);
    context->ahead_used += early;
    data += early;
    size -= early;
    size_t got = 0;
    // The exception is finished with before the jump leaves this frame.
    try {
        got = read_full(context->fd, data, size, *context->name);
    } catch (const std::exception &e) {
        context->read_failed = true;
        std::snprintf(context->message, sizeof context->message, "%s", e.what());
    }
    if (context->read_failed)
        png_longjmp(png, 1);
    if (got < size) {
        context->truncated = true;
        png_longjmp(png, 1);
    }
}

// Reads the header and sets the transforms to 8-bit RGB. false on an error.
bool png_read_header(PngReadContext *context, unsigned *width, unsigned *height)
{
    if (setjmp(png_jmpbuf(context->png)))
        return false;
    png_structp png = context->png;
    png_infop info = context->info;
    // What a crafted file can make libpng allocate, bounded to what a picture
    // that softfilter takes needs: no side past max_side (read_png has said
    // so for a larger one), no chunk besides the pixels past
    // max_png_chunk_bytes, and no more than max_png_chunks kept ancillary
    // chunks.
    png_set_user_limits(png, max_side, max_side);
    png_set_chunk_malloc_max(png, max_png_chunk_bytes);
    png_set_chunk_cache_max(png, max_png_chunks);
    // libpng reads a text chunk into one buffer of the length its header
    // claims, the bound above or not. The chunks that an RGB picture without
    // alpha does not need are skipped instead, a block at a time: text,
    // colour space and gamma (softfilter does no colour management), and
    // every unknown chunk.
    static const png_byte unused[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0"
                                     "pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, unused, int(sizeof unused / 5));
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);

    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    context->width = w;
    context->height = h;
    if (w > max_side || h > max_side || uint64_t(w) * h > max_pixels) {
        context->too_large = true;
        return false;
    }
    const int color_type = png_get_color_type(png, info);
    png_set_expand(png); // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(w) * 3) {
        std::snprintf(context->message, sizeof context->message,
                      "cannot convert its pixels to 8-bit RGB");
        return false;
    }
    *width = w;
    *height = h;
    return true;
}

bool png_read_pixels(PngReadContext *context, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(context->png)))
        return false;
    png_read_image(context->png, rows);
    png_read_end(context->png, nullptr);
    return true;
}

// Owns the libpng read structures and the input descriptor.
class PngReader {
public:
    PngReader(int fd, const std::string &name)
    {
        context_.fd = fd;
        context_.name = &name;
        context_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context_, png_error_handler,
                                              png_warning_handler);
        if (context_.png)
            context_.info = png_create_info_struct(context_.png);
        if (!context_.png || !context_.info) {
            release();
            throw std::runtime_error(name + ": out of memory for the PNG reader");
        }
        png_set_read_fn(context_.png, &context_, png_read_handler);
    }
    ~PngReader() { release(); }
    PngReader(const PngReader &) = delete;
    PngReader &operator=(const PngReader &) = delete;

    PngReadContext &context() { return context_; }

    [[noreturn]] void fail(const std::string &name) const
    {
        if (context_.too_large)
            check_picture_size(context_.width, context_.height, name + ": the picture");
        if (context_.read_failed)
            throw std::runtime_error(context_.message);
        if (context_.truncated)
            throw std::runtime_error(name + ": truncated PNG file");
        throw std::runtime_error(name + ": corrupt PNG file: " +
                                 (context_.message[0] ? context_.message : "unknown error"));
    }

private:
    void release()
    {
        if (context_.png)
            png_destroy_read_struct(&context_.png, context_.info ? &context_.info : nullptr,
                                    nullptr);
        context_.png = nullptr;
        context_.info = nullptr;
    }

    PngReadContext context_;
};

} // namespace

RgbImage read_png(const std::string &path)
{
    const std::string name = input_name(path);
    const int fd = open_input(path);
    struct Closer {
        int fd;
        ~Closer() { close_input(fd); }
    } closer{fd};

    png_byte signature[8];
    const size_t got = read_full(fd, signature, sizeof signature, name);
    if (got == 0)
        throw std::runtime_error(name + ": empty file, not a PNG file");
    if (png_sig_cmp(signature, 0, got) != 0)
        throw std::runtime_error(name + ": not a PNG file");
    if (got < sizeof signature)
        throw std::runtime_error(name + ": truncated PNG file");

    PngReader reader(fd, name);
    // The first chunk's header and, in IHDR, the width and height: a picture
    // too large gets softfilter's message with its size, before libpng
    // refuses it by its own limit.
    PngReadContext &context = reader.context();
    context.ahead_size = read_full(fd, context.ahead, sizeof context.ahead, name);
    if (context.ahead_size == sizeof context.ahead && std::memcmp(context.ahead + 4, "IHDR", 4) == 0) {
        const png_uint_32 width = png_get_uint_32(context.ahead + 8);
        const png_uint_32 height = png_get_uint_32(context.ahead + 12);
        if (width > max_side || height > max_side || uint64_t(width) * height > max_pixels)
            check_picture_size(width, height, name + ": the picture");
    }
    RgbImage image;
    if (!png_read_header(&reader.context(), &image.width, &image.height))
        reader.fail(name);
    check_picture_size(image.width, image.height, name + ": the picture");

    image.rgb.resize(size_t(image.width) * image.height * 3);
    std::vector<png_bytep> rows(image.height);
    for (unsigned y = 0; y < image.height; y++)
        rows[y] = image.rgb.data() + size_t(y) * image.width * 3;
    if (!png_read_pixels(&reader.context(), rows.data()))
        reader.fail(name);
    return image;
}

RgbImage make_testcard(unsigned width, unsigned height)
{
    static const uint8_t bars[7][3] = {
        {255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
        {255, 0, 255},   {255, 0, 0},   {0, 0, 255},
    };
    check_picture_size(width, height, "the test card");
    RgbImage image;
    image.width = width;
    image.height = height;
    image.rgb.resize(size_t(width) * height * 3);
    const unsigned bar_rows = unsigned(uint64_t(height) * 2 / 3);
    for (unsigned y = 0; y < height; y++) {
        for (unsigned x = 0; x < width; x++) {
            uint8_t *p = &image.rgb[(size_t(y) * width + x) * 3];
            if (x == 0 || y == 0 || x == width - 1 || y == height - 1) {
                p[0] = p[1] = p[2] = 255;
            } else if (y < bar_rows) {
                const uint8_t *bar = bars[uint64_t(x) * 7 / width];
                p[0] = bar[0];
                p[1] = bar[1];
                p[2] = bar[2];
            } else {
                p[0] = p[1] = p[2] = uint8_t(width > 1 ? uint64_t(x) * 255 / (width - 1) : 0);
            }
        }
    }
    return image;
}

void image_to_frame(const RgbImage &image, unsigned fmt, host::Frame &frame)
{
    for (unsigned y = 0; y < image.height; y++) {
        const uint8_t *src = &image.rgb[size_t(y) * image.width * 3];
        uint8_t *dst = frame.row(y);
        for (unsigned x = 0; x < image.width; x++, src += 3) {
            if (fmt == SOFTFILTER_FMT_RGB565) {
                const unsigned word = rgb565_word(src[0], src[1], src[2]);
                dst[2 * x] = uint8_t(word);
                dst[2 * x + 1] = uint8_t(word >> 8);
            } else {
                dst[4 * x] = src[2];
                dst[4 * x + 1] = src[1];
                dst[4 * x + 2] = src[0];
                dst[4 * x + 3] = 0;
            }
        }
    }
}

void cut_to_rgb565(const host::Frame &xrgb8888, host::Frame &rgb565)
{
    for (unsigned y = 0; y < xrgb8888.height(); y++) {
        const uint8_t *src = xrgb8888.row(y);
        uint8_t *dst = rgb565.row(y);
        for (unsigned x = 0; x < xrgb8888.width(); x++, src += 4) {
            const unsigned word = rgb565_word(src[2], src[1], src[0]);
            dst[2 * x] = uint8_t(word);
            dst[2 * x + 1] = uint8_t(word >> 8);
        }
    }
}

RgbImage frame_to_image(const host::Frame &frame, unsigned fmt)
{
    return pixels_to_image(frame.data(), frame.width(), frame.height(), frame.pitch(), fmt);
}

host::Size declared_output_size(const host::Filter &filter, unsigned width, unsigned height)
{
    const host::Size out = filter.output_size(width, height);
    check_picture_size(out.width, out.height,
                       filter.plugin().path() + ": the output it declares for " + std::to_string(width) + "x" +
                           std::to_string(height) + " input");
    return out;
}

} // namespace cli
