/* SPDX-License-Identifier: MIT */
// softfilter apply on video files: decoded, converted, filtered, converted
// back and encoded through FFmpeg's libraries.
#pragma once

#include <host/frame.h>
#include <host/instance.h>

#include <cstdint>
#include <functional>
#include <string>

namespace cli {

// What is done with the audio (or subtitle) streams.
enum class StreamPolicy {
    automatic, // copied where the container holds them, else re-encoded to its own codec
    copy,      // copied, or the run refused where the container cannot hold them
    none,      // left out
};

struct VideoOptions {
    std::string input;
    std::string output;     // the container is chosen from its name
    std::string codec;      // an encoder's name; empty: chosen for the container
    int crf = -1;           // the encoder's constant-quality setting; -1: its default here
    std::string preset;     // the encoder's preset; empty: its default
    std::string pix_fmt;    // the encoder's pixel format; empty: chosen (see video/encoder.cpp)
    // The size the plug-in is given. 0: the input's; -1: the one that keeps
    // the aspect ratio with the other side; -2: that, rounded to even.
    int scale_width = 0;
    int scale_height = 0;
    // Where to start reading and how much to read, in microseconds of the
    // input's own time from its start; -1: to the end. frames: the most
    // video frames written; -1: all.
    int64_t start = 0;
    int64_t duration = -1;
    int64_t frames = -1;
    StreamPolicy audio = StreamPolicy::automatic;
    StreamPolicy subtitles = StreamPolicy::automatic;
    // A damaged or cut input is written as far as it could be read, with a
    // warning, instead of failing.
    bool keep_going = false;
    bool quiet = false;     // no progress line
};

// The plug-in, as apply has set it up for one input format.
struct VideoFilter {
    unsigned in_fmt;
    unsigned out_fmt;
    // The frame size the plug-in declares for an input size, checked to be
    // one that softfilter handles.
    std::function<host::Size(unsigned width, unsigned height)> output_size;
    // One frame through the plug-in, called on a thread of the run's own,
    // one frame at a time, in order.
    std::function<void(host::Frame &output, const host::Frame &input)> run;
    // Unless empty, called after the last frame and before the output is
    // kept; it may throw to fail the run.
    std::function<void()> finish;
};

// Every video frame of options.input through the filter into options.output,
// with the audio and subtitle streams copied or re-encoded as the options
// say. The output file appears only when the whole run succeeds. Throws std::runtime_error with a one-line
// message naming the file, or UsageError for options that do not fit the
// output. In a build without FFmpeg's libraries, it says so and throws.
void run_video(const VideoOptions &options, const VideoFilter &filter);

} // namespace cli
