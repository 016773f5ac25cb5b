// SPDX-License-Identifier: MIT
#include "pictures.h"

#include <tools/common/png_image.h>

#include <host/format.h>

#include <cstdio>
#include <vector>

namespace check {

namespace {

// Turns the frames of a failed check into PNG files and returns the text that names them. Folder,
// check name and last input are kept in file-level variables, so save_failures_in() and
// note_input() must run before a save. Both save functions give an empty string while the folder
// is empty. Otherwise they build RGB images from the raw pixels, write each one separately, and
// join the paths of those that succeeded.
std::string folder;
std::string check_name;
const host::Frame *last_input = nullptr;
unsigned last_input_fmt = 0;

// Marked pixels: a difference, a byte written in a margin; the rest of a
// margin is drawn dark.
const uint8_t marked[3] = {255, 0, 0};
const uint8_t written_margin[3] = {255, 0, 255};
const uint8_t untouched_margin[3] = {32, 32, 64};

// Writes image as folder/<check>-<what>.png; returns the path, empty when
// it could not be written.
std::string write_picture(const cli::RgbImage &image, const char *what)
{
    const std::string path = folder + "/" + check_name + "-" + what + ".png";
    if (image.width == 0 || image.height == 0)
        return "";
    // A std::exception from encoding or allocation becomes an empty path, so one failed picture
    // does not stop the others.
    try {
        const std::vector<uint8_t> bytes = cli::encode_png(image);
        FILE *f = std::fopen(path.c_str(), "wb");
        if (!f)
            return "";
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        // fclose() comes first so that the file is closed even after a short write, and its result
        // counts because buffered bytes may only reach the disk then.
        return std::fclose(f) == 0 && written ? path : "";
    } catch (const std::exception &) {
        return "";
    }
}

cli::RgbImage picture_of(const FramePicture &p)
{
    return cli::pixels_to_image(p.first, p.width, p.height, p.pitch, p.fmt);
}

std::string named(const std::vector<std::string> &paths)
{
    std::string text;
    for (const std::string &p : paths)
        if (!p.empty())
            text += (text.empty() ? "" : ", ") + p;
    return text.empty() ? "" : " (pictures: " + text + ")";
}

std::string input_picture()
{
    if (!last_input || last_input->empty())
        return "";
    const FramePicture in{last_input->data(), last_input->width(), last_input->height(), last_input->pitch(),
                          last_input_fmt};
    return write_picture(picture_of(in), "input");
}

} // namespace

void save_failures_in(const std::string &dir, const char *check)
{
    folder = dir;
    check_name = check;
}

void note_input(const host::Frame *input, unsigned fmt)
{
    // Only the pointer is kept: the frame must outlive any save that follows, or be replaced here
    // first.
    last_input = input;
    last_input_fmt = fmt;
}

std::string save_comparison(const FramePicture &first, const FramePicture &second)
{
    if (folder.empty())
        return "";
    const cli::RgbImage a = picture_of(first), b = picture_of(second);
    // Each pixel whose bytes differ is marked; the others are the first
    // output's, dimmed, so that the marks stand out.
    cli::RgbImage difference = a;
    // The first picture's pixel size steps through both buffers, so the two must share a format.
    const unsigned pixel = host::pixel_bytes(first.fmt);
    // Only the area common to both is compared; what the first has beyond it stays undimmed.
    for (unsigned y = 0; y < a.height && y < second.height; y++)
        for (unsigned x = 0; x < a.width && x < second.width; x++) {
            const uint8_t *pa = first.first + y * first.pitch + size_t(x) * pixel;
            const uint8_t *pb = second.first + y * second.pitch + size_t(x) * pixel;
            uint8_t *to = &difference.rgb[(size_t(y) * a.width + x) * 3];
            bool differs = false;
            for (unsigned i = 0; i < pixel; i++)
                differs = differs || pa[i] != pb[i];
            for (unsigned c = 0; c < 3; c++)
                to[c] = differs ? marked[c] : uint8_t(to[c] / 3);
        }
    return named({input_picture(), write_picture(a, "output-1"), write_picture(b, "output-2"),
                  write_picture(difference, "difference")});
}

std::string save_margins(const host::Frame &output, size_t margin_before, size_t margin_after, uint32_t seed,
                         unsigned fmt)
{
    const size_t pitch = output.pitch();
    const unsigned pixel = host::pixel_bytes(fmt);
    // The pitch test also keeps a zero pitch out of the divisions below.
    if (folder.empty() || pitch < pixel)
        return "";
    // Whole rows at the frame's pitch, as many as the margins reach into.
    const size_t rows_before = (margin_before + pitch - 1) / pitch, rows_after = (margin_after + pitch - 1) / pitch;
    cli::RgbImage image;
    // The width comes from the pitch, so padding at the end of rows is shown too.
    image.width = static_cast<unsigned>(pitch / pixel);
    image.height = static_cast<unsigned>(rows_before + output.height() + rows_after);
    image.rgb.assign(size_t(image.width) * image.height * 3, 0);
    const cli::RgbImage frame = cli::pixels_to_image(output.data(), image.width, output.height(), pitch, fmt);
    // Offsets count from the frame's first byte and are signed, since the margin before it lies at
    // negative ones.
    const int64_t first = -static_cast<int64_t>(margin_before);
    const int64_t end = static_cast<int64_t>(output.size() + margin_after);
    for (unsigned y = 0; y < image.height; y++)
        for (unsigned x = 0; x < image.width; x++) {
            uint8_t *to = &image.rgb[(size_t(y) * image.width + x) * 3];
            const int64_t row = int64_t(y) - int64_t(rows_before);
            if (row >= 0 && row < int64_t(output.height())) {
                const uint8_t *from = &frame.rgb[(size_t(row) * image.width + x) * 3];
                to[0] = from[0], to[1] = from[1], to[2] = from[2];
                continue;
            }
            // With a pitch of 64, 4-byte pixels and 100 bytes before, two rows are added and row
            // -2 starts at -128: x = 6 gives -104, outside the margin, and x = 7 gives -100, the
            // first pixel drawn.
            const int64_t at = row * int64_t(pitch) + int64_t(x) * pixel;
            if (at < first || at + pixel > end)
                continue; // not the checker's memory: left black
            bool written = false;
            // One byte that differs from the pattern colours the whole pixel.
            for (unsigned i = 0; i < pixel; i++)
                written = written || output.data()[at + i] != host::pattern_byte(seed, at + i);
            const uint8_t *colour = written ? written_margin : untouched_margin;
            to[0] = colour[0], to[1] = colour[1], to[2] = colour[2];
        }
    return named({input_picture(), write_picture(image, "margins")});
}

} // namespace check
