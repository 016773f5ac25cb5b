// SPDX-License-Identifier: MIT
#include "pipeline.h"

#include "../picture.h"

#include <host/format.h>

#include <algorithm>

namespace cli {
namespace video {

namespace {

// One side of --scale: as given; the input's (0); or from the other side
// keeping the aspect ratio, -2 rounding to a multiple of 2, as FFmpeg's
// scale filter rounds.
unsigned scaled_side(int side, int other, unsigned shown, unsigned other_shown)
{
    if (side > 0)
        return unsigned(side);
    // With both sides negative there is no given side to derive from, so the shown size is kept.
    if (side == 0 || other <= 0)
        return shown;
    // For side -2, other 100 and a shown size of 1920x1080, the width is 100 * 1920 / 2160,
    // rounded to 89, times 2: 178.
    const int64_t factor = -side;
    const int64_t size = av_rescale(other, shown, int64_t(other_shown) * factor) * factor;
    // A very narrow picture can round to 0; the smallest multiple of factor is used instead.
    return unsigned(std::max<int64_t>(size, factor));
}

} // namespace

ConversionPlan plan_frames(const VideoOptions &options, const VideoFilter &filter,
                           const AVStream *stream, const AVCodecContext *decoder)
{
    ConversionPlan plan;
    // The picture as it is shown: turned upright first, then scaled.
    plan.turns = quarter_turns(stream);
    // An odd number of quarter turns swaps the sides: 1920x1080 is shown as 1080x1920.
    const bool sideways = plan.turns % 2 == 1;
    const unsigned shown_width = unsigned(sideways ? decoder->height : decoder->width);
    const unsigned shown_height = unsigned(sideways ? decoder->width : decoder->height);
    plan.in_width = scaled_side(options.scale_width, options.scale_height, shown_width,
                                shown_height);
    plan.in_height = scaled_side(options.scale_height, options.scale_width, shown_height,
                                 shown_width);
    // Checked before the plug-in is asked for its output size, which is computed from these sides.
    check_picture_size(plan.in_width, plan.in_height,
                       options.scale_width ? "--scale" : options.input + ": the picture");
    const host::Size out = filter.output_size(plan.in_width, plan.in_height);
    plan.out_width = out.width;
    plan.out_height = out.height;
    plan.filter_in_fmt = filter.in_fmt;
    plan.filter_out_fmt = filter.out_fmt;
    plan.input_name = options.input;
    plan.output_name = options.output;
    return plan;
}

FramePipeline::FramePipeline(const ConversionPlan &plan, const VideoFilter &filter)
    : plan_(plan), filter_(filter), converter_(plan)
{
    // One input frame is enough: only the filter stage uses it, for one frame at a time.
    input_ = host::Frame(plan_.in_width, plan_.in_height, host::pixel_bytes(plan_.filter_in_fmt));
    for (unsigned i = 0; i < depth; i++) {
        // These frames get no buffers of their own: push() makes them refer to the decoder's.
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
    // Started last, as the stages use the slots above as soon as they run.
    filter_thread_ = std::thread([this] { filter_stage(); });
    // A constructor that throws gets no destructor call, and destroying a thread that is still
    // joinable ends the program. So if the second thread cannot start, the first is stopped and
    // joined here.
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
        // Set under the mutex, so that a stage between testing its condition and going to sleep
        // cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // A stage busy with a frame completes it first, so this can take as long as one run of the
    // plug-in.
    filter_thread_.join();
    encoder_thread_.join();
}

template <typename Ready>
bool FramePipeline::wait_for(std::unique_lock<std::mutex> &lock, Ready ready)
{
    // An error in one stage also ends the other, even where frames are still queued for it.
    changed_.wait(lock, [&] { return stopping_ || error_ || ready(); });
    return !stopping_ && !error_;
}

void FramePipeline::stage_failed()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The first error is the one kept for the caller.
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
            // Needs both a decoded frame and a free output slot, so a slow encoder side holds this
            // stage back.
            if (!wait_for(lock, [this] {
                    return decoded_out_ < decoded_in_ && output_in_ - output_out_ < depth;
                }))
                return;
            AVFrame *decoded = decoded_[decoded_out_ % depth].get();
            const int64_t pts = decoded_pts_[decoded_out_ % depth];
            host::Frame &output = output_[output_in_ % depth];
            // The slots are used without the lock: until the counts move below, push() does not
            // refill the decoded slot and the encoder stage does not read the output slot.
            lock.unlock();
            converter_.to_plugin(decoded, input_);
            // Emptied before decoded_out_ frees the slot, because av_frame_ref() in push() needs
            // an empty destination.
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
            // As in the filter stage, the counts still reserve both slots while the lock is
            // released.
            lock.unlock();
            // The encoder may still hold the frame's buffer: then it gets
            // a new one.
            if (av_frame_make_writable(encoded) < 0)
                fail("out of memory while converting a frame");
            converter_.to_encoder(output, encoded);
            encoded->pts = pts;
            // Leaves the choice of frame type to the encoder.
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

bool FramePipeline::has_room()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_)
        std::rethrow_exception(error_);
    // With 5 frames pushed and 3 filtered, both slots are taken and there is no room.
    return decoded_in_ - decoded_out_ < depth;
}

void FramePipeline::wait_for_room()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // A finished frame must end the wait too: with every ring full, the stages stand still until
    // the caller takes a frame with next() and calls release(), so waiting for room alone would
    // never end.
    changed_.wait(lock, [this] {
        return error_ || encoded_out_ < encoded_in_ || decoded_in_ - decoded_out_ < depth;
    });
    if (error_)
        std::rethrow_exception(error_);
}

void FramePipeline::push(const AVFrame *decoded, int64_t pts)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_)
        std::rethrow_exception(error_);
    // Room is not tested here: with two frames pending, this index would land on a slot the filter
    // stage may be reading.
    AVFrame *slot = decoded_[decoded_in_ % depth].get();
    if (av_frame_ref(slot, decoded) < 0)
        fail("out of memory while converting a frame");
    decoded_pts_[decoded_in_ % depth] = pts;
    decoded_in_++;
    changed_.notify_all();
}

AVFrame *FramePipeline::next(bool wait)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (wait)
        changed_.wait(lock, [this] {
            // The last test is for an empty pipeline: after 7 frames pushed and 7 released nothing
            // more can arrive, and the wait would not end.
            return error_ || encoded_out_ < encoded_in_ || encoded_out_ == decoded_in_;
        });
    if (error_)
        std::rethrow_exception(error_);
    if (encoded_out_ == encoded_in_)
        return nullptr;
    // The count does not move here, so calling again before release() gives the same frame, and
    // the encoder stage cannot reuse the slot.
    return encoded_[encoded_out_ % depth].get();
}

void FramePipeline::release()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Called once for each frame taken from next(): one call too many would wrap the unsigned
        // difference encoded_in_ - encoded_out_, and the encoder stage would see no free slot.
        encoded_out_++;
    }
    changed_.notify_all();
}

} // namespace video
} // namespace cli
