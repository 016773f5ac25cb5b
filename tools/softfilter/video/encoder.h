/* SPDX-License-Identifier: MIT */
// The video encoder: chosen from --codec and the container, opened with a
// pixel format, size and time base it takes.
#pragma once

#include "conversion.h"
#include "ffmpeg.h"

#include <functional>
#include <string>

namespace cli {
namespace video {

struct EncoderRequest {
    std::string codec;   // --codec; empty: chosen for the container
    int crf = -1;        // --crf; -1: the default here
    std::string preset;  // --preset; empty: the encoder's default
    std::string pix_fmt; // --pix-fmt; empty: chosen for the codec
    const AVOutputFormat *container = nullptr;
    std::string output_name;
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
    explicit VideoEncoder(const EncoderRequest &request);

    AVCodecContext *context() const { return context_.get(); }
    const AVCodec *codec() const { return codec_; }
    // The encoded size: the plug-in's output padded to whole chroma samples.
    unsigned width() const { return unsigned(context_->width); }
    unsigned height() const { return unsigned(context_->height); }
    // The encoder's pictures as a scaler makes them (the size aside).
    PictureShape shape() const { return shape_; }

    // frame into the encoder (null: drained), each packet it gives to
    // write in the encoder's time base. frames: how many went in before,
    // for messages.
    void encode(const AVFrame *frame, unsigned long frames,
                const std::function<void(AVPacket *)> &write);

private:
    int open(AVPixelFormat fmt, AVRational time_base, bool with_preset);
    int open_with(AVPixelFormat fmt, AVRational time_base, bool with_preset, int threads);

    const EncoderRequest &request_;
    const AVCodec *codec_ = nullptr;
    CodecContext context_;
    PacketPtr packet_;
    PictureShape shape_;
};

} // namespace video
} // namespace cli
