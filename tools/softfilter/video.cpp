// SPDX-License-Identifier: MIT
#include "video.h"

#include "picture.h"
#include "output_file.h"
#include <tools/common/options.h>
#include <tools/common/progress.h>

#include <host/format.h>

#include <softfilter.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

namespace {

// ---------------------------------------------------------------- messages

// FFmpeg's libraries log to standard error on their own. Their words would
// break the one-line errors and the progress line, so they are kept back:
// the last error they logged is added to the message of the call that
// failed, where it says why.
std::mutex log_mutex;
// Guarded by log_mutex, since codecs run worker threads that may log at any moment. It holds one
// message at most, and is empty once av_error() or forget_log() has run.
std::string last_log;

// Installed by run() as FFmpeg's log callback. It formats one message, trims it, and replaces
// whatever was kept before.
void keep_log(void *, int level, const char *format, va_list args)
{
    // FFmpeg's levels grow as messages matter less, so this drops warnings, notes and debug
    // output.
    if (level > AV_LOG_ERROR)
        return;
    char line[512];
    // Longer messages are cut to 511 characters and still end in a null.
    std::vsnprintf(line, sizeof line, format, args);
    size_t length = std::strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == ' '))
        line[--length] = '\0';
    // A message of nothing but newlines and spaces must not wipe out a useful one kept earlier.
    if (length == 0)
        return;
    // Breaks inside the message become spaces, so that the error it ends up in stays on one line.
    for (size_t i = 0; i < length; i++)
        if (line[i] == '\n' || line[i] == '\r')
            line[i] = ' ';
    std::lock_guard<std::mutex> lock(log_mutex);
    last_log.assign(line, length);
}

// Called before a step whose failure will be reported, and after a failure that is expected or has
// its own wording, so that av_error() does not quote a message from some other call.
void forget_log()
{
    std::lock_guard<std::mutex> lock(log_mutex);
    last_log.clear();
}

// Joins FFmpeg's text for the code with the kept log line in parentheses, unless both say the
// same. Reading uses the line up: a second call gives the bare text until something new is logged.
std::string av_error(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    std::string message = text;
    std::lock_guard<std::mutex> lock(log_mutex);
    if (!last_log.empty() && last_log != message)
        message += " (" + last_log + ")";
    last_log.clear();
    return message;
}

// Marked noreturn so that functions ending in a call to it need no return value, and code after a
// failed check can count on the check having held.
[[noreturn]] void fail(const std::string &message) { throw std::runtime_error(message); }

// ---------------------------------------------------------------- owners

struct InputCloser {
    // The libavformat call wants the address of a pointer so that it can null it. The address of
    // the parameter does, as unique_ptr gives up its own copy anyway.
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
struct OutputFreer {
    // This frees the context and its streams but not the I/O context in pb, which IoFreer or
    // container_takes() deals with.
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
        // The buffer is freed through the context, not through the pointer first handed to
        // avio_alloc_context(), because libavformat may have replaced it with another.
        // avio_context_free() leaves it to the caller.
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
using Scaler = std::unique_ptr<SwsContext, ScalerFreer>;
using IoContext = std::unique_ptr<AVIOContext, IoFreer>;

// Hands the pointer back, so an allocation can be wrapped where it is made. It takes no ownership:
// the caller still has to put the result into an owner.
template <typename T> T *checked(T *pointer, const char *what)
{
    if (!pointer)
        fail(std::string("out of memory while setting up ") + what);
    return pointer;
}

// ---------------------------------------------------------------- output file

// libavformat writes, and seeks back to fix up headers (MP4's index), through
// these callbacks into the atomic output file. Nothing may be thrown through
// the C library: the first error is kept and reported after the call.
struct Sink {
    // Not owned. write_header() sets it before the I/O context that calls back into this struct
    // exists.
    OutputFile *file;
    std::string error;
};

#if LIBAVFORMAT_VERSION_MAJOR >= 61
// The type of data must match the callback type of avio_alloc_context(), which gained the const in
// libavformat 61; both variants share the body below.
int write_output(void *opaque, const uint8_t *data, int size)
#else
int write_output(void *opaque, uint8_t *data, int size)
#endif
{
    Sink *sink = static_cast<Sink *>(opaque);
    try {
        sink->file->write(data, size_t(size));
    } catch (const std::exception &e) {
        // Only the first error is kept, as it is nearest to the cause. Later writes may fail
        // merely because of it.
        if (sink->error.empty())
            sink->error = e.what();
        // The C library gets a plain I/O error, which comes back from the muxer call in progress
        // or a later one; output_error() then swaps in the text kept here.
        return AVERROR(EIO);
    }
    return size;
}

// The seek callback of the I/O context. It works on the descriptor of the same file write_output()
// writes to, and returns the new position or a negative error code.
int64_t seek_output(void *opaque, int64_t offset, int whence)
{
    Sink *sink = static_cast<Sink *>(opaque);
    const int fd = sink->file->fd();
    // With this flag libavformat asks for the file's size, not for a move, so the position must
    // stay as it is.
    if (whence & AVSEEK_SIZE) {
        struct stat64 st;
        return fstat64(fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    }
    // 64-bit offsets on a 32-bit target too.
    const off64_t at = lseek64(fd, off64_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

// ---------------------------------------------------------------- formats

AVPixelFormat filter_pix_fmt(unsigned fmt)
{
    // XRGB8888 is B, G, R, X in memory: FFmpeg's bgr0. RGB565 is a
    // little-endian 16-bit word.
    return fmt == SOFTFILTER_FMT_RGB565 ? AV_PIX_FMT_RGB565LE : AV_PIX_FMT_BGR0;
}

bool is_rgb(AVPixelFormat fmt)
{
    // An unknown format has no descriptor and counts as not RGB.
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(fmt);
    return desc && (desc->flags & AV_PIX_FMT_FLAG_RGB);
}

// Joins the names with commas for an error message. The array ends at AV_PIX_FMT_NONE, and a null
// one gives an empty string.
std::string pix_fmt_list(const AVPixelFormat *fmts)
{
    std::string list;
    for (; fmts && *fmts != AV_PIX_FMT_NONE; fmts++) {
        const char *name = av_get_pix_fmt_name(*fmts);
        if (!name)
            continue;
        if (!list.empty())
            list += ", ";
        list += name;
    }
    return list;
}

bool has_pix_fmt(const AVPixelFormat *fmts, AVPixelFormat fmt)
{
    for (; fmts && *fmts != AV_PIX_FMT_NONE; fmts++)
        if (*fmts == fmt)
            return true;
    return false;
}

// The encoder's pixel format. yuv420p is what every player plays, so it is
// taken whenever the encoder has it, unless the codec is lossless only: a
// user who picks FFV1 or rawvideo wants the filter's pixels kept, so those
// get the format closest to the filter's output.
AVPixelFormat choose_pix_fmt(const AVCodec *encoder, AVPixelFormat source,
                             const std::string &requested)
{
    if (!requested.empty()) {
        const AVPixelFormat fmt = av_get_pix_fmt(requested.c_str());
        if (fmt == AV_PIX_FMT_NONE)
            throw UsageError("--pix-fmt: \"" + requested + "\" is not a pixel format FFmpeg knows");
        // An encoder without a list does not say what it takes, so the request is passed on and
        // opening the encoder decides.
        if (encoder->pix_fmts && !has_pix_fmt(encoder->pix_fmts, fmt))
            throw UsageError("--pix-fmt: the " + std::string(encoder->name) + " encoder takes " +
                             pix_fmt_list(encoder->pix_fmts) + ", not " + requested);
        return fmt;
    }
    // With no list to choose from, the filter's own format is kept, which needs no change of pixel
    // format at all.
    if (!encoder->pix_fmts)
        return source;
    const AVCodecDescriptor *codec = avcodec_descriptor_get(encoder->id);
    // Some codecs, H.264 among them, have both lossless and lossy modes and carry both properties.
    // Those count as lossy here and get yuv420p.
    const bool lossless_only = codec && (codec->props & AV_CODEC_PROP_LOSSLESS) &&
                               !(codec->props & AV_CODEC_PROP_LOSSY);
    if (!lossless_only && has_pix_fmt(encoder->pix_fmts, AV_PIX_FMT_YUV420P))
        return AV_PIX_FMT_YUV420P;
    // Picks the listed format that loses least from the filter's output. The 0 says that the
    // source has no alpha worth keeping, which fits bgr0 and rgb565.
    return avcodec_find_best_pix_fmt_of_list(encoder->pix_fmts, source, 0, nullptr);
}

// Whether a container takes a stream of these parameters: asked of the
// container, then, unless it said no, tried with a header written to memory,
// since some say yes and then refuse at the header (FLAC in MP4), and some
// cannot say (MPEG-TS).
bool container_takes(const AVOutputFormat *container, const AVCodecParameters *par,
                     AVRational time_base)
{
    const int answer = avformat_query_codec(container, par->codec_id, FF_COMPLIANCE_NORMAL);
    // Only a plain no ends the question here. A yes and a negative answer, meaning the container
    // cannot tell, both go on to the trial header.
    if (answer == 0)
        return false;
    AVFormatContext *trial = nullptr;
    if (avformat_alloc_output_context2(&trial, container, nullptr, nullptr) < 0 || !trial)
        fail("out of memory while setting up the output");
    // Owned from here on, so that the failures below free the context as they throw.
    OutputContext owner(trial);
    AVStream *copy = checked(avformat_new_stream(trial, nullptr), "the output");
    if (avcodec_parameters_copy(copy->codecpar, par) < 0)
        fail("out of memory while setting up the output");
    // The tag is the input container's name for the codec and could make this container refuse.
    // Zero lets the muxer choose its own, as map_other_streams() does for the real stream.
    copy->codecpar->codec_tag = 0;
    copy->time_base = time_base;
    if (avio_open_dyn_buf(&trial->pb) < 0)
        fail("out of memory while setting up the output");
    // The memory buffer is marked seekable so that a container that insists on seeking is judged
    // by the stream and not by where the trial is written.
    trial->pb->seekable = AVIO_SEEKABLE_NORMAL;
    const bool taken = avformat_write_header(trial, nullptr) >= 0;
    // A refusal is an ordinary answer here, so what the muxer logged about it must not turn up in
    // a later error.
    forget_log();
    uint8_t *bytes = nullptr;
    // Closing the memory buffer also frees the I/O context and hands over the bytes, which are
    // thrown away. pb is then cleared so that the trial context, freed on return, holds no
    // dangling pointer.
    avio_close_dyn_buf(trial->pb, &bytes);
    av_free(bytes);
    trial->pb = nullptr;
    return taken;
}

// Whether a container takes H.264 video.
bool container_takes_h264(const AVOutputFormat *container)
{
    const int answer = avformat_query_codec(container, AV_CODEC_ID_H264, FF_COMPLIANCE_NORMAL);
    // 1 is yes and 0 is no; a negative answer means the container cannot tell, and the trial below
    // settles it.
    if (answer >= 0)
        return answer == 1;
    // No encoder is open yet, so the trial gets a minimal description: a codec, a small picture
    // with even sides, and a pixel format. This is a raw pointer, hence the freeing on both ways
    // out.
    AVCodecParameters *par = checked(avcodec_parameters_alloc(), "the output");
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_H264;
    par->width = 64;
    par->height = 64;
    par->format = AV_PIX_FMT_YUV420P;
    bool taken = false;
    try {
        taken = container_takes(container, par, AVRational{1, 90000});
    } catch (...) {
        avcodec_parameters_free(&par);
        throw;
    }
    avcodec_parameters_free(&par);
    return taken;
}

// The encoder: --codec by name, else H.264 where the container holds it
// (libx264 first), else the container's own default.
const AVCodec *choose_encoder(const std::string &requested, const AVOutputFormat *container,
                              const std::string &output)
{
    if (!requested.empty()) {
        // The name is tried as an encoder first, then as a codec: "libx264" names an encoder,
        // while "hevc" names a codec, for which FFmpeg's default encoder is taken.
        const AVCodec *encoder = avcodec_find_encoder_by_name(requested.c_str());
        if (!encoder) {
            const AVCodecDescriptor *codec = avcodec_descriptor_get_by_name(requested.c_str());
            if (codec)
                encoder = avcodec_find_encoder(codec->id);
        }
        if (!encoder)
            fail(output + ": no encoder \"" + requested + "\" in this FFmpeg build (ffmpeg "
                 "-encoders lists them)");
        // The lookup also finds audio and subtitle encoders, which could not be given pictures.
        if (encoder->type != AVMEDIA_TYPE_VIDEO)
            throw UsageError("--codec " + requested + " is not a video encoder");
        return encoder;
    }
    if (container_takes_h264(container)) {
        // libx264 is asked for by name because the lookup by codec returns whichever H.264 encoder
        // the build lists first.
        const AVCodec *encoder = avcodec_find_encoder_by_name("libx264");
        if (!encoder)
            encoder = avcodec_find_encoder(AV_CODEC_ID_H264);
        if (!encoder)
            fail(output + ": no H.264 encoder (libx264) in this FFmpeg build; choose another "
                 "with --codec");
        return encoder;
    }
    // Reached for containers that refuse H.264, such as WebM, whose default is used instead. A
    // container with no default video codec finds no encoder and fails below.
    const AVCodec *encoder = avcodec_find_encoder(container->video_codec);
    if (!encoder)
        fail(output + ": no encoder for the " + container->name +
             " container's video codec in this FFmpeg build; choose one with --codec");
    return encoder;
}

// The matrix between RGB and YUV: the stream's own when it says, else what
// players assume for its height.
int yuv_matrix(AVColorSpace tagged, int height)
{
    // The tag can be returned as it is because swscale numbers its matrices like AVColorSpace. RGB
    // and reserved tags name no usable YUV matrix and are treated as missing: 1080 lines then give
    // BT.709, 480 lines BT.601.
    if (tagged != AVCOL_SPC_UNSPECIFIED && tagged != AVCOL_SPC_RGB && tagged != AVCOL_SPC_RESERVED)
        return tagged;
    return height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
}

const char *media_name(AVMediaType type)
{
    const char *name = av_get_media_type_string(type);
    return name ? name : "unknown";
}

std::string codec_name(AVCodecID id)
{
    const char *name = avcodec_get_name(id);
    return name ? name : "unknown";
}

// How far the stream asks to be turned clockwise for display (a phone held
// upright), in quarter turns, as players and FFmpeg's tools turn it.
int quarter_turns(const AVStream *stream)
{
#if LIBAVFORMAT_VERSION_MAJOR >= 61
    const AVPacketSideData *data =
        av_packet_side_data_get(stream->codecpar->coded_side_data,
                                stream->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
    // The matrix is nine 32-bit values, 36 bytes. Shorter side data is treated as absent so that
    // the copy below cannot read past its end.
    const uint8_t *matrix = data && data->size >= 9 * sizeof(int32_t) ? data->data : nullptr;
#else
    size_t size = 0;
    const uint8_t *matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (size < 9 * sizeof(int32_t))
        matrix = nullptr;
#endif
    if (!matrix)
        return 0;
    int32_t values[9];
    // Copied out because side data is a run of bytes with no promise of alignment for int32_t.
    std::memcpy(values, matrix, sizeof values);
    const double counterclockwise = av_display_rotation_get(values);
    // FFmpeg gives NaN for a matrix that cannot be a rotation, and rounding NaN to an integer has
    // no defined result.
    if (std::isnan(counterclockwise))
        return 0;
    // The angle is counterclockwise, hence the sign. An angle of -90 gives 1 turn, 180 gives -2
    // and then 2, and 90 gives -1 and then 3; the extra + 4 is there because % keeps the sign in
    // C++.
    const long turns = std::lround(-counterclockwise / 90);
    return int(((turns % 4) + 4) % 4);
}

// from, of 4-byte pixels, turned clockwise by quarter turns into to, whose
// size is from's turned.
void turn(const host::Frame &from, host::Frame &to, int turns)
{
    // The loops walk the target and look up each source pixel. For one turn of a 4x2 picture the
    // target is 2x4, and its top left pixel comes from row 1, column 0, the source's bottom left.
    // The last branch stands for three turns, so callers must not pass 0.
    const unsigned w = from.width(), h = from.height();
    for (unsigned y = 0; y < to.height(); y++) {
        uint8_t *row = to.row(y);
        for (unsigned x = 0; x < to.width(); x++) {
            const uint8_t *pixel = turns == 1   ? from.row(h - 1 - x) + size_t(y) * 4
                                   : turns == 2 ? from.row(h - 1 - y) + size_t(w - 1 - x) * 4
                                                : from.row(x) + size_t(w - 1 - y) * 4;
            std::memcpy(row + size_t(x) * 4, pixel, 4);
        }
    }
}

void warn(const std::string &message)
{
    // Warnings go to standard error and do not stop the run.
    std::fprintf(stderr, "softfilter apply: warning: %s\n", message.c_str());
}

// ---------------------------------------------------------------- the run

class VideoRun {
public:
    // Both arguments are kept as references, so they must outlive the object. Nothing is opened
    // until run().
    VideoRun(const VideoOptions &options, host::Filter &filter)
        : options_(options), filter_(filter)
    {
    }

    // Each step uses what the ones before it left in the members. The sizes need the decoder, the
    // encoder needs the sizes and the container, and the header needs every stream in place. The
    // output file is first created in write_header(), so a bad option or an unreadable input fails
    // before that. The object is good for one run.
    void run()
    {
        // Set before the first FFmpeg call that may log. The callback belongs to the whole
        // process, not to this run.
        av_log_set_callback(keep_log);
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
        // The explicit prefix also keeps a colon in the name, as in "take:2.mkv", from being read
        // as the end of a protocol name.
        const std::string url = "file:" + name;
        const int opened = avformat_open_input(&context, url.c_str(), nullptr, &settings);
        // Opening takes out the settings it used and leaves the rest, so the dictionary is freed
        // whether or not it worked.
        av_dict_free(&settings);
        if (opened < 0) {
            // Data in no known format gets plain words of its own, while a missing file or a
            // refused permission keeps FFmpeg's reason.
            if (opened == AVERROR_INVALIDDATA) {
                forget_log();
                fail(name + ": not a picture or video that softfilter can read");
            }
            fail(name + ": cannot open: " + av_error(opened));
        }
        in_.reset(context);
        // Some containers have no full stream description in their header, so this reads ahead in
        // the packets to fill in sizes, formats and rates.
        const int found = avformat_find_stream_info(in_.get(), nullptr);
        if (found < 0)
            fail(name + ": cannot read its streams: " + av_error(found));

        const AVCodec *decoder = nullptr;
        // As a decoder is asked for too, streams this build cannot decode are passed over. The
        // result is negative if no video stream is left.
        const int best = av_find_best_stream(in_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (best == AVERROR_STREAM_NOT_FOUND)
            fail(name + ": no video stream");
        if (best < 0 || !decoder) {
            int index = -1;
            // There is no chosen stream to blame here, so the message names the codec of the last
            // video stream found.
            for (unsigned i = 0; i < in_->nb_streams; i++)
                if (in_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                    index = int(i);
            fail(name + ": no decoder in this FFmpeg build for its video (" +
                 codec_name(index >= 0 ? in_->streams[index]->codecpar->codec_id : AV_CODEC_ID_NONE) +
                 ")");
        }
        // Set only after every check above. The later steps index the streams with it and do not
        // test it again.
        video_index_ = best;
        decoder_codec_ = decoder;
    }

    void open_decoder()
    {
        AVStream *stream = in_->streams[video_index_];
        decoder_.reset(checked(avcodec_alloc_context3(decoder_codec_), "the decoder"));
        int status = avcodec_parameters_to_context(decoder_.get(), stream->codecpar);
        if (status >= 0) {
            // Set before opening, so that the decoder knows the unit of the packet times it is
            // given.
            decoder_->pkt_timebase = stream->time_base;
            decoder_->thread_count = 0; // as many as the machine has
            status = avcodec_open2(decoder_.get(), decoder_codec_, nullptr);
        }
        // Covers both calls above: a failed copy of the parameters skips the opening and lands
        // here with its own code.
        if (status < 0)
            fail(options_.input + ": cannot open the " + decoder_codec_->name +
                 " decoder: " + av_error(status));
        // The sizes are made unsigned in plan_sizes(), where a negative one would turn into a huge
        // number.
        if (decoder_->width <= 0 || decoder_->height <= 0)
            fail(options_.input + ": its video stream has no picture size");
    }

    void plan_sizes()
    {
        // The picture as it is shown: turned upright first, then scaled.
        turns_ = quarter_turns(in_->streams[video_index_]);
        // An odd number of quarter turns swaps the sides: a 1920x1080 stream with one turn is
        // shown, and filtered, as 1080x1920.
        const bool sideways = turns_ % 2 == 1;
        const unsigned shown_width = unsigned(sideways ? decoder_->height : decoder_->width);
        const unsigned shown_height = unsigned(sideways ? decoder_->width : decoder_->height);
        scaled_width_ = options_.scale_width ? options_.scale_width : shown_width;
        scaled_height_ = options_.scale_height ? options_.scale_height : shown_height;
        // Checked before the plug-in is asked about this size and before frames of it are
        // allocated. The message blames --scale or the input, whichever set the size.
        check_picture_size(scaled_width_, scaled_height_,
                           options_.scale_width ? "--scale" : options_.input + ": the picture");
        // The plug-in decides its output size from the size it is given, so the final scaled size
        // has to be known first.
        const host::Size out = declared_output_size(filter_, scaled_width_, scaled_height_);
        out_width_ = out.width;
        out_height_ = out.height;
    }

    void open_output()
    {
        const std::string &name = options_.output;
        if (name == "-")
            throw UsageError("video output goes to a file whose name gives the container, "
                             "e.g. out.mp4 or out.mkv, not to standard output");
        AVFormatContext *context = nullptr;
        // The container is guessed from the file name alone; nothing is created on disk yet.
        const int made = avformat_alloc_output_context2(&context, nullptr, nullptr, name.c_str());
        if (made < 0 || !context) {
            forget_log();
            fail(name + ": no container for this file name; end it in .mp4, .mkv, .mov, "
                        ".webm or .avi");
        }
        out_.reset(context);
        // Muxers with this flag do their own file handling, as the image sequence one does. They
        // would bypass the I/O context that write_header() sets up.
        if (out_->oformat->flags & AVFMT_NOFILE)
            fail(name + ": a video is written as one video file (.mp4, .mkv, ...), not as "
                        "pictures (" + out_->oformat->name + ")");
    }

    void open_encoder()
    {
        const std::string &name = options_.output;
        const AVCodec *codec = choose_encoder(options_.codec, out_->oformat, name);
        const AVPixelFormat source = filter_pix_fmt(filter_.out_fmt());
        const AVPixelFormat fmt = choose_pix_fmt(codec, source, options_.pix_fmt);
        // Mostly for a codec picked with --codec. A negative answer, meaning the container cannot
        // tell, is let through, and then the header decides.
        if (avformat_query_codec(out_->oformat, codec->id, FF_COMPLIANCE_NORMAL) == 0)
            fail(name + ": the " + out_->oformat->name + " container cannot hold " +
                 codec_name(codec->id) + " video; choose another --codec or file name");

        // Subsampled chroma needs whole chroma samples: the picture is padded
        // with black on the right and at the bottom rather than cut.
        int shift_x = 0, shift_y = 0;
        av_pix_fmt_get_chroma_sub_sample(fmt, &shift_x, &shift_y);
        const unsigned step_x = 1u << shift_x, step_y = 1u << shift_y;
        // Rounds up to a whole chroma sample. For yuv420p both steps are 2, so 1023x767 becomes
        // 1024x768; without subsampling the steps are 1 and nothing changes.
        encoded_width_ = (out_width_ + step_x - 1) / step_x * step_x;
        encoded_height_ = (out_height_ + step_y - 1) / step_y * step_y;
        if (encoded_width_ != out_width_ || encoded_height_ != out_height_)
            warn(name + ": the plug-in's " + std::to_string(out_width_) + "x" +
                 std::to_string(out_height_) + " frames are padded with black to " +
                 std::to_string(encoded_width_) + "x" + std::to_string(encoded_height_) + " for " +
                 av_get_pix_fmt_name(fmt) + ", which needs even sizes");

        // The input's time base keeps every timestamp as it was. Some codecs
        // (MPEG-1, 2 and 4) take only a frame rate's, and get that instead.
        AVStream *in_stream = in_->streams[video_index_];
        const AVRational rate = av_guess_frame_rate(in_.get(), in_stream, nullptr);
        int opened = open_encoder_with(codec, fmt, in_stream->time_base, rate);
        // The second try is made only if the first was refused as invalid, the rate is known, and
        // its inverse is a different time base. For 30000/1001 frames a second that base is
        // 1001/30000.
        if (opened == AVERROR(EINVAL) && rate.num > 0 && rate.den > 0 &&
            av_cmp_q(av_inv_q(rate), in_stream->time_base) != 0)
            opened = open_encoder_with(codec, fmt, av_inv_q(rate), rate);
        if (opened < 0)
            fail(name + ": cannot open the " + codec->name + " encoder for " +
                 std::to_string(encoded_width_) + "x" + std::to_string(encoded_height_) + " " +
                 av_get_pix_fmt_name(fmt) + ": " + av_error(opened));
        AVCodecContext *enc = encoder_.get();

        video_out_ = checked(avformat_new_stream(out_.get(), nullptr), "the output");
        // Copied after the encoder is open, because opening may produce the header data
        // (extradata) that the container stores.
        const int copied = avcodec_parameters_from_context(video_out_->codecpar, enc);
        if (copied < 0)
            fail(name + ": " + av_error(copied));
        // Only a wish: the muxer may choose another time base when the header is written, which is
        // why encode() rescales each packet.
        video_out_->time_base = enc->time_base;
        video_out_->avg_frame_rate = enc->framerate;
        video_out_->sample_aspect_ratio = enc->sample_aspect_ratio;
        video_out_->disposition = in_stream->disposition;
        av_dict_copy(&video_out_->metadata, in_stream->metadata, 0);
        // That of the input's encoder, which this is not.
        av_dict_set(&video_out_->metadata, "encoder", nullptr, 0);
        encoder_codec_ = codec;
    }

    // Returns avcodec_open2()'s status so that open_encoder() can try again with another time
    // base. Bad options throw at once instead, as a new time base would not cure them.
    int open_encoder_with(const AVCodec *codec, AVPixelFormat fmt, AVRational time_base,
                          AVRational rate)
    {
        // Each try starts from a fresh context, and the reset frees the one whose opening failed.
        encoder_.reset(checked(avcodec_alloc_context3(codec), "the encoder"));
        AVCodecContext *enc = encoder_.get();
        enc->width = int(encoded_width_);
        enc->height = int(encoded_height_);
        enc->pix_fmt = fmt;
        enc->time_base = time_base;
        enc->framerate = rate;
        enc->thread_count = 0;
        AVRational aspect = decoder_->sample_aspect_ratio;
        // Turning the picture sideways turns its pixels too, so 4:3 becomes 3:4. An unknown aspect
        // is 0/1 and is left alone, since inverting it would put 0 in the denominator.
        if (turns_ % 2 && aspect.num > 0)
            aspect = av_inv_q(aspect);
        // With --scale the user names the final size, so the pixels are taken as square.
        enc->sample_aspect_ratio = options_.scale_width ? AVRational{1, 1} : aspect;
        // RGB output has no matrix to record. For YUV, matrix_ is also what filter_frame() later
        // converts with, so the tags written here and the pixels agree.
        if (!is_rgb(fmt)) {
            matrix_ = yuv_matrix(decoder_->colorspace, int(encoded_height_));
            // swscale's number for BT.601 is, as an AVColorSpace, the tag for the 625-line
            // variant. The SMPTE 170M tag is written instead; its coefficients are the same.
            enc->colorspace = AVColorSpace(matrix_ == SWS_CS_ITU601 ? AVCOL_SPC_SMPTE170M : matrix_);
            // Limited range, matching the 0 given as the target range when filter_frame() sets up
            // to_encoder_.
            enc->color_range = AVCOL_RANGE_MPEG;
            enc->color_primaries = decoder_->color_primaries;
            enc->color_trc = decoder_->color_trc;
        }
        // Containers such as MP4 store the codec's headers once, in the file header, and need the
        // encoder to deliver them apart from the packets.
        if (out_->oformat->flags & AVFMT_GLOBALHEADER)
            enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

        int crf = options_.crf;
        // A negative crf means that none was asked for. Only libx264 gets a value then; other
        // encoders keep their own defaults.
        if (crf < 0 && std::strcmp(codec->name, "libx264") == 0)
            crf = 20; // a good picture at a modest size; x264's own default is 23
        if (crf >= 0) {
            // The setting belongs to the encoder's private options, which are found only by
            // searching the context's children.
            if (!av_opt_find(enc, "crf", nullptr, 0, AV_OPT_SEARCH_CHILDREN))
                throw UsageError("--crf: the " + std::string(codec->name) +
                                 " encoder has no crf setting");
            if (av_opt_set_int(enc, "crf", crf, AV_OPT_SEARCH_CHILDREN) < 0)
                throw UsageError("--crf " + std::to_string(crf) + " is outside what the " +
                                 codec->name + " encoder takes");
        }
        forget_log();
        return avcodec_open2(enc, codec, nullptr);
    }

    // Audio and subtitles are copied packet for packet where the container
    // holds their codec; anything else is left out, with a word about it.
    void map_other_streams()
    {
        av_dict_copy(&out_->metadata, in_->metadata, 0);
        // Input stream index to output stream index, with -1 for streams that are not copied. The
        // main video stream keeps -1 too, as transcode() tests for it before it looks here.
        stream_map_.assign(in_->nb_streams, -1);
        for (unsigned i = 0; i < in_->nb_streams; i++) {
            if (int(i) == video_index_)
                continue;
            const AVStream *stream = in_->streams[i];
            const AVCodecParameters *par = stream->codecpar;
            const std::string what = "stream " + std::to_string(i) + " (" +
                                     media_name(par->codec_type) + ", " +
                                     codec_name(par->codec_id) + ")";
            if (par->codec_type != AVMEDIA_TYPE_AUDIO && par->codec_type != AVMEDIA_TYPE_SUBTITLE) {
                warn(options_.input + ": " + what + " is left out: only one video stream, "
                                                    "audio and subtitles are written");
                continue;
            }
            if (!container_takes(out_->oformat, par, stream->time_base)) {
                warn(options_.input + ": " + what + " is left out: the " + out_->oformat->name +
                     " container of " + options_.output + " cannot hold it");
                continue;
            }
            // The video stream already has index 0 from open_encoder(), so copies start at 1. An
            // input of audio, video and subtitles, all kept, gives a map of 1, -1, 2.
            AVStream *copy = checked(avformat_new_stream(out_.get(), nullptr), "the output");
            const int copied = avcodec_parameters_copy(copy->codecpar, par);
            if (copied < 0)
                fail(options_.output + ": " + av_error(copied));
            // The tag belongs to the input's container.
            copy->codecpar->codec_tag = 0;
            copy->time_base = stream->time_base;
            copy->disposition = stream->disposition;
            av_dict_copy(&copy->metadata, stream->metadata, 0);
            stream_map_[i] = copy->index;
        }
    }

    void write_header()
    {
        file_.reset(new OutputFile(options_.output));
        sink_.file = file_.get();
        const int io_size = 1 << 16;
        // A plain pointer until the I/O context takes it over, so a failure to create that context
        // has to free it by hand. After that IoFreer does.
        uint8_t *buffer = static_cast<uint8_t *>(checked(av_malloc(io_size), "the output"));
        // The 1 makes the context writable. There is no read callback, and &sink_ comes back as
        // opaque in both callbacks, so sink_ must stay in place as long as io_ lives.
        AVIOContext *io = avio_alloc_context(buffer, io_size, 1, &sink_, nullptr, write_output,
                                             seek_output);
        if (!io) {
            av_free(buffer);
            fail("out of memory while setting up the output");
        }
        io_.reset(io);
        // A FIFO or device cannot seek; the container is told, and one that
        // must seek (MP4) says so.
        io->seekable = lseek(file_->fd(), 0, SEEK_CUR) >= 0 ? AVIO_SEEKABLE_NORMAL : 0;
        out_->pb = io;
        // Tells libavformat that pb belongs to the caller, so that it does not try to open or
        // close it itself.
        out_->flags |= AVFMT_FLAG_CUSTOM_IO;

        forget_log();
        // From here on the streams are fixed, and their time bases may differ from those asked
        // for.
        const int written = avformat_write_header(out_.get(), nullptr);
        if (written < 0)
            fail(output_error("cannot write the " + std::string(out_->oformat->name) + " header",
                              written));
    }

    std::string output_error(const std::string &what, int error)
    {
        // The sink's error holds the real reason, while FFmpeg's code for the same failure would
        // only say that there was an I/O error.
        if (!sink_.error.empty())
            return sink_.error;
        return options_.output + ": " + what + ": " + av_error(error);
    }

    void transcode()
    {
        AVStream *in_stream = in_->streams[video_index_];
        // The frames are allocated once and used again for each picture, since the plug-in's sizes
        // do not change during the run.
        input_frame_ = host::Frame(scaled_width_, scaled_height_, host::pixel_bytes(filter_.in_fmt()));
        if (filter_.in_fmt() == SOFTFILTER_FMT_RGB565)
            rgb_frame_ = host::Frame(scaled_width_, scaled_height_, 4);
        // Holds the picture scaled but not yet turned, so for a sideways turn its sides are
        // swapped: for 1080x1920 shown, it is 1920x1080.
        if (turns_)
            unturned_frame_ = turns_ % 2 ? host::Frame(scaled_height_, scaled_width_, 4)
                                         : host::Frame(scaled_width_, scaled_height_, 4);
        // Zeroed once, black, and reused, as a host does.
        output_frame_ = host::Frame(out_width_, out_height_, host::pixel_bytes(filter_.out_fmt()));
        padded_ = encoded_width_ != out_width_ || encoded_height_ != out_height_;
        if (padded_)
            padded_frame_ = host::Frame(encoded_width_, encoded_height_,
                                        host::pixel_bytes(filter_.out_fmt()));
        encoded_.reset(checked(av_frame_alloc(), "the frames"));
        encoded_->format = encoder_->pix_fmt;
        encoded_->width = encoder_->width;
        encoded_->height = encoder_->height;
        // The buffer follows the encoder's format and size set just above, and 0 lets FFmpeg pick
        // the alignment.
        if (av_frame_get_buffer(encoded_.get(), 0) < 0)
            fail("out of memory while setting up the frames");

        // The output starts at 0, as FFmpeg's tools make it: every stream
        // moves by the input's start.
        start_ = in_->start_time != AV_NOPTS_VALUE ? in_->start_time : 0;
        // Stays negative if neither the container nor the video stream knows its length. The
        // container's value is in AV_TIME_BASE units, the stream's in its own time base.
        double duration = -1;
        if (in_->duration != AV_NOPTS_VALUE && in_->duration > 0)
            duration = double(in_->duration) / AV_TIME_BASE;
        else if (in_stream->duration != AV_NOPTS_VALUE && in_stream->duration > 0)
            duration = double(in_stream->duration) * av_q2d(in_stream->time_base);
        progress_.reset(new Progress(options_.quiet, duration));

        PacketPtr packet(checked(av_packet_alloc(), "the packets"));
        decoded_.reset(checked(av_frame_alloc(), "the frames"));
        for (;;) {
            const int read = av_read_frame(in_.get(), packet.get());
            if (read == AVERROR_EOF)
                break;
            if (read < 0)
                fail(options_.input + ": read error after " + frames_text(frames_) + ": " +
                     av_error(read));
            if (packet->stream_index == video_index_) {
                decode(packet.get());
            } else if (packet->stream_index < int(stream_map_.size()) &&
                       stream_map_[packet->stream_index] >= 0) {
                copy_packet(packet.get());
            }
            av_packet_unref(packet.get());
        }
        // Decoders hold frames back to put them in display order; this gets out the last of them.
        // They still pass through the filter, so it must come before the encoder is drained.
        decode(nullptr);
        // Nothing to keep: an older file stays, as with an empty raw stream.
        if (frames_ == 0)
            fail(options_.input + ": no video frame could be decoded; nothing was written");
        // Gets out the packets the encoder still holds. The trailer must wait for them, as nothing
        // can be written after it.
        encode(nullptr);
        forget_log();
        const int ended = av_write_trailer(out_.get());
        if (ended < 0)
            fail(output_error("cannot finish the file", ended));
        // Pushes what is left in the I/O buffer through write_output(), so that an error on the
        // last bytes is seen by the test below and not after the commit.
        avio_flush(io_.get());
        if (io_->error < 0 || !sink_.error.empty())
            fail(output_error("write error", io_->error));
        // Reached only when every write has succeeded. Any throw before this leaves the file
        // uncommitted.
        file_->commit();
        progress_->finish(frames_);
        if (bad_packets_)
            warn(options_.input + ": " + std::to_string(bad_packets_) +
                 (bad_packets_ == 1 ? " video packet" : " video packets") +
                 " could not be decoded and were skipped");
    }

    void copy_packet(AVPacket *packet)
    {
        const AVStream *from = in_->streams[packet->stream_index];
        AVStream *to = out_->streams[stream_map_[packet->stream_index]];
        // The input's start in ticks of this stream: a start of 1400000 microseconds is 126000
        // ticks at 1/90000, so a packet stamped 126000 moves to 0. Missing timestamps are left
        // missing.
        const int64_t shift = av_rescale_q(start_, AV_TIME_BASE_Q, from->time_base);
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts -= shift;
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts -= shift;
        // The output stream's time base is read here, after the header, because the muxer may have
        // changed it.
        av_packet_rescale_ts(packet, from->time_base, to->time_base);
        packet->stream_index = to->index;
        // The byte position was that of the input file and means nothing in the output; -1 marks
        // it as unknown.
        packet->pos = -1;
        write_packet(packet);
    }

    void write_packet(AVPacket *packet)
    {
        // The muxer may hold packets back to put the streams in time order. It takes over the
        // packet's data and leaves the packet blank, so callers can reuse it but must not read it
        // afterwards.
        const int written = av_interleaved_write_frame(out_.get(), packet);
        if (written < 0)
            fail(output_error("write error after " + frames_text(frames_), written));
    }

    // A null packet drains the decoder.
    void decode(const AVPacket *packet)
    {
        // The loop below empties the decoder after each packet, so it has room for the next one
        // and EAGAIN is not expected here.
        const int sent = avcodec_send_packet(decoder_.get(), packet);
        if (sent == AVERROR_INVALIDDATA) {
            // A damaged packet costs its frames, as in any player.
            bad_packets_++;
            forget_log();
            return;
        }
        // End of file only means that the decoder has been drained already, and is no error.
        if (sent < 0 && sent != AVERROR_EOF)
            fail(options_.input + ": cannot decode its video after " + frames_text(frames_) + ": " +
                 av_error(sent));
        for (;;) {
            // One packet may give no frame, one or several. EAGAIN asks for the next packet, and
            // end of file comes once a drain is complete.
            const int got = avcodec_receive_frame(decoder_.get(), decoded_.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return;
            if (got == AVERROR_INVALIDDATA) {
                bad_packets_++;
                forget_log();
                continue;
            }
            if (got < 0)
                fail(options_.input + ": cannot decode its video after " + frames_text(frames_) +
                     ": " + av_error(got));
            filter_frame(decoded_.get());
            av_frame_unref(decoded_.get());
        }
    }

    void filter_frame(const AVFrame *frame)
    {
        // Into XRGB8888 at the size the plug-in was set up for, then, for
        // RGB565, cut to 5, 6 and 5 bits as PNG input is: the top bits kept,
        // no dither, so that the plug-in sees what a 16-bit screen shows.
        const AVPixelFormat source = AVPixelFormat(frame->format);
        // sws_getCachedContext() either returns the old scaler or frees it and makes another, so
        // the owner has to let go first, or it would free it a second time.
        SwsContext *previous = to_plugin_.release();
        const bool sideways = turns_ % 2 == 1;
        // Scaling comes before turning, so the target sides are swapped for a sideways picture.
        // The frame's own size and format are passed each time because a stream may change them
        // midway.
        SwsContext *to_plugin = sws_getCachedContext(
            previous, frame->width, frame->height, source,
            int(sideways ? scaled_height_ : scaled_width_),
            int(sideways ? scaled_width_ : scaled_height_), AV_PIX_FMT_BGR0,
            SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
        const bool new_scaler = to_plugin != previous;
        to_plugin_.reset(to_plugin);
        if (!to_plugin)
            fail(options_.input + ": cannot convert its " +
                 (av_get_pix_fmt_name(source) ? av_get_pix_fmt_name(source) : "unknown") +
                 " pictures to bgr0");
        const int matrix = yuv_matrix(frame->colorspace, frame->height);
        const int full_range = frame->color_range == AVCOL_RANGE_JPEG;
        if (!is_rgb(source) && (new_scaler || matrix != in_matrix_ || full_range != in_full_range_)) {
            // Full range RGB comes out (the 1), whatever range went in. The last three arguments
            // leave brightness, contrast and saturation alone: 0 adds nothing, and 1 << 16 is 1.0
            // in 16.16 fixed point.
            sws_setColorspaceDetails(to_plugin, sws_getCoefficients(matrix), full_range,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
            in_matrix_ = matrix;
            in_full_range_ = full_range;
        }
        const bool cut = filter_.in_fmt() == SOFTFILTER_FMT_RGB565;
        // Picks the buffers so that no step copies for nothing. With no turn and an XRGB8888
        // plug-in the scaler writes straight into input_frame_; a turn puts unturned_frame_ in
        // front, and RGB565 puts rgb_frame_ between.
        host::Frame &rgb = cut ? rgb_frame_ : input_frame_;
        host::Frame &converted = turns_ ? unturned_frame_ : rgb;
        uint8_t *rgb_planes[4] = {converted.data(), nullptr, nullptr, nullptr};
        int rgb_pitches[4] = {int(converted.pitch()), 0, 0, 0};
        sws_scale(to_plugin, frame->data, frame->linesize, 0, frame->height, rgb_planes, rgb_pitches);
        if (turns_)
            turn(unturned_frame_, rgb, turns_);
        if (cut) {
            // Made on the first frame and kept, as both of its sides have the plug-in's fixed
            // input size.
            if (!to_rgb565_) {
                // SWS_POINT: the plain converter, which truncates.
                to_rgb565_.reset(sws_getContext(int(scaled_width_), int(scaled_height_),
                                                AV_PIX_FMT_BGR0, int(scaled_width_),
                                                int(scaled_height_), AV_PIX_FMT_RGB565LE, SWS_POINT,
                                                nullptr, nullptr, nullptr));
                if (!to_rgb565_)
                    fail("out of memory while setting up the conversion to rgb565");
            }
            const uint8_t *from[4] = {rgb_frame_.data(), nullptr, nullptr, nullptr};
            const int from_pitches[4] = {int(rgb_frame_.pitch()), 0, 0, 0};
            uint8_t *to[4] = {input_frame_.data(), nullptr, nullptr, nullptr};
            const int to_pitches[4] = {int(input_frame_.pitch()), 0, 0, 0};
            sws_scale(to_rgb565_.get(), from, from_pitches, 0, int(scaled_height_), to, to_pitches);
        }

        filter_.run(output_frame_, input_frame_);

        host::Frame *picture = &output_frame_;
        if (padded_) {
            // The padding stays black: only the plug-in's rows are copied in.
            const size_t row = size_t(out_width_) * output_frame_.pixel_bytes();
            for (unsigned y = 0; y < out_height_; y++)
                std::memcpy(padded_frame_.row(y), output_frame_.row(y), row);
            picture = &padded_frame_;
        }

        // And into the encoder's format.
        const AVPixelFormat plugin_out = filter_pix_fmt(filter_.out_fmt());
        // Made once, unlike to_plugin_, because the filter's output and the encoder's picture keep
        // their size and format for the whole run.
        if (!to_encoder_) {
            to_encoder_.reset(sws_getContext(int(encoded_width_), int(encoded_height_), plugin_out,
                                             encoder_->width, encoder_->height, encoder_->pix_fmt,
                                             SWS_BICUBIC | SWS_ACCURATE_RND,
                                             nullptr, nullptr, nullptr));
            if (!to_encoder_)
                fail(options_.output + ": cannot convert " + av_get_pix_fmt_name(plugin_out) +
                     " to " + av_get_pix_fmt_name(encoder_->pix_fmt));
            if (!is_rgb(encoder_->pix_fmt))
                sws_setColorspaceDetails(to_encoder_.get(), sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                         sws_getCoefficients(matrix_), 0, 0, 1 << 16, 1 << 16);
        }
        // The encoder may still hold references to the last picture's buffer, for frames it looks
        // ahead at. This gives encoded_ a new buffer in that case; writing into the old one would
        // change pictures not yet encoded.
        if (av_frame_make_writable(encoded_.get()) < 0)
            fail("out of memory while converting a frame");
        const uint8_t *planes[4] = {picture->data(), nullptr, nullptr, nullptr};
        const int pitches[4] = {int(picture->pitch()), 0, 0, 0};
        sws_scale(to_encoder_.get(), planes, pitches, 0, int(encoded_height_), encoded_->data,
                  encoded_->linesize);

        // Timestamps as the input had them; one that does not move forward
        // (a damaged file, or two on one tick of a coarser time base) is
        // nudged, as encoders refuse it.
        const AVRational in_base = in_->streams[video_index_]->time_base;
        const int64_t in_pts = frame->best_effort_timestamp;
        // Used when the frame has no timestamp: one tick after the previous frame, or 0 for the
        // first.
        int64_t pts = last_pts_ == AV_NOPTS_VALUE ? 0 : last_pts_ + 1;
        if (in_pts != AV_NOPTS_VALUE)
            pts = av_rescale_q(in_pts - av_rescale_q(start_, AV_TIME_BASE_Q, in_base), in_base,
                               encoder_->time_base);
        // Ticks 33 and 40 at 1/1000 both come to 1 at 1/30, so the second frame is moved to 2. The
        // nudged value is what the next frame is compared with.
        if (last_pts_ != AV_NOPTS_VALUE && pts <= last_pts_)
            pts = last_pts_ + 1;
        last_pts_ = pts;
        encoded_->pts = pts;
        // Leaves the choice of I, P or B picture to the encoder.
        encoded_->pict_type = AV_PICTURE_TYPE_NONE;
        encode(encoded_.get());

        // Counted after the encoder took the frame, so an error text from encode() gives the
        // number of frames finished before it.
        frames_++;
        const double position = double(pts) * av_q2d(encoder_->time_base);
        // A frame from before the input's start has a negative time, which is shown as 0.
        progress_->update(frames_, position >= 0 ? position : 0);
    }

    // A null frame drains the encoder.
    void encode(const AVFrame *frame)
    {
        forget_log();
        const int sent = avcodec_send_frame(encoder_.get(), frame);
        if (sent < 0)
            fail(options_.output + ": the " + encoder_codec_->name + " encoder failed after " +
                 frames_text(frames_) + ": " + av_error(sent));
        // One packet serves the whole loop, since write_packet() leaves it blank each time. Its
        // owner frees it even if the write throws.
        PacketPtr packet(checked(av_packet_alloc(), "the packets"));
        for (;;) {
            const int got = avcodec_receive_packet(encoder_.get(), packet.get());
            // EAGAIN is usual after the first frames, which the encoder collects before it gives
            // any packet. End of file ends the drain.
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return;
            if (got < 0)
                fail(options_.output + ": the " + encoder_codec_->name + " encoder failed after " +
                     frames_text(frames_) + ": " + av_error(got));
            // The encoder counts in its own time base and the muxer in the one it settled on with
            // the header; without this the video would run at the wrong speed wherever the two
            // differ.
            av_packet_rescale_ts(packet.get(), encoder_->time_base, video_out_->time_base);
            packet->stream_index = video_out_->index;
            write_packet(packet.get());
        }
    }

    const VideoOptions &options_;
    host::Filter &filter_;

    InputContext in_;
    int video_index_ = -1;
    const AVCodec *decoder_codec_ = nullptr;
    CodecContext decoder_;
    // The scaled size is what the plug-in is given, the out size what it returns, and the encoded
    // size is that rounded up for the pixel format.
    unsigned scaled_width_ = 0, scaled_height_ = 0;
    unsigned out_width_ = 0, out_height_ = 0;
    unsigned encoded_width_ = 0, encoded_height_ = 0;
    int matrix_ = SWS_CS_DEFAULT;

    // Destroyed in reverse: the output context, then the I/O context it
    // writes through, and the file last, so that a failed run removes it
    // after the writes have stopped.
    std::unique_ptr<OutputFile> file_;
    Sink sink_{nullptr, std::string()};
    IoContext io_;
    OutputContext out_;
    const AVCodec *encoder_codec_ = nullptr;
    CodecContext encoder_;
    // Owned by out_, as are the streams that stream_map_ points to by index.
    AVStream *video_out_ = nullptr;
    std::vector<int> stream_map_;

    // Built tiny, and given their real sizes in transcode() once these are known. Those a run does
    // not need stay as they are.
    host::Frame input_frame_{1, 1, 4};
    host::Frame output_frame_{1, 1, 4};
    host::Frame padded_frame_{1, 1, 4};
    host::Frame rgb_frame_{1, 1, 4};
    host::Frame unturned_frame_{1, 1, 4};
    int turns_ = 0; // clockwise quarter turns to show the input upright
    bool padded_ = false;
    // Neither a matrix nor a range is -1, so the first YUV frame is sure to set the scaler's
    // colours.
    int in_matrix_ = -1;
    int in_full_range_ = -1;
    FramePtr decoded_;
    FramePtr encoded_;
    Scaler to_plugin_;
    Scaler to_rgb565_;
    Scaler to_encoder_;
    std::unique_ptr<Progress> progress_;

    unsigned long frames_ = 0;
    unsigned long bad_packets_ = 0;
    int64_t start_ = 0; // the input's start, in AV_TIME_BASE units
    // Means that no frame has been encoded yet, so the first one keeps its timestamp, even a
    // negative one.
    int64_t last_pts_ = AV_NOPTS_VALUE;
};

} // namespace

// The run object lives just for this call. If run() throws, its members are destroyed on the way
// out, and the exception goes on to the caller.
void run_video(const VideoOptions &options, host::Filter &filter)
{
    VideoRun(options, filter).run();
}

} // namespace cli
