// SPDX-License-Identifier: MIT
#include "container.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

namespace cli {
namespace video {

// Carries a muxer's output into the output file, and finds out by trial whether a container
// accepts a stream. attach() must come before muxing and commit(), and it hands libavformat this
// sink's address, so the sink must not move afterwards. libavformat then calls write() and seek(),
// which return failures as error codes, while the text of the first write exception waits in
// error_ for commit() or error().
OutputSink::OutputSink(const std::string &name) : name_(name), file_(name) {}

void OutputSink::attach(AVFormatContext *out)
{
    const int io_size = 1 << 16;
    uint8_t *buffer = static_cast<uint8_t *>(checked(av_malloc(io_size), "the output"));
    AVIOContext *io = avio_alloc_context(buffer, io_size, 1, this, nullptr, write, seek);
    if (!io) {
        // The buffer passes to the I/O context only on success, so here it is still ours to free.
        av_free(buffer);
        fail("out of memory while setting up the output");
    }
    io_.reset(io);
    // A FIFO or device cannot seek; the container is told, and one that
    // must seek (MP4) says so.
    io->seekable = lseek(file_.fd(), 0, SEEK_CUR) >= 0 ? AVIO_SEEKABLE_NORMAL : 0;
    out->pb = io;
    out->flags |= AVFMT_FLAG_CUSTOM_IO;
}

void OutputSink::commit()
{
    // Up to 64 KiB may still sit in the I/O buffer, and flushing can itself fail, so the errors
    // are checked only afterwards.
    avio_flush(io_.get());
    if (io_->error < 0 || !error_.empty())
        fail(error("write error", io_->error));
    file_.commit();
}

std::string OutputSink::error(const std::string &what, int error) const
{
    if (!error_.empty())
        return error_;
    return name_ + ": " + what + ": " + av_error(error);
}

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int OutputSink::write(void *opaque, const uint8_t *data, int size)
#else
int OutputSink::write(void *opaque, uint8_t *data, int size)
#endif
{
    OutputSink *sink = static_cast<OutputSink *>(opaque);
    try {
        sink->file_.write(data, size_t(size));
    } catch (const std::exception &e) {
        // Later writes may fail as a consequence of the first, so its message is not overwritten.
        if (sink->error_.empty())
            sink->error_ = e.what();
        return AVERROR(EIO);
    }
    return size;
}

int64_t OutputSink::seek(void *opaque, int64_t offset, int whence)
{
    OutputSink *sink = static_cast<OutputSink *>(opaque);
    const int fd = sink->file_.fd();
    // AVSEEK_SIZE asks for the file's size and must leave the position alone.
    if (whence & AVSEEK_SIZE) {
        struct stat64 st;
        return fstat64(fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    }
    // 64-bit offsets on a 32-bit target too.
    const off64_t at = lseek64(fd, off64_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

bool container_takes(const AVOutputFormat *container, const AVCodecParameters *par,
                     AVRational time_base)
{
    const int answer = avformat_query_codec(container, par->codec_id, FF_COMPLIANCE_NORMAL);
    // Only a plain 0 settles it; 1 and negative answers both go on to the trial header.
    if (answer == 0)
        return false;
    AVFormatContext *trial = nullptr;
    if (avformat_alloc_output_context2(&trial, container, nullptr, nullptr) < 0 || !trial)
        fail("out of memory while setting up the output");
    OutputContext owner(trial);
    AVStream *copy = checked(avformat_new_stream(trial, nullptr), "the output");
    if (avcodec_parameters_copy(copy->codecpar, par) < 0)
        fail("out of memory while setting up the output");
    // A tag copied from another container may be refused by this one; 0 lets the muxer choose its
    // own.
    copy->codecpar->codec_tag = 0;
    copy->time_base = time_base;
    if (avio_open_dyn_buf(&trial->pb) < 0)
        fail("out of memory while setting up the output");
    trial->pb->seekable = AVIO_SEEKABLE_NORMAL;
    const bool taken = avformat_write_header(trial, nullptr) >= 0;
    forget_log();
    uint8_t *bytes = nullptr;
    avio_close_dyn_buf(trial->pb, &bytes);
    av_free(bytes);
    // Closing the buffer freed its context, so the pointer is cleared before owner releases trial.
    trial->pb = nullptr;
    return taken;
}

bool container_takes_h264(const AVOutputFormat *container)
{
    const int answer = avformat_query_codec(container, AV_CODEC_ID_H264, FF_COMPLIANCE_NORMAL);
    // A negative answer means the container cannot tell, so a small made-up 64x64 stream is tried
    // instead.
    if (answer >= 0)
        return answer == 1;
    AVCodecParameters *par = checked(avcodec_parameters_alloc(), "the output");
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_H264;
    par->width = 64;
    par->height = 64;
    par->format = AV_PIX_FMT_YUV420P;
    bool taken = false;
    try {
        taken = container_takes(container, par, AVRational{1, 90000});
    } catch (...) {
        avcodec_parameters_free(&par);
        throw;
    }
    avcodec_parameters_free(&par);
    return taken;
}

} // namespace video
} // namespace cli
