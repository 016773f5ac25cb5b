// SPDX-License-Identifier: MIT
#include "streams.h"

#include "container.h"
#include "reencoded.h"

namespace cli {
namespace video {

namespace {

// Decides, for each stream of the input but the chosen video, whether it is copied, re-encoded or
// left out, and builds the object that does the work. map_other_streams walks the input and asks
// map_stream, which prefers a copy, then a codec found by reencoded_codec, and otherwise warns and
// returns null. A copied stream adds its output stream in its constructor, so the mapping has to
// be done before the output's header is written. After that its packets pass through send, which
// fits their times and index to the output and hands them on at once.
class CopiedStream : public OtherStream {
public:
    CopiedStream(const AVStream *in, AVFormatContext *out) : in_(in)
    {
        out_ = new_stream(in, out);
        const int copied = avcodec_parameters_copy(out_->codecpar, in->codecpar);
        // The copy allocates memory for the codec's extra data, so it can fail.
        if (copied < 0)
            fail("out of memory while setting up the output");
        // The tag belongs to the input's container.
        out_->codecpar->codec_tag = 0;
        // Only a wish: the muxer may choose another time base when the header is written.
        out_->time_base = in->time_base;
    }

    void send(AVPacket *packet) override
    {
        // Both time bases are read here, not stored at set-up, so that the muxer's final choice
        // counts. From 1/48000 to 1/1000, a pts of 96000 becomes 2000.
        av_packet_rescale_ts(packet, in_->time_base, out_->time_base);
        packet->stream_index = out_->index;
        // The byte position was one in the input file; -1 means unknown.
        packet->pos = -1;
        give(packet);
    }

    // Nothing is held back between packets, so there is nothing to flush.
    void finish() override {}

private:
    // Borrowed from the input's context, which must outlive this object, as send reads its time
    // base.
    const AVStream *in_;
    AVStream *out_ = nullptr;
};

// The output stream's codec when the container cannot hold the input's:
// the container's own for the stream's kind, with an encoder in this
// FFmpeg build that can take the stream; AV_CODEC_ID_NONE when there is
// none, and why in *reason.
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
    // The first codec in the list that the container takes wins, so the order is the preference.
    // Only an answer of 1 counts: 0 is a no, and a negative value means FFmpeg cannot tell.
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
    // Re-encoding needs both halves, a decoder for the input's codec and an encoder for the new
    // one.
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
        // Bitmap to text is refused here, such as DVD subtitles into MP4's timed text. If either
        // descriptor is missing, the pair passes this test.
        if (from && to && (from->props & AV_CODEC_PROP_BITMAP_SUB) &&
            (to->props & AV_CODEC_PROP_TEXT_SUB)) {
            *reason = "its subtitles are pictures, and the container's " + codec_name(codec) +
                      " subtitles are text";
            return AV_CODEC_ID_NONE;
        }
    }
    return codec;
}

// One stream of the input in the output, as the options say: copied,
// re-encoded or left out (null).
std::unique_ptr<OtherStream> map_stream(const VideoOptions &options, const AVStream *stream,
                                        unsigned index, AVFormatContext *out, bool video_only)
{
    const AVCodecParameters *par = stream->codecpar;
    const std::string what = options.input + ": stream " + std::to_string(index) + " (" +
                             media_name(par->codec_type) + ", " + codec_name(par->codec_id) + ")";
    const bool audio = par->codec_type == AVMEDIA_TYPE_AUDIO;
    if (!audio && par->codec_type != AVMEDIA_TYPE_SUBTITLE) {
        warn(what + " is left out: only one video stream, audio and subtitles are written");
        return nullptr;
    }
    const StreamPolicy policy = audio ? options.audio : options.subtitles;
    const char *option = audio ? "--audio" : "--subtitles";
    // Tested before video_only, so that a stream nobody wants is dropped without a warning or an
    // error.
    if (policy == StreamPolicy::none)
        return nullptr;
    // An explicit copy that cannot be honoured ends the run; any other policy only costs the
    // stream and a warning.
    if (video_only) {
        if (policy == StreamPolicy::copy)
            fail(what + ": " + options.output + " holds one video stream and nothing else, and " +
                 option + " copy asks for this one");
        warn(what + " is left out: " + options.output + " holds one video stream and nothing "
                    "else");
        return nullptr;
    }
    // Reached by copy and auto alike: re-encoding is considered only when the container refuses
    // the stream as it is.
    if (container_takes(out->oformat, par, stream->time_base))
        return std::unique_ptr<OtherStream>(new CopiedStream(stream, out));
    const std::string cannot = "the " + std::string(out->oformat->name) + " container of " +
                               options.output + " cannot hold " + codec_name(par->codec_id);
    if (policy == StreamPolicy::copy)
        fail(what + ": " + cannot + ", and " + option + " copy asks for it unchanged (" + option +
             " auto re-encodes it)");
    std::string reason;
    const AVCodecID codec = reencoded_codec(out->oformat, stream, &reason);
    if (codec == AV_CODEC_ID_NONE) {
        warn(what + " is left out: " + cannot + ", and " + reason);
        return nullptr;
    }
    // Built before the warning, so that a failure in set-up is not preceded by a line saying the
    // stream is re-encoded.
    std::unique_ptr<OtherStream> reencoded = audio ? reencode_audio(stream, codec, out, what)
                                                   : reencode_subtitles(stream, codec, out, what);
    warn(what + " is re-encoded to " + codec_name(codec) + ": " + cannot);
    return reencoded;
}

} // namespace

std::vector<std::unique_ptr<OtherStream>> map_other_streams(const VideoOptions &options,
                                                            const AVFormatContext *in,
                                                            int video_index, AVFormatContext *out,
                                                            bool video_only)
{
    av_dict_copy(&out->metadata, in->metadata, 0);
    // One slot for each input stream, all null at first, so a packet's stream_index finds its
    // stream directly. The video's own slot stays null.
    std::vector<std::unique_ptr<OtherStream>> streams(in->nb_streams);
    for (unsigned i = 0; i < in->nb_streams; i++)
        if (int(i) != video_index)
            streams[i] = map_stream(options, in->streams[i], i, out, video_only);
    return streams;
}

} // namespace video
} // namespace cli
