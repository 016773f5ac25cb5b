/* SPDX-License-Identifier: MIT */
// The muxer stage: the output container chosen from the file's name, its
// streams added, and the encoded and copied packets written into it
// through the output file, which becomes the output only when the whole
// file is written.
#pragma once

#include "container.h"
#include "ffmpeg.h"

#include "../video.h"

#include <memory>
#include <string>
#include <vector>

namespace cli {
namespace video {

class Muxer {
public:
    // Throws UsageError for an output that cannot be a video file, and
    // std::runtime_error for a name that gives no container.
    explicit Muxer(const VideoOptions &options);

    AVFormatContext *context() const { return out_.get(); }
    // The container holds one video stream and nothing else (an elementary
    // or raw stream: .h264, .yuv, .y4m).
    bool video_only() const { return video_only_; }

    // The output's video stream, for encoder's packets, with in's marks and
    // tags.
    void add_video(const AVCodecContext *encoder, const AVStream *in);
    // The header, once every stream is added; raw_video: the video is
    // rawvideo.
    void write_header(bool raw_video);
    // A packet of the video, in the encoder's time base from. frames: how
    // many were encoded before, for messages.
    void write_video(AVPacket *packet, AVRational from, unsigned long frames);
    // A packet of another stream, in its output stream's time base.
    void write_other(AVPacket *packet, unsigned long frames);
    // The trailer written and the file made the output.
    void finish();

private:
    void write(AVPacket *packet, unsigned long frames);

    const VideoOptions &options_;
    // Destroyed in reverse: the output context, then the sink it writes
    // through, whose file goes last, so that a failed run removes it after
    // the writes have stopped.
    std::unique_ptr<OutputSink> sink_;
    OutputContext out_;
    bool video_only_ = false;
    AVStream *video_ = nullptr;
    std::vector<int64_t> last_dts_; // each output stream's, in its time base
};

} // namespace video
} // namespace cli
