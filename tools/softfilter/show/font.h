/* SPDX-License-Identifier: MIT */
// A small bitmap font for the show window's overlay: capitals, digits and
// the punctuation of the key list, 5 x 7 pixels each.
#pragma once

#include <cstdint>
#include <string>

namespace cli {
namespace show {

const unsigned glyph_width = 5, glyph_height = 7;
// A glyph's advance and line height, in font pixels.
const unsigned glyph_advance = 6, line_advance = 9;

// Row y (0 at the top) of character c's glyph, bit 4 the leftmost pixel. A
// small letter is drawn as its capital; a character without a glyph as '?'.
uint8_t glyph_row(char c, unsigned y);

// text drawn in colour at (x, y) of an XRGB8888 image of width x height
// pixels (pitch bytes a row), each font pixel scale x scale; what falls
// outside is cut.
void draw_text(uint8_t *pixels, unsigned width, unsigned height, size_t pitch, long x, long y,
               unsigned scale, const std::string &text, uint32_t colour);

} // namespace show
} // namespace cli
