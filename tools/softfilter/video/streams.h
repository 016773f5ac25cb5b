/* SPDX-License-Identifier: MIT */
// The input's audio and subtitle streams in the output: copied packet for
// packet, or decoded and encoded again in the container's own codec where
// the container cannot hold theirs. Each takes its input stream's packets
// and gives the output's, pulled in turn.
#pragma once

#include "ffmpeg.h"

#include "../video.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace cli {
namespace video {

class OtherStream {
public:
    virtual ~OtherStream() = default;
    // A packet of the input stream, its timestamps moved so that 0 is the
    // output's start, in the input stream's time base. Packets before 0 are
    // not given. The packet may be left empty.
    virtual void send(AVPacket *packet) = 0;
    // After the last packet: what the codecs still hold is given out too.
    virtual void finish() = 0;
    // The next packet for the output, in its output stream's time base and
    // with its index, until the next call; null: none yet.
    AVPacket *receive();

protected:
    // A packet for the output: its data is taken, and it is left empty.
    void give(AVPacket *packet);

private:
    std::deque<PacketPtr> ready_;
    PacketPtr given_;
};

// Audio and subtitles are copied packet for packet where the container
// holds their codec, else re-encoded to its own, as the options say;
// anything else is left out, with a word about it. The new streams of out,
// by the input's stream (null: not written).
std::vector<std::unique_ptr<OtherStream>> map_other_streams(const VideoOptions &options,
                                                            const AVFormatContext *in,
                                                            int video_index, AVFormatContext *out,
                                                            bool video_only);

} // namespace video
} // namespace cli
