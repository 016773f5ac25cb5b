// SPDX-License-Identifier: MIT
#include "decode.h"

#include "../picture.h"
#include <tools/common/cores.h>
#include <tools/common/progress.h>

#include <algorithm>
#include <thread>

namespace cli {
namespace video {

VideoDecoder::VideoDecoder(const VideoOptions &options, const AVStream *stream,
                           const AVCodec *codec)
    : options_(options)
{
    const AVCodecParameters *par = stream->codecpar;
    // Bounded before a frame is decoded, whatever --scale asks for: the
    // decoder would hold pictures of the stream's own size.
    if (par->width <= 0 || par->height <= 0)
        fail(options_.input + ": its video stream has no picture size");
    check_picture_size(unsigned(par->width), unsigned(par->height), options_.input + ": its video");
    const AVPixelFormat fmt = AVPixelFormat(par->format);
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(fmt);
    if (fmt != AV_PIX_FMT_NONE &&
        (!desc || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) || !sws_isSupportedInput(fmt)))
        fail(options_.input + ": its video's pixel format " + pix_fmt_name(fmt) +
             " is not one softfilter can convert" +
             (desc && (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) ? " (it lives in a graphics "
                                                                "card's memory)" : ""));
    context_.reset(checked(avcodec_alloc_context3(codec), "the decoder"));
    int status = avcodec_parameters_to_context(context_.get(), par);
    if (status >= 0) {
        context_->pkt_timebase = stream->time_base;
        // FFmpeg's own choice, libavcodec's from the CPU affinity: one
        // more thread than the cores, up to 16. Under a CPU quota, which
        // libavcodec does not see, the same from the quota's cores.
        const unsigned cores = usable_cores();
        context_->thread_count =
            cores_held_by_quota() ? int(cores > 1 ? std::min(cores + 1, 16u) : 1u) : 0;
        // And no frame larger, should the stream change its size.
        context_->max_pixels = int64_t(max_pixels);
        status = avcodec_open2(context_.get(), codec, nullptr);
    }
    if (status < 0)
        fail(options_.input + ": cannot open the " + codec->name + " decoder: " +
             av_error(status));
}

bool VideoDecoder::send(const AVPacket *packet, std::string *damage)
{
    const int sent = avcodec_send_packet(context_.get(), packet);
    if (sent == AVERROR_INVALIDDATA) {
        *damage = "a video packet that cannot be decoded: " + av_error(sent, context_.get());
        return false;
    }
    if (sent < 0 && sent != AVERROR_EOF)
        fail(options_.input + ": cannot decode its video after " + frames_text(frames_) + ": " +
             av_error(sent, context_.get()));
    return true;
}

VideoDecoder::Got VideoDecoder::receive(AVFrame *frame, std::string *damage)
{
    const int got = avcodec_receive_frame(context_.get(), frame);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
        return Got::none;
    if (got == AVERROR_INVALIDDATA) {
        *damage = "a video frame that cannot be decoded: " + av_error(got, context_.get());
        return Got::damaged;
    }
    if (got < 0)
        fail(options_.input + ": cannot decode its video after " + frames_text(frames_) + ": " +
             av_error(got, context_.get()));
    frames_++;
    return Got::frame;
}

} // namespace video
} // namespace cli
