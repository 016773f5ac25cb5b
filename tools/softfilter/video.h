/* SPDX-License-Identifier: MIT */
// softfilter apply on video files: decoded, converted, filtered, converted
// back and encoded through FFmpeg's libraries.
#pragma once

#include <host/frame.h>
#include <host/instance.h>

#include <functional>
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

// The plug-in, as apply has set it up for one input format.
struct VideoFilter {
    unsigned in_fmt;
    unsigned out_fmt;
    // The frame size the plug-in declares for an input size, checked to be
    // one that softfilter handles.
    std::function<host::Size(unsigned width, unsigned height)> output_size;
    // One frame through the plug-in.
    std::function<void(host::Frame &output, const host::Frame &input)> run;
};

// Every video frame of options.input through the filter into options.output,
// with the audio and subtitle streams copied. The output file appears only
// when the whole run succeeds. Throws std::runtime_error with a one-line
// message naming the file, or UsageError for options that do not fit the
// output. In a build without FFmpeg's libraries, it says so and throws.
void run_video(const VideoOptions &options, const VideoFilter &filter);

} // namespace cli
