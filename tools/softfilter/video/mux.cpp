// SPDX-License-Identifier: MIT
#include "mux.h"

#include <tools/common/options.h>
#include <tools/common/progress.h>

extern "C" {
#include <libavutil/opt.h>
}

namespace cli {
namespace video {

Muxer::Muxer(const VideoOptions &options) : options_(options)
{
    const std::string &name = options_.output;
    if (name == "-")
        throw UsageError("video output goes to a file whose name gives the container, "
                         "e.g. out.mp4 or out.mkv, not to standard output");
    AVFormatContext *context = nullptr;
    const int made = avformat_alloc_output_context2(&context, nullptr, nullptr, name.c_str());
    if (made < 0 || !context) {
        forget_log();
        fail(name + ": no container for this file name; end it in .mp4, .mkv, .mov, "
                    ".webm or .avi");
    }
    out_.reset(context);
    if (out_->oformat->flags & AVFMT_NOFILE)
        fail(name + ": a video is written as one video file (.mp4, .mkv, ...), not as "
                    "pictures (" + out_->oformat->name + ")");
    const AVOutputFormat *container = out_->oformat;
    video_only_ = (container->flags & AVFMT_NOTIMESTAMPS) ||
                  (container->audio_codec == AV_CODEC_ID_NONE &&
                   container->subtitle_codec == AV_CODEC_ID_NONE);
}

void Muxer::add_video(const AVCodecContext *encoder, const AVStream *in)
{
    video_ = checked(avformat_new_stream(out_.get(), nullptr), "the output");
    const int copied = avcodec_parameters_from_context(video_->codecpar, encoder);
    if (copied < 0)
        fail(options_.output + ": " + av_error(copied));
    video_->time_base = encoder->time_base;
    video_->avg_frame_rate = encoder->framerate;
    video_->sample_aspect_ratio = encoder->sample_aspect_ratio;
    // A cover picture's mark would make the encoded video one (MP4 refuses
    // that).
    video_->disposition = in->disposition & ~AV_DISPOSITION_ATTACHED_PIC;
    av_dict_copy(&video_->metadata, in->metadata, 0);
    // That of the input's encoder, which this is not.
    av_dict_set(&video_->metadata, "encoder", nullptr, 0);
}

void Muxer::write_header(bool raw_video)
{
    last_dts_.assign(out_->nb_streams, AV_NOPTS_VALUE);
    sink_.reset(new OutputSink(options_.output));
    sink_->attach(out_.get());
    // Matroska holds raw video only when asked to, as an old VfW stream,
    // which players read.
    AVDictionary *settings = nullptr;
    if (out_->oformat->priv_class && raw_video &&
        av_opt_find(const_cast<AVClass **>(&out_->oformat->priv_class), "allow_raw_vfw", nullptr,
                    0, AV_OPT_SEARCH_FAKE_OBJ))
        av_dict_set(&settings, "allow_raw_vfw", "1", 0);
    forget_log();
    const int written = avformat_write_header(out_.get(), &settings);
    av_dict_free(&settings);
    if (written < 0)
        fail(sink_->error("cannot write the " + std::string(out_->oformat->name) + " header",
                          written));
}

void Muxer::write_video(AVPacket *packet, AVRational from, unsigned long frames)
{
    av_packet_rescale_ts(packet, from, video_->time_base);
    packet->stream_index = video_->index;
    write(packet, frames);
}

// Where the streams of a joined file overlap by a packet or two at the join
// (audio often runs a little past the video), a packet's time is moved just
// past the one before, as FFmpeg's tools move it: muxers refuse a time that
// goes back.
void Muxer::write_other(AVPacket *packet, unsigned long frames)
{
    int64_t &last = last_dts_[size_t(packet->stream_index)];
    if (packet->dts != AV_NOPTS_VALUE) {
        if (last != AV_NOPTS_VALUE && packet->dts <= last) {
            const int64_t moved = last + 1;
            if (packet->pts != AV_NOPTS_VALUE && packet->pts < moved)
                packet->pts = moved;
            packet->dts = moved;
        }
        last = packet->dts;
    }
    write(packet, frames);
}

void Muxer::write(AVPacket *packet, unsigned long frames)
{
    const int written = av_interleaved_write_frame(out_.get(), packet);
    if (written < 0)
        fail(sink_->error("write error after " + frames_text(frames), written));
}

void Muxer::finish()
{
    forget_log();
    const int trailer = av_write_trailer(out_.get());
    if (trailer < 0)
        fail(sink_->error("cannot finish the file", trailer));
    sink_->commit();
}

} // namespace video
} // namespace cli
