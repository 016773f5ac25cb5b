/* SPDX-License-Identifier: MIT */
// A 32-bit ARM plug-in on a video, on another machine: the video is decoded,
// converted and encoded here, and only the plug-in runs in the armhf build
// of softfilter under qemu-arm, each frame passing through memory that both
// map (frame_exchange.h), so that the output is what the plug-in gives on
// the device.
#pragma once

#include "frame_exchange.h"
#include "video.h"

#include <tools/common/child_process.h>
#include <tools/common/settings.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cli {

class ForeignVideoFilter {
public:
    // Starts the armhf build on the plug-in, which creates the instance for
    // fmt. Throws std::runtime_error when the armhf build or qemu-arm is
    // missing, or host::Error when the plug-in refuses (it cannot take fmt,
    // create() fails...). Call it from the main thread: the armhf build
    // ends with it (child_process.h).
    ForeignVideoFilter(const std::string &plugin, unsigned fmt, const Settings &settings);
    // Stops the armhf build if it still runs.
    ~ForeignVideoFilter();
    ForeignVideoFilter(const ForeignVideoFilter &) = delete;
    ForeignVideoFilter &operator=(const ForeignVideoFilter &) = delete;

    // The filter for run_video(). After the last frame, the armhf build is
    // told the stream has ended, and the run fails unless it ended well.
    const VideoFilter &video() const { return video_; }
    // The plug-in's name, and the whole-number settings it read with their
    // values, as the armhf build reports them (shown escaped).
    const std::string &name() const { return name_; }
    const std::vector<std::pair<std::string, int32_t>> &settings_read() const { return settings_read_; }

private:
    host::Size output_size(unsigned width, unsigned height);
    void run(host::Frame &output, const host::Frame &input);
    void finish();
    // The armhf build's answer to the request last sent, after "EXPECTED ";
    // with "" its whole line. Throws its error, or how it ended when it
    // answers no more.
    std::string answer(const char *expected);
    uint8_t *memory_for(size_t bytes);

    std::string plugin_;
    std::string program_;
    unsigned in_fmt_;
    VideoFilter video_;
    std::string name_;
    std::vector<std::pair<std::string, int32_t>> settings_read_;

    ChildProcess child_;
    int socket_ = -1;
    int memory_fd_ = -1;
    LineChannel channel_{-1};
    uint8_t *memory_ = nullptr;
    size_t memory_size_ = 0;
    // The input size last asked about, and the output size declared for it.
    unsigned width_ = 0, height_ = 0;
    host::Size out_{0, 0};
};

} // namespace cli
