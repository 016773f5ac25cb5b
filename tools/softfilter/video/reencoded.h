/* SPDX-License-Identifier: MIT */
// What the re-encoded audio and subtitle streams share: the input's
// decoder, the container's encoder and the output stream made for it.
#pragma once

#include "other_stream.h"

#include <memory>
#include <string>

namespace cli {
namespace video {

class ReencodedStream : public OtherStream {
protected:
    // The input's decoder opened, and the encoder of codec_id (one that
    // this FFmpeg build has) in a new context, for the stream to set up
    // before open(). what names the stream in messages.
    ReencodedStream(const AVStream *in, AVCodecID codec_id, const std::string &what);
    // The encoder opened, and the new stream of out for it, with in's marks
    // and tags, in time_base.
    void open(AVFormatContext *out, AVRational time_base);
    [[noreturn]] void encoder_failed(int error) const;

    const AVStream *in_;
    std::string what_;
    const AVCodec *codec_ = nullptr;
    CodecContext decoder_;
    CodecContext encoder_;
    AVStream *out_ = nullptr;
};

// A stream re-encoded into codec: the container's own, with an encoder
// in this FFmpeg build.
std::unique_ptr<OtherStream> reencode_audio(const AVStream *in, AVCodecID codec,
                                            AVFormatContext *out, const std::string &what);
std::unique_ptr<OtherStream> reencode_subtitles(const AVStream *in, AVCodecID codec,
                                                AVFormatContext *out, const std::string &what);

} // namespace video
} // namespace cli
