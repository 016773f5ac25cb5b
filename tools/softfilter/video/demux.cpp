// SPDX-License-Identifier: MIT
#include "demux.h"

#include "../picture.h"

#include <algorithm>
#include <cstdio>

namespace cli {
namespace video {

void shift_packet(AVPacket *packet, int64_t by)
{
    if (by == 0)
        return;
    if (packet->pts != AV_NOPTS_VALUE)
        packet->pts += by;
    if (packet->dts != AV_NOPTS_VALUE)
        packet->dts += by;
}

Demuxer::Demuxer(const VideoOptions &options) : options_(options)
{
    const std::string &name = options_.input;
    AVFormatContext *context = nullptr;
    // Only local files: a name is never taken as a URL or protocol, and
    // a playlist cannot reach out to the network.
    AVDictionary *settings = nullptr;
    av_dict_set(&settings, "protocol_whitelist", "file", 0);
    const std::string url = "file:" + name;
    const int opened = avformat_open_input(&context, url.c_str(), nullptr, &settings);
    av_dict_free(&settings);
    if (opened < 0) {
        if (opened == AVERROR_INVALIDDATA) {
            forget_log();
            fail(name + ": not a picture or video that softfilter can read");
        }
        fail(name + ": cannot open: " + av_error(opened));
    }
    in_.reset(context);
    // The streams' details are found by decoding a little: no picture
    // larger than softfilter handles is decoded even there.
    std::vector<AVDictionary *> stream_options(in_->nb_streams, nullptr);
    for (AVDictionary *&options : stream_options)
        av_dict_set_int(&options, "max_pixels", int64_t(max_pixels), 0);
    const int found = avformat_find_stream_info(
        in_.get(), stream_options.empty() ? nullptr : stream_options.data());
    for (AVDictionary *&options : stream_options)
        av_dict_free(&options);
    if (found < 0)
        fail(name + ": cannot read its streams: " + av_error(found));
    choose_video();
    const AVRational rate = av_guess_frame_rate(in_.get(), video(), nullptr);
    if (rate.num > 0 && rate.den > 0)
        frame_rate_ = rate;
}

// The moving picture rather than a cover picture, where there are both.
void Demuxer::choose_video()
{
    const std::string &name = options_.input;
    int wanted = -1;
    for (unsigned i = 0; i < in_->nb_streams; i++)
        if (in_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(in_->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) && wanted < 0)
            wanted = int(i);
    const AVCodec *decoder = nullptr;
    int best = av_find_best_stream(in_.get(), AVMEDIA_TYPE_VIDEO, wanted, -1, &decoder, 0);
    if (best == AVERROR_DECODER_NOT_FOUND && wanted >= 0)
        best = av_find_best_stream(in_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (best == AVERROR_STREAM_NOT_FOUND)
        fail(name + ": no video stream");
    if (best < 0 || !decoder) {
        int index = -1;
        for (unsigned i = 0; i < in_->nb_streams; i++)
            if (in_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                index = int(i);
        fail(name + ": no decoder in this FFmpeg build for its video (" +
             codec_name(index >= 0 ? in_->streams[index]->codecpar->codec_id : AV_CODEC_ID_NONE) +
             ")");
    }
    video_index_ = best;
    decoder_ = decoder;
}

int64_t Demuxer::start_time() const
{
    return in_->start_time != AV_NOPTS_VALUE ? in_->start_time : 0;
}

double Demuxer::seconds() const
{
    const AVStream *stream = video();
    if (in_->duration != AV_NOPTS_VALUE && in_->duration > 0)
        return double(in_->duration) / AV_TIME_BASE;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        return double(stream->duration) * av_q2d(stream->time_base);
    return -1;
}

void Demuxer::seek(int64_t at)
{
    forget_log();
    if (avformat_seek_file(in_.get(), -1, INT64_MIN, at, at, 0) < 0)
        forget_log(); // read from the beginning instead
}

int Demuxer::read(AVPacket *packet)
{
    const int read = av_read_frame(in_.get(), packet);
    if (read < 0)
        return read;
    // A packet marked corrupt (MPEG-TS marks those after a gap in its
    // counters, as where two files are joined) is given on, as players and
    // FFmpeg's tools give it: what cannot be decoded is the decoder's error.
    mend_clock(packet);
    note_end(packet);
    return 0;
}

// A clock that jumps (files joined end to end, a broadcast's counter
// wrapping) is mended as FFmpeg's tools mend it: in a format whose
// timestamps may jump, a packet more than 0.1 s before its stream's next
// expected time, or more than 10 s after it, moves every stream from there
// on by the jump, so the output keeps the input's length and the streams
// stay together.
void Demuxer::mend_clock(AVPacket *packet)
{
    const int index = packet->stream_index;
    if (index < 0 || index >= int(in_->nb_streams))
        return;
    if (next_dts_.empty())
        next_dts_.assign(in_->nb_streams, AV_NOPTS_VALUE);
    const AVStream *stream = in_->streams[index];
    const AVRational base = stream->time_base;
    shift_packet(packet, av_rescale_q(clock_offset_, AV_TIME_BASE_Q, base));
    if (packet->dts == AV_NOPTS_VALUE)
        return;
    int64_t dts = av_rescale_q(packet->dts, base, AV_TIME_BASE_Q);
    int64_t &next = next_dts_[size_t(index)];
    if ((in_->iformat->flags & AVFMT_TS_DISCONT) && next != AV_NOPTS_VALUE) {
        const int64_t jump = dts - next;
        if (jump < -AV_TIME_BASE / 10 || jump > 10 * int64_t(AV_TIME_BASE)) {
            clock_offset_ -= jump;
            shift_packet(packet, -av_rescale_q(jump, AV_TIME_BASE_Q, base));
            dts -= jump;
        }
    }
    int64_t duration = 0;
    if (packet->duration > 0)
        duration = av_rescale_q(packet->duration, base, AV_TIME_BASE_Q);
    else if (index == video_index_)
        duration = av_rescale_q(1, av_inv_q(frame_rate_), AV_TIME_BASE_Q);
    next = dts + duration;
}

void Demuxer::note_end(const AVPacket *packet)
{
    const AVStream *stream = in_->streams[packet->stream_index];
    const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (at == AV_NOPTS_VALUE)
        return;
    int64_t end = av_rescale_q(at, stream->time_base, AV_TIME_BASE_Q);
    if (packet->duration > 0)
        end += av_rescale_q(packet->duration, stream->time_base, AV_TIME_BASE_Q);
    if (read_end_ == AV_NOPTS_VALUE || end > read_end_)
        read_end_ = end;
}

// Frame counts are no measure: an AVI index counts the empty frames that
// hold a constant rate. Where the clock starts late, MP4's and Matroska's
// header gives the time the file ends at, other formats the length from its
// start: a whole file reaches the earlier of the two.
std::string Demuxer::cut_short() const
{
    const int64_t input_start = start_time();
    const int64_t header_end = std::min(in_->duration, input_start + in_->duration);
    if (in_->duration > 0 && clock_offset_ == 0 && read_end_ != AV_NOPTS_VALUE &&
        in_->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE &&
        read_end_ < header_end - AV_TIME_BASE / 2) {
        char text[96];
        std::snprintf(text, sizeof text, "it ends at %.2f s of the %.2f s its header gives",
                      double(read_end_ - input_start) / AV_TIME_BASE,
                      double(header_end - input_start) / AV_TIME_BASE);
        return text;
    }
    return "";
}

} // namespace video
} // namespace cli
