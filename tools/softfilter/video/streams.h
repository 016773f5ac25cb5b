/* SPDX-License-Identifier: MIT */
// The input's audio and subtitle streams in the output: copied packet for
// packet, or decoded and encoded again in the container's own codec where
// the container cannot hold theirs.
#pragma once

#include "ffmpeg.h"
#include "other_stream.h"

#include "../video.h"

#include <memory>
#include <string>
#include <vector>

namespace cli {
namespace video {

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
