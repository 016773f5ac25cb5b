/* SPDX-License-Identifier: MIT */
// Helpers shared by the tests: where the built plug-ins are, and frames that
// make a filter's faults loud.
#pragma once

#include <host/format.h>
#include <host/frame.h>
#include <host/pattern.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test {

inline std::string tolvane_path() { return SOFTFILTER_TOLVANE_PATH; }
inline std::string kessrow_path() { return SOFTFILTER_KESSROW_PATH; }
inline std::string test_plugin_path(const std::string &name)
{
    return std::string(SOFTFILTER_TEST_PLUGIN_DIR) + "/" + name + ".so";
}

inline std::vector<uint8_t> bytes_of(const host::Frame &frame)
{
    return std::vector<uint8_t>(frame.data(), frame.data() + frame.size());
}

// An input frame filled with a pattern and then made read-only, with a
// no-access page after its last byte.
inline host::Frame guarded_input(unsigned width, unsigned height, unsigned pixel_bytes,
                                 size_t pitch, uint32_t seed)
{
    host::Frame frame(width, height, pixel_bytes, pitch, host::Guard::after);
    host::fill_pattern(frame, seed);
    frame.set_read_only(true);
    return frame;
}

// Index of the first byte where a and b differ, or -1 when they are equal.
inline long first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    if (a.size() != b.size())
        return static_cast<long>(a.size() < b.size() ? a.size() : b.size());
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i])
            return static_cast<long>(i);
    return -1;
}

} // namespace test
