// SPDX-License-Identifier: MIT
#include "size_limits.h"

#include <stdexcept>

namespace cli {

// Rejects empty pictures, then oversized ones, by throwing with the size in the message.
void check_picture_size(unsigned width, unsigned height, const std::string &what)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (width == 0 || height == 0)
        throw std::runtime_error(what + " is " + size + ", an empty picture");
    // Both bounds are inclusive: 32768x1024 is exactly 33554432 pixels and passes, 32768x1025 does
    // not. The cast keeps the product in 64 bits.
    if (width > max_side || height > max_side ||
        uint64_t(width) * height > max_pixels)
        throw std::runtime_error(what + " is " + size + ", larger than softfilter handles (" +
                                 std::to_string(max_side) + " pixels a side, " +
                                 std::to_string(max_pixels) + " pixels in all)");
}

} // namespace cli
