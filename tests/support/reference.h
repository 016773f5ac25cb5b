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
    // A row's pixels at a time: those of the picture, then black.
    const size_t row_bytes = size_t(width < tolvane_width ? width : tolvane_width) * pixel_bytes;
    for (unsigned r = 0; row_bytes != 0 && r < rows && r < tolvane_height && r < out_rows; r++) {
        uint8_t *row = out.data() + r * dst_step * pixel_bytes;
        if (r < height)
            std::memcpy(row, src + r * src_step * pixel_bytes, row_bytes);
        else
            std::memset(row, 0, row_bytes);
    }
}

// The output frame after the raised-picture filter with the given px.
inline void kessrow(std::vector<uint8_t> &out, size_t dst_pitch, const uint8_t *src,
                    size_t src_pitch, unsigned height, unsigned px)
{
    // Each row's bytes as the input's row has them, black past its pitch.
    const size_t copied = src_pitch < dst_pitch ? src_pitch : dst_pitch;
    if (dst_pitch == 0)
        return;
    for (unsigned r = 0; r < height; r++) {
        uint8_t *row = out.data() + r * dst_pitch;
        std::memcpy(row, src + r * src_pitch, copied);
        std::memset(row + copied, 0, dst_pitch - copied);
    }
    std::memset(out.data() + size_t(height) * dst_pitch, 0, size_t(2) * px * dst_pitch);
}

} // namespace reference
