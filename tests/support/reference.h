/* SPDX-License-Identifier: MIT */
// Plain models of the two filters, written pixel by pixel and byte by byte
// from their definitions, to hold the plug-ins' output against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace reference {

const unsigned tolvane_width = 240;
const unsigned tolvane_height = 180;
const unsigned tolvane_band = 18;

// The output frame `out` (out_rows rows of dst_pitch bytes) after the fixed
// canvas filter, writes cut to the declared 240 x 180.
inline void tolvane(std::vector<uint8_t> &out, size_t dst_pitch, unsigned out_rows,
                    const uint8_t *src, size_t src_pitch, unsigned width, unsigned height,
                    unsigned pixel_bytes)
{
    const size_t src_step = src_pitch / pixel_bytes;
    const size_t dst_step = dst_pitch / pixel_bytes;
    const unsigned rows = height + tolvane_band; // unsigned, as the filter counts
    for (unsigned r = 0; r < rows && r < tolvane_height && r < out_rows; r++) {
        for (unsigned x = 0; x < width && x < tolvane_width; x++) {
            uint8_t *pixel = out.data() + (r * dst_step + x) * pixel_bytes;
            if (r < height)
                std::memcpy(pixel, src + (r * src_step + x) * pixel_bytes, pixel_bytes);
            else
                std::memset(pixel, 0, pixel_bytes);
        }
    }
}

// The output frame after the raised-picture filter with the given px.
inline void kessrow(std::vector<uint8_t> &out, size_t dst_pitch, const uint8_t *src,
                    size_t src_pitch, unsigned height, unsigned px)
{
    for (unsigned r = 0; r < height; r++)
        for (size_t i = 0; i < dst_pitch; i++)
            out[r * dst_pitch + i] = i < src_pitch ? src[r * src_pitch + i] : 0;
    for (unsigned r = height; r < height + 2 * px; r++)
        for (size_t i = 0; i < dst_pitch; i++)
            out[r * dst_pitch + i] = 0;
}

} // namespace reference
