/* SPDX-License-Identifier: MIT */
// The demuxer stage: the input file opened, its video stream chosen, and
// its packets read one at a time with the clock mended where it jumps.
#pragma once

#include "ffmpeg.h"

#include "../video.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cli {
namespace video {

class Demuxer {
public:
    // Throws std::runtime_error naming the input when it cannot be read or
    // holds no video that can be decoded.
    explicit Demuxer(const VideoOptions &options);

    AVFormatContext *context() const { return in_.get(); }
    int video_index() const { return video_index_; }
    AVStream *video() const { return in_->streams[video_index_]; }
    const AVCodec *video_decoder() const { return decoder_; }
    // The video's frame rate as guessed; one that names no rate is taken
    // as 25 frames a second, as FFmpeg's tools take it.
    AVRational frame_rate() const { return frame_rate_; }
    // Where the input's clock starts, in AV_TIME_BASE units.
    int64_t start_time() const;
    // How long the input is, in seconds, as its header or its video stream
    // says; -1: not known.
    double seconds() const;

    // To the key frame before at (AV_TIME_BASE units), or from the
    // beginning where the input cannot seek.
    void seek(int64_t at);
    // The next packet into packet, its clock mended: 0, AVERROR_EOF, or
    // another error of the input.
    int read(AVPacket *packet);
    // At the input's end: unless empty, how the file was cut short (a file
    // cut short still says, in its index or header, how long it was).
    std::string cut_short() const;

private:
    void choose_video();
    void mend_clock(AVPacket *packet);
    void note_end(const AVPacket *packet);

    const VideoOptions &options_;
    InputContext in_;
    int video_index_ = -1;
    const AVCodec *decoder_ = nullptr;
    AVRational frame_rate_{25, 1};
    int64_t clock_offset_ = 0;      // what mend_clock() adds, in AV_TIME_BASE units
    std::vector<int64_t> next_dts_; // each stream's next expected dts, the same units
    int64_t read_end_ = AV_NOPTS_VALUE; // the latest time a packet reached, the same units
};

// A packet's timestamps moved by by.
void shift_packet(AVPacket *packet, int64_t by);

} // namespace video
} // namespace cli
