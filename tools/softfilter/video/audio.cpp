// SPDX-License-Identifier: MIT
// An audio stream re-encoded in the container's own codec: decoded,
// resampled to what the encoder takes, and cut into the encoder's frames.
#include "reencoded.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>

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

// The input's rate where the encoder takes it, else the nearest one above
// it (Opus: 48 kHz), else the highest.
int sample_rate(const AVCodec *codec, int rate)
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

int channel_layout(const AVCodec *codec, const AVChannelLayout *in, AVChannelLayout *out)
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

// The decoded sound in the encoder's sample format, rate and channels, cut
// into frames of the encoder's size.
class SampleCutter {
public:
    // decoder and encoder are not changed (older FFmpeg's resampler set-up
    // takes the layouts as not const).
    SampleCutter(AVCodecContext *decoder, AVCodecContext *encoder, const std::string &what)
        : encoder_(encoder)
    {
        SwrContext *resampler = nullptr;
        if (swr_alloc_set_opts2(&resampler, &encoder->ch_layout, encoder->sample_fmt,
                                encoder->sample_rate, &decoder->ch_layout, decoder->sample_fmt,
                                decoder->sample_rate, 0, nullptr) < 0 ||
            swr_init(resampler) < 0) {
            swr_free(&resampler);
            fail(what + ": cannot convert its samples for the " + encoder->codec->name +
                 " encoder");
        }
        resampler_.reset(resampler);
        fifo_.reset(checked(av_audio_fifo_alloc(encoder->sample_fmt,
                                                encoder->ch_layout.nb_channels, 4096),
                            "the audio"));
        frame_size_ = (encoder->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) ||
                              encoder->frame_size <= 0
                          ? 1024
                          : encoder->frame_size;
    }

    // The samples of frame (null: what the resampler still holds).
    void add(const AVFrame *frame)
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
        const bool kept =
            made <= 0 || av_audio_fifo_write(fifo_.get(), reinterpret_cast<void **>(planes), made) >= made;
        av_freep(&planes[0]);
        av_freep(&planes);
        if (!kept)
            fail("out of memory while converting sound");
    }

    // The next whole frame of the encoder's size (with last, a shorter one
    // at the end too), without its timestamp; null: not enough samples.
    FramePtr next(bool last)
    {
        const int held = av_audio_fifo_size(fifo_.get());
        if (held < frame_size_ && !(last && held > 0))
            return nullptr;
        const int samples = std::min(frame_size_, held);
        FramePtr frame(checked(av_frame_alloc(), "the audio"));
        frame->nb_samples = samples;
        frame->format = encoder_->sample_fmt;
        frame->sample_rate = encoder_->sample_rate;
        if (av_channel_layout_copy(&frame->ch_layout, &encoder_->ch_layout) < 0 ||
            av_frame_get_buffer(frame.get(), 0) < 0)
            fail("out of memory while converting sound");
        av_audio_fifo_read(fifo_.get(), reinterpret_cast<void **>(frame->data), samples);
        return frame;
    }

private:
    const AVCodecContext *encoder_;
    Resampler resampler_;
    Fifo fifo_;
    int frame_size_ = 1024;
};

class ReencodedAudio : public ReencodedStream {
public:
    ReencodedAudio(const AVStream *in, AVCodecID codec_id, AVFormatContext *out,
                   const std::string &what)
        : ReencodedStream(in, codec_id, what)
    {
        AVCodecContext *enc = encoder_.get();
        enc->sample_fmt = codec_->sample_fmts ? codec_->sample_fmts[0] : decoder_->sample_fmt;
        enc->sample_rate = sample_rate(codec_, decoder_->sample_rate);
        if (channel_layout(codec_, &decoder_->ch_layout, &enc->ch_layout) < 0)
            fail("out of memory while setting up an encoder");
        enc->time_base = AVRational{1, enc->sample_rate};
        if (out->oformat->flags & AVFMT_GLOBALHEADER)
            enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        open(out, enc->time_base);
        cutter_.reset(new SampleCutter(decoder_.get(), enc, what));
        decoded_.reset(checked(av_frame_alloc(), "the audio"));
        packet_.reset(checked(av_packet_alloc(), "the audio"));
    }

    void send(AVPacket *packet) override
    {
        const int sent = avcodec_send_packet(decoder_.get(), packet);
        // A damaged audio packet costs its sound, as in any player.
        if (sent < 0 && sent != AVERROR_INVALIDDATA)
            fail(what_ + ": cannot decode it: " + av_error(sent));
        forget_log();
        decode();
    }

    void finish() override
    {
        avcodec_send_packet(decoder_.get(), nullptr);
        decode();
        cutter_->add(nullptr);
        encode_cut(true);
        encode(nullptr);
    }

private:
    // What the decoder gives, through the cutter into the encoder.
    void decode()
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
            cutter_->add(decoded_.get());
            av_frame_unref(decoded_.get());
            encode_cut(false);
        }
    }

    // The cutter's frames into the encoder, each timed after the one before.
    void encode_cut(bool last)
    {
        while (FramePtr frame = cutter_->next(last)) {
            frame->pts = next_pts_ == AV_NOPTS_VALUE ? 0 : next_pts_;
            next_pts_ = frame->pts + frame->nb_samples;
            encode(frame.get());
        }
    }

    void encode(const AVFrame *frame)
    {
        forget_log();
        const int sent = avcodec_send_frame(encoder_.get(), frame);
        if (sent < 0 && sent != AVERROR_EOF)
            encoder_failed(sent);
        for (;;) {
            const int got = avcodec_receive_packet(encoder_.get(), packet_.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return;
            if (got < 0)
                encoder_failed(got);
            av_packet_rescale_ts(packet_.get(), encoder_->time_base, out_->time_base);
            packet_->stream_index = out_->index;
            give(packet_.get());
        }
    }

    std::unique_ptr<SampleCutter> cutter_;
    FramePtr decoded_;
    PacketPtr packet_;
    int64_t next_pts_ = AV_NOPTS_VALUE; // in the encoder's time base
};

} // namespace

std::unique_ptr<OtherStream> reencode_audio(const AVStream *in, AVCodecID codec,
                                            AVFormatContext *out, const std::string &what)
{
    return std::unique_ptr<OtherStream>(new ReencodedAudio(in, codec, out, what));
}

} // namespace video
} // namespace cli
