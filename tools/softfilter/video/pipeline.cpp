// SPDX-License-Identifier: MIT
#include "pipeline.h"

#include <host/format.h>

namespace cli {
namespace video {

FramePipeline::FramePipeline(const ConversionPlan &plan, const VideoFilter &filter)
    : plan_(plan), filter_(filter), converter_(plan)
{
    input_ = host::Frame(plan_.in_width, plan_.in_height, host::pixel_bytes(plan_.filter_in_fmt));
    for (unsigned i = 0; i < depth; i++) {
        decoded_[i].reset(checked(av_frame_alloc(), "the frames"));
        output_[i] = host::Frame(plan_.out_width, plan_.out_height,
                                 host::pixel_bytes(plan_.filter_out_fmt));
        AVFrame *encoded = checked(av_frame_alloc(), "the frames");
        encoded_[i].reset(encoded);
        encoded->format = plan_.encoder.format;
        encoded->width = int(plan_.encoded_width);
        encoded->height = int(plan_.encoded_height);
        if (av_frame_get_buffer(encoded, 0) < 0)
            fail("out of memory while setting up the frames");
    }
    filter_thread_ = std::thread([this] { filter_stage(); });
    try {
        encoder_thread_ = std::thread([this] { encoder_stage(); });
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        filter_thread_.join();
        throw;
    }
}

FramePipeline::~FramePipeline()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    filter_thread_.join();
    encoder_thread_.join();
}

template <typename Ready>
bool FramePipeline::wait_for(std::unique_lock<std::mutex> &lock, Ready ready)
{
    changed_.wait(lock, [&] { return stopping_ || error_ || ready(); });
    return !stopping_ && !error_;
}

void FramePipeline::stage_failed()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!error_)
            error_ = std::current_exception();
    }
    changed_.notify_all();
}

// Decoded frame to the plug-in's input, then the plug-in: one frame at a
// time, in order, as the contract has a host call it.
void FramePipeline::filter_stage()
{
    try {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (!wait_for(lock, [this] {
                    return decoded_out_ < decoded_in_ && output_in_ - output_out_ < depth;
                }))
                return;
            AVFrame *decoded = decoded_[decoded_out_ % depth].get();
            const int64_t pts = decoded_pts_[decoded_out_ % depth];
            host::Frame &output = output_[output_in_ % depth];
            lock.unlock();
            converter_.to_plugin(decoded, input_);
            av_frame_unref(decoded);
            filter_.run(output, input_);
            lock.lock();
            output_pts_[output_in_ % depth] = pts;
            decoded_out_++;
            output_in_++;
            changed_.notify_all();
        }
    } catch (...) {
        stage_failed();
    }
}

// The plug-in's output to the encoder's format.
void FramePipeline::encoder_stage()
{
    try {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (!wait_for(lock, [this] {
                    return output_out_ < output_in_ && encoded_in_ - encoded_out_ < depth;
                }))
                return;
            const host::Frame &output = output_[output_out_ % depth];
            const int64_t pts = output_pts_[output_out_ % depth];
            AVFrame *encoded = encoded_[encoded_in_ % depth].get();
            lock.unlock();
            // The encoder may still hold the frame's buffer: then it gets
            // a new one.
            if (av_frame_make_writable(encoded) < 0)
                fail("out of memory while converting a frame");
            converter_.to_encoder(output, encoded);
            encoded->pts = pts;
            encoded->pict_type = AV_PICTURE_TYPE_NONE;
            lock.lock();
            output_out_++;
            encoded_in_++;
            changed_.notify_all();
        }
    } catch (...) {
        stage_failed();
    }
}

void FramePipeline::drain(std::unique_lock<std::mutex> &lock, const Sink &sink)
{
    while (encoded_out_ < encoded_in_) {
        AVFrame *encoded = encoded_[encoded_out_ % depth].get();
        lock.unlock();
        sink(encoded);
        lock.lock();
        encoded_out_++;
        changed_.notify_all();
    }
}

void FramePipeline::push(const AVFrame *decoded, int64_t pts, const Sink &sink)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (error_)
            std::rethrow_exception(error_);
        drain(lock, sink);
        if (decoded_in_ - decoded_out_ < depth)
            break;
        changed_.wait(lock, [this] {
            return error_ || encoded_out_ < encoded_in_ || decoded_in_ - decoded_out_ < depth;
        });
    }
    AVFrame *slot = decoded_[decoded_in_ % depth].get();
    if (av_frame_ref(slot, decoded) < 0)
        fail("out of memory while converting a frame");
    decoded_pts_[decoded_in_ % depth] = pts;
    decoded_in_++;
    changed_.notify_all();
}

void FramePipeline::finish(const Sink &sink)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (error_)
            std::rethrow_exception(error_);
        drain(lock, sink);
        if (encoded_out_ == decoded_in_)
            return;
        changed_.wait(lock, [this] { return error_ || encoded_out_ < encoded_in_; });
    }
}

} // namespace video
} // namespace cli
