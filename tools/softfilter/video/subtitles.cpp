// SPDX-License-Identifier: MIT
// A subtitle stream re-encoded in the container's own codec, one subtitle
// at a time.
#include "reencoded.h"

#include <cstring>
#include <vector>

namespace cli {
namespace video {

namespace {

// Turns each subtitle packet into at most one packet of the new codec, entirely within send. The
// constructor prepares the encoder, then one packet and one buffer that every call reuses. In
// send, the decoded subtitle gets a start time in microseconds, is encoded into the buffer, and
// leaves through give with its times in the output stream's units.
class ReencodedSubtitles : public ReencodedStream {
public:
    ReencodedSubtitles(const AVStream *in, AVCodecID codec_id, AVFormatContext *out,
                       const std::string &what)
        : ReencodedStream(in, codec_id, what)
    {
        AVCodecContext *enc = encoder_.get();
        enc->time_base = AV_TIME_BASE_Q;
        // The styles of the text, which text encoders need.
        if (decoder_->subtitle_header && decoder_->subtitle_header_size > 0) {
            // The extra zero byte ends the header as a string. The encoder's context owns this
            // copy and frees it.
            enc->subtitle_header = static_cast<uint8_t *>(
                checked(av_mallocz(size_t(decoder_->subtitle_header_size) + 1), "an encoder"));
            std::memcpy(enc->subtitle_header, decoder_->subtitle_header,
                        size_t(decoder_->subtitle_header_size));
            enc->subtitle_header_size = decoder_->subtitle_header_size;
        }
        // Comes after the header is set, because text encoders read it when they are opened.
        open(out, AVRational{1, 1000});
        packet_.reset(checked(av_packet_alloc(), "the subtitles"));
        buffer_.resize(1 << 20);
    }

    void send(AVPacket *packet) override
    {
        AVSubtitle subtitle{};
        int got = 0;
        const int used = avcodec_decode_subtitle2(decoder_.get(), &subtitle, &got, packet);
        forget_log();
        if (used < 0 || !got)
            return; // a damaged subtitle is one line less
        // The decoder may give no time of its own; the packet's then stands in.
        if (subtitle.pts == AV_NOPTS_VALUE && packet->pts != AV_NOPTS_VALUE)
            subtitle.pts = av_rescale_q(packet->pts, in_->time_base, AV_TIME_BASE_Q);
        if (subtitle.pts == AV_NOPTS_VALUE) {
            // The decoder allocated the subtitle's contents, so this early return must free them
            // too.
            avsubtitle_free(&subtitle);
            return;
        }
        // Shown from pts for end_display_time milliseconds.
        subtitle.pts += av_rescale_q(subtitle.start_display_time, AVRational{1, 1000},
                                     AV_TIME_BASE_Q);
        // The start offset has moved into pts, so the end becomes a duration. With pts at 10 s,
        // start 500 and end 2500, the result is 10.5 s, 0 and 2000. The start is cleared only
        // afterwards, and FFmpeg's encoder call refuses one that is not 0.
        subtitle.end_display_time -= subtitle.start_display_time;
        subtitle.start_display_time = 0;
        const int size = avcodec_encode_subtitle(encoder_.get(), buffer_.data(),
                                                 int(buffer_.size()), &subtitle);
        // Saved first, since avsubtitle_free clears the whole struct.
        const int64_t pts = subtitle.pts;
        const uint32_t shown = subtitle.end_display_time;
        avsubtitle_free(&subtitle);
        if (size < 0)
            encoder_failed(size);
        if (size == 0)
            return;
        // Releases the previous subtitle's data before the packet is filled again.
        av_packet_unref(packet_.get());
        if (av_new_packet(packet_.get(), size) < 0)
            fail("out of memory while writing subtitles");
        std::memcpy(packet_->data, buffer_.data(), size_t(size));
        // Subtitles are not reordered, so both times are equal: 10500000 microseconds become 10500
        // in a 1/1000 time base.
        packet_->pts = packet_->dts = av_rescale_q(pts, AV_TIME_BASE_Q, out_->time_base);
        packet_->duration = av_rescale_q(shown, AVRational{1, 1000}, out_->time_base);
        packet_->stream_index = out_->index;
        give(packet_.get());
    }

    // Each subtitle is complete when send returns, so none waits here.
    void finish() override {}

private:
    PacketPtr packet_;
    std::vector<uint8_t> buffer_;
};

} // namespace

std::unique_ptr<OtherStream> reencode_subtitles(const AVStream *in, AVCodecID codec,
                                                AVFormatContext *out, const std::string &what)
{
    return std::unique_ptr<OtherStream>(new ReencodedSubtitles(in, codec, out, what));
}

} // namespace video
} // namespace cli
