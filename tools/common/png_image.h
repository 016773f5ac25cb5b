/* SPDX-License-Identifier: MIT */
// 8-bit RGB images and the PNG files they are written as, for both
// programs: the pictures softfilter apply writes and the failing cases that
// softfilter check shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cli {

// Rows top to bottom, each width pixels of R, G, B bytes.
struct RgbImage {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<uint8_t> rgb;
};

// The image as a PNG file's bytes (8-bit RGB, not interlaced).
std::vector<uint8_t> encode_png(const RgbImage &image);

// width x height pixels of a contract format, rows pitch bytes apart from
// first, as 8-bit RGB. RGB565 samples are widened by repeating their high
// bits, so full white stays 255.
RgbImage pixels_to_image(const uint8_t *first, unsigned width, unsigned height, size_t pitch, unsigned fmt);

} // namespace cli
