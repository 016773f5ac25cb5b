// SPDX-License-Identifier: MIT
#include "scheduler.h"

#include "module.h"

#include <algorithm>
#include <climits>

namespace cli {
namespace video {

Scheduler::Scheduler(const VideoOptions &options, const VideoFilter &filter)
    : options_(options), filter_(filter), demuxer_(options),
      decoder_(options, demuxer_.video(), demuxer_.video_decoder()),
      plan_(plan_frames(options, filter, demuxer_.video(), decoder_.context())), muxer_(options),
      encoder_(options, encoder_request())
{
    plan_.encoded_width = encoder_.width();
    plan_.encoded_height = encoder_.height();
    plan_.encoder = encoder_.shape();
    muxer_.add_video(encoder_.context(), demuxer_.video());
    others_ = map_other_streams(options_, demuxer_.context(), demuxer_.video_index(),
                                muxer_.context(), muxer_.video_only());
    other_done_.assign(others_.size(), false);
    held_.resize(others_.size());
    muxer_.write_header(encoder_.codec()->id == AV_CODEC_ID_RAWVIDEO);
}

EncoderRequest Scheduler::encoder_request() const
{
    const AVStream *in = demuxer_.video();
    const AVCodecContext *decoder = decoder_.context();
    EncoderRequest request;
    request.container = muxer_.context()->oformat;
    request.source = filter_pix_fmt(filter_.out_fmt);
    request.width = plan_.out_width;
    request.height = plan_.out_height;
    request.time_base = in->time_base;
    request.frame_rate = demuxer_.frame_rate();
    AVRational aspect = decoder->sample_aspect_ratio;
    if (plan_.turns % 2 && aspect.num > 0)
        aspect = av_inv_q(aspect);
    request.sample_aspect = options_.scale_width ? AVRational{1, 1} : aspect;
    request.colorspace = decoder->colorspace;
    request.primaries = decoder->color_primaries;
    request.transfer = decoder->color_trc;
    return request;
}

void Scheduler::run()
{
    pipeline_.reset(new FramePipeline(plan_, filter_));
    set_range();
    if (options_.start > 0) {
        // To the key frame before; the frames up to the start are decoded
        // and dropped.
        demuxer_.seek(start_);
    }
    finish(read_input());
}

void Scheduler::set_range()
{
    // The output starts at 0, as FFmpeg's tools make it: every stream moves
    // by the input's start, and by --start.
    start_ = demuxer_.start_time() + options_.start;
    // --frames sets the end when the last frame comes.
    end_ = options_.duration >= 0 ? start_ + options_.duration : INT64_MAX;
    whole_file_ = options_.start == 0 && options_.duration < 0 && options_.frames < 0;
    double duration = demuxer_.seconds();
    if (duration >= 0)
        duration = std::max(0.0, duration - double(options_.start) / AV_TIME_BASE);
    if (duration >= 0 && options_.duration >= 0)
        duration = std::min(duration, double(options_.duration) / AV_TIME_BASE);
    progress_.reset(new Progress(options_.quiet, duration));
}

bool Scheduler::read_input()
{
    PacketPtr packet(checked(av_packet_alloc(), "the packets"));
    decoded_.reset(checked(av_frame_alloc(), "the frames"));
    for (;;) {
        if (video_done_ && others_done())
            return false;
        const int read = demuxer_.read(packet.get());
        if (read == AVERROR_EOF)
            return true;
        if (read < 0) {
            if (!options_.keep_going)
                fail(options_.input + ": read error after " + frames_text(frames_) + ": " +
                     av_error(read) + "; nothing was written (--keep-going writes what "
                                      "could be read)");
            damage_ = "a read error: " + av_error(read);
            return false;
        }
        route(packet.get());
        av_packet_unref(packet.get());
    }
}

// ended: the input's end was reached, not a limit.
void Scheduler::finish(bool ended)
{
    if (!video_done_)
        decode(nullptr);
    if (!held_damage_.empty())
        settle_damage();
    pull_converted(true);
    if (filter_.finish)
        filter_.finish();
    // A range that runs to the input's end (--start, a --duration or
    // --frames past it) meets a cut as the whole file does; one whose last
    // frame came, from packets the decoder's threads read ahead, does not.
    if (ended && !video_done_)
        check_whole();
    // Nothing to keep: an older file stays, as with an empty raw stream.
    if (frames_ == 0)
        fail(options_.input + ": no video frame " +
             (whole_file_ ? std::string("could be decoded") : "in the range asked for") +
             "; nothing was written");
    encode(nullptr);
    // What came after the last frame taken and lies inside the range: all
    // of it, where the input ended before the frames asked for.
    release_held(end_);
    for (size_t i = 0; i < others_.size(); i++)
        if (others_[i]) {
            others_[i]->finish();
            pull_other(i);
        }
    muxer_.finish();
    progress_->finish(frames_);
    if (!damage_.empty())
        warn(options_.input + ": " + damage_ + "; " + frames_text(frames_) +
             (frames_ == 1 ? " was" : " were") + " written, as --keep-going asks");
}

// A packet to the video decoder or to its stream, or past the range asked
// for, dropped.
void Scheduler::route(AVPacket *packet)
{
    const int index = packet->stream_index;
    if (index == demuxer_.video_index()) {
        if (!video_done_)
            decode(packet);
        if (!held_damage_.empty())
            settle_damage();
        return;
    }
    if (index >= int(others_.size()) || !others_[size_t(index)] || other_done_[size_t(index)])
        return;
    const AVStream *stream = demuxer_.context()->streams[index];
    const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    const int64_t time =
        at != AV_NOPTS_VALUE ? av_rescale_q(at, stream->time_base, AV_TIME_BASE_Q) : AV_NOPTS_VALUE;
    if (time != AV_NOPTS_VALUE) {
        if (time >= end_) {
            other_done_[size_t(index)] = true;
            return;
        }
        // Before --start; without it, a stream's lead-in (an encoder's
        // priming samples) is kept, as in a copy.
        if (options_.start > 0 && time < start_)
            return;
    }
    // The decoder gives frames some packets late: with --frames, what lies
    // past the frames taken so far waits until the last one shows where the
    // range ends.
    std::deque<std::pair<int64_t, PacketPtr>> &held = held_[size_t(index)];
    if (options_.frames >= 0 && (!held.empty() || time == AV_NOPTS_VALUE || time >= taken_end_)) {
        held.emplace_back(time, PacketPtr(checked(av_packet_clone(packet), "the packets")));
        return;
    }
    give_other(size_t(index), packet);
}

void Scheduler::give_other(size_t index, AVPacket *packet)
{
    const AVStream *stream = demuxer_.context()->streams[index];
    shift_packet(packet, -av_rescale_q(start_, AV_TIME_BASE_Q, stream->time_base));
    others_[index]->send(packet);
    pull_other(index);
}

// Each stream's held packets up to the first at or after before; one
// without a time goes with the one before it.
void Scheduler::release_held(int64_t before)
{
    for (size_t i = 0; i < held_.size(); i++)
        while (!held_[i].empty() && (held_[i].front().first == AV_NOPTS_VALUE ||
                                     held_[i].front().first < before)) {
            PacketPtr packet = std::move(held_[i].front().second);
            held_[i].pop_front();
            give_other(i, packet.get());
        }
}

// A null packet drains the decoder.
void Scheduler::decode(const AVPacket *packet)
{
    if (!held_damage_.empty())
        return;
    std::string damage;
    // With --keep-going, a damaged packet costs its frames, as in any
    // player.
    if (!decoder_.send(packet, &damage)) {
        damaged(damage);
        return;
    }
    for (;;) {
        const VideoDecoder::Got got = decoder_.receive(decoded_.get(), &damage);
        if (got == VideoDecoder::Got::none)
            return;
        if (got == VideoDecoder::Got::damaged) {
            damaged(damage);
            continue;
        }
        if (!video_done_)
            take_frame(decoded_.get());
        av_frame_unref(decoded_.get());
    }
}

// Damage held in a run with an end: the decoder gives the frames it holds,
// packets read ahead for its threads; the damage fails the run only if
// they do not reach the range's end.
void Scheduler::settle_damage()
{
    const std::string damage = held_damage_;
    held_damage_.clear();
    if (!video_done_)
        decode(nullptr);
    if (!video_done_)
        fail(damage);
    video_done_ = true;
}

// A decoded frame inside the range asked for goes through the filter.
void Scheduler::take_frame(const AVFrame *frame)
{
    const AVRational base = demuxer_.video()->time_base;
    const int64_t pts = frame->best_effort_timestamp;
    // A frame with no timestamp is shown one frame's time after the one
    // before, as its output timestamp says (filter_frame).
    const AVRational tick = av_inv_q(demuxer_.frame_rate());
    const int64_t shown = av_rescale_q(1, tick, AV_TIME_BASE_Q);
    const int64_t time = pts != AV_NOPTS_VALUE
                             ? av_rescale_q(pts, base, AV_TIME_BASE_Q)
                             : start_ + av_rescale_q(int64_t(frames_taken_), tick, AV_TIME_BASE_Q);
    if (pts != AV_NOPTS_VALUE && options_.start > 0 && time < start_)
        return;
    if (time >= end_) {
        video_done_ = true;
        return;
    }
    filter_frame(frame);
    if (options_.frames < 0)
        return;
    const int64_t frame_end = time + shown;
    taken_end_ = std::max(taken_end_, frame_end);
    if (int64_t(frames_taken_) >= options_.frames) {
        // The other streams end with the last frame shown.
        video_done_ = true;
        end_ = std::min(end_, frame_end);
    }
    release_held(taken_end_);
}

// The frame into the pipeline, once it has room; what it finishes
// meanwhile goes on to the encoder.
void Scheduler::filter_frame(const AVFrame *frame)
{
    // Timestamps as the input had them; one that does not move forward (a
    // damaged file, or two on one tick of a coarser time base) is nudged, as
    // encoders refuse it. A frame with none (an elementary stream such as
    // .h264 gives none at all) comes one frame's time after the last: in the
    // input's fine time base one tick would squeeze the video into a moment.
    const AVRational in_base = demuxer_.video()->time_base;
    const AVRational out_base = encoder_.context()->time_base;
    const int64_t in_pts = frame->best_effort_timestamp;
    int64_t pts = last_pts_ == AV_NOPTS_VALUE
                      ? 0
                      : last_pts_ + av_rescale_q(1, av_inv_q(demuxer_.frame_rate()), out_base);
    if (in_pts != AV_NOPTS_VALUE)
        pts = av_rescale_q(in_pts - av_rescale_q(start_, AV_TIME_BASE_Q, in_base), in_base,
                           out_base);
    if (last_pts_ != AV_NOPTS_VALUE && pts <= last_pts_)
        pts = last_pts_ + 1;
    last_pts_ = pts;
    frames_taken_++;
    for (;;) {
        pull_converted(false);
        if (pipeline_->has_room())
            break;
        pipeline_->wait_for_room();
    }
    pipeline_->push(frame, pts);
}

// The frames the pipeline has finished into the encoder; with wait, every
// frame in it.
void Scheduler::pull_converted(bool wait)
{
    while (AVFrame *converted = pipeline_->next(wait)) {
        encode(converted);
        frames_++;
        const double position =
            double(converted->pts) * av_q2d(encoder_.context()->time_base);
        progress_->update(frames_, position >= 0 ? position : 0);
        pipeline_->release();
    }
}

// The frame into the encoder (null: drained), and its packets into the
// muxer.
void Scheduler::encode(const AVFrame *frame)
{
    encoder_.send(frame);
    while (AVPacket *packet = encoder_.receive())
        muxer_.write_video(packet, encoder_.context()->time_base, frames_);
}

void Scheduler::pull_other(size_t index)
{
    while (AVPacket *packet = others_[index]->receive())
        muxer_.write_other(packet, frames_);
}

bool Scheduler::others_done() const
{
    for (size_t i = 0; i < others_.size(); i++)
        if (others_[i] && !other_done_[i])
            return false;
    return true;
}

// A damaged input fails the run, or with --keep-going is noted for the
// warning at its end.
void Scheduler::damaged(const std::string &what)
{
    if (!options_.keep_going) {
        const std::string message =
            options_.input + ": the file is damaged (" + what + ", after " +
            frames_text(decoder_.frames()) + "); nothing was written (--keep-going writes "
                                             "what can be read)";
        if (options_.duration < 0 && options_.frames < 0)
            fail(message);
        if (held_damage_.empty())
            held_damage_ = message;
        return;
    }
    if (damage_.empty())
        damage_ = "the file is damaged (" + what + ")";
}

// At the input's end: a file cut short fails the run, or with --keep-going
// is noted.
void Scheduler::check_whole()
{
    const std::string cut = demuxer_.cut_short();
    if (cut.empty())
        return;
    if (!options_.keep_going)
        fail(options_.input + ": the file is cut short: " + cut + "; nothing was written "
                              "(--keep-going writes what could be read)");
    damage_ = "the file is cut short: " + cut;
}

} // namespace video

void transcode_video(const VideoOptions &options, const VideoFilter &filter)
{
    video::keep_library_log();
    video::Scheduler(options, filter).run();
}

} // namespace cli
