// Helpers shared by the tests: where the built plug-ins are, and frames that
// make a filter's faults loud.
#pragma once

#include <frame.h>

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

// Fills every byte of the frame's pitch x height bytes with a pattern that
// depends on seed and has no zero byte, so that an unwritten byte, a byte
// written as black and a byte copied from elsewhere all look different.
inline void fill_pattern(host::Frame &frame, uint32_t seed)
{
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < frame.size(); i++) {
        state = state * 1103515245u + 12345u;
        frame.data()[i] = static_cast<uint8_t>(1 + (state >> 16) % 255);
    }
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
    fill_pattern(frame, seed);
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
