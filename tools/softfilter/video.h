/* SPDX-License-Identifier: MIT */
// softfilter apply on video files: decoded, converted, filtered, converted
// back and encoded through FFmpeg's libraries.
#pragma once

#include <host/filter.h>

#include <string>

namespace cli {

struct VideoOptions {
    std::string input;
    std::string output;     // the container is chosen from its name
    std::string codec;      // an encoder's name; empty: H.264 where the container holds it
    int crf = -1;           // the encoder's constant-quality setting; -1: its default here
    std::string pix_fmt;    // the encoder's pixel format; empty: chosen (see video.cpp)
    unsigned scale_width = 0; // 0: the input's size
    unsigned scale_height = 0;
    bool quiet = false;     // no progress line
};

// Every video frame of options.input through the filter (set up by apply
// for one input format, with an output format softfilter writes) into
// options.output,
// with the audio and subtitle streams copied. The output file appears only
// when the whole run succeeds. Throws std::runtime_error with a one-line
// message naming the file, or UsageError for options that do not fit the
// output. In a build without FFmpeg's libraries, it says so and throws.
void run_video(const VideoOptions &options, host::Filter &filter);

} // namespace cli
