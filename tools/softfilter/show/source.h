/* SPDX-License-Identifier: MIT */
// The frames the show window plays: a still picture (a PNG file or the test
// card) or a video decoded through FFmpeg's libraries on a thread of its
// own, each frame in the plug-in's input format.
#pragma once

#include <host/frame.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cli {
namespace show {

// One input frame, with the time it is shown at, in seconds from the
// input's start.
struct InputFrame {
    host::Frame frame;
    double time = 0;
};

class Source {
public:
    virtual ~Source() = default;
    // A picture: one frame, shown until the window closes.
    virtual bool still() const = 0;
    // The frames a second a video declares; 0 when it says none.
    virtual double rate() const = 0;
    // The next frame, waiting for it; null after the last. Throws
    // std::runtime_error when the input cannot be read on.
    virtual std::unique_ptr<InputFrame> next() = 0;
    // A frame that next() gave, back to be filled again.
    virtual void recycle(std::unique_ptr<InputFrame> frame) { (void)frame; }
};

// path a PNG file (by name or signature) or testcard:WxH, else a video;
// fmt the plug-in's input format; a video resized to scale_width x
// scale_height unless they are 0.
std::unique_ptr<Source> open_source(const std::string &path, unsigned fmt, unsigned scale_width,
                                    unsigned scale_height);

} // namespace show
} // namespace cli
