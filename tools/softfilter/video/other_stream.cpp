// SPDX-License-Identifier: MIT
#include "other_stream.h"

namespace cli {
namespace video {

AVPacket *OtherStream::receive()
{
    // When nothing is queued, given_ is left alone; otherwise the new packet takes the place of
    // the one handed out last.
    if (ready_.empty())
        return nullptr;
    given_ = std::move(ready_.front());
    ready_.pop_front();
    return given_.get();
}

void OtherStream::give(AVPacket *packet)
{
    // Allocated before anything is moved, so a failure here leaves the data in the caller's
    // packet.
    PacketPtr ready(checked(av_packet_alloc(), "the packets"));
    av_packet_move_ref(ready.get(), packet);
    ready_.push_back(std::move(ready));
}

AVStream *new_stream(const AVStream *in, AVFormatContext *out)
{
    AVStream *stream = checked(avformat_new_stream(out, nullptr), "the output");
    stream->disposition = in->disposition;
    av_dict_copy(&stream->metadata, in->metadata, 0);
    return stream;
}

} // namespace video
} // namespace cli
