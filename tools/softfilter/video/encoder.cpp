// SPDX-License-Identifier: MIT
#include "encoder.h"

#include "container.h"

#include <tools/common/cores.h>
#include <tools/common/options.h>
#include <tools/common/progress.h>

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cctype>
#include <cstring>

namespace cli {
namespace video {

namespace {

// The encoder's pixel format. yuv420p is what every player plays, so it is
// taken whenever the encoder has it, unless the codec is lossless only: a
// user who picks FFV1 or rawvideo wants the filter's pixels kept, so those
// get the format closest to the filter's output.
AVPixelFormat choose_pix_fmt(const AVCodec *encoder, AVPixelFormat source,
                             const std::string &requested, const std::string &output,
                             const std::string &container_name)
{
    if (!requested.empty()) {
        const AVPixelFormat fmt = av_get_pix_fmt(requested.c_str());
        if (fmt == AV_PIX_FMT_NONE)
            throw UsageError("--pix-fmt: \"" + requested + "\" is not a pixel format FFmpeg knows");
        const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(fmt);
        if (desc && (desc->flags & AV_PIX_FMT_FLAG_HWACCEL))
            throw UsageError("--pix-fmt " + requested + " is a hardware pixel format, pictures "
                             "in a graphics card's memory; softfilter encodes from memory (give "
                             "a format such as yuv420p)");
        if (encoder->pix_fmts && !has_pix_fmt(encoder->pix_fmts, fmt))
            throw UsageError("--pix-fmt: the " + std::string(encoder->name) + " encoder takes " +
                             pix_fmt_list(encoder->pix_fmts) + ", not " + requested);
        if (!sws_isSupportedOutput(fmt) || (desc && (desc->flags & AV_PIX_FMT_FLAG_BITSTREAM)))
            throw UsageError("--pix-fmt " + requested + " is not a format softfilter can "
                             "convert pictures into");
        return fmt;
    }
    // A raw file's name says what it holds: .rgb packed RGB, else YUV.
    if (encoder->id == AV_CODEC_ID_RAWVIDEO || encoder->id == AV_CODEC_ID_WRAPPED_AVFRAME) {
        const size_t dot = output.rfind('.');
        std::string suffix = dot == std::string::npos ? "" : output.substr(dot + 1);
        for (char &c : suffix)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (suffix == "rgb")
            return AV_PIX_FMT_RGB24;
        if (suffix == "yuv" || suffix == "y4m")
            return AV_PIX_FMT_YUV420P;
    }
    // Raw RGB in Matroska and AVI is a VfW bitmap, which readers take as
    // 24 bits whatever it says. (The raw encoder lists no formats: this
    // comes before the source's own format is taken for want of a list.)
    if (encoder->id == AV_CODEC_ID_RAWVIDEO && is_rgb(source) &&
        (container_name == "matroska" || container_name == "avi"))
        return AV_PIX_FMT_BGR24;
    if (!encoder->pix_fmts)
        return source;
    // JPEG's own: full-range 4:2:0, which every JPEG decoder reads.
    if (encoder->id == AV_CODEC_ID_MJPEG && has_pix_fmt(encoder->pix_fmts, AV_PIX_FMT_YUVJ420P))
        return AV_PIX_FMT_YUVJ420P;
    const AVCodecDescriptor *codec = avcodec_descriptor_get(encoder->id);
    const bool lossless_only = codec && (codec->props & AV_CODEC_PROP_LOSSLESS) &&
                               !(codec->props & AV_CODEC_PROP_LOSSY);
    if (!lossless_only && has_pix_fmt(encoder->pix_fmts, AV_PIX_FMT_YUV420P))
        return AV_PIX_FMT_YUV420P;
    return avcodec_find_best_pix_fmt_of_list(encoder->pix_fmts, source, 0, nullptr);
}

// The encoder: --codec by name, else H.264 where the container holds it
// (libx264 first), else the container's own default.
const AVCodec *choose_encoder(const std::string &requested, const AVOutputFormat *container,
                              const std::string &output)
{
    // An elementary or raw stream's name gives its codec (.h264, .hevc,
    // .mjpeg, .yuv, .y4m).
    const bool elementary = (container->flags & AVFMT_NOTIMESTAMPS) &&
                            container->video_codec != AV_CODEC_ID_NONE;
    if (!requested.empty()) {
        const AVCodec *encoder = avcodec_find_encoder_by_name(requested.c_str());
        if (!encoder) {
            const AVCodecDescriptor *codec = avcodec_descriptor_get_by_name(requested.c_str());
            if (codec)
                encoder = avcodec_find_encoder(codec->id);
        }
        if (!encoder)
            fail(output + ": no encoder \"" + requested + "\" in this FFmpeg build");
        if (encoder->type != AVMEDIA_TYPE_VIDEO)
            throw UsageError("--codec " + requested + " is not a video encoder");
        if (elementary && encoder->id != container->video_codec)
            throw UsageError("--codec " + requested + " gives " + codec_name(encoder->id) +
                             " video, but a file named " + output + " holds " +
                             codec_name(container->video_codec) + " video only");
        if (encoder->capabilities & AV_CODEC_CAP_EXPERIMENTAL)
            throw UsageError("--codec " + requested + ": FFmpeg's " + encoder->name +
                             " encoder is experimental, not for files to keep; choose another");
        return encoder;
    }
    // AVI counts frames and keeps no delay for reordered ones: H.264's
    // B-frames would put the picture frames behind the sound there. MPEG-PS
    // players read its length wrong. Each gets its own codec (MPEG-4 Part 2,
    // MPEG-1), as FFmpeg's tools give them.
    if (elementary || std::strcmp(container->name, "avi") == 0 ||
        std::strcmp(container->name, "mpeg") == 0) {
        const AVCodec *encoder = avcodec_find_encoder(container->video_codec);
        if (!encoder)
            fail(output + ": no " + codec_name(container->video_codec) + " encoder in this "
                 "FFmpeg build");
        return encoder;
    }
    if (container_takes_h264(container)) {
        const AVCodec *encoder = avcodec_find_encoder_by_name("libx264");
        if (!encoder)
            encoder = avcodec_find_encoder(AV_CODEC_ID_H264);
        if (!encoder)
            fail(output + ": no H.264 encoder (libx264) in this FFmpeg build; choose another "
                 "with --codec");
        return encoder;
    }
    const AVCodec *encoder = avcodec_find_encoder(container->video_codec);
    if (!encoder)
        fail(output + ": no encoder for the " + container->name +
             " container's video codec in this FFmpeg build; choose one with --codec");
    return encoder;
}

// Whether the encoder gets one tick per frame rather than the input's time
// base: where the container counts frames rather than keeping times (AVI;
// RealMedia and SWF, whose headers take the time base for the frame rate)
// or has no timestamps at all (elementary streams), and for codecs that
// take their frame rate from the time base (Theora, MJPEG, raw video,
// MPEG-1 and 2).
bool wants_frame_ticks(const AVCodec *codec, const AVOutputFormat *container)
{
    if ((container->flags & AVFMT_NOTIMESTAMPS) || std::strcmp(container->name, "avi") == 0 ||
        std::strcmp(container->name, "rm") == 0 || std::strcmp(container->name, "swf") == 0)
        return true;
    switch (codec->id) {
    case AV_CODEC_ID_THEORA:
    case AV_CODEC_ID_MJPEG:
    case AV_CODEC_ID_RAWVIDEO:
    case AV_CODEC_ID_WRAPPED_AVFRAME: // Y4M: its header gives the rate
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
        return true;
    default:
        return false;
    }
}

} // namespace

VideoEncoder::VideoEncoder(const VideoOptions &options, const EncoderRequest &request)
    : options_(options), request_(request)
{
    const std::string &name = options_.output;
    const AVOutputFormat *container = request_.container;
    codec_ = choose_encoder(options_.codec, container, name);
    const AVPixelFormat fmt =
        choose_pix_fmt(codec_, request_.source, options_.pix_fmt, name, container->name);
    if (avformat_query_codec(container, codec_->id, FF_COMPLIANCE_NORMAL) == 0)
        fail(name + ": the " + container->name + " container cannot hold " +
             codec_name(codec_->id) + " video; choose another --codec or file name");

    // The input's time base keeps every timestamp as it was, where the
    // container and codec take it; else one tick per frame. An encoder that
    // refuses the input's (MPEG-4's takes at most 65535 ticks a second)
    // gets one tick per frame too.
    const AVRational rate = request_.frame_rate;
    const AVRational tick = av_inv_q(rate);
    const bool ticks = wants_frame_ticks(codec_, container);
    AVRational time_base = ticks ? tick : request_.time_base;
    int opened = open(fmt, time_base, true);
    if (opened == AVERROR(EINVAL) && !ticks && av_cmp_q(tick, request_.time_base) != 0) {
        time_base = tick;
        opened = open(fmt, time_base, true);
    }
    if (opened < 0 && !options_.preset.empty() && open(fmt, time_base, false) >= 0)
        throw UsageError("--preset " + options_.preset + " is not a preset of the " +
                         codec_->name + " encoder");
    if (opened < 0)
        fail(name + ": cannot open the " + codec_->name + " encoder for " +
             std::to_string(context_->width) + "x" + std::to_string(context_->height) + " " +
             pix_fmt_name(fmt) + ": " + av_error(opened));
    packet_.reset(checked(av_packet_alloc(), "the packets"));
    if (width() != request_.width || height() != request_.height)
        warn(name + ": the plug-in's " + std::to_string(request_.width) + "x" +
             std::to_string(request_.height) + " frames are padded with black to " +
             std::to_string(width()) + "x" + std::to_string(height()) + " for " +
             pix_fmt_name(context_->pix_fmt) + ", which needs even sizes");
}

int VideoEncoder::open(AVPixelFormat fmt, AVRational time_base, bool with_preset)
{
    // With threads of their own, some encoders (DNxHD, DV) fail in the
    // threads' set-up and say no more; on one thread they say why, or work.
    const int opened = open_with(fmt, time_base, with_preset,
                                 cores_held_by_quota() ? int(usable_cores()) : 0);
    if (opened >= 0)
        return opened;
    return open_with(fmt, time_base, with_preset, 1);
}

int VideoEncoder::open_with(AVPixelFormat fmt, AVRational time_base, bool with_preset, int threads)
{
    // Subsampled chroma needs whole chroma samples: the picture is padded
    // with black on the right and at the bottom rather than cut.
    int shift_x = 0, shift_y = 0;
    av_pix_fmt_get_chroma_sub_sample(fmt, &shift_x, &shift_y);
    const unsigned step_x = 1u << shift_x, step_y = 1u << shift_y;
    const unsigned width = (request_.width + step_x - 1) / step_x * step_x;
    const unsigned height = (request_.height + step_y - 1) / step_y * step_y;

    context_.reset(checked(avcodec_alloc_context3(codec_), "the encoder"));
    AVCodecContext *enc = context_.get();
    enc->width = int(width);
    enc->height = int(height);
    enc->pix_fmt = fmt;
    enc->time_base = time_base;
    enc->framerate = request_.frame_rate;
    enc->thread_count = threads; // 0: as many as the machine has
    enc->sample_aspect_ratio = request_.sample_aspect;
    set_colours(fmt, int(height));
    if (request_.container->flags & AVFMT_GLOBALHEADER)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    set_crf();
    if (with_preset && !options_.preset.empty())
        set_preset();
    // x265 writes its own report to standard error, past the library log.
    if (std::strcmp(codec_->name, "libx265") == 0)
        av_opt_set(enc->priv_data, "x265-params", "log-level=error", 0);
    forget_log();
    return avcodec_open2(enc, codec_, nullptr);
}

void VideoEncoder::set_colours(AVPixelFormat fmt, int height)
{
    AVCodecContext *enc = context_.get();
    shape_ = PictureShape();
    shape_.format = fmt;
    if (is_rgb(fmt))
        return;
    const int matrix = yuv_matrix(request_.colorspace, height);
    // JPEG's YUV is full range, whatever the pixel format's name says.
    const bool full_range = is_jpeg_range_format(fmt) || codec_->id == AV_CODEC_ID_MJPEG;
    enc->colorspace = AVColorSpace(matrix == SWS_CS_ITU601 ? AVCOL_SPC_SMPTE170M : matrix);
    enc->color_range = full_range ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    enc->color_primaries = request_.primaries;
    enc->color_trc = request_.transfer;
    shape_.matrix = matrix;
    shape_.full_range = full_range;
}

void VideoEncoder::set_crf()
{
    AVCodecContext *enc = context_.get();
    int crf = options_.crf;
    if (crf < 0 && std::strcmp(codec_->name, "libx264") == 0)
        crf = 20; // a good picture at a modest size; x264's own default is 23
    if (crf < 0)
        return;
    const AVOption *option = av_opt_find(enc, "crf", nullptr, 0, AV_OPT_SEARCH_CHILDREN);
    if (!option)
        throw UsageError("--crf: the " + std::string(codec_->name) +
                         " encoder has no crf setting");
    // Its own range; below 0 some mean "not set". x264 and x265 declare no
    // top to the library and take 0 to 51.
    const double low = std::max(option->min, 0.0);
    const bool x26x = std::strncmp(codec_->name, "libx264", 7) == 0 ||
                      std::strcmp(codec_->name, "libx265") == 0;
    const double high = x26x ? 51 : option->max;
    if (crf < low || crf > high || av_opt_set_int(enc, "crf", crf, AV_OPT_SEARCH_CHILDREN) < 0)
        throw UsageError("--crf " + std::to_string(crf) + " is outside the " + codec_->name +
                         " encoder's range, " + std::to_string(long(low)) + " to " +
                         std::to_string(long(high)));
}

void VideoEncoder::set_preset()
{
    AVCodecContext *enc = context_.get();
    const std::string &preset = options_.preset;
    // x264 and x265 name their presets only on standard error.
    static const char *const x26x_presets[] = {"ultrafast", "superfast", "veryfast", "faster",
                                               "fast", "medium", "slow", "slower",
                                               "veryslow", "placebo"};
    if (std::strncmp(codec_->name, "libx264", 7) == 0 || std::strcmp(codec_->name, "libx265") == 0) {
        bool known = false;
        std::string names;
        for (const char *name : x26x_presets) {
            known = known || preset == name;
            names += names.empty() ? name : std::string(", ") + name;
        }
        if (!known)
            throw UsageError("--preset " + preset + " is not a preset of the " + codec_->name +
                             " encoder (" + names + ")");
    }
    if (!av_opt_find(enc, "preset", nullptr, 0, AV_OPT_SEARCH_CHILDREN))
        throw UsageError("--preset: the " + std::string(codec_->name) +
                         " encoder has no presets");
    if (av_opt_set(enc, "preset", preset.c_str(), AV_OPT_SEARCH_CHILDREN) < 0)
        throw UsageError("--preset " + preset + " is not a preset of the " + codec_->name +
                         " encoder");
}

void VideoEncoder::send(const AVFrame *frame)
{
    frames_ = sent_;
    forget_log();
    const int sent = avcodec_send_frame(context_.get(), frame);
    if (sent < 0)
        fail(options_.output + ": the " + codec_->name + " encoder failed after " +
             frames_text(frames_) + ": " + av_error(sent));
    if (frame)
        sent_++;
}

AVPacket *VideoEncoder::receive()
{
    av_packet_unref(packet_.get());
    const int got = avcodec_receive_packet(context_.get(), packet_.get());
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
        return nullptr;
    if (got < 0)
        fail(options_.output + ": the " + codec_->name + " encoder failed after " +
             frames_text(frames_) + ": " + av_error(got));
    return packet_.get();
}

} // namespace video
} // namespace cli
