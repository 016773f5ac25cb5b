// SPDX-License-Identifier: MIT
#include "streams.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace cli {
namespace video {

namespace {

struct ResamplerFreer {
    void operator()(SwrContext *context) const { swr_free(&context); }
};
struct FifoFreer {
    void operator()(AVAudioFifo *fifo) const { av_audio_fifo_free(fifo); }
};
using Resampler = std::unique_ptr<SwrContext, ResamplerFreer>;
using Fifo = std::unique_ptr<AVAudioFifo, FifoFreer>;

// The new output stream, with in's disposition and tags.
AVStream *new_stream(const AVStream *in, AVFormatContext *out)
{
    AVStream *stream = checked(avformat_new_stream(out, nullptr), "the output");
    stream->disposition = in->disposition;
    av_dict_copy(&stream->metadata, in->metadata, 0);
    return stream;
}

class CopiedStream : public OtherStream {
public:
    CopiedStream(const AVStream *in, AVFormatContext *out, const PacketWriter &write)
        : in_(in), write_(write)
    {
        out_ = new_stream(in, out);
        const int copied = avcodec_parameters_copy(out_->codecpar, in->codecpar);
        if (copied < 0)
            fail("out of memory while setting up the output");
        // The tag belongs to the input's container.
        out_->codecpar->codec_tag = 0;
        out_->time_base = in->time_base;
    }

    void packet(AVPacket *packet) override
    {
        av_packet_rescale_ts(packet, in_->time_base, out_->time_base);
        packet->stream_index = out_->index;
        packet->pos = -1;
        write_(packet);
    }

    void finish() override {}

private:
    const AVStream *in_;
    AVStream *out_ = nullptr;
    PacketWriter write_;
};

CodecContext open_decoder(const AVStream *in, const std::string &what)
{
    const AVCodec *codec = avcodec_find_decoder(in->codecpar->codec_id);
    if (!codec)
        fail(what + ": no decoder for it in this FFmpeg build");
    CodecContext decoder(checked(avcodec_alloc_context3(codec), "a decoder"));
    int status = avcodec_parameters_to_context(decoder.get(), in->codecpar);
    if (status >= 0) {
        decoder->pkt_timebase = in->time_base;
        status = avcodec_open2(decoder.get(), codec, nullptr);
    }
    if (status < 0)
        fail(what + ": cannot open its decoder: " + av_error(status));
    return decoder;
}

// The encoder of codec_id (one the caller found in this FFmpeg build) in a
// new context, for the caller to set up before open_encoder().
const AVCodec *new_encoder(AVCodecID codec_id, CodecContext &encoder)
{
    const AVCodec *codec = avcodec_find_encoder(codec_id);
    encoder.reset(checked(avcodec_alloc_context3(codec), "an encoder"));
    return codec;
}

void open_encoder(AVCodecContext *enc, const AVCodec *codec, const std::string &what)
{
    forget_log();
    const int opened = avcodec_open2(enc, codec, nullptr);
    if (opened < 0)
        fail(what + ": cannot open the " + codec->name + " encoder for it: " + av_error(opened));
}

// ---------------------------------------------------------------- audio

class ReencodedAudio : public OtherStream {
public:
    ReencodedAudio(const AVStream *in, AVCodecID codec_id, AVFormatContext *out,
                   const PacketWriter &write, const std::string &what)
        : in_(in), write_(write), what_(what)
    {
        decoder_ = open_decoder(in, what);
        const AVCodec *codec = new_encoder(codec_id, encoder_);
        AVCodecContext *enc = encoder_.get();
        enc->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : decoder_->sample_fmt;
        enc->sample_rate = sample_rate(codec, decoder_->sample_rate);
        if (channel_layout(codec, &decoder_->ch_layout, &enc->ch_layout) < 0)
            fail("out of memory while setting up an encoder");
        enc->time_base = AVRational{1, enc->sample_rate};
        if (out->oformat->flags & AVFMT_GLOBALHEADER)
            enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        open_encoder(enc, codec, what);

        SwrContext *resampler = nullptr;
        if (swr_alloc_set_opts2(&resampler, &enc->ch_layout, enc->sample_fmt, enc->sample_rate,
                                &decoder_->ch_layout, decoder_->sample_fmt,
                                decoder_->sample_rate, 0, nullptr) < 0 ||
            swr_init(resampler) < 0) {
            swr_free(&resampler);
            fail(what + ": cannot convert its samples for the " + codec->name + " encoder");
        }
        resampler_.reset(resampler);
        fifo_.reset(checked(av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 4096),
                            "the audio"));
        frame_size_ = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || enc->frame_size <= 0
                          ? 1024
                          : enc->frame_size;
        decoded_.reset(checked(av_frame_alloc(), "the audio"));
        packet_.reset(checked(av_packet_alloc(), "the audio"));

        out_ = new_stream(in, out);
        if (avcodec_parameters_from_context(out_->codecpar, enc) < 0)
            fail("out of memory while setting up the output");
        out_->time_base = enc->time_base;
    }

    void packet(AVPacket *packet) override
    {
        const int sent = avcodec_send_packet(decoder_.get(), packet);
        // A damaged audio packet costs its sound, as in any player.
        if (sent < 0 && sent != AVERROR_INVALIDDATA)
            fail(what_ + ": cannot decode it: " + av_error(sent));
        forget_log();
        receive();
    }

    void finish() override
    {
        avcodec_send_packet(decoder_.get(), nullptr);
        receive();
        convert(nullptr);
        drain_fifo(true);
        encode(nullptr);
    }

private:
    // The input's rate where the encoder takes it, else the nearest one
    // above it (Opus: 48 kHz), else the highest.
    static int sample_rate(const AVCodec *codec, int rate)
    {
        if (!codec->supported_samplerates)
            return rate;
        int best = 0, highest = 0;
        for (const int *r = codec->supported_samplerates; *r; r++) {
            if (*r == rate)
                return rate;
            if (*r > rate && (best == 0 || *r < best))
                best = *r;
            if (*r > highest)
                highest = *r;
        }
        return best ? best : highest;
    }

    static int channel_layout(const AVCodec *codec, const AVChannelLayout *in, AVChannelLayout *out)
    {
        if (!codec->ch_layouts)
            return av_channel_layout_copy(out, in);
        for (const AVChannelLayout *l = codec->ch_layouts; l->nb_channels; l++)
            if (av_channel_layout_compare(l, in) == 0)
                return av_channel_layout_copy(out, in);
        // As many channels where there is such a layout, else the first.
        for (const AVChannelLayout *l = codec->ch_layouts; l->nb_channels; l++)
            if (l->nb_channels == in->nb_channels)
                return av_channel_layout_copy(out, l);
        return av_channel_layout_copy(out, codec->ch_layouts);
    }

    void receive()
    {
        for (;;) {
            const int got = avcodec_receive_frame(decoder_.get(), decoded_.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return;
            if (got == AVERROR_INVALIDDATA) {
                forget_log();
                continue;
            }
            if (got < 0)
                fail(what_ + ": cannot decode it: " + av_error(got));
            if (next_pts_ == AV_NOPTS_VALUE) {
                // The sound starts where its first frame says, as the
                // copied streams do.
                const int64_t pts = decoded_->best_effort_timestamp;
                next_pts_ = pts == AV_NOPTS_VALUE
                                ? 0
                                : av_rescale_q(pts, in_->time_base, encoder_->time_base);
            }
            convert(decoded_.get());
            av_frame_unref(decoded_.get());
            drain_fifo(false);
        }
    }

    // Samples of frame (null: what the resampler still holds) into the FIFO.
    void convert(const AVFrame *frame)
    {
        const int in_samples = frame ? frame->nb_samples : 0;
        const int room = swr_get_out_samples(resampler_.get(), in_samples);
        if (room <= 0)
            return;
        uint8_t **planes = nullptr;
        if (av_samples_alloc_array_and_samples(&planes, nullptr, encoder_->ch_layout.nb_channels,
                                               room, encoder_->sample_fmt, 0) < 0)
            fail("out of memory while converting sound");
        const int made = swr_convert(resampler_.get(), planes, room,
                                     frame ? const_cast<const uint8_t **>(frame->extended_data)
                                           : nullptr,
                                     in_samples);
        if (made > 0 && av_audio_fifo_write(fifo_.get(), reinterpret_cast<void **>(planes), made) < made) {
            av_freep(&planes[0]);
            av_freep(&planes);
            fail("out of memory while converting sound");
        }
        av_freep(&planes[0]);
        av_freep(&planes);
    }

    // Whole encoder frames out of the FIFO; at the end, the rest too.
    void drain_fifo(bool last)
    {
        while (av_audio_fifo_size(fifo_.get()) >= frame_size_ ||
               (last && av_audio_fifo_size(fifo_.get()) > 0)) {
            const int samples = std::min(frame_size_, av_audio_fifo_size(fifo_.get()));
            FramePtr frame(checked(av_frame_alloc(), "the audio"));
            frame->nb_samples = samples;
            frame->format = encoder_->sample_fmt;
            frame->sample_rate = encoder_->sample_rate;
            if (av_channel_layout_copy(&frame->ch_layout, &encoder_->ch_layout) < 0 ||
                av_frame_get_buffer(frame.get(), 0) < 0)
                fail("out of memory while converting sound");
            av_audio_fifo_read(fifo_.get(), reinterpret_cast<void **>(frame->data), samples);
            frame->pts = next_pts_ == AV_NOPTS_VALUE ? 0 : next_pts_;
            next_pts_ = frame->pts + samples;
            encode(frame.get());
        }
    }

    void encode(const AVFrame *frame)
    {
        forget_log();
        const int sent = avcodec_send_frame(encoder_.get(), frame);
        if (sent < 0 && sent != AVERROR_EOF)
            fail(what_ + ": the " + encoder_->codec->name + " encoder failed: " + av_error(sent));
        for (;;) {
            const int got = avcodec_receive_packet(encoder_.get(), packet_.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return;
            if (got < 0)
                fail(what_ + ": the " + encoder_->codec->name + " encoder failed: " +
                     av_error(got));
            av_packet_rescale_ts(packet_.get(), encoder_->time_base, out_->time_base);
            packet_->stream_index = out_->index;
            write_(packet_.get());
            av_packet_unref(packet_.get());
        }
    }

    const AVStream *in_;
    PacketWriter write_;
    std::string what_;
    AVStream *out_ = nullptr;
    CodecContext decoder_;
    CodecContext encoder_;
    Resampler resampler_;
    Fifo fifo_;
    int frame_size_ = 1024;
    FramePtr decoded_;
    PacketPtr packet_;
    int64_t next_pts_ = AV_NOPTS_VALUE; // in the encoder's time base
};

// ---------------------------------------------------------------- subtitles

class ReencodedSubtitles : public OtherStream {
public:
    ReencodedSubtitles(const AVStream *in, AVCodecID codec_id, AVFormatContext *out,
                       const PacketWriter &write, const std::string &what)
        : in_(in), write_(write), what_(what)
    {
        decoder_ = open_decoder(in, what);
        const AVCodec *codec = new_encoder(codec_id, encoder_);
        AVCodecContext *enc = encoder_.get();
        enc->time_base = AV_TIME_BASE_Q;
        // The styles of the text, which text encoders need.
        if (decoder_->subtitle_header && decoder_->subtitle_header_size > 0) {
            enc->subtitle_header = static_cast<uint8_t *>(
                checked(av_mallocz(size_t(decoder_->subtitle_header_size) + 1), "an encoder"));
            std::memcpy(enc->subtitle_header, decoder_->subtitle_header,
                        size_t(decoder_->subtitle_header_size));
            enc->subtitle_header_size = decoder_->subtitle_header_size;
        }
        open_encoder(enc, codec, what);
        out_ = new_stream(in, out);
        if (avcodec_parameters_from_context(out_->codecpar, enc) < 0)
            fail("out of memory while setting up the output");
        out_->time_base = AVRational{1, 1000};
        packet_.reset(checked(av_packet_alloc(), "the subtitles"));
        buffer_.resize(1 << 20);
    }

    void packet(AVPacket *packet) override
    {
        AVSubtitle subtitle{};
        int got = 0;
        const int used = avcodec_decode_subtitle2(decoder_.get(), &subtitle, &got, packet);
        forget_log();
        if (used < 0 || !got)
            return; // a damaged subtitle is one line less
        if (subtitle.pts == AV_NOPTS_VALUE && packet->pts != AV_NOPTS_VALUE)
            subtitle.pts = av_rescale_q(packet->pts, in_->time_base, AV_TIME_BASE_Q);
        if (subtitle.pts == AV_NOPTS_VALUE) {
            avsubtitle_free(&subtitle);
            return;
        }
        // Shown from pts for end_display_time milliseconds.
        subtitle.pts += av_rescale_q(subtitle.start_display_time, AVRational{1, 1000},
                                     AV_TIME_BASE_Q);
        subtitle.end_display_time -= subtitle.start_display_time;
        subtitle.start_display_time = 0;
        const int size = avcodec_encode_subtitle(encoder_.get(), buffer_.data(),
                                                 int(buffer_.size()), &subtitle);
        const int64_t pts = subtitle.pts;
        const uint32_t shown = subtitle.end_display_time;
        avsubtitle_free(&subtitle);
        if (size < 0)
            fail(what_ + ": the " + encoder_->codec->name + " encoder failed: " + av_error(size));
        if (size == 0)
            return;
        av_packet_unref(packet_.get());
        if (av_new_packet(packet_.get(), size) < 0)
            fail("out of memory while writing subtitles");
        std::memcpy(packet_->data, buffer_.data(), size_t(size));
        packet_->pts = packet_->dts = av_rescale_q(pts, AV_TIME_BASE_Q, out_->time_base);
        packet_->duration = av_rescale_q(shown, AVRational{1, 1000}, out_->time_base);
        packet_->stream_index = out_->index;
        write_(packet_.get());
    }

    void finish() override {}

private:
    const AVStream *in_;
    PacketWriter write_;
    std::string what_;
    AVStream *out_ = nullptr;
    CodecContext decoder_;
    CodecContext encoder_;
    PacketPtr packet_;
    std::vector<uint8_t> buffer_;
};

} // namespace

AVCodecID reencoded_codec(const AVOutputFormat *container, const AVStream *in,
                          std::string *reason)
{
    const AVMediaType type = in->codecpar->codec_type;
    AVCodecID codec = type == AVMEDIA_TYPE_AUDIO      ? container->audio_codec
                      : type == AVMEDIA_TYPE_SUBTITLE ? container->subtitle_codec
                                                      : AV_CODEC_ID_NONE;
    // MP4 and MOV name no subtitle codec of their own, and hold timed text.
    static const AVCodecID text_codecs[] = {AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_WEBVTT,
                                            AV_CODEC_ID_ASS, AV_CODEC_ID_SUBRIP};
    if (type == AVMEDIA_TYPE_SUBTITLE && codec == AV_CODEC_ID_NONE)
        for (const AVCodecID text : text_codecs)
            if (avformat_query_codec(container, text, FF_COMPLIANCE_NORMAL) == 1) {
                codec = text;
                break;
            }
    if (codec == AV_CODEC_ID_NONE) {
        *reason = std::string("the container has no ") + media_name(type) + " codec of its own";
        return AV_CODEC_ID_NONE;
    }
    if (!avcodec_find_decoder(in->codecpar->codec_id)) {
        *reason = "this FFmpeg build has no decoder for it";
        return AV_CODEC_ID_NONE;
    }
    if (!avcodec_find_encoder(codec)) {
        *reason = "this FFmpeg build has no " + codec_name(codec) + " encoder";
        return AV_CODEC_ID_NONE;
    }
    if (type == AVMEDIA_TYPE_SUBTITLE) {
        // Pictures of text cannot become text.
        const AVCodecDescriptor *from = avcodec_descriptor_get(in->codecpar->codec_id);
        const AVCodecDescriptor *to = avcodec_descriptor_get(codec);
        if (from && to && (from->props & AV_CODEC_PROP_BITMAP_SUB) &&
            (to->props & AV_CODEC_PROP_TEXT_SUB)) {
            *reason = "its subtitles are pictures, and the container's " + codec_name(codec) +
                      " subtitles are text";
            return AV_CODEC_ID_NONE;
        }
    }
    return codec;
}

std::unique_ptr<OtherStream> copy_stream(const AVStream *in, AVFormatContext *out,
                                         const PacketWriter &write)
{
    return std::unique_ptr<OtherStream>(new CopiedStream(in, out, write));
}

std::unique_ptr<OtherStream> reencode_stream(const AVStream *in, AVCodecID codec,
                                             AVFormatContext *out, const PacketWriter &write,
                                             const std::string &what)
{
    if (in->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
        return std::unique_ptr<OtherStream>(new ReencodedAudio(in, codec, out, write, what));
    return std::unique_ptr<OtherStream>(new ReencodedSubtitles(in, codec, out, write, what));
}

} // namespace video
} // namespace cli
