/* SPDX-License-Identifier: MIT */
// A 32-bit ARM plug-in on a video, on another machine: the video is decoded,
// converted and encoded here, and only the plug-in runs in the armhf build
// of softfilter under qemu-arm, each frame passing through a pipe as raw
// video (its apply --raw), so that the output is what the plug-in gives on
// the device.
#pragma once

#include "video.h"

#include <tools/common/settings.h>

#include <sys/types.h>

#include <string>
#include <vector>

namespace cli {

class ForeignVideoFilter {
public:
    // Asks the armhf build what the plug-in does with fmt. Throws
    // std::runtime_error when the armhf build or qemu-arm is missing, or
    // host::Error when the plug-in cannot take fmt.
    ForeignVideoFilter(const std::string &plugin, unsigned fmt, const Settings &settings);
    // Stops the armhf build if it still runs.
    ~ForeignVideoFilter();
    ForeignVideoFilter(const ForeignVideoFilter &) = delete;
    ForeignVideoFilter &operator=(const ForeignVideoFilter &) = delete;

    // The filter for run_video(). Its frames go to one run of the armhf
    // build, started at the first frame; after the last, the armhf build is
    // told the stream has ended, and the run fails unless it ended well.
    const VideoFilter &video() const { return video_; }

private:
    void finish();
    host::Size output_size(unsigned width, unsigned height);
    void run(host::Frame &output, const host::Frame &input);
    void start(unsigned width, unsigned height);
    // The words of a command of the armhf build on the plug-in.
    std::vector<std::string> command(const std::vector<std::string> &args) const;
    std::string describe_end(int status) const;

    std::string plugin_;
    unsigned in_fmt_;
    std::vector<std::string> settings_;
    std::string qemu_;
    std::string program_;
    VideoFilter video_;

    pid_t child_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    unsigned width_ = 0, height_ = 0; // the input size last asked about
};

} // namespace cli
