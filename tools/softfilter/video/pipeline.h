/* SPDX-License-Identifier: MIT */
// The frames of a stream between the decoder and the encoder, on two
// threads of their own so that the conversions leave the thread that
// decodes and encodes: the first turns a decoded frame into the plug-in's
// input and runs the plug-in, the second turns the plug-in's output into
// the encoder's format. Each hand-over holds at most two frames, and the
// frames leave in the order they came.
#pragma once

#include "conversion.h"
#include "ffmpeg.h"

#include "../video.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace cli {
namespace video {

class FramePipeline {
public:
    // Takes each encoded frame in order, on the caller's thread; the frame
    // is the pipeline's again when it returns.
    using Sink = std::function<void(AVFrame *encoded)>;

    // encoder: the encoder's pixel format and size, as the plan has them.
    FramePipeline(const ConversionPlan &plan, const VideoFilter &filter);
    // Stops the threads, whatever they were doing.
    ~FramePipeline();
    FramePipeline(const FramePipeline &) = delete;
    FramePipeline &operator=(const FramePipeline &) = delete;

    // A decoded frame (a new reference to it is taken) to be encoded with
    // the timestamp pts. Waits while the pipeline is full, giving sink the
    // frames that are done meanwhile. Rethrows what a thread of the
    // pipeline threw.
    void push(const AVFrame *decoded, int64_t pts, const Sink &sink);
    // Every frame pushed, through sink.
    void finish(const Sink &sink);

private:
    static const unsigned depth = 2; // frames at each hand-over

    void filter_stage();
    void encoder_stage();
    // Waits for ready, on lock, unless the pipeline stops; false: it stops.
    template <typename Ready> bool wait_for(std::unique_lock<std::mutex> &lock, Ready ready);
    // Hands sink the frames that are done; with lock held, released around
    // each call.
    void drain(std::unique_lock<std::mutex> &lock, const Sink &sink);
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
