/* SPDX-License-Identifier: MIT */
// The decoder stage: the video stream's packets in, its decoded frames out,
// each pulled in turn. A packet or frame that cannot be decoded is said to
// the caller, whose policy decides what it costs.
#pragma once

#include "ffmpeg.h"

#include "../video.h"

#include <string>

namespace cli {
namespace video {

class VideoDecoder {
public:
    // Throws std::runtime_error naming the input for a stream softfilter
    // cannot decode or convert.
    VideoDecoder(const VideoOptions &options, const AVStream *stream, const AVCodec *codec);

    AVCodecContext *context() const { return context_.get(); }
    // The frames decoded so far: the count that a decoding error is
    // reported after, the same on every run.
    unsigned long frames() const { return frames_; }

    // A packet into the decoder (null: drained). false: it cannot be
    // decoded, and *damage says why.
    bool send(const AVPacket *packet, std::string *damage);

    enum class Got { frame, none, damaged };
    // The next decoded frame into frame (the caller unreferences it). none:
    // the decoder wants another packet, or is drained; damaged: a frame
    // could not be decoded, and *damage says why.
    Got receive(AVFrame *frame, std::string *damage);

private:
    const VideoOptions &options_;
    CodecContext context_;
    unsigned long frames_ = 0;
};

} // namespace video
} // namespace cli
