// SPDX-License-Identifier: MIT
#include "source.h"

#include "../input_file.h"
#include "../picture.h"
#include "../video/colours.h"

#include <tools/common/options.h>

#include <softfilter.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace cli {
namespace show {

namespace {

// Supplies the window with input frames in the plug-in's pixel format, from one prepared picture
// or from a video decoded in the background. For a video, the constructor opens the file and
// starts a thread that decodes, converts and queues frames; next() takes them in order and
// recycle() gives used ones back for refilling. The queue, the spare frames and the end and error
// state are shared under one mutex, while the FFmpeg contexts belong to the thread until it is
// joined. A still picture is moved out by the first next(), so a second call returns null.
class StillSource : public Source {
public:
    StillSource(const RgbImage &picture, unsigned fmt)
    {
        frame_.reset(new InputFrame);
        frame_->frame = host::Frame(picture.width, picture.height, fmt == SOFTFILTER_FMT_RGB565 ? 2 : 4);
        image_to_frame(picture, fmt, frame_->frame);
    }
    bool still() const override { return true; }
    double rate() const override { return 0; }
    std::unique_ptr<InputFrame> next() override { return std::move(frame_); }

private:
    std::unique_ptr<InputFrame> frame_;
};

std::string av_text(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// A frame's colours read as apply reads a video's for a plug-in.
void set_colours(SwsContext *scaler, const AVFrame *decoded)
{
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(AVPixelFormat(decoded->format));
    if (!desc || (desc->flags & AV_PIX_FMT_FLAG_RGB))
        return;
    const video::FrameColours colours = video::frame_colours(decoded);
    // The output is full range (the 1), with brightness, contrast and saturation left neutral: 0,
    // and 1 << 16, which is 1.0 in 16.16 fixed point.
    sws_setColorspaceDetails(scaler, sws_getCoefficients(colours.matrix), colours.full_range,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
}

// Decoding on a thread of its own, a few frames ahead of the window.
class VideoSource : public Source {
public:
    VideoSource(const std::string &path, unsigned fmt, unsigned scale_width, unsigned scale_height)
        : path_(path), fmt_(fmt)
    {
        AVDictionary *settings = nullptr;
        // The whitelist also holds for what the input refers to in turn, so a playlist can name
        // only files. The file: prefix below keeps a name such as a:b.mp4 from being read as a
        // protocol.
        av_dict_set(&settings, "protocol_whitelist", "file", 0);
        const std::string url = "file:" + path;
        const int opened = avformat_open_input(&input_, url.c_str(), nullptr, &settings);
        av_dict_free(&settings);
        if (opened < 0)
            throw std::runtime_error(path + (opened == AVERROR_INVALIDDATA
                                                 ? ": not a picture or video that softfilter can read"
                                                 : ": cannot open: " + av_text(opened)));
        if (avformat_find_stream_info(input_, nullptr) < 0)
            throw std::runtime_error(path + ": cannot read its streams");
        const AVCodec *codec = nullptr;
        stream_ = av_find_best_stream(input_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (stream_ < 0 || !codec)
            throw std::runtime_error(path + ": holds no video stream that softfilter can decode");
        AVStream *stream = input_->streams[stream_];
        decoder_ = avcodec_alloc_context3(codec);
        if (!decoder_ || avcodec_parameters_to_context(decoder_, stream->codecpar) < 0)
            throw std::runtime_error(path + ": cannot set up its decoder");
        decoder_->thread_count = 0; // as many as there are cores
        if (avcodec_open2(decoder_, codec, nullptr) < 0)
            throw std::runtime_error(path + ": cannot open its decoder");
        time_base_ = av_q2d(stream->time_base);
        // The average rate is preferred, and r_frame_rate stands in when it is unset. Both are
        // fractions: 30000/1001 gives about 29.97. When neither is known, rate_ is 0.
        const AVRational rate = stream->avg_frame_rate.num ? stream->avg_frame_rate : stream->r_frame_rate;
        rate_ = rate.num && rate.den ? av_q2d(rate) : 0;
        width_ = scale_width ? scale_width : unsigned(decoder_->width);
        height_ = scale_height ? scale_height : unsigned(decoder_->height);
        check_picture_size(width_, height_, path);
        // Started last, because decode() uses the members set above from another thread without a
        // lock.
        thread_ = std::thread([this] { decode(); });
    }
    ~VideoSource() override
    {
        {
            // Set under the lock so that hand_over cannot test stopping_, miss the change and then
            // sleep through the notification. The join below must come before the contexts are
            // freed, since the thread may still be decoding with them.
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
        sws_freeContext(scaler_);
        avcodec_free_context(&decoder_);
        avformat_close_input(&input_);
    }
    bool still() const override { return false; }
    double rate() const override { return rate_; }
    std::unique_ptr<InputFrame> next() override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Frames already decoded are given out first, even after the end or an error; only an
        // empty queue with ended_ set leads to the throw or the null. Each later call then gives
        // the same answer.
        changed_.wait(lock, [this] { return !ready_.empty() || ended_; });
        if (ready_.empty()) {
            if (!error_.empty())
                throw std::runtime_error(error_);
            return nullptr;
        }
        std::unique_ptr<InputFrame> frame = std::move(ready_.front());
        ready_.pop_front();
        changed_.notify_all();
        return frame;
    }
    void recycle(std::unique_ptr<InputFrame> frame) override
    {
        // No notification is needed: nobody waits for a spare, as hand_over makes a new frame when
        // there is none.
        std::lock_guard<std::mutex> lock(mutex_);
        spare_.push_back(std::move(frame));
    }

private:
    static const size_t ahead = 3; // frames decoded and waiting

    // Feeds packets to the decoder and empties it after each one, since a packet can yield no
    // frame or several. Ended leaves both loops at once, for the end of the video or a stopping
    // window; a std::exception becomes error_, for next() to throw on the window's thread.
    void decode()
    {
        AVPacket *packet = av_packet_alloc();
        AVFrame *frame = av_frame_alloc();
        try {
            if (!packet || !frame)
                throw std::runtime_error(path_ + ": out of memory while decoding");
            bool draining = false;
            for (;;) {
                if (!draining) {
                    const int got = av_read_frame(input_, packet);
                    if (got == AVERROR_EOF) {
                        // The null packet tells the decoder that no more will come. It then gives
                        // up the frames it held back, and avcodec_receive_frame answers
                        // AVERROR_EOF after the last, which is the normal way out.
                        draining = true;
                        avcodec_send_packet(decoder_, nullptr);
                    } else if (got < 0) {
                        throw std::runtime_error(path_ + ": cannot read on: " + av_text(got));
                    } else {
                        // Read before av_packet_unref, which resets the packet's fields. The
                        // packet can be released straight after sending, as the decoder keeps its
                        // own reference.
                        const bool ours = packet->stream_index == stream_;
                        const int sent = ours ? avcodec_send_packet(decoder_, packet) : 0;
                        av_packet_unref(packet);
                        if (sent < 0 && sent != AVERROR(EAGAIN))
                            throw std::runtime_error(path_ + ": damaged video: " + av_text(sent));
                        if (!ours)
                            continue;
                    }
                }
                for (;;) {
                    const int received = avcodec_receive_frame(decoder_, frame);
                    if (received == AVERROR(EAGAIN))
                        break;
                    if (received == AVERROR_EOF)
                        throw Ended();
                    if (received < 0)
                        throw std::runtime_error(path_ + ": damaged video: " + av_text(received));
                    if (!hand_over(frame))
                        throw Ended();
                    av_frame_unref(frame);
                }
            }
        } catch (const Ended &) {
        } catch (const std::exception &e) {
            std::lock_guard<std::mutex> lock(mutex_);
            error_ = e.what();
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
        }
        changed_.notify_all();
    }
    struct Ended {};

    // The decoded frame converted into a frame of the window's; false when
    // the window stops.
    bool hand_over(const AVFrame *decoded)
    {
        std::unique_ptr<InputFrame> slot;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Room for one is enough: this thread alone adds to the queue, so it cannot fill up
            // while the lock is released for the conversion below. With 3 frames waiting, decoding
            // pauses here.
            changed_.wait(lock, [this] { return ready_.size() < ahead || stopping_; });
            if (stopping_)
                return false;
            if (!spare_.empty()) {
                slot = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        if (!slot) {
            slot.reset(new InputFrame);
            slot->frame = host::Frame(width_, height_, fmt_ == SOFTFILTER_FMT_RGB565 ? 2 : 4);
        }
        // Into XRGB8888, then, for RGB565, cut to 5, 6 and 5 bits as apply
        // cuts a video's frames and a picture: swscale's own RGB565 is
        // dithered, and the window would not show what apply composes.
        const bool cut = fmt_ == SOFTFILTER_FMT_RGB565;
        if (cut && wide_.width() != width_)
            wide_ = host::Frame(width_, height_, 4);
        host::Frame &converted = cut ? wide_ : slot->frame;
        // Keeps the scaler while the decoded size and format stay the same and replaces it when a
        // stream changes them midway. The output size is fixed, so spare frames still fit.
        scaler_ = sws_getCachedContext(scaler_, decoded->width, decoded->height,
                                       AVPixelFormat(decoded->format), int(width_), int(height_),
                                       AV_PIX_FMT_BGR0, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!scaler_)
            throw std::runtime_error(path_ + ": cannot convert its frames");
        set_colours(scaler_, decoded);
        uint8_t *planes[4] = {converted.data()};
        int pitches[4] = {int(converted.pitch())};
        sws_scale(scaler_, decoded->data, decoded->linesize, 0, decoded->height, planes, pitches);
        if (cut)
            cut_to_rgb565(wide_, slot->frame);
        const int64_t pts = decoded->best_effort_timestamp;
        // Seconds from the stream's time base: a timestamp of 180000 at 1/90000 is 2.0. Without a
        // timestamp, the count of frames before this one is used, 50 at 25 a second being 2.0 too;
        // without a rate either, the time is 0.
        slot->time = pts == AV_NOPTS_VALUE ? (rate_ ? frames_ / rate_ : 0) : double(pts) * time_base_;
        frames_++;
        std::lock_guard<std::mutex> lock(mutex_);
        ready_.push_back(std::move(slot));
        changed_.notify_all();
        return true;
    }

    std::string path_;
    unsigned fmt_;
    AVFormatContext *input_ = nullptr;
    AVCodecContext *decoder_ = nullptr;
    SwsContext *scaler_ = nullptr;
    host::Frame wide_; // a frame in XRGB8888 before it is cut to RGB565
    int stream_ = -1;
    double time_base_ = 0;
    double rate_ = 0;
    unsigned width_ = 0, height_ = 0;
    uint64_t frames_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<InputFrame>> ready_;
    std::vector<std::unique_ptr<InputFrame>> spare_;
    bool stopping_ = false;
    bool ended_ = false;
    std::string error_;
    std::thread thread_;
};

} // namespace

std::unique_ptr<Source> open_source(const std::string &path, unsigned fmt, unsigned scale_width,
                                    unsigned scale_height)
{
    const std::string testcard = "testcard:";
    // Only the exact prefix counts: testcard:240x160 passes 240x160 to parse_size, while
    // ./testcard:240x160 is taken as a file.
    if (path.compare(0, testcard.size(), testcard) == 0) {
        const Size size = parse_size(path.substr(testcard.size()), "testcard:");
        check_picture_size(size.width, size.height, "testcard:");
        return std::unique_ptr<Source>(new StillSource(make_testcard(size.width, size.height), fmt));
    }
    if (!is_video_input(path))
        return std::unique_ptr<Source>(new StillSource(read_png(path), fmt));
    return std::unique_ptr<Source>(new VideoSource(path, fmt, scale_width, scale_height));
}

} // namespace show
} // namespace cli
