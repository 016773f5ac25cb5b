/* SPDX-License-Identifier: MIT */
// The scheduler: the one place that knows the whole pipeline of a run.
// It owns the stages (demuxer, video decoder, conversion and plug-in,
// encoder, muxer, and the other streams), none of which knows another, and
// moves the work between them in one direction: each packet read goes to
// the video decoder or to its stream; each frame decoded, inside the range
// asked for, into the pipeline; each frame the pipeline has finished into
// the encoder; each packet an encoder or stream has finished into the
// muxer. It pulls what a stage has finished; no stage calls back.
#pragma once

#include "conversion.h"
#include "decode.h"
#include "demux.h"
#include "encoder.h"
#include "ffmpeg.h"
#include "mux.h"
#include "pipeline.h"
#include "streams.h"

#include "../video.h"
#include <tools/common/progress.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace cli {
namespace video {

class Scheduler {
public:
    // Every stage set up, and the output's header written; throws what a
    // stage throws.
    Scheduler(const VideoOptions &options, const VideoFilter &filter);
    // The whole input through the stages, and the output kept.
    void run();

private:
    EncoderRequest encoder_request() const;
    void set_range();
    // false: stopped before the input's end, by the range or a read error.
    bool read_input();
    void finish(bool ended);

    void route(AVPacket *packet);
    void decode(const AVPacket *packet);
    void take_frame(const AVFrame *frame);
    void filter_frame(const AVFrame *frame);
    void pull_converted(bool wait);
    void encode(const AVFrame *frame);
    void give_other(size_t index, AVPacket *packet);
    void release_held(int64_t before);
    void pull_other(size_t index);
    bool others_done() const;

    void damaged(const std::string &what);
    void settle_damage();
    void check_whole();

    const VideoOptions &options_;
    const VideoFilter &filter_;

    // The stages, destroyed in reverse: the pipeline's threads stop first,
    // and the muxer's output file goes after everything that writes to it.
    Demuxer demuxer_;
    VideoDecoder decoder_;
    ConversionPlan plan_;
    Muxer muxer_;
    VideoEncoder encoder_;
    std::vector<std::unique_ptr<OtherStream>> others_; // by input stream; null: not written
    std::vector<bool> other_done_;                      // past the range asked for
    // With --frames: each stream's packets from the first at or after
    // taken_end_, with their times (AV_NOPTS_VALUE: none), in order; past
    // the last frame, those of the range wait for the input's end.
    std::vector<std::deque<std::pair<int64_t, PacketPtr>>> held_;
    int64_t taken_end_ = INT64_MIN; // where the frames taken so far end
    FramePtr decoded_;
    std::unique_ptr<FramePipeline> pipeline_;
    std::unique_ptr<Progress> progress_;

    unsigned long frames_ = 0;       // encoded
    unsigned long frames_taken_ = 0; // given to the pipeline
    std::string damage_; // with --keep-going, what was wrong with the input
    // Without it, in a run with an end: the damage met before the decoder
    // gave the range's last frame, which may lie past that end.
    std::string held_damage_;
    // The output's 0 and the end of the range asked for, in the input's
    // time, AV_TIME_BASE units.
    int64_t start_ = 0;
    int64_t end_ = INT64_MAX;
    bool whole_file_ = true;
    bool video_done_ = false;
    int64_t last_pts_ = AV_NOPTS_VALUE; // the last frame's, in the encoder's time base
};

} // namespace video
} // namespace cli
