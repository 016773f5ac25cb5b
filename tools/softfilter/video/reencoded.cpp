// SPDX-License-Identifier: MIT
#include "reencoded.h"

namespace cli {
namespace video {

ReencodedStream::ReencodedStream(const AVStream *in, AVCodecID codec_id, const std::string &what)
    : in_(in), what_(what)
{
    const AVCodec *decoder = avcodec_find_decoder(in->codecpar->codec_id);
    if (!decoder)
        fail(what + ": no decoder for it in this FFmpeg build");
    decoder_.reset(checked(avcodec_alloc_context3(decoder), "a decoder"));
    int status = avcodec_parameters_to_context(decoder_.get(), in->codecpar);
    if (status >= 0) {
        // The codec parameters carry no time base, so the decoder is told separately, before it
        // opens, what its packets' timestamps count in.
        decoder_->pkt_timebase = in->time_base;
        status = avcodec_open2(decoder_.get(), decoder, nullptr);
    }
    if (status < 0)
        fail(what + ": cannot open its decoder: " + av_error(status));
    codec_ = avcodec_find_encoder(codec_id);
    encoder_.reset(checked(avcodec_alloc_context3(codec_), "an encoder"));
}

void ReencodedStream::open(AVFormatContext *out, AVRational time_base)
{
    forget_log();
    // Opened before the stream is made: opening can fill in parameters, such as extradata, that
    // are copied to the stream below.
    const int opened = avcodec_open2(encoder_.get(), codec_, nullptr);
    if (opened < 0)
        fail(what_ + ": cannot open the " + codec_->name + " encoder for it: " + av_error(opened));
    out_ = new_stream(in_, out);
    if (avcodec_parameters_from_context(out_->codecpar, encoder_.get()) < 0)
        fail("out of memory while setting up the output");
    // Only a request: avformat_write_header() may choose another time base, so packets have to be
    // rescaled to the value the stream has after the header.
    out_->time_base = time_base;
}

void ReencodedStream::encoder_failed(int error) const
{
    fail(what_ + ": the " + codec_->name + " encoder failed: " + av_error(error));
}

} // namespace video
} // namespace cli
