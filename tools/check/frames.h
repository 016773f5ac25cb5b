/* SPDX-License-Identifier: MIT */
// Frame placement: the frames of a case, pattern-filled and placed against
// no-access pages or between margins, and one frame of a case run on them,
// with what was written outside the output frame said exactly.
#pragma once

#include "driver.h"
#include "pictures.h"

#include <host/frame.h>

#include <cstdint>
#include <string>
#include <vector>

namespace check {

// Where frames are placed in memory for a case.
enum class Place { guard_after, guard_before, padded };
const char *place_name(Place place);

// The most bytes a frame of a case takes with its margins. The checker fills
// every byte with the pattern and keeps copies of outputs: a larger frame
// could not be checked in a check's time, and the declared size is taken as
// garbage.
extern const uint64_t largest_mapping;

// The bytes a frame of height rows of pitch bytes takes with the margins of
// place, in 64 bits; UINT64_MAX when that does not fit.
uint64_t mapping_bytes(uint64_t pitch, uint64_t height, Place place);

// A frame of a case, pattern-filled with its margins, placed as asked.
// Throws Failure for a frame larger than largest_mapping, or when the system
// gives no memory for it.
host::Frame placed_frame(unsigned width, unsigned height, unsigned pixel_bytes, size_t pitch,
                         Place place, uint32_t seed);
// The same in frame: a frame that holds one already is reshaped, in its
// mapping when the new one fits there.
void place_frame(host::Frame &frame, unsigned width, unsigned height, unsigned pixel_bytes, size_t pitch,
                 Place place, uint32_t seed);

// The frame's declared bytes.
std::vector<uint8_t> bytes_of(const host::Frame &frame);

struct Shape {
    unsigned width;
    unsigned height;
    size_t pitch;
};

// "rgb565, input 240x160 pitch 480, output ..., seed 1": the case.
std::string describe(unsigned fmt, const Shape &in, const Shape &out, const char *place,
                     uint32_t seed);

// Where byte `offset` of a frame with this pitch lies, in words.
std::string where(int64_t offset, size_t pitch, size_t frame_bytes);
std::string first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b,
                             size_t pitch);

// A pitch for a row of row_bytes: 0 the row itself, 1 rounded up to a
// multiple of 64 past it, 2 one byte more than the row, which no pixel size
// divides.
size_t pitch_for(size_t row_bytes, unsigned kind);
size_t declared_pitch(Live &live, unsigned width, unsigned height);

// One frame of a case: the input filled with a pattern and read-only, the
// output pattern-filled; afterwards nothing outside the output frame may
// have changed. run_frame() returns the output frame's bytes.
struct Run {
    unsigned fmt;
    unsigned width, height;
    size_t in_pitch = 0;    // 0: the row
    size_t out_pitch = 0;   // 0: the row
    Place place = Place::padded;
    uint32_t seed = 1;
    unsigned *allocations = nullptr;
    std::string *first_allocation = nullptr;
    const char *context = nullptr; // said after the case, when set
    // Picture bytes (each row's width x pixel bytes) filled by their place in
    // the picture, not in the frame, so that the same picture comes with any
    // pitch; only the output's picture bytes are returned.
    bool by_position = false;
};

std::vector<uint8_t> run_frame(Live &live, const Run &r);

// The output bytes that run_frame() returned for r, as a picture.
FramePicture output_picture(Live &live, const Run &r, const std::vector<uint8_t> &bytes);

// What was written around frame since it was filled with seed's pattern,
// its margins as placement gives them: how many bytes changed on each side,
// how far from the frame's edge, in which rows and bytes; empty when
// nothing changed.
std::string outside_writes(const host::Frame &frame, const host::Placement &placement, uint32_t seed);

} // namespace check
