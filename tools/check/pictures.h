/* SPDX-License-Identifier: MIT */
// The pictures of a failing frame case, written as PNG files when
// --save-failures names a folder: the input, the two outputs that were
// compared and their difference with each differing pixel marked, or the
// output with its margins, the bytes written there in another colour.
#pragma once

#include <host/frame.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace check {

// In the check's process, before the check runs: where its pictures go
// (nothing is written when dir is empty), named after the check.
void save_failures_in(const std::string &dir, const char *check);

// The input of the frame that ran last, in its format, for the pictures.
void note_input(const host::Frame *input, unsigned fmt);

// Pixels of a contract format, rows pitch bytes apart from first.
struct FramePicture {
    const uint8_t *first;
    unsigned width;
    unsigned height;
    size_t pitch;
    unsigned fmt;
};

// Writes the input, both outputs and their difference; returns the end of
// the failure's line that names them (" (pictures: ...)"), empty when no
// picture is asked for or none could be written.
std::string save_comparison(const FramePicture &first, const FramePicture &second);

// Writes the input and the output with its margins, the bytes that no
// longer hold the seed's pattern marked; returns as above.
std::string save_margins(const host::Frame &output, size_t margin_before, size_t margin_after, uint32_t seed,
                         unsigned fmt);

} // namespace check
