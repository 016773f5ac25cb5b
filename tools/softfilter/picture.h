/* SPDX-License-Identifier: MIT */
// Pictures for softfilter apply: 8-bit RGB images read from and written to
// PNG, the built-in test card, and conversion to and from the contract's
// pixel formats.
#pragma once

#include <tools/common/png_image.h>

#include <host/filter.h>
#include <host/frame.h>

#include "size_limits.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// The most a PNG file's chunks other than the pixels may take: an ICC
// profile or text far larger than any real one still fits.
const unsigned long max_png_chunk_bytes = 16ul << 20;
const unsigned max_png_chunks = 256;

// The frame size the filter declares for an input size, checked as above
// to be one that softfilter handles.
host::Size declared_output_size(const host::Filter &filter, unsigned width, unsigned height);

// Reads a PNG file of any colour type and depth ("-" is standard input) as
// 8-bit RGB: palette and grey are expanded, 16-bit samples cut to 8 and
// alpha dropped. Throws std::runtime_error "<name>: not a PNG file",
// "<name>: truncated PNG file" or "<name>: corrupt PNG file: ...".
RgbImage read_png(const std::string &path);

// The built-in test card: seven colour bars over the top two thirds, a grey
// ramp from black to white under them, and a one-pixel white border.
RgbImage make_testcard(unsigned width, unsigned height);

// One pixel cut to RGB565: the top 5, 6 and 5 bits of R, G and B, as a
// 16-bit screen shows them, without dither.
inline uint16_t rgb565_word(uint8_t r, uint8_t g, uint8_t b)
{
    return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
}

// The image in a contract format, into a frame of the same size; RGB565 as
// rgb565_word() cuts it.
void image_to_frame(const RgbImage &image, unsigned fmt, host::Frame &frame);

// An XRGB8888 frame cut to RGB565 as rgb565_word() cuts it, into a frame of
// the same size.
void cut_to_rgb565(const host::Frame &xrgb8888, host::Frame &rgb565);

// A frame in a contract format as 8-bit RGB. RGB565 samples are widened by
// repeating their high bits, so full white stays 255.
RgbImage frame_to_image(const host::Frame &frame, unsigned fmt);

} // namespace cli
