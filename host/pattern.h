/* SPDX-License-Identifier: MIT */
// The fill pattern that makes a filter's faults show: frames and their
// margins are filled with it before a call, so that a byte written as black,
// a byte left as it was and a byte copied from elsewhere all look different,
// and a margin byte that changed is found afterwards. The checker, the tests,
// the fuzzers and the benchmarks fill frames with it; a frame itself knows
// nothing of it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

class Frame;

// A byte of the pattern at a signed offset from a frame's first byte: never
// zero.
uint8_t pattern_byte(uint32_t seed, int64_t offset);
// Writes count bytes of the pattern: to[i] = pattern_byte(seed, offset + i).
void fill_pattern_bytes(uint8_t *to, size_t count, uint32_t seed, int64_t offset);

// Fills the frame and its margins: the byte at offset i from the frame's
// first byte gets pattern_byte(seed, i).
void fill_pattern(Frame &frame, uint32_t seed);
// After fill_pattern(frame, seed): whether a margin byte changed since, and
// the offset from the frame's first byte of the first one that did.
bool margin_changed(const Frame &frame, uint32_t seed, int64_t *offset);

} // namespace host
