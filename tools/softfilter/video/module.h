/* SPDX-License-Identifier: MIT */
// The video module, softfilter-video.so: the video code and FFmpeg's
// libraries, which the program opens only when a video is read or written,
// so that every other command starts without them. Built with the program
// from the same tree, it calls back into the program's own code (the
// program exports its symbols) and its errors are the program's exceptions.
#pragma once

#include "../video.h"

namespace cli {

// What the module exports, under the name video_module_symbol.
struct VideoModule {
    // The version of softfilter it was built with: a module of another
    // build is refused, since the types it shares with the program may
    // differ.
    const char *version;
    // run_video() of a build with video support.
    void (*run)(const VideoOptions &options, const VideoFilter &filter);
};

#define SOFTFILTER_VIDEO_MODULE_SYMBOL "softfilter_video_module"

// The module's run_video() (video/scheduler.cpp).
void transcode_video(const VideoOptions &options, const VideoFilter &filter);

} // namespace cli
