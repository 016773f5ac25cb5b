/* SPDX-License-Identifier: MIT */
// softfilter apply's command line: its usage text, and its arguments read
// once into one record.
#pragma once

#include "screen.h"
#include "video.h"

#include <tools/common/settings.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace cli {

extern const char apply_usage[];

struct ApplyOptions {
    // As given, with the plug-in found (plugin_search.h); plugin_at is the
    // plug-in argument's place among the arguments.
    Settings settings;
    std::string format;
    std::string raw;
    std::string pix_fmt;
    bool quiet = false;
    std::string codec;
    int crf = -1;
    std::string preset;
    int scale_width = 0; // as cli::VideoOptions has them
    int scale_height = 0;
    int64_t start = -1;
    int64_t duration = -1;
    int64_t frames = -1;
    std::string audio;
    std::string subtitles;
    bool keep_going = false;
    std::string screen;     // --screen WxH, empty: the frames as they are
    std::string screen_fit;
    std::string plugin;
    size_t plugin_at = 0;
    std::string input;
    std::string output;
};

// The command line into options; false when it asks for --help. Throws
// UsageError for a wrong one.
bool parse_apply(int argc, char **argv, ApplyOptions &options);

// --screen and --screen-fit, checked when the command line was read.
Screen apply_screen(const ApplyOptions &options);

// What run_video() takes, from the options.
VideoOptions video_options(const ApplyOptions &options);

} // namespace cli
