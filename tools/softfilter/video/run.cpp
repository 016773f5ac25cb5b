// SPDX-License-Identifier: MIT
// One video file through the plug-in: the input's streams read, the video
// decoded, converted, filtered, converted back and encoded, the other
// streams copied or re-encoded, all into one output container.
#include "module.h"

#include "container.h"
#include "conversion.h"
#include "encoder.h"
#include "ffmpeg.h"
#include "pipeline.h"
#include "streams.h"

#include "../picture.h"
#include <tools/common/options.h>
#include <tools/common/progress.h>

#include <host/format.h>

#include <softfilter.h>

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace cli {

namespace {

using namespace video;

class VideoRun {
public:
    VideoRun(const VideoOptions &options, const VideoFilter &filter)
        : options_(options), filter_(filter)
    {
    }

    void run()
    {
        keep_library_log();
        open_input();
        open_decoder();
        plan_sizes();
        open_output();
        open_encoder();
        map_other_streams();
        write_header();
        transcode();
    }

private:
    void open_input()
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

        // The moving picture rather than a cover picture, where there are both.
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
        decoder_codec_ = decoder;
    }

    void open_decoder()
    {
        AVStream *stream = in_->streams[video_index_];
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
        decoder_.reset(checked(avcodec_alloc_context3(decoder_codec_), "the decoder"));
        int status = avcodec_parameters_to_context(decoder_.get(), par);
        if (status >= 0) {
            decoder_->pkt_timebase = stream->time_base;
            // Up to eight: the decoder keeps well ahead of any encoder with
            // them, and each more holds frames of its own.
            const unsigned cores = std::thread::hardware_concurrency();
            decoder_->thread_count = int(std::min(cores ? cores : 1u, 8u));
            // And no frame larger, should the stream change its size.
            decoder_->max_pixels = int64_t(max_pixels);
            status = avcodec_open2(decoder_.get(), decoder_codec_, nullptr);
        }
        if (status < 0)
            fail(options_.input + ": cannot open the " + decoder_codec_->name +
                 " decoder: " + av_error(status));
    }

    void plan_sizes()
    {
        // The picture as it is shown: turned upright first, then scaled.
        plan_.turns = quarter_turns(in_->streams[video_index_]);
        const bool sideways = plan_.turns % 2 == 1;
        const unsigned shown_width = unsigned(sideways ? decoder_->height : decoder_->width);
        const unsigned shown_height = unsigned(sideways ? decoder_->width : decoder_->height);
        plan_.in_width = scaled_side(options_.scale_width, options_.scale_height, shown_width,
                                     shown_height);
        plan_.in_height = scaled_side(options_.scale_height, options_.scale_width, shown_height,
                                      shown_width);
        check_picture_size(plan_.in_width, plan_.in_height,
                           options_.scale_width ? "--scale" : options_.input + ": the picture");
        const host::Size out = filter_.output_size(plan_.in_width, plan_.in_height);
        plan_.out_width = out.width;
        plan_.out_height = out.height;
        plan_.filter_in_fmt = filter_.in_fmt;
        plan_.filter_out_fmt = filter_.out_fmt;
        plan_.input_name = options_.input;
        plan_.output_name = options_.output;
    }

    // One side of --scale: as given; the input's (0); or from the other
    // side keeping the aspect ratio, -2 rounding to a multiple of 2, as
    // FFmpeg's scale filter rounds.
    static unsigned scaled_side(int side, int other, unsigned shown, unsigned other_shown)
    {
        if (side > 0)
            return unsigned(side);
        if (side == 0 || other <= 0)
            return shown;
        const int64_t factor = -side;
        const int64_t size = av_rescale(other, shown, int64_t(other_shown) * factor) * factor;
        return unsigned(std::max<int64_t>(size, factor));
    }

    void open_output()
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
        // An elementary or raw stream (.h264, .yuv, .y4m) holds one video
        // stream and nothing else.
        const AVOutputFormat *container = out_->oformat;
        video_only_ = (container->flags & AVFMT_NOTIMESTAMPS) ||
                      (container->audio_codec == AV_CODEC_ID_NONE &&
                       container->subtitle_codec == AV_CODEC_ID_NONE);
    }

    void open_encoder()
    {
        const std::string &name = options_.output;
        AVStream *in_stream = in_->streams[video_index_];
        request_.codec = options_.codec;
        request_.crf = options_.crf;
        request_.preset = options_.preset;
        request_.pix_fmt = options_.pix_fmt;
        request_.container = out_->oformat;
        request_.output_name = name;
        request_.source = filter_pix_fmt(filter_.out_fmt);
        request_.width = plan_.out_width;
        request_.height = plan_.out_height;
        request_.time_base = in_stream->time_base;
        const AVRational rate = av_guess_frame_rate(in_.get(), in_stream, nullptr);
        // A stream that names no rate is taken as 25 frames a second, as
        // FFmpeg's tools take it.
        if (rate.num > 0 && rate.den > 0)
            request_.frame_rate = rate;
        AVRational aspect = decoder_->sample_aspect_ratio;
        if (plan_.turns % 2 && aspect.num > 0)
            aspect = av_inv_q(aspect);
        request_.sample_aspect = options_.scale_width ? AVRational{1, 1} : aspect;
        request_.colorspace = decoder_->colorspace;
        request_.primaries = decoder_->color_primaries;
        request_.transfer = decoder_->color_trc;
        encoder_.reset(new VideoEncoder(request_));
        AVCodecContext *enc = encoder_->context();

        plan_.encoded_width = encoder_->width();
        plan_.encoded_height = encoder_->height();
        plan_.encoder = encoder_->shape();
        if (plan_.encoded_width != plan_.out_width || plan_.encoded_height != plan_.out_height)
            warn(name + ": the plug-in's " + std::to_string(plan_.out_width) + "x" +
                 std::to_string(plan_.out_height) + " frames are padded with black to " +
                 std::to_string(plan_.encoded_width) + "x" + std::to_string(plan_.encoded_height) +
                 " for " + pix_fmt_name(enc->pix_fmt) + ", which needs even sizes");

        video_out_ = checked(avformat_new_stream(out_.get(), nullptr), "the output");
        const int copied = avcodec_parameters_from_context(video_out_->codecpar, enc);
        if (copied < 0)
            fail(name + ": " + av_error(copied));
        video_out_->time_base = enc->time_base;
        video_out_->avg_frame_rate = enc->framerate;
        video_out_->sample_aspect_ratio = enc->sample_aspect_ratio;
        // A cover picture's mark would make the encoded video one (MP4
        // refuses that).
        video_out_->disposition = in_stream->disposition & ~AV_DISPOSITION_ATTACHED_PIC;
        av_dict_copy(&video_out_->metadata, in_stream->metadata, 0);
        // That of the input's encoder, which this is not.
        av_dict_set(&video_out_->metadata, "encoder", nullptr, 0);
    }

    // Audio and subtitles are copied packet for packet where the container
    // holds their codec, else re-encoded to its own, as the policy says;
    // anything else is left out, with a word about it.
    void map_other_streams()
    {
        av_dict_copy(&out_->metadata, in_->metadata, 0);
        others_.resize(in_->nb_streams);
        other_done_.assign(in_->nb_streams, false);
        const PacketWriter write = [this](AVPacket *packet) { write_copied(packet); };
        for (unsigned i = 0; i < in_->nb_streams; i++) {
            if (int(i) == video_index_)
                continue;
            const AVStream *stream = in_->streams[i];
            const AVCodecParameters *par = stream->codecpar;
            const std::string what = options_.input + ": stream " + std::to_string(i) + " (" +
                                     media_name(par->codec_type) + ", " +
                                     codec_name(par->codec_id) + ")";
            const bool audio = par->codec_type == AVMEDIA_TYPE_AUDIO;
            if (!audio && par->codec_type != AVMEDIA_TYPE_SUBTITLE) {
                warn(what + " is left out: only one video stream, audio and subtitles are "
                            "written");
                continue;
            }
            const StreamPolicy policy = audio ? options_.audio : options_.subtitles;
            const char *option = audio ? "--audio" : "--subtitles";
            if (policy == StreamPolicy::none)
                continue;
            if (video_only_) {
                if (policy == StreamPolicy::copy)
                    fail(what + ": " + options_.output + " holds one video stream and nothing "
                         "else, and " + option + " copy asks for this one");
                warn(what + " is left out: " + options_.output + " holds one video stream and "
                            "nothing else");
                continue;
            }
            if (container_takes(out_->oformat, par, stream->time_base)) {
                others_[i] = copy_stream(stream, out_.get(), write);
                continue;
            }
            const std::string cannot = "the " + std::string(out_->oformat->name) +
                                       " container of " + options_.output + " cannot hold " +
                                       codec_name(par->codec_id);
            if (policy == StreamPolicy::copy)
                fail(what + ": " + cannot + ", and " + option + " copy asks for it unchanged (" +
                     option + " auto re-encodes it)");
            std::string reason;
            const AVCodecID codec = reencoded_codec(out_->oformat, stream, &reason);
            if (codec == AV_CODEC_ID_NONE) {
                warn(what + " is left out: " + cannot + ", and " + reason);
                continue;
            }
            others_[i] = reencode_stream(stream, codec, out_.get(), write, what);
            warn(what + " is re-encoded to " + codec_name(codec) + ": " + cannot);
        }
        last_copied_dts_.assign(out_->nb_streams, AV_NOPTS_VALUE);
    }

    void write_header()
    {
        sink_.reset(new OutputSink(options_.output));
        sink_->attach(out_.get());
        // Matroska holds raw video only when asked to, as an old VfW
        // stream, which players read.
        AVDictionary *settings = nullptr;
        if (out_->oformat->priv_class && encoder_->codec()->id == AV_CODEC_ID_RAWVIDEO &&
            av_opt_find(const_cast<AVClass **>(&out_->oformat->priv_class), "allow_raw_vfw", nullptr, 0,
                        AV_OPT_SEARCH_FAKE_OBJ))
            av_dict_set(&settings, "allow_raw_vfw", "1", 0);
        forget_log();
        const int written = avformat_write_header(out_.get(), &settings);
        av_dict_free(&settings);
        if (written < 0)
            fail(sink_->error("cannot write the " + std::string(out_->oformat->name) + " header",
                              written));
    }

    void transcode()
    {
        AVStream *in_stream = in_->streams[video_index_];
        pipeline_.reset(new FramePipeline(plan_, filter_));

        // The output starts at 0, as FFmpeg's tools make it: every stream
        // moves by the input's start, and by --start.
        const int64_t input_start = in_->start_time != AV_NOPTS_VALUE ? in_->start_time : 0;
        start_ = input_start + options_.start;
        end_ = options_.duration >= 0 ? start_ + options_.duration : INT64_MAX;
        // The decoder gives frames some packets late: --frames sets the end
        // of the other streams from the frame rate at once, and again from
        // the last frame's time when it comes.
        if (options_.frames >= 0)
            end_ = std::min(end_, start_ + av_rescale_q(options_.frames, av_inv_q(request_.frame_rate),
                                                        AV_TIME_BASE_Q));
        whole_file_ = options_.start == 0 && options_.duration < 0 && options_.frames < 0;
        double duration = -1;
        if (in_->duration != AV_NOPTS_VALUE && in_->duration > 0)
            duration = double(in_->duration) / AV_TIME_BASE;
        else if (in_stream->duration != AV_NOPTS_VALUE && in_stream->duration > 0)
            duration = double(in_stream->duration) * av_q2d(in_stream->time_base);
        if (duration >= 0)
            duration = std::max(0.0, duration - double(options_.start) / AV_TIME_BASE);
        if (duration >= 0 && options_.duration >= 0)
            duration = std::min(duration, double(options_.duration) / AV_TIME_BASE);
        progress_.reset(new Progress(options_.quiet, duration));
        if (options_.start > 0) {
            // To the key frame before; the frames up to the start are
            // decoded and dropped.
            forget_log();
            if (avformat_seek_file(in_.get(), -1, INT64_MIN, start_, start_, 0) < 0)
                forget_log(); // read from the beginning instead
        }

        PacketPtr packet(checked(av_packet_alloc(), "the packets"));
        decoded_.reset(checked(av_frame_alloc(), "the frames"));
        bool ended = false; // the input's end was reached, not a limit
        for (;;) {
            if (video_done_ && others_done())
                break;
            const int read = av_read_frame(in_.get(), packet.get());
            if (read == AVERROR_EOF) {
                ended = true;
                break;
            }
            if (read < 0) {
                if (!options_.keep_going)
                    fail(options_.input + ": read error after " + frames_text(frames_) + ": " +
                         av_error(read) + "; nothing was written (--keep-going writes what "
                                          "could be read)");
                damage_ = "a read error: " + av_error(read);
                break;
            }
            // A packet marked corrupt (MPEG-TS marks those after a gap in
            // its counters, as where two files are joined) is given to the
            // decoder, as players and FFmpeg's tools give it: what cannot be
            // decoded is an error below.
            mend_clock(packet.get());
            route(packet.get());
            av_packet_unref(packet.get());
        }
        if (!video_done_)
            decode(nullptr);
        pipeline_->finish(encode_converted_);
        if (filter_.finish)
            filter_.finish();
        if (ended && whole_file_)
            check_whole();
        // Nothing to keep: an older file stays, as with an empty raw stream.
        if (frames_ == 0)
            fail(options_.input + ": no video frame " +
                 (whole_file_ ? std::string("could be decoded") : "in the range asked for") +
                 "; nothing was written");
        encode(nullptr);
        for (auto &other : others_)
            if (other)
                other->finish();
        forget_log();
        const int trailer = av_write_trailer(out_.get());
        if (trailer < 0)
            fail(sink_->error("cannot finish the file", trailer));
        sink_->commit();
        progress_->finish(frames_);
        if (!damage_.empty())
            warn(options_.input + ": " + damage_ + "; " + frames_text(frames_) +
                 (frames_ == 1 ? " was" : " were") + " written, as --keep-going asks");
    }

    // A damaged input fails the run, or with --keep-going is noted for the
    // warning at its end.
    void damaged(const std::string &what)
    {
        if (!options_.keep_going)
            fail(options_.input + ": the file is damaged (" + what + ", after " +
                 frames_text(decoded_frames_) + "); nothing was written (--keep-going writes what can "
                                        "be read)");
        if (damage_.empty())
            damage_ = "the file is damaged (" + what + ")";
    }

    // At the input's end: a file cut short still says, in its index or
    // header, how long it was. (Frame counts are no measure: an AVI index
    // counts the empty frames that hold a constant rate.) Where the clock
    // starts late, MP4's and Matroska's header gives the time the file
    // ends at, other formats the length from its start: a whole file
    // reaches the earlier of the two.
    void check_whole()
    {
        std::string cut;
        const int64_t input_start = in_->start_time != AV_NOPTS_VALUE ? in_->start_time : 0;
        const int64_t header_end = std::min(in_->duration, input_start + in_->duration);
        if (in_->duration > 0 && clock_offset_ == 0 && read_end_ != AV_NOPTS_VALUE &&
            in_->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE &&
            read_end_ < header_end - AV_TIME_BASE / 2) {
            char text[96];
            std::snprintf(text, sizeof text, "it ends at %.2f s of the %.2f s its header gives",
                          double(read_end_ - input_start) / AV_TIME_BASE,
                          double(in_->duration) / AV_TIME_BASE);
            cut = text;
        }
        if (cut.empty())
            return;
        if (!options_.keep_going)
            fail(options_.input + ": the file is cut short: " + cut + "; nothing was written "
                                  "(--keep-going writes what could be read)");
        damage_ = "the file is cut short: " + cut;
    }

    bool others_done() const
    {
        for (size_t i = 0; i < others_.size(); i++)
            if (others_[i] && !other_done_[i])
                return false;
        return true;
    }

    // A packet to the video decoder or to its stream's writer, or past the
    // range asked for, dropped.
    void route(AVPacket *packet)
    {
        const int index = packet->stream_index;
        const AVStream *stream = in_->streams[index];
        const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (at != AV_NOPTS_VALUE) {
            const int64_t time = av_rescale_q(at, stream->time_base, AV_TIME_BASE_Q);
            int64_t end = time;
            if (packet->duration > 0)
                end += av_rescale_q(packet->duration, stream->time_base, AV_TIME_BASE_Q);
            if (read_end_ == AV_NOPTS_VALUE || end > read_end_)
                read_end_ = end;
        }
        if (index == video_index_) {
            if (!video_done_)
                decode(packet);
            return;
        }
        if (index >= int(others_.size()) || !others_[size_t(index)] || other_done_[size_t(index)])
            return;
        if (at != AV_NOPTS_VALUE) {
            const int64_t time = av_rescale_q(at, stream->time_base, AV_TIME_BASE_Q);
            if (time >= end_) {
                other_done_[size_t(index)] = true;
                return;
            }
            // Before --start; without it, a stream's lead-in (an encoder's
            // priming samples) is kept, as in a copy.
            if (options_.start > 0 && time < start_)
                return;
        }
        shift_packet(packet, -av_rescale_q(start_, AV_TIME_BASE_Q, stream->time_base));
        others_[size_t(index)]->packet(packet);
    }

    // A clock that jumps (files joined end to end, a broadcast's counter
    // wrapping) is mended as FFmpeg's tools mend it: in a format whose
    // timestamps may jump, a packet more than 0.1 s before its stream's
    // next expected time, or more than 10 s after it, moves every stream
    // from there on by the jump, so the output keeps the input's length and
    // the streams stay together.
    void mend_clock(AVPacket *packet)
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
            duration = av_rescale_q(1, av_inv_q(request_.frame_rate), AV_TIME_BASE_Q);
        next = dts + duration;
    }

    static void shift_packet(AVPacket *packet, int64_t by)
    {
        if (by == 0)
            return;
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts += by;
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts += by;
    }

    // A packet of a copied or re-encoded stream, in its output time base.
    // Where the streams of a joined file overlap by a packet or two at the
    // join (audio often runs a little past the video), its time is moved
    // just past the one before, as FFmpeg's tools move it: muxers refuse a
    // time that goes back.
    void write_copied(AVPacket *packet)
    {
        int64_t &last = last_copied_dts_[size_t(packet->stream_index)];
        if (packet->dts != AV_NOPTS_VALUE) {
            if (last != AV_NOPTS_VALUE && packet->dts <= last) {
                const int64_t moved = last + 1;
                if (packet->pts != AV_NOPTS_VALUE && packet->pts < moved)
                    packet->pts = moved;
                packet->dts = moved;
            }
            last = packet->dts;
        }
        write_packet(packet);
    }

    void write_packet(AVPacket *packet)
    {
        const int written = av_interleaved_write_frame(out_.get(), packet);
        if (written < 0)
            fail(sink_->error("write error after " + frames_text(frames_), written));
    }

    // A null packet drains the decoder.
    void decode(const AVPacket *packet)
    {
        const int sent = avcodec_send_packet(decoder_.get(), packet);
        if (sent == AVERROR_INVALIDDATA) {
            // With --keep-going, a damaged packet costs its frames, as in
            // any player.
            damaged("a video packet that cannot be decoded: " + av_error(sent));
            return;
        }
        if (sent < 0 && sent != AVERROR_EOF)
            fail(options_.input + ": cannot decode its video after " + frames_text(decoded_frames_) +
                 ": " + av_error(sent));
        for (;;) {
            const int got = avcodec_receive_frame(decoder_.get(), decoded_.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return;
            if (got == AVERROR_INVALIDDATA) {
                damaged("a video frame that cannot be decoded: " + av_error(got));
                continue;
            }
            if (got < 0)
                fail(options_.input + ": cannot decode its video after " + frames_text(decoded_frames_) +
                     ": " + av_error(got));
            decoded_frames_++;
            if (!video_done_)
                take_frame(decoded_.get());
            av_frame_unref(decoded_.get());
        }
    }

    // A decoded frame inside the range asked for goes through the filter.
    void take_frame(const AVFrame *frame)
    {
        const AVRational base = in_->streams[video_index_]->time_base;
        const int64_t pts = frame->best_effort_timestamp;
        if (pts != AV_NOPTS_VALUE) {
            const int64_t time = av_rescale_q(pts, base, AV_TIME_BASE_Q);
            if (options_.start > 0 && time < start_)
                return;
            if (time >= end_) {
                video_done_ = true;
                return;
            }
        }
        filter_frame(frame);
        if (options_.frames >= 0 && int64_t(frames_taken_) >= options_.frames) {
            // The other streams end with the last frame shown.
            video_done_ = true;
            const int64_t shown = av_rescale_q(1, av_inv_q(request_.frame_rate), AV_TIME_BASE_Q);
            const int64_t frame_end =
                pts != AV_NOPTS_VALUE ? av_rescale_q(pts, base, AV_TIME_BASE_Q) + shown
                                      : start_ + int64_t(frames_taken_) * shown;
            end_ = std::min(end_, frame_end);
        }
    }

    // The frame goes through the pipeline; the encoder has it in
    // encode_converted_.
    void filter_frame(const AVFrame *frame)
    {
        // Timestamps as the input had them; one that does not move forward
        // (a damaged file, or two on one tick of a coarser time base) is
        // nudged, as encoders refuse it.
        AVCodecContext *enc = encoder_->context();
        const AVRational in_base = in_->streams[video_index_]->time_base;
        const int64_t in_pts = frame->best_effort_timestamp;
        int64_t pts = last_pts_ == AV_NOPTS_VALUE ? 0 : last_pts_ + 1;
        if (in_pts != AV_NOPTS_VALUE)
            pts = av_rescale_q(in_pts - av_rescale_q(start_, AV_TIME_BASE_Q, in_base), in_base,
                               enc->time_base);
        if (last_pts_ != AV_NOPTS_VALUE && pts <= last_pts_)
            pts = last_pts_ + 1;
        last_pts_ = pts;
        frames_taken_++;
        pipeline_->push(frame, pts, encode_converted_);
    }

    void encode_converted(AVFrame *encoded)
    {
        encode(encoded);
        frames_++;
        const double position = double(encoded->pts) * av_q2d(encoder_->context()->time_base);
        progress_->update(frames_, position >= 0 ? position : 0);
    }

    // A null frame drains the encoder.
    void encode(const AVFrame *frame)
    {
        AVCodecContext *enc = encoder_->context();
        encoder_->encode(frame, frames_, [this, enc](AVPacket *packet) {
            av_packet_rescale_ts(packet, enc->time_base, video_out_->time_base);
            packet->stream_index = video_out_->index;
            write_packet(packet);
        });
    }

    const VideoOptions &options_;
    const VideoFilter &filter_;

    InputContext in_;
    int video_index_ = -1;
    const AVCodec *decoder_codec_ = nullptr;
    CodecContext decoder_;
    ConversionPlan plan_;
    EncoderRequest request_;

    // Destroyed in reverse: the output context, then the sink it writes
    // through, whose file goes last, so that a failed run removes it after
    // the writes have stopped.
    std::unique_ptr<OutputSink> sink_;
    OutputContext out_;
    std::unique_ptr<VideoEncoder> encoder_;
    AVStream *video_out_ = nullptr;
    bool video_only_ = false; // the container holds one video stream and nothing else
    std::vector<std::unique_ptr<OtherStream>> others_; // by input stream; null: not written
    std::vector<bool> other_done_;                      // past the range asked for

    FramePtr decoded_;
    // Destroyed before everything its threads use.
    std::unique_ptr<FramePipeline> pipeline_;
    const FramePipeline::Sink encode_converted_ = [this](AVFrame *encoded) {
        encode_converted(encoded);
    };
    std::unique_ptr<Progress> progress_;

    unsigned long frames_ = 0;       // encoded
    // Decoded: the count that a decoding error is reported after, the same on
    // every run, where the encoded count depends on how far the other
    // threads have got.
    unsigned long decoded_frames_ = 0;
    unsigned long frames_taken_ = 0; // given to the pipeline
    std::string damage_; // with --keep-going, what was wrong with the input
    // The output's 0 and the end of the range asked for, in the input's
    // time, AV_TIME_BASE units; and the latest time a packet reached.
    int64_t start_ = 0;
    int64_t end_ = INT64_MAX;
    int64_t read_end_ = AV_NOPTS_VALUE;
    bool whole_file_ = true;
    bool video_done_ = false;
    int64_t last_pts_ = AV_NOPTS_VALUE;
    int64_t clock_offset_ = 0;     // what mend_clock() adds, in AV_TIME_BASE units
    std::vector<int64_t> next_dts_; // each input stream's next expected dts, the same units
    std::vector<int64_t> last_copied_dts_; // each output stream's, in its time base
};

} // namespace

void transcode_video(const VideoOptions &options, const VideoFilter &filter)
{
    VideoRun(options, filter).run();
}

} // namespace cli
