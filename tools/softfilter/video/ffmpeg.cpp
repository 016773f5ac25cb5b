// SPDX-License-Identifier: MIT
#include "ffmpeg.h"

#include <tools/common/text.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace cli {
namespace video {

namespace {

std::mutex log_mutex;
std::string last_log;
const void *last_log_source = nullptr; // the context that logged it

// The libraries' messages end, at times, in advice for the ffmpeg
// program's own flags ("add '-strict -2' if you want to use it", "set
// strict_std_compliance to ..."), which mean nothing to a softfilter user:
// each sentence, clause or line that gives such advice is dropped (the
// advice is at times a line of its own after the reason, with no stop
// between), from the clause that gives it to the sentence's end: "And
// using 'strict -1' also yuv444p9, yuv422p9, ... pixel formats." goes
// whole.
std::string without_tool_advice(const std::string &line)
{
    static const char *const advice[] = {"-strict", "'strict ", "strict_std_compliance", "ffmpeg -",
                                         "-vf ", "-pix_fmt", "-c:v", "-vcodec"};
    static const char ends[] = ",;.\n\r";
    std::string kept;
    size_t from = 0;
    bool advising = false; // in a sentence that gave advice
    while (from < line.size()) {
        size_t end = line.find_first_of(ends, from);
        // A dot inside a number or a name ("1.5", "libx264.so") ends nothing.
        while (end != std::string::npos && line[end] == '.' && end + 1 < line.size() &&
               line[end + 1] != ' ')
            end = line.find_first_of(ends, end + 1);
        const size_t stop = end == std::string::npos ? line.size() : end + 1;
        const std::string clause = line.substr(from, stop - from);
        bool advises = advising;
        for (const char *words : advice)
            advises = advises || clause.find(words) != std::string::npos;
        if (!advises)
            kept += clause;
        advising = advises && end != std::string::npos && line[end] != '.' && line[end] != '\n' &&
                   line[end] != '\r';
        from = stop;
    }
    while (!kept.empty() && (kept.back() == ' ' || kept.back() == ',' || kept.back() == ';' ||
                             kept.back() == '\n' || kept.back() == '\r'))
        kept.pop_back();
    // One line in the message.
    for (char &c : kept)
        if (c == '\n' || c == '\r')
            c = ' ';
    return kept;
}

void keep_log(void *source, int level, const char *format, va_list args)
{
    if (level > AV_LOG_ERROR)
        return;
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    size_t length = std::strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == ' '))
        line[--length] = '\0';
    if (length == 0)
        return;
    std::lock_guard<std::mutex> lock(log_mutex);
    last_log = without_tool_advice(std::string(line, length));
    last_log_source = source;
}

} // namespace

void keep_library_log() { av_log_set_callback(keep_log); }

void forget_log()
{
    std::lock_guard<std::mutex> lock(log_mutex);
    last_log.clear();
}

std::string av_error(int error, const void *source)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    std::string message = text;
    std::lock_guard<std::mutex> lock(log_mutex);
    if (!last_log.empty() && last_log != message && (!source || source == last_log_source))
        message += " (" + last_log + ")";
    last_log.clear();
    return message;
}

void fail(const std::string &message) { throw std::runtime_error(message); }

void warn(const std::string &message)
{
    // File names inside are the user's: escaped, as errors are, so that
    // none can forge a line or drive the terminal.
    std::fprintf(stderr, "softfilter apply: warning: %s\n", printable(message).c_str());
}

const char *media_name(AVMediaType type)
{
    const char *name = av_get_media_type_string(type);
    return name ? name : "unknown";
}

std::string codec_name(AVCodecID id)
{
    const char *name = avcodec_get_name(id);
    return name ? name : "unknown";
}

std::string pix_fmt_name(AVPixelFormat fmt)
{
    const char *name = av_get_pix_fmt_name(fmt);
    return name ? name : "unknown";
}

bool is_rgb(AVPixelFormat fmt)
{
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(fmt);
    return desc && (desc->flags & AV_PIX_FMT_FLAG_RGB);
}

std::string pix_fmt_list(const AVPixelFormat *fmts)
{
    std::string list;
    for (; fmts && *fmts != AV_PIX_FMT_NONE; fmts++) {
        const char *name = av_get_pix_fmt_name(*fmts);
        if (!name)
            continue;
        if (!list.empty())
            list += ", ";
        list += name;
    }
    return list;
}

bool has_pix_fmt(const AVPixelFormat *fmts, AVPixelFormat fmt)
{
    for (; fmts && *fmts != AV_PIX_FMT_NONE; fmts++)
        if (*fmts == fmt)
            return true;
    return false;
}

} // namespace video
} // namespace cli
