/* SPDX-License-Identifier: MIT */
// The sizes of picture softfilter handles, on either side of a filter, in
// every mode (pictures, raw streams, video).
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// The largest picture softfilter handles, on either side of a filter: a
// bound on memory, and on what a plug-in's output_size() may declare.
const unsigned max_side = 32768;
const uint64_t max_pixels = uint64_t(1) << 25; // 33554432, 8K UHD fits

// Throws std::runtime_error naming what when width x height is 0 or past
// the bounds above.
void check_picture_size(unsigned width, unsigned height, const std::string &what);

} // namespace cli
