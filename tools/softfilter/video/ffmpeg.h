/* SPDX-License-Identifier: MIT */
// FFmpeg's libraries as the video code uses them: owners for their objects,
// their log kept back and added to the error of the call that failed, and
// small questions about codecs and pixel formats.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

namespace cli {
namespace video {

// ---------------------------------------------------------------- owners

struct InputCloser {
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
struct OutputFreer {
    void operator()(AVFormatContext *context) const { avformat_free_context(context); }
};
struct CodecFreer {
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct ScalerFreer {
    void operator()(SwsContext *context) const { sws_freeContext(context); }
};
struct IoFreer {
    void operator()(AVIOContext *io) const
    {
        if (io)
            av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

using InputContext = std::unique_ptr<AVFormatContext, InputCloser>;
using OutputContext = std::unique_ptr<AVFormatContext, OutputFreer>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFreer>;
using IoContext = std::unique_ptr<AVIOContext, IoFreer>;

// ---------------------------------------------------------------- errors

// FFmpeg's libraries log to standard error on their own. Their words would
// break the one-line errors and the progress line, so they are kept back:
// the last error they logged is added to the message of the call that
// failed, where it says why. Installed by the run, before any other call.
void keep_library_log();
// Drops what was logged so far: before a call whose failure is expected.
void forget_log();
// The error code's text, with the last logged error when it adds to it.
// With a source (the context the failing call was given), only an error
// that context logged itself is added: the demuxer reads ahead of the
// decoder, on its own schedule, and its words must not land in the
// decoder's message on some runs and not on others.
std::string av_error(int error, const void *source = nullptr);

[[noreturn]] void fail(const std::string &message);

template <typename T> T *checked(T *pointer, const char *what)
{
    if (!pointer)
        fail(std::string("out of memory while setting up ") + what);
    return pointer;
}

// One warning line on standard error, escaped as a whole (cli::printable).
void warn(const std::string &message);

// ---------------------------------------------------------------- names

const char *media_name(AVMediaType type);
std::string codec_name(AVCodecID id);
std::string pix_fmt_name(AVPixelFormat fmt);

bool is_rgb(AVPixelFormat fmt);
// The pixel formats of a list ended by AV_PIX_FMT_NONE, as "a, b, c".
std::string pix_fmt_list(const AVPixelFormat *fmts);
bool has_pix_fmt(const AVPixelFormat *fmts, AVPixelFormat fmt);

} // namespace video
} // namespace cli
