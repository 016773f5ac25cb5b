/* SPDX-License-Identifier: MIT */
// The conversion and plug-in stage: the frames of a stream between the
// decoder and the encoder, on two threads of their own so that the
// conversions leave the thread that decodes and encodes: the first turns a
// decoded frame into the plug-in's input and runs the plug-in, the second
// turns the plug-in's output into the encoder's format. Each hand-over
// holds at most two frames, and the frames leave in the order they came,
// pulled by the caller.
#pragma once

#include "conversion.h"
#include "ffmpeg.h"

#include "../video.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

namespace cli {
namespace video {

// The plan of a stream's frames for the plug-in: upright, at --scale's size,
// and the size the plug-in declares for that. The encoder's part is left
// for the encoder to fill in.
ConversionPlan plan_frames(const VideoOptions &options, const VideoFilter &filter,
                           const AVStream *stream, const AVCodecContext *decoder);

class FramePipeline {
public:
    // encoder: the encoder's pixel format and size, as the plan has them.
    FramePipeline(const ConversionPlan &plan, const VideoFilter &filter);
    // Stops the threads, whatever they were doing.
    ~FramePipeline();
    FramePipeline(const FramePipeline &) = delete;
    FramePipeline &operator=(const FramePipeline &) = delete;

    // Each call rethrows what a thread of the pipeline threw.

    // Whether push() may be called.
    bool has_room();
    // Waits until push() may be called or a frame is done.
    void wait_for_room();
    // A decoded frame (a new reference to it is taken) to be converted and
    // filtered, with the timestamp pts. Only when has_room().
    void push(const AVFrame *decoded, int64_t pts);
    // The next frame done, in the encoder's format with its timestamp, in
    // the order pushed; with wait, waited for while any is in the pipeline.
    // Null when none is done (with wait: none is left). It stays the
    // caller's until release().
    AVFrame *next(bool wait);
    void release();

private:
    static const unsigned depth = 2; // frames at each hand-over

    void filter_stage();
    void encoder_stage();
    // Waits for ready, on lock, unless the pipeline stops; false: it stops.
    template <typename Ready> bool wait_for(std::unique_lock<std::mutex> &lock, Ready ready);
    void stage_failed();

    ConversionPlan plan_;
    const VideoFilter &filter_;
    // to_plugin() and to_encoder() share no state: each stage uses one.
    FrameConverter converter_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::exception_ptr error_;

    // Each ring is filled by one side and emptied by the other; a count
    // only grows, and the slot of count n is n % depth.
    FramePtr decoded_[depth];
    int64_t decoded_pts_[depth] = {};
    uint64_t decoded_in_ = 0, decoded_out_ = 0;

    host::Frame input_{1, 1, 4};
    // Zeroed once, black, and reused, as a host does.
    host::Frame output_[depth] = {host::Frame(1, 1, 4), host::Frame(1, 1, 4)};
    int64_t output_pts_[depth] = {};
    uint64_t output_in_ = 0, output_out_ = 0;

    FramePtr encoded_[depth];
    uint64_t encoded_in_ = 0, encoded_out_ = 0;

    std::thread filter_thread_;
    std::thread encoder_thread_;
};

} // namespace video
} // namespace cli
