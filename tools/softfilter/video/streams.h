/* SPDX-License-Identifier: MIT */
// The input's audio and subtitle streams in the output: copied packet for
// packet, or decoded and encoded again in the container's own codec where
// the container cannot hold theirs.
#pragma once

#include "ffmpeg.h"

#include <functional>
#include <memory>
#include <string>

namespace cli {
namespace video {

// Writes one packet of an output stream, timestamps in that stream's time
// base, into the container.
using PacketWriter = std::function<void(AVPacket *)>;

class OtherStream {
public:
    virtual ~OtherStream() = default;
    // A packet of the input stream, its timestamps moved so that 0 is the
    // output's start, in the input stream's time base. Packets before 0 are
    // not given.
    virtual void packet(AVPacket *packet) = 0;
    // After the last packet: what the codecs still hold is written.
    virtual void finish() = 0;
};

// The output stream's codec when the container cannot hold the input's:
// the container's own for the stream's kind, with an encoder in this
// FFmpeg build that can take the stream; AV_CODEC_ID_NONE when there is
// none, and why in *reason.
AVCodecID reencoded_codec(const AVOutputFormat *container, const AVStream *in,
                          std::string *reason);

// A new stream of out for in, and what carries in's packets there.
// Copied: the packets as they are. Re-encoded: into codec, which
// reencoded_codec() gave. what names the stream in messages.
std::unique_ptr<OtherStream> copy_stream(const AVStream *in, AVFormatContext *out,
                                         const PacketWriter &write);
std::unique_ptr<OtherStream> reencode_stream(const AVStream *in, AVCodecID codec,
                                             AVFormatContext *out, const PacketWriter &write,
                                             const std::string &what);

} // namespace video
} // namespace cli
