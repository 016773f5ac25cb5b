/* SPDX-License-Identifier: MIT */
// What every audio or subtitle stream of the output is to the scheduler:
// it takes its input stream's packets and gives the output's, pulled in
// turn.
#pragma once

#include "ffmpeg.h"

#include <deque>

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

// A new stream of out for in, with in's marks and tags.
AVStream *new_stream(const AVStream *in, AVFormatContext *out);

} // namespace video
} // namespace cli
