// SPDX-License-Identifier: MIT
#include <host/pattern.h>

#include <host/frame.h>

#include <cstring>

namespace host {

namespace {

const uint64_t pattern_step = 0x9E3779B97F4A7C15ull;

// The pattern's hash state of offset; the next offset's is pattern_step on.
uint64_t pattern_state(uint32_t seed, int64_t offset)
{
    return static_cast<uint64_t>(offset) * pattern_step + seed * 0xC2B2AE3D27D4EB4Full;
}

uint8_t pattern_of_state(uint64_t x)
{
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    if (sizeof(void *) >= 8)
        return static_cast<uint8_t>(1 + x % 255);
    // x % 255 in 32-bit steps, as a 32-bit target has no 64-bit division:
    // 2^32 is 1 modulo 255, so the halves' sum keeps the remainder.
    const uint64_t halves = (x & 0xffffffffu) + (x >> 32);
    const uint32_t folded = static_cast<uint32_t>((halves & 0xffffffffu) + (halves >> 32));
    return static_cast<uint8_t>(1 + folded % 255);
}

} // namespace

uint8_t pattern_byte(uint32_t seed, int64_t offset)
{
    return pattern_of_state(pattern_state(seed, offset));
}

void fill_pattern_bytes(uint8_t *to, size_t count, uint32_t seed, int64_t offset)
{
    // Eight bytes at a time, stored as one word, the states stepped rather
    // than multiplied out: the bytes are pattern_byte()'s.
    uint64_t x = pattern_state(seed, offset);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint8_t bytes[8];
        for (unsigned b = 0; b < 8; b++, x += pattern_step)
            bytes[b] = pattern_of_state(x);
        std::memcpy(to + i, bytes, 8);
    }
    for (; i < count; i++, x += pattern_step)
        to[i] = pattern_of_state(x);
}

void fill_pattern(Frame &frame, uint32_t seed)
{
    const int64_t before = static_cast<int64_t>(frame.margin_before());
    fill_pattern_bytes(frame.data() - before, frame.margin_before() + frame.size() + frame.margin_after(),
                       seed, -before);
}

namespace {

// Whether the count bytes at `at` still hold the pattern from offset on;
// the offset of the first that does not goes to *changed.
bool pattern_kept(const uint8_t *at, size_t count, uint32_t seed, int64_t offset, int64_t *changed)
{
    uint8_t expected[4096];
    for (size_t done = 0; done < count;) {
        const size_t n = count - done < sizeof expected ? count - done : sizeof expected;
        const int64_t from = offset + static_cast<int64_t>(done);
        fill_pattern_bytes(expected, n, seed, from);
        if (std::memcmp(at + done, expected, n) != 0) {
            size_t i = 0;
            while (at[done + i] == expected[i])
                i++;
            *changed = from + static_cast<int64_t>(i);
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

bool margin_changed(const Frame &frame, uint32_t seed, int64_t *offset)
{
    const int64_t before = static_cast<int64_t>(frame.margin_before());
    const uint8_t *first = frame.data();
    return !pattern_kept(first - before, frame.margin_before(), seed, -before, offset) ||
           !pattern_kept(first + frame.size(), frame.margin_after(), seed,
                         static_cast<int64_t>(frame.size()), offset);
}

} // namespace host
