/* SPDX-License-Identifier: MIT */
// The encoder stage: the video encoder, chosen from --codec and the
// container, opened with a pixel format, size and time base it takes; the
// converted frames in, the encoded packets out, each pulled in turn.
#pragma once

#include "conversion.h"
#include "ffmpeg.h"

#include "../video.h"

#include <string>

namespace cli {
namespace video {

// What the encoder is opened for, beside the options: what the stages
// before it give.
struct EncoderRequest {
    const AVOutputFormat *container = nullptr;
    AVPixelFormat source = AV_PIX_FMT_NONE; // the plug-in's output format
    unsigned width = 0;                     // the plug-in's output size
    unsigned height = 0;
    AVRational time_base{0, 1};    // the input stream's
    AVRational frame_rate{25, 1};  // the input's, as guessed; never 0
    AVRational sample_aspect{0, 1};
    AVColorSpace colorspace = AVCOL_SPC_UNSPECIFIED; // the input's tags
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
};

class VideoEncoder {
public:
    // Throws UsageError for options the encoder does not take, and
    // std::runtime_error naming the output when it cannot be opened.
    VideoEncoder(const VideoOptions &options, const EncoderRequest &request);

    AVCodecContext *context() const { return context_.get(); }
    const AVCodec *codec() const { return codec_; }
    // The encoded size: the plug-in's output padded to whole chroma samples.
    unsigned width() const { return unsigned(context_->width); }
    unsigned height() const { return unsigned(context_->height); }
    // The encoder's pictures as a scaler makes them (the size aside).
    PictureShape shape() const { return shape_; }

    // frame into the encoder (null: drained).
    void send(const AVFrame *frame);
    // The next packet, in the encoder's time base, until the next call;
    // null: the encoder wants another frame, or is drained.
    AVPacket *receive();

private:
    int open(AVPixelFormat fmt, AVRational time_base, bool with_preset);
    int open_with(AVPixelFormat fmt, AVRational time_base, bool with_preset, int threads);
    void set_colours(AVPixelFormat fmt, int height);
    void set_crf();
    void set_preset();

    const VideoOptions &options_;
    const EncoderRequest request_;
    const AVCodec *codec_ = nullptr;
    CodecContext context_;
    PacketPtr packet_;
    PictureShape shape_;
    unsigned long frames_ = 0; // sent before the last send(), for messages
    unsigned long sent_ = 0;
};

} // namespace video
} // namespace cli
