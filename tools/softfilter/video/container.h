/* SPDX-License-Identifier: MIT */
// The output container: written through the atomic output file, and asked
// which streams it can hold.
#pragma once

#include "ffmpeg.h"

#include "../output_file.h"

#include <string>

namespace cli {
namespace video {

// Where libavformat writes, and seeks back to fix up headers (MP4's index):
// the output file. Nothing may be thrown through the C library: the first
// error is kept and reported after the call.
class OutputSink {
public:
    explicit OutputSink(const std::string &name);

    // An I/O context for out, writing into the file; the context is owned
    // here, and out must be freed before this sink.
    void attach(AVFormatContext *out);
    // The file's bytes flushed and checked, then made the output.
    void commit();
    // The error the file gave, else what plus the library's.
    std::string error(const std::string &what, int error) const;

private:
#if LIBAVFORMAT_VERSION_MAJOR >= 61
    static int write(void *opaque, const uint8_t *data, int size);
#else
    static int write(void *opaque, uint8_t *data, int size);
#endif
    static int64_t seek(void *opaque, int64_t offset, int whence);

    std::string name_;
    // Destroyed in reverse: the I/O context, then the file last, so that a
    // failed run removes it after the writes have stopped.
    OutputFile file_;
    std::string error_;
    IoContext io_;
};

// Whether a container takes a stream of these parameters: asked of the
// container, then, unless it said no, tried with a header written to memory,
// since some say yes and then refuse at the header (FLAC in MP4), and some
// cannot say (MPEG-TS).
bool container_takes(const AVOutputFormat *container, const AVCodecParameters *par,
                     AVRational time_base);

// Whether a container takes H.264 video.
bool container_takes_h264(const AVOutputFormat *container);

} // namespace video
} // namespace cli
