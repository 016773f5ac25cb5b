// SPDX-License-Identifier: MIT
// softfilter apply on video files, end to end: clips that the ffmpeg program
// makes, run through the built program and both plug-ins, and the results
// read back with ffprobe and ffmpeg.
#include <subprocess.h>
#include <temp_files.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using test::read_file;
using test::write_file;

// A scratch folder of this program's tests.
struct TempDir : test::TempDir {
    TempDir() : test::TempDir("video") {}
};

const std::string softfilter = SOFTFILTER_BIN;
const std::string kessrow = SOFTFILTER_KESSROW_PATH;
const std::string tolvane = SOFTFILTER_TOLVANE_PATH;

using Result = test::ProgramResult;

Result run(const std::vector<std::string> &args) { return test::run_program(softfilter, args); }

std::string describe(const Result &r)
{
    return "status " + std::to_string(r.status) + (r.exited ? "" : " (signal)") +
           "\nstderr: " + r.err;
}

#if SOFTFILTER_VIDEO_ON

const std::string ffmpeg = SOFTFILTER_FFMPEG;
const std::string ffprobe = SOFTFILTER_FFPROBE;

// Runs an FFmpeg program that must succeed; its standard output.
std::string tool(const std::string &program, const std::vector<std::string> &args)
{
    const Result r = test::run_host_program(program, args);
    if (!r.exited || r.status != 0)
        throw std::runtime_error(program + " failed: " + r.err);
    return r.out;
}

// ---------------------------------------------------------------- probing

// "key=value" lines of ffprobe's default writer, one map per section.
std::vector<std::map<std::string, std::string>> sections(const std::string &text)
{
    std::vector<std::map<std::string, std::string>> result;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("[/", 0) == 0)
            continue;
        if (line.size() > 1 && line[0] == '[') {
            result.emplace_back();
            continue;
        }
        const size_t equals = line.find('=');
        if (equals != std::string::npos && !result.empty())
            result.back()[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return result;
}

struct Probe {
    std::vector<std::map<std::string, std::string>> streams;
    double duration = -1;

    const std::map<std::string, std::string> *first(const std::string &type) const
    {
        for (const auto &stream : streams)
            if (stream.count("codec_type") && stream.at("codec_type") == type)
                return &stream;
        return nullptr;
    }
};

Probe probe(const std::string &path)
{
    Probe result;
    // MPEG-TS lists its streams under its programs too: each once.
    std::set<std::string> seen;
    for (auto &stream : sections(tool(ffprobe, {"-v", "error", "-count_frames", "-show_entries",
                                                "stream=index,codec_type,codec_name,width,height,"
                                                "pix_fmt,sample_aspect_ratio,r_frame_rate,avg_frame_rate,nb_frames,"
                                                "nb_read_frames,sample_rate,channels",
                                                path})))
        if (stream.count("codec_type") && seen.insert(stream["index"]).second)
            result.streams.push_back(stream);
    const auto format = sections(tool(ffprobe, {"-v", "error", "-show_entries", "format=duration", path}));
    if (!format.empty() && format[0].count("duration"))
        result.duration = std::atof(format[0].at("duration").c_str());
    return result;
}

// An AVI of what the ffmpeg options give, its first video (MPEG-4, which
// FFmpeg's AVI writer tags FMP4) marked as AVS2: a codec FFmpeg knows by
// name, and has no decoder for.
void write_avi_marked_avs2(const std::string &path, const std::vector<std::string> &inputs_and_maps)
{
    std::vector<std::string> args{"-v", "error", "-y"};
    args.insert(args.end(), inputs_and_maps.begin(), inputs_and_maps.end());
    args.insert(args.end(), {"-c", "copy", "-c:v:0", "mpeg4", path});
    tool(ffmpeg, args);
    std::string bytes = read_file(path);
    for (size_t at = bytes.find("FMP4"); at != std::string::npos; at = bytes.find("FMP4", at))
        bytes.replace(at, 4, "AVS2");
    write_file(path, bytes);
}

// Every packet of the streams a map selects (a:0, s), with its timestamps
// and a hash of its bytes, as copied out of the container.
std::string packets(const std::string &path, const std::string &map)
{
    return tool(ffmpeg, {"-v", "error", "-i", path, "-map", map, "-c", "copy", "-f", "framemd5", "-"});
}

// The video's frames as tightly packed raw pixels.
std::string frames(const std::string &path, const std::string &pix_fmt)
{
    // Every frame once, as stored: no frames made up to fill a constant rate.
    return tool(ffmpeg, {"-v", "error", "-i", path, "-map", "0:v:0", "-vsync", "passthrough", "-f",
                         "rawvideo", "-pix_fmt", pix_fmt, "-"});
}

// The cues of a SubRip text: when each is shown, in seconds, and its text.
struct Cue {
    double start, end;
    std::string text;
};

std::vector<Cue> cues(const std::string &srt)
{
    std::vector<Cue> result;
    std::istringstream lines(srt);
    std::string line;
    const auto seconds = [](const std::string &t) {
        return std::atof(t.substr(0, 2).c_str()) * 3600 + std::atof(t.substr(3, 2).c_str()) * 60 +
               std::atof(t.substr(6, 2).c_str()) + std::atof(t.substr(9, 3).c_str()) / 1000;
    };
    while (std::getline(lines, line)) {
        const size_t arrow = line.find(" --> ");
        if (arrow != std::string::npos && line.size() >= arrow + 17) {
            result.push_back({seconds(line.substr(0, 12)), seconds(line.substr(arrow + 5, 12)), ""});
        } else if (!result.empty() && !line.empty()) {
            result.back().text += line + "\n";
        }
    }
    return result;
}

// ---------------------------------------------------------------- the model

// Both filters put the picture at the top left of a zeroed frame: the input
// cut to the output size, on black. Frames of bytes_per_pixel each; with
// four bytes, the X byte is not compared, so it is zeroed here.
std::string on_black(const std::string &in, unsigned in_w, unsigned in_h, unsigned out_w,
                     unsigned out_h, unsigned bpp)
{
    const size_t in_frame = size_t(in_w) * in_h * bpp, out_frame = size_t(out_w) * out_h * bpp;
    const size_t count = in.size() / in_frame;
    std::string out(count * out_frame, '\0');
    for (size_t f = 0; f < count; f++)
        for (unsigned y = 0; y < std::min(in_h, out_h); y++)
            std::memcpy(&out[f * out_frame + size_t(y) * out_w * bpp],
                        &in[f * in_frame + size_t(y) * in_w * bpp], size_t(std::min(in_w, out_w)) * bpp);
    return out;
}

void clear_x(std::string &bgr0)
{
    for (size_t i = 3; i < bgr0.size(); i += 4)
        bgr0[i] = 0;
}

// XRGB8888 to RGB565 by keeping the top bits, as the filter's input is made.
std::string to_rgb565(const std::string &bgr0)
{
    std::string out(bgr0.size() / 2, '\0');
    for (size_t i = 0, o = 0; i + 3 < bgr0.size(); i += 4, o += 2) {
        const unsigned b = uint8_t(bgr0[i]), g = uint8_t(bgr0[i + 1]), r = uint8_t(bgr0[i + 2]);
        const unsigned v = (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
        out[o] = char(v & 0xff);
        out[o + 1] = char(v >> 8);
    }
    return out;
}

// The mean absolute difference of two byte strings of one length, the X
// bytes of bgr0 left out.
double mean_difference(const std::string &a, const std::string &b)
{
    double sum = 0;
    size_t counted = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) {
        if (i % 4 == 3)
            continue;
        sum += std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i])));
        counted++;
    }
    return counted ? sum / double(counted) : 1e9;
}

// ---------------------------------------------------------------- clips

// Made once: two seconds at 30 fps with a tone, and the same with a
// subtitle track, lossless; and sound alone.
class Video : public ::testing::Test {
protected:
    static TempDir *clips;
    static std::string mp4, mkv, sound;
    static std::string mkv_frames; // clip.mkv's frames as bgr0

    static void SetUpTestSuite()
    {
        clips = new TempDir;
        mp4 = *clips / "clip.mp4";
        mkv = *clips / "clip.mkv";
        sound = *clips / "sound.m4a";
        const std::string srt = *clips / "clip.srt";
        write_file(srt, "1\n00:00:00,200 --> 00:00:01,000\nHello\n\n"
                        "2\n00:00:01,200 --> 00:00:01,800\nWorld\n");
        const std::vector<std::string> sources = {
            "-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=30:duration=2",
            "-f", "lavfi", "-i", "sine=frequency=440:duration=2"};
        std::vector<std::string> args = sources;
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                 "-c:a", "aac", mp4});
        tool(ffmpeg, args);
        args = sources;
        args.insert(args.end(), {"-i", srt, "-map", "0", "-map", "1", "-map", "2", "-c:v", "ffv1",
                                 "-pix_fmt", "bgr0", "-c:a", "flac", "-c:s", "srt", mkv});
        tool(ffmpeg, args);
        tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", sound});
        mkv_frames = frames(mkv, "bgr0");
        clear_x(mkv_frames);
    }
    static void TearDownTestSuite()
    {
        delete clips;
        clips = nullptr;
    }
};

TempDir *Video::clips = nullptr;
std::string Video::mp4, Video::mkv, Video::sound, Video::mkv_frames;

TEST_F(Video, EachPlugInKeepsFramesRateLengthAndSoundAndShowsItsFrames)
{
    TempDir dir;
    const std::string audio = packets(mp4, "0:a");
    std::string in_frames = frames(mp4, "bgr0");
    clear_x(in_frames);

    struct Case {
        const char *name;
        std::string plugin;
        std::vector<std::string> options;
        unsigned width, height;
        // The largest mean difference from the filter's model, in levels of
        // 255; 0: the frames are not compared. On this clip of sharp colour
        // edges, H.264 and the conversions to RGB and back lose 2.6 (4.5
        // through RGB565); swapped channels are 80. The exact checks are
        // with a lossless codec, below.
        double tolerance;
    };
    const Case cases[] = {
        {"kessrow", kessrow, {}, 96, 80, 4},
        {"kessrow px=4, rgb565", kessrow, {"--set", "px=4", "--format", "rgb565"}, 96, 72, 6},
        {"tolvane", tolvane, {}, 240, 180, 4},
        {"kessrow at a handheld's size", kessrow, {"--scale", "240x160"}, 240, 176, 0},
        {"tolvane scaled down", tolvane, {"--scale", "48x32", "--crf", "30"}, 240, 180, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"apply", c.plugin};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {mp4, dir / "out.mp4"});
        const Result r = run(args);
        ASSERT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(r.err, "") << "nothing on standard error when it is not a terminal";

        const Probe p = probe(dir / "out.mp4");
        ASSERT_EQ(p.streams.size(), 2u);
        const auto *video = p.first("video");
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->at("codec_name"), "h264");
        EXPECT_EQ(video->at("pix_fmt"), "yuv420p");
        EXPECT_EQ(video->at("width"), std::to_string(c.width));
        EXPECT_EQ(video->at("height"), std::to_string(c.height));
        EXPECT_EQ(video->at("r_frame_rate"), "30/1");
        EXPECT_EQ(video->at("nb_read_frames"), "60");
        EXPECT_NEAR(p.duration, 2.0, 0.05);
        EXPECT_EQ(packets(dir / "out.mp4", "0:a"), audio) << "the sound, packet for packet";

        if (c.tolerance > 0) {
            const std::string want = on_black(in_frames, 96, 64, c.width, c.height, 4);
            std::string got = frames(dir / "out.mp4", "bgr0");
            clear_x(got);
            ASSERT_EQ(got.size(), want.size());
            EXPECT_LT(mean_difference(got, want), c.tolerance);
        }
    }
    EXPECT_EQ(dir.entries(), std::set<std::string>{"out.mp4"});
}

TEST_F(Video, LosslessCodecsGiveTheFilterOutputExactlyAndSubtitlesAreCopied)
{
    TempDir dir;
    // FFV1 in Matroska, XRGB8888 through: every byte but X.
    for (const std::string &plugin : {kessrow, tolvane}) {
        SCOPED_TRACE(plugin);
        const bool is_kessrow = plugin == kessrow;
        const Result r = run({"apply", plugin, "--codec", "ffv1", mkv, dir / "out.mkv"});
        ASSERT_EQ(r.status, 0) << describe(r);
        const Probe p = probe(dir / "out.mkv");
        ASSERT_EQ(p.streams.size(), 3u);
        EXPECT_EQ(p.first("video")->at("codec_name"), "ffv1");
        EXPECT_EQ(p.first("video")->at("pix_fmt"), "bgr0");
        EXPECT_EQ(p.first("video")->at("nb_read_frames"), "60");
        EXPECT_NEAR(p.duration, 2.0, 0.05);
        EXPECT_EQ(packets(dir / "out.mkv", "0:a"), packets(mkv, "0:a"));
        EXPECT_EQ(packets(dir / "out.mkv", "0:s"), packets(mkv, "0:s"));

        std::string got = frames(dir / "out.mkv", "bgr0");
        clear_x(got);
        const std::string want = is_kessrow ? on_black(mkv_frames, 96, 64, 96, 80, 4)
                                            : on_black(mkv_frames, 96, 64, 240, 180, 4);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want) << "mean difference " << mean_difference(got, want);
    }

    // Raw video: in NUT the filter's own pixels, RGB565's 16-bit words
    // themselves; Matroska and AVI hold raw RGB as a bitmap of 24 bits,
    // which gives back every pixel's R, G and B bytes (RGB565's widened as
    // FFmpeg reads the NUT file's words).
    const std::string words = dir / "raw565.nut";
    Result r = run({"apply", kessrow, "--format", "rgb565", "--codec", "rawvideo", mkv, words});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(probe(words).first("video")->at("pix_fmt"), "rgb565le");
    const std::string want = on_black(to_rgb565(mkv_frames), 96, 64, 96, 80, 2);
    const std::string got = frames(words, "rgb565le");
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    struct Raw {
        const char *output, *format, *pix_fmt;
    };
    const Raw raws[] = {{"raw.nut", "xrgb8888", "bgr0"}, {"raw.mkv", "xrgb8888", "bgr24"},
                        {"raw.avi", "xrgb8888", "bgr24"}, {"raw.mkv", "rgb565", "bgr24"},
                        {"raw.avi", "rgb565", "bgr24"}};
    for (const Raw &raw : raws) {
        SCOPED_TRACE(std::string(raw.output) + " " + raw.format);
        const std::string out = dir / raw.output;
        r = run({"apply", kessrow, "--format", raw.format, "--codec", "rawvideo", "--audio", "none", mkv, out});
        ASSERT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(probe(out).first("video")->at("pix_fmt"), raw.pix_fmt);
        const bool wide = std::string(raw.format) == "xrgb8888";
        std::string pixels = frames(out, "bgr0"), want_pixels = wide ? on_black(mkv_frames, 96, 64, 96, 80, 4)
                                                                     : frames(words, "bgr0");
        clear_x(pixels);
        clear_x(want_pixels);
        ASSERT_EQ(pixels.size(), want_pixels.size());
        EXPECT_TRUE(pixels == want_pixels) << "mean difference " << mean_difference(pixels, want_pixels);
    }
}

// The first audio stream's frames, decoded, and the time from the first's
// start to the last's end, in seconds.
struct AudioSpan {
    size_t frames = 0;
    double length = 0;
};

AudioSpan audio_span(const std::string &path)
{
    AudioSpan span;
    double start = 1e9, end = 0;
    for (const auto &frame : sections(tool(ffprobe, {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                     "frame=best_effort_timestamp_time,pkt_duration_time", path})))
        if (frame.count("best_effort_timestamp_time") && frame.count("pkt_duration_time")) {
            const double at = std::atof(frame.at("best_effort_timestamp_time").c_str());
            start = std::min(start, at);
            end = std::max(end, at + std::atof(frame.at("pkt_duration_time").c_str()));
            span.frames++;
        }
    span.length = span.frames ? end - start : 0;
    return span;
}

TEST_F(Video, WhatAContainerCannotHoldIsReencodedToItsOwnCodecOrLeftOutAsAsked)
{
    TempDir dir;
    // MP4 holds neither FLAC (an experimental feature there) nor SubRip;
    // WebM neither AAC nor SubRip.
    const std::string subtitles = tool(ffmpeg, {"-v", "error", "-i", mkv, "-map", "0:s", "-f", "srt", "-"});
    // Sound at 8 kHz, a rate that MP2 does not take.
    const std::string low_rate = dir / "low_rate.mp4";
    tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=30:duration=2", "-f", "lavfi", "-i",
                  "sine=frequency=440:duration=2:sample_rate=8000", "-c:v", "libx264", "-preset", "ultrafast",
                  "-pix_fmt", "yuv420p", "-c:a", "aac", low_rate});
    // And at 96 kHz, above every rate MP2 takes.
    const std::string high_rate = dir / "high_rate.mp4";
    tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=30:duration=2", "-f", "lavfi", "-i",
                  "sine=frequency=440:duration=2:sample_rate=96000", "-c:v", "libx264", "-preset", "ultrafast",
                  "-pix_fmt", "yuv420p", "-c:a", "aac", high_rate});
    // Two channels that name no layout (Matroska's PCM).
    const std::string unnamed = dir / "unnamed.mkv";
    tool(ffmpeg, {"-v", "error", "-i", mp4, "-map", "0", "-c:v", "copy", "-c:a", "pcm_s16le", "-ac", "2", unnamed});
    // 83 frames of MP2's 1152 samples and one sample more, stored as one
    // last packet of its own: that sample is a last frame to the encoder.
    const std::string one_over = dir / "one_over.mkv";
    tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=30:duration=2", "-f", "lavfi", "-i",
                  "sine=frequency=440:sample_rate=48000:samples_per_frame=1152", "-af", "atrim=end_sample=95617",
                  "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", one_over});
    // Cues of one letter (one byte of WebVTT) and of no text at all (a
    // tag alone), beside a plain one.
    const std::string short_cues = dir / "short_cues.mkv";
    write_file(dir / "short_cues.srt", "1\n00:00:00,200 --> 00:00:00,600\na\n\n"
                                       "2\n00:00:00,800 --> 00:00:01,000\n{\\an8}\n\n"
                                       "3\n00:00:01,200 --> 00:00:01,800\nWorld\n");
    tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=30:duration=2", "-i",
                  dir / "short_cues.srt", "-map", "0", "-map", "1", "-c:v", "ffv1", "-c:s", "srt", short_cues});
    // A second video stream beside the first and the sound.
    const std::string two_videos = dir / "two_videos.mp4";
    tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=30:duration=2", "-f", "lavfi", "-i",
                  "testsrc2=size=64x48:rate=30:duration=2", "-f", "lavfi", "-i", "sine=duration=2", "-map", "0",
                  "-map", "1", "-map", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                  "-c:a", "aac", two_videos});
    // What each output of it must hold: every cue with text, at its times.
    const std::string short_cues_kept = "1\n00:00:00,200 --> 00:00:00,600\na\n\n"
                                        "2\n00:00:01,200 --> 00:00:01,800\nWorld\n";
    struct Case {
        const char *name;
        std::string input, output;
        std::vector<std::string> options;
        std::vector<std::string> codecs; // of the output's streams, in order
        std::vector<std::string> warnings;
        // The FFmpeg encoder that the sound is re-encoded with, whose own
        // re-encode of it the output must match ("": copied).
        std::string encoder = "";
        // The cues the output must hold, as SubRip ("": clip.mkv's).
        std::string kept_cues = "";
    };
    const Case cases[] = {
        {"FLAC and SubRip into MP4", mkv, "out.mp4", {}, {"h264", "aac", "mov_text"},
         {"stream 1 (audio, flac) is re-encoded to aac: the mp4 container of " + dir / "out.mp4" + " cannot hold flac",
          "stream 2 (subtitle, subrip) is re-encoded to mov_text: the mp4 container of " + dir / "out.mp4" + " cannot hold subrip"}, "aac"},
        {"FLAC and SubRip into WebM", mkv, "out.webm", {}, {"vp9", "opus", "webvtt"},
         {"stream 1 (audio, flac) is re-encoded to opus", "stream 2 (subtitle, subrip) is re-encoded to webvtt"}, "libopus"},
        {"AAC into WebM", mp4, "aac.webm", {"--crf", "40"}, {"vp9", "opus"},
         {"stream 1 (audio, aac) is re-encoded to opus: the webm container of " + dir / "aac.webm" + " cannot hold aac"}, "libopus"},
        {"AAC into Ogg", mp4, "aac.ogv", {}, {"theora", "vorbis"}, {"stream 1 (audio, aac) is re-encoded to vorbis"}, "libvorbis"},
        {"AAC into MPEG-PS", mp4, "aac.mpg", {}, {"mpeg1video", "mp2"}, {"stream 1 (audio, aac) is re-encoded to mp2"}, "mp2"},
        {"8 kHz AAC into MPEG-PS", low_rate, "low_rate.mpg", {}, {"mpeg1video", "mp2"}, {"stream 1 (audio, aac) is re-encoded to mp2"}, "mp2"},
        {"96 kHz AAC into MPEG-PS", high_rate, "high_rate.mpg", {}, {"mpeg1video", "mp2"}, {"stream 1 (audio, aac) is re-encoded to mp2"}, "mp2"},
        {"two channels of no named layout into MPEG-PS", unnamed, "unnamed.mpg", {}, {"mpeg1video", "mp2"}, {"stream 1 (audio, pcm_s16le) is re-encoded to mp2"}, "mp2"},
        {"a last packet of one sample into MPEG-PS", one_over, "one_over.mpg", {}, {"mpeg1video", "mp2"}, {"stream 1 (audio, pcm_s16le) is re-encoded to mp2"}, "mp2"},
        {"both left out by asking", mkv, "none.mp4", {"--audio", "none", "--subtitles", "none"}, {"h264"}, {}},
        {"copied where held", mkv, "copy.mkv", {"--audio", "copy", "--subtitles", "copy"}, {"h264", "flac", "subrip"}, {}},
        {"an elementary stream holds the video alone", mp4, "alone.h264", {}, {"h264"},
         {"stream 1 (audio, aac) is left out: " + dir / "alone.h264" + " holds one video stream and nothing else"}},
        {"so does Y4M, which keeps time", mp4, "alone.y4m", {}, {"rawvideo"},
         {"stream 1 (audio, aac) is left out: " + dir / "alone.y4m" + " holds one video stream and nothing else"}},
        {"subtitles into AVI, which has no codec for them", mkv, "subtitles.avi", {}, {"mpeg4", "flac"},
         {"stream 2 (subtitle, subrip) is left out: the avi container of " + dir / "subtitles.avi" +
          " cannot hold subrip, and the container has no subtitle codec of its own"}},
        {"a second video stream", two_videos, "two_videos.mkv", {}, {"h264", "aac"},
         {"stream 1 (video, h264) is left out: only one video stream, audio and subtitles are written"}},
        {"a cue of one letter and one of no text into WebM", short_cues, "short_cues.webm", {}, {"vp9", "webvtt"},
         {"stream 1 (subtitle, subrip) is re-encoded to webvtt"}, "", short_cues_kept},
        {"a cue of one letter and one of no text into MP4", short_cues, "short_cues.mp4", {}, {"h264", "mov_text"},
         {"stream 1 (subtitle, subrip) is re-encoded to mov_text"}, "", short_cues_kept},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"apply", kessrow};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {c.input, dir / c.output});
        const Result r = run(args);
        ASSERT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(size_t(std::count(r.err.begin(), r.err.end(), '\n')), c.warnings.size()) << r.err;
        for (const std::string &warning : c.warnings)
            EXPECT_NE(r.err.find("softfilter apply: warning: " + c.input + ": " + warning), std::string::npos)
                << "want: " << warning << "\ngot: " << r.err;
        const Probe p = probe(dir / c.output);
        ASSERT_EQ(p.streams.size(), c.codecs.size());
        for (size_t i = 0; i < c.codecs.size(); i++)
            EXPECT_EQ(p.streams[i].at("codec_name"), c.codecs[i]) << "stream " << i;
        EXPECT_EQ(p.first("video")->at("nb_read_frames"), "60");
        if (c.output.find(".h264") == std::string::npos) { // an elementary stream has no clock
            EXPECT_NEAR(p.duration, 2.0, 0.1);
        }
        if (const auto *audio = p.first("audio")) {
            // The sound's length, decoded: two seconds, neither lost nor doubled.
            const AudioSpan got = audio_span(dir / c.output);
            EXPECT_NEAR(got.length, 2.0, 0.1) << audio->at("codec_name");
            if (!c.encoder.empty()) {
                // What FFmpeg's own re-encode holds, to the frame: the
                // encoder's last frames are flushed into the file.
                const std::string reference = dir / ("reference" + c.output.substr(c.output.rfind('.')));
                tool(ffmpeg, {"-v", "error", "-y", "-i", c.input, "-map", "0:a", "-c:a", c.encoder, reference});
                const AudioSpan want = audio_span(reference);
                EXPECT_EQ(got.frames, want.frames);
                // The input's rate where the encoder takes it, else the
                // nearest above it (MP2: 16 kHz for 8 kHz), else the highest
                // (48 kHz for 96 kHz), as FFmpeg picks it.
                const Probe reference_probe = probe(reference);
                EXPECT_EQ(audio->at("sample_rate"), reference_probe.first("audio")->at("sample_rate"));
                EXPECT_EQ(audio->at("channels"), reference_probe.first("audio")->at("channels"));
                EXPECT_NEAR(got.length, want.length, 0.005);
                std::remove(reference.c_str());
            }
        }
        if (p.first("subtitle")) {
            // The same lines at the same times; WebM moves every stream by
            // Opus's lead-in, 14 ms here, as FFmpeg's tools do.
            const auto want = cues(c.kept_cues.empty() ? subtitles : c.kept_cues);
            const auto got = cues(tool(ffmpeg, {"-v", "error", "-i", dir / c.output, "-map", "0:s", "-f", "srt", "-"}));
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); i++) {
                EXPECT_EQ(got[i].text, want[i].text);
                EXPECT_NEAR(got[i].start, want[i].start, 0.02);
                EXPECT_NEAR(got[i].end, want[i].end, 0.02);
            }
        }
    }
}

TEST_F(Video, AWarningShowsANameEscapedAsAnErrorShowsIt)
{
    TempDir dir;
    // A name that would retitle the terminal and forge a line of its own.
    const std::string name = dir / "clip\x1b]0;owned\x07\nsoftfilter apply: done.mkv";
    write_file(name, read_file(mkv));
    const Result r = run({"apply", kessrow, "--scale", "47x31", name, dir / "out.mp4"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
    // Three warnings (the padding, the sound and the subtitles), one line each.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
    EXPECT_NE(r.err.find("clip\\e]0;owned\\x07\\nsoftfilter apply: done.mkv: stream 1 (audio, flac) is re-encoded"),
              std::string::npos) << r.err;
}

TEST_F(Video, AnOddSizeIsPaddedWithAWarning)
{
    TempDir dir;
    // An odd size is padded for yuv420p, and it is said.
    const Result odd = run({"apply", kessrow, "--scale", "47x31", mp4, dir / "odd.mp4"});
    ASSERT_EQ(odd.status, 0) << describe(odd);
    EXPECT_NE(odd.err.find("the plug-in's 47x47 frames are padded with black to 48x48 for yuv420p"),
              std::string::npos) << odd.err;
    const Probe padded = probe(dir / "odd.mp4");
    const auto *video = padded.first("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->at("width"), "48");
    EXPECT_EQ(video->at("height"), "48");
    // The plug-in's rows are all in the padded picture, its first too: the
    // top row of the test pattern is as bright as the one under it.
    const std::string luma = tool(ffmpeg, {"-v", "error", "-i", dir / "odd.mp4", "-frames:v", "1", "-f",
                                           "rawvideo", "-pix_fmt", "gray", "-"});
    ASSERT_EQ(luma.size(), size_t(48) * 48);
    const auto row_mean = [&](unsigned y) {
        double sum = 0;
        for (unsigned x = 0; x < 47; x++)
            sum += uint8_t(luma[size_t(y) * 48 + x]);
        return sum / 47;
    };
    EXPECT_NEAR(row_mean(0), row_mean(1), 10);
}

TEST_F(Video, AnInputThatStartsLateGivesAnOutputThatStartsAtZero)
{
    TempDir dir;
    // MPEG-TS starts its clock at 1.4 s.
    tool(ffmpeg, {"-v", "error", "-i", mp4, "-c", "copy", dir / "clip.ts"});
    const Result r = run({"apply", tolvane, dir / "clip.ts", dir / "out.mkv"});
    ASSERT_EQ(r.status, 0) << describe(r);
    const Probe p = probe(dir / "out.mkv");
    ASSERT_EQ(p.streams.size(), 2u);
    EXPECT_EQ(p.first("video")->at("nb_read_frames"), "60");
    EXPECT_NEAR(p.duration, 2.0, 0.05);
    const auto start = sections(tool(ffprobe, {"-v", "error", "-show_entries", "format=start_time",
                                               dir / "out.mkv"}));
    ASSERT_FALSE(start.empty());
    EXPECT_NEAR(std::atof(start[0].at("start_time").c_str()), 0.0, 0.05);

    // MPEG-4 takes no clock of 90000 ticks a second, as MPEG-TS's is: it is
    // given one tick a frame, and every frame still.
    const Result mpeg4 = run({"apply", kessrow, "-q", "--codec", "mpeg4", dir / "clip.ts", dir / "out.mp4"});
    ASSERT_EQ(mpeg4.status, 0) << describe(mpeg4);
    EXPECT_EQ(probe(dir / "out.mp4").first("video")->at("nb_read_frames"), "60");
}

TEST_F(Video, APictureToBeShownTurnedIsTurnedUprightBeforeThePlugIn)
{
    TempDir dir;
    // Stored 96x64 and marked to be shown turned clockwise, as a phone
    // records it held upright or upside down; and with pixels twice as wide
    // as high, which are twice as high once turned.
    struct Case {
        const char *rotate;
        const char *sample_aspect; // of the stored picture; "": none given
        unsigned width, height;    // shown
        const char *out_aspect;    // of the output; "": not compared
    };
    const Case cases[] = {
        {"90", "", 64, 96, ""},
        {"180", "", 96, 64, ""},
        {"270", "", 64, 96, ""},
        {"90", "2/1", 64, 96, "1:2"},
        {"270", "1/2", 64, 96, "2:1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.rotate) + " " + c.sample_aspect);
        std::vector<std::string> args{"-v", "error", "-y", "-i", mp4, "-c", "copy", "-metadata:s:v:0",
                                      std::string("rotate=") + c.rotate};
        if (*c.sample_aspect)
            args.insert(args.end(), {"-bsf:v", std::string("h264_metadata=sample_aspect_ratio=") + c.sample_aspect});
        args.push_back(dir / "turned.mp4");
        tool(ffmpeg, args);
        const Result r = run({"apply", kessrow, "--codec", "ffv1", dir / "turned.mp4", dir / "out.mkv"});
        ASSERT_EQ(r.status, 0) << describe(r);
        const Probe p = probe(dir / "out.mkv");
        EXPECT_EQ(p.first("video")->at("width"), std::to_string(c.width));
        EXPECT_EQ(p.first("video")->at("height"), std::to_string(c.height + 16));
        if (*c.out_aspect) {
            EXPECT_EQ(tool(ffprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "stream=sample_aspect_ratio", "-of", "csv=p=0", dir / "out.mkv"}),
                      std::string(c.out_aspect) + "\n");
        }

        // FFmpeg shows the input upright; the plug-in's band is under it.
        std::string shown = frames(dir / "turned.mp4", "bgr0");
        clear_x(shown);
        std::string got = frames(dir / "out.mkv", "bgr0");
        clear_x(got);
        const std::string want = on_black(shown, c.width, c.height, c.width, c.height + 16, 4);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_LT(mean_difference(got, want), 4);
        const size_t frame = size_t(c.width) * (c.height + 16) * 4, picture = size_t(c.width) * c.height * 4;
        const size_t band = size_t(c.width) * 16 * 4;
        EXPECT_EQ(got.substr(picture, band), std::string(band, '\0'));
        EXPECT_EQ(got.substr(frame * 59 + picture, band), std::string(band, '\0'));
    }
}

TEST_F(Video, EachFaultHasAOneLineMessageAndLeavesTheOutputAlone)
{
    TempDir dir;
    write_file(dir / "text.mp4", "this is not a video\n");
    // A video stream without a single frame, beside some sound.
    tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x32", "-f", "lavfi", "-i",
                  "sine", "-frames:v", "0", "-t", "1", "-c:v", "ffv1", "-c:a", "flac",
                  dir / "empty.nut"});
    // An AVI whose video is marked as AVS2, which FFmpeg knows but has no
    // decoder for.
    write_avi_marked_avs2(dir / "avs2.avi", {"-f", "lavfi", "-i", "testsrc=size=32x32:duration=1"});
    // An MPEG-TS whose programme lists an H.264 stream that has no packet
    // (the video's 188-byte packets, PID 0x100, taken out): nothing gives
    // the picture's size.
    tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x32:duration=1", "-f", "lavfi", "-i",
                  "sine=duration=1", "-c:v", "libx264", "-c:a", "mp2", "-mpegts_start_pid", "0x100", dir / "av.ts"});
    {
        const std::string ts = read_file(dir / "av.ts");
        std::string kept;
        for (size_t at = 0; at + 188 <= ts.size(); at += 188)
            if (((unsigned(uint8_t(ts[at + 1])) & 0x1f) << 8 | uint8_t(ts[at + 2])) != 0x100)
                kept += ts.substr(at, 188);
        write_file(dir / "sizeless.ts", kept);
    }
    const std::string out = dir / "out.mp4";
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string message;
        std::string output;
    };
    const Case cases[] = {
        {"missing input", {"apply", kessrow, dir / "none.mp4", out}, 1, "none.mp4: cannot open: No such file or directory", out},
        {"not a video", {"apply", kessrow, dir / "text.mp4", out}, 1, "text.mp4: not a picture or video that softfilter can read", out},
        {"no video stream", {"apply", kessrow, sound, out}, 1, "sound.m4a: no video stream", out},
        {"no video frame", {"apply", kessrow, dir / "empty.nut", dir / "out.mkv"}, 1, "empty.nut: no video frame could be decoded; nothing was written", dir / "out.mkv"},
        {"a video stream of no size", {"apply", kessrow, dir / "sizeless.ts", out}, 1, "sizeless.ts: its video stream has no picture size", out},
        {"no decoder for the video", {"apply", kessrow, dir / "avs2.avi", out}, 1, "avs2.avi: no decoder in this FFmpeg build for its video (avs2)", out},
        {"missing encoder", {"apply", kessrow, "--codec", "nosuch", mp4, out}, 1, "out.mp4: no encoder \"nosuch\" in this FFmpeg build", out},
        {"container refuses the codec", {"apply", kessrow, "--codec", "ffv1", mp4, out}, 1, "out.mp4: the mp4 container cannot hold ffv1 video", out},
        {"unknown container", {"apply", kessrow, mp4, dir / "out.xyz"}, 1, "out.xyz: no container for this file name", dir / "out.xyz"},
        {"scale too large", {"apply", kessrow, "--scale", "40000x10", mp4, out}, 1, "--scale is 40000x10, larger than softfilter handles", out},
        {"not a video encoder", {"apply", kessrow, "--codec", "aac", mp4, out}, 2, "--codec aac is not a video encoder", out},
        {"pixel format the encoder lacks", {"apply", kessrow, "--codec", "mpeg4", "--pix-fmt", "yuv444p", mp4, out}, 2, "the mpeg4 encoder takes yuv420p, not yuv444p", out},
        {"pixel format that none of several is", {"apply", kessrow, "--codec", "mjpeg", "--pix-fmt", "yuv411p", mp4, dir / "out.avi"}, 2, "the mjpeg encoder takes yuvj420p, yuvj422p, yuvj444p, yuv420p, yuv422p, yuv444p, not yuv411p", dir / "out.avi"},
        {"crf out of the encoder's range", {"apply", kessrow, "--crf", "52", mp4, out}, 2, "--crf 52 is outside the libx264 encoder's range, 0 to 51", out},
        {"crf out of VP9's range", {"apply", kessrow, "--crf", "64", mp4, dir / "out.webm"}, 2, "--crf 64 is outside the libvpx-vp9 encoder's range, 0 to 63", dir / "out.webm"},
        {"preset the encoder lacks", {"apply", kessrow, "--preset", "fastest", mp4, out}, 2, "--preset fastest is not a preset of the libx264 encoder (ultrafast, superfast,", out},
        {"preset libx264rgb lacks", {"apply", kessrow, "--codec", "libx264rgb", "--preset", "fastest", mp4, dir / "out.mkv"}, 2, "--preset fastest is not a preset of the libx264rgb encoder (ultrafast, superfast,", dir / "out.mkv"},
        {"crf out of libx264rgb's range", {"apply", kessrow, "--codec", "libx264rgb", "--crf", "52", mp4, dir / "out.mkv"}, 2, "--crf 52 is outside the libx264rgb encoder's range, 0 to 51", dir / "out.mkv"},
        {"preset libx265 lacks", {"apply", kessrow, "--codec", "libx265", "--preset", "fastest", mp4, dir / "out.mkv"}, 2, "--preset fastest is not a preset of the libx265 encoder (ultrafast, superfast,", dir / "out.mkv"},
        {"crf out of libx265's range", {"apply", kessrow, "--codec", "libx265", "--crf", "52", mp4, dir / "out.mkv"}, 2, "--crf 52 is outside the libx265 encoder's range, 0 to 51", dir / "out.mkv"},
        {"encoder without presets", {"apply", kessrow, "--codec", "ffv1", "--preset", "fast", mp4, dir / "out.mkv"}, 2, "--preset: the ffv1 encoder has no presets", dir / "out.mkv"},
        {"encoder without a quality number", {"apply", kessrow, "--codec", "mpeg4", "--crf", "20", mp4, out}, 2, "--crf: the mpeg4 encoder has no crf setting", out},
        {"hardware pixel format", {"apply", kessrow, "--pix-fmt", "cuda", mp4, out}, 2, "--pix-fmt cuda is a hardware pixel format", out},
        {"unknown pixel format", {"apply", kessrow, "--pix-fmt", "nosuch", mp4, out}, 2, "--pix-fmt: \"nosuch\" is not a pixel format FFmpeg knows", out},
        {"pixel format of bits", {"apply", kessrow, "--codec", "rawvideo", "--pix-fmt", "monob", mp4, dir / "out.nut"}, 2, "--pix-fmt monob is not a format softfilter can convert pictures into", dir / "out.nut"},
        {"pixel format the scaler cannot write", {"apply", kessrow, "--codec", "rawvideo", "--pix-fmt", "bayer_rggb8", mp4, dir / "out.nut"}, 2, "--pix-fmt bayer_rggb8 is not a format softfilter can convert pictures into", dir / "out.nut"},
        {"experimental encoder", {"apply", kessrow, "--codec", "avui", mp4, dir / "out.mov"}, 2, "--codec avui: FFmpeg's avui encoder is experimental, not for files to keep; choose another", dir / "out.mov"},
        {"codec an elementary stream cannot hold", {"apply", kessrow, "--codec", "libx264", mp4, dir / "out.hevc"}, 2, "--codec libx264 gives h264 video, but a file named " + dir / "out.hevc" + " holds hevc video only", dir / "out.hevc"},
        {"an audio encoder", {"apply", kessrow, "--codec", "vorbis", mp4, out}, 2, "--codec vorbis is not a video encoder", out},
        {"copy refused by the container", {"apply", kessrow, "--audio", "copy", mkv, out}, 1, "stream 1 (audio, flac): the mp4 container of " + out + " cannot hold flac, and --audio copy asks for it unchanged", out},
        {"copy into a stream of one", {"apply", kessrow, "--audio", "copy", mp4, dir / "out.h264"}, 1, "out.h264 holds one video stream and nothing else, and --audio copy asks for this one", dir / "out.h264"},
        {"encoder refusing the picture", {"apply", kessrow, "--codec", "dnxhd", mp4, dir / "out.mov"}, 1, "cannot open the dnxhd encoder for 96x80 gbrp10le: Invalid argument (pixel format is incompatible with DNxHD profile)", dir / "out.mov"},
        {"a reason of two lines on one", {"apply", kessrow, "--codec", "h263", mp4, dir / "out.3gp"}, 1, "cannot open the h263 encoder for 96x80 yuv420p: Invalid argument (The specified picture size of 96x80 is not valid for the H.263 codec. Valid sizes are 128x96, 176x144,", dir / "out.3gp"},
        {"the reason, not the sentence of advice after it", {"apply", kessrow, "--audio", "none", "--pix-fmt", "nv12", mp4, dir / "out.y4m"}, 1, "cannot write the yuv4mpegpipe header: Input/output error (ERROR: yuv4mpeg can only handle yuv444p, yuv422p, yuv420p, yuv411p and gray8 pixel formats.)", dir / "out.y4m"},
        {"the reason, not the advice on the line after it", {"apply", kessrow, "--codec", "mpeg2video", "--scale", "4096x64", mp4, dir / "out.mkv"}, 1, "cannot open the mpeg2video encoder for 4096x80 yuv420p: Invalid argument (Width or Height are not allowed to be multiples of 4096)", dir / "out.mkv"},
        {"bad policy", {"apply", kessrow, "--subtitles", "keep", mp4, out}, 2, "--subtitles expects copy, auto or none, got \"keep\"", out},
        {"scale with both sides free", {"apply", kessrow, "--scale", "-1:-2", mp4, out}, 2, "--scale expects WxH or W:H", out},
        {"bad time", {"apply", kessrow, "--start", "1:75", mp4, out}, 2, "--start expects a time", out},
        {"60 is not a minute's second", {"apply", kessrow, "--start", "0:60", mp4, out}, 2, "--start expects a time", out},
        {"no frame in the range", {"apply", kessrow, "--start", "5", mp4, out}, 1, "no video frame in the range asked for; nothing was written", out},
        {"picture to a video name", {"apply", kessrow, "testcard:16x16", out}, 1, "testcard:16x16 is a picture, which gives one PNG picture: name the output *.png", out},
        {"video to a picture name", {"apply", kessrow, mp4, dir / "out.png"}, 1, "out.png: a video is written as one video file", dir / "out.png"},
        {"video to standard output", {"apply", kessrow, mp4, "-"}, 2, "video output goes to a file", out},
        {"video options on a picture", {"apply", kessrow, "--scale", "8x8", "testcard:16x16", out}, 2, "--scale is for video files, not pictures", out},
    };
    const std::string older = "an older file that a failed run must keep";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(c.output, older);
        const std::set<std::string> before = dir.entries();
        const Result r = run(c.args);
        ASSERT_TRUE(r.exited) << describe(r);
        EXPECT_EQ(r.status, c.status) << describe(r);
        EXPECT_EQ(r.out, "");
        const std::string first_line = r.err.substr(0, r.err.find('\n'));
        EXPECT_EQ(first_line.rfind("softfilter apply: ", 0), 0u) << r.err;
        EXPECT_NE(first_line.find(c.message), std::string::npos) << "want: " << c.message << "\ngot: " << r.err;
        // Advice for the ffmpeg program's flags means nothing here.
        EXPECT_EQ(r.err.find("strict"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("ffmpeg -"), std::string::npos) << r.err;
        if (c.status == 1) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        EXPECT_EQ(read_file(c.output), older);
        EXPECT_EQ(dir.entries(), before) << "no file was left or removed";
    }
}

// ---------------------------------------------------------------- every container

// The first timestamp of each stream, in seconds, as a player decodes it:
// by stream index.
std::map<int, double> first_times(const std::string &path)
{
    std::map<int, double> first;
    for (const auto &frame : sections(tool(ffprobe, {"-v", "error", "-show_entries",
                                                    "frame=stream_index,best_effort_timestamp_time", path}))) {
        if (!frame.count("stream_index") || !frame.count("best_effort_timestamp_time") ||
            frame.at("best_effort_timestamp_time") == "N/A")
            continue;
        const int index = std::atoi(frame.at("stream_index").c_str());
        const double at = std::atof(frame.at("best_effort_timestamp_time").c_str());
        if (!first.count(index) || at < first[index])
            first[index] = at;
    }
    return first;
}

// When each stream's last packet ends, in seconds: by stream index.
std::map<int, double> last_ends(const std::string &path)
{
    std::map<int, double> end;
    for (const auto &packet : sections(tool(ffprobe, {"-v", "error", "-show_entries",
                                                     "packet=stream_index,pts_time,duration_time", path}))) {
        if (!packet.count("pts_time") || packet.at("pts_time") == "N/A" || !packet.count("duration_time"))
            continue;
        const int index = std::atoi(packet.at("stream_index").c_str());
        const double at = std::atof(packet.at("pts_time").c_str()) + std::atof(packet.at("duration_time").c_str());
        if (!end.count(index) || at > end[index])
            end[index] = at;
    }
    return end;
}

TEST_F(Video, EveryOutputNameGetsItsCodecAndKeepsFrameCountRateAndLength)
{
    TempDir dir;
    struct Case {
        std::string output;
        std::vector<std::string> options;
        const char *codec;   // what the file holds
        const char *pix_fmt;
        bool clock;          // the file keeps time (an elementary stream does not)
        // How far ffprobe's length may be from 2 s: FLV's header counts a
        // frame more, as FFmpeg writes it; MPEG-PS has no length but an
        // estimate (< 0: not compared).
        double slack = 0.05;
    };
    // Both plug-ins, each input format, over every container the help
    // names, and MXF, which goes back to the file's first byte to write its
    // header again; the raw and elementary names get their own codec.
    const Case cases[] = {
        {"out.mp4", {}, "h264", "yuv420p", true},
        {"out.mkv", {"--format", "rgb565"}, "h264", "yuv420p", true},
        {"out.mov", {}, "h264", "yuv420p", true},
        {"out.webm", {"--crf", "45"}, "vp9", "yuv420p", true},
        {"out.avi", {"--format", "rgb565"}, "mpeg4", "yuv420p", true},
        {"mjpeg.avi", {"--codec", "mjpeg"}, "mjpeg", "yuvj420p", true},
        {"h264.avi", {"--codec", "libx264"}, "h264", "yuv420p", true},
        {"h264.mkv", {"--codec", "h264"}, "h264", "yuv420p", true}, // a codec's name, not an encoder's
        {"out.ogv", {}, "theora", "yuv420p", true},
        {"theora.mkv", {"--codec", "libtheora", "--format", "rgb565"}, "theora", "yuv420p", true},
        {"out.ts", {}, "h264", "yuv420p", true},
        {"out.mpg", {}, "mpeg1video", "yuv420p", true, -1},
        {"out.flv", {}, "h264", "yuv420p", true, 0.07},
        {"out.mxf", {}, "mpeg2video", "yuv420p", true},
        {"raw.mkv", {"--codec", "rawvideo"}, "rawvideo", "bgr24", true},
        {"mjpeg.mkv", {"--codec", "mjpeg", "--format", "rgb565"}, "mjpeg", "yuvj420p", true},
        {"out.nut", {"--codec", "ffv1"}, "ffv1", "bgr0", true},
        {"out.h264", {}, "h264", "yuv420p", false},
        {"out.hevc", {"--format", "rgb565"}, "hevc", "yuv420p", false},
        {"out.mjpeg", {}, "mjpeg", "yuvj420p", false},
        {"out.y4m", {}, "rawvideo", "yuv420p", true},
    };
    for (const std::string &plugin : {kessrow, tolvane}) {
        const bool is_kessrow = plugin == kessrow;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.output + (is_kessrow ? " kessrow" : " tolvane"));
            std::vector<std::string> args{"apply", plugin, "--audio", "none"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.insert(args.end(), {mp4, dir / c.output});
            const Result r = run(args);
            ASSERT_EQ(r.status, 0) << describe(r);
            EXPECT_EQ(r.err, "");
            const Probe p = probe(dir / c.output);
            ASSERT_EQ(p.streams.size(), 1u);
            const auto &video = p.streams[0];
            EXPECT_EQ(video.at("codec_name"), c.codec);
            EXPECT_EQ(video.at("pix_fmt"), c.pix_fmt);
            EXPECT_EQ(video.at("width"), is_kessrow ? "96" : "240");
            EXPECT_EQ(video.at("height"), is_kessrow ? "80" : "180");
            EXPECT_EQ(video.at("nb_read_frames"), "60");
            if (c.clock) {
                EXPECT_EQ(video.at("r_frame_rate"), "30/1");
            }
            // What the header says, where it counts frames (AVI and MP4 do,
            // for players that seek by it), as well as what is read.
            if (video.at("nb_frames") != "N/A") {
                EXPECT_EQ(video.at("nb_frames"), "60");
            }
            if (c.clock && video.at("avg_frame_rate") != "0/0") {
                EXPECT_EQ(video.at("avg_frame_rate"), "30/1");
            }
            if (c.clock && c.slack >= 0) {
                EXPECT_NEAR(p.duration, 2.0, c.slack);
            }
            std::remove((dir / c.output).c_str());
        }
    }
    // Raw video has no header to probe: the bytes of 60 frames, 4:2:0 YUV
    // or packed 24-bit RGB as the name says, in capitals too.
    struct Raw {
        std::string output;
        size_t frame_bytes;
    };
    for (const Raw &raw : {Raw{"out.yuv", 96 * 80 * 3 / 2}, Raw{"out.rgb", 96 * 80 * 3},
                           Raw{"OUT.YUV", 96 * 80 * 3 / 2}, Raw{"OUT.RGB", 96 * 80 * 3}}) {
        SCOPED_TRACE(raw.output);
        const Result r = run({"apply", kessrow, "--audio", "none", mp4, dir / raw.output});
        ASSERT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(read_file(dir / raw.output).size(), 60 * raw.frame_bytes);
        std::remove((dir / raw.output).c_str());
    }
    // RealMedia's and SWF's headers give the frame rate (and RealMedia's a
    // length), which players show, and SWF refuses one of over 255 fps:
    // each takes the video's time base for it. Their codecs take kessrow's
    // 96x80 (whole 16-pixel blocks), not tolvane's 240x180.
    struct Header {
        std::string output;
        const char *codec;
        bool length;
    };
    for (const Header &h : {Header{"out.rm", "rv10", true}, Header{"out.swf", "flv1", false}}) {
        SCOPED_TRACE(h.output);
        const Result made = run({"apply", kessrow, "--audio", "none", mp4, dir / h.output});
        ASSERT_EQ(made.status, 0) << describe(made);
        const Probe p = probe(dir / h.output);
        ASSERT_EQ(p.streams.size(), 1u);
        EXPECT_EQ(p.streams[0].at("codec_name"), h.codec);
        EXPECT_EQ(p.streams[0].at("nb_read_frames"), "60");
        EXPECT_EQ(p.streams[0].at("r_frame_rate"), "30/1");
        if (h.length) {
            EXPECT_NEAR(p.duration, 2.0, 0.05);
        }
    }
}

TEST_F(Video, OneFrameIsAVideoAndEachLimitEndsWhereItSays)
{
    TempDir dir;
    const std::string one = dir / "one.mp4";
    tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=30", "-frames:v", "1",
                  "-c:v", "libx264", "-pix_fmt", "yuv420p", one});
    // Pixels twice as wide as high; a key frame every fifth frame; and the
    // clip in Matroska, whose sound has a packet at 0.789 s, a millisecond
    // before a frame.
    const std::string wide = dir / "wide.mp4", on_packet = dir / "on_packet.mkv", keyed = dir / "keyed.mp4";
    tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=30:duration=2", "-c:v", "libx264",
                  "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "5", keyed});
    tool(ffmpeg, {"-v", "error", "-i", mp4, "-vf", "setsar=2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "copy", wide});
    tool(ffmpeg, {"-v", "error", "-i", mp4, "-c", "copy", on_packet});
    // A minute and two seconds at 5 frames a second, a key frame each
    // second: a time in minutes lands where the same time in seconds does.
    const std::string minute = dir / "minute.mp4";
    tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=5:duration=62", "-c:v", "libx264",
                  "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "5", minute});
    // Its first second at 15 frames a second, the rest at 30, in a clip
    // said to run at 30: ten frames take 0.63 s, not a third of one.
    const std::string sparse = dir / "sparse.mkv";
    tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=30:duration=2", "-f", "lavfi", "-i",
                  "sine=frequency=440:duration=2", "-vf", "select='not(lt(t\\,1)*mod(n\\,2))'", "-fps_mode", "vfr",
                  "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", sparse});
    // Sound that runs on half a second after the last picture.
    const std::string long_sound = dir / "long_sound.mp4";
    tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=30:duration=2", "-f", "lavfi", "-i",
                  "sine=frequency=440:duration=2.5", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                  "-c:a", "aac", long_sound});
    // An elementary stream: the frames come with no timestamps at all, and
    // each is shown for one frame's time.
    const std::string elementary = dir / "elementary.h264";
    tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=30:duration=2", "-c:v", "libx264",
                  "-preset", "ultrafast", "-pix_fmt", "yuv420p", elementary});
    // Pictures one pixel wide and one pixel high, losslessly.
    const std::string thin = dir / "thin.mkv", flat = dir / "flat.mkv";
    tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=1x8:rate=30:duration=1", "-c:v", "ffv1", thin});
    tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=8x1:rate=30:duration=1", "-c:v", "ffv1", flat});
    struct Case {
        const char *name;
        std::string input;
        std::vector<std::string> options;
        std::string output;
        const char *frames;
        double duration; // < 0: not checked
        const char *size;
        const char *sample_aspect = nullptr; // null: not checked
    };
    const Case cases[] = {
        {"one frame to MP4", one, {}, "one_out.mp4", "1", -1, "96x80"},
        {"one frame to AVI", one, {}, "one.avi", "1", -1, "96x80"},
        {"one frame to Y4M", one, {}, "one.y4m", "1", -1, "96x80"},
        {"--frames 10", mp4, {"--frames", "10"}, "ten.mkv", "10", 10 / 30.0, "96x80"},
        {"--frames 1", mp4, {"--frames", "1"}, "first.mp4", "1", -1, "96x80"},
        {"--frames 10 at a varying rate", sparse, {"--frames", "10"}, "sparse_ten.mkv", "10", 0.66, "96x80"},
        {"--frames past the end", long_sound, {"--frames", "1000"}, "past_end.mkv", "60", 2.5, "96x80"},
        {"--start and --duration", mp4, {"--start", "0.5", "--duration", "1"}, "middle.mkv", "30", 1.0, "96x80"},
        // The smallest start: the frame at 0 is before it.
        {"--start of a microsecond", mp4, {"--start", "0.000001"}, "micro.mkv", "59", -1, "96x80"},
        {"--start as a clock", mp4, {"--start", "00:00:01.5"}, "end.mkv", "15", 0.5, "96x80"},
        // Minutes and hours as clocks, each as the same time in seconds.
        {"--start in seconds past a minute", minute, {"--start", "61"}, "61.mkv", "5", 1.0, "96x80"},
        {"--start as MM:SS", minute, {"--start", "01:01"}, "1_01.mkv", "5", 1.0, "96x80"},
        {"--start as MM:SS to MP4", minute, {"--start", "01:01"}, "1_01.mp4", "5", 1.0, "96x80"},
        {"--start as H:MM:SS.fraction", minute, {"--start", "0:01:00.6"}, "1_00_6.mkv", "7", 1.4, "96x80"},
        {"--duration in seconds past a minute", minute, {"--duration", "60.4"}, "60_4.mkv", "302", 60.4, "96x80"},
        {"--duration as MM:SS.fraction", minute, {"--duration", "1:00.4"}, "1_00_4.mkv", "302", 60.4, "96x80"},
        {"--start and --duration as H:MM:SS", minute, {"--start", "0:00:01", "--duration", "0:01:00.4"},
         "1_61_4.mkv", "302", 60.4, "96x80"},
        {"--scale W:-1", mp4, {"--scale", "48:-1"}, "half.mkv", "60", 2.0, "48x48", "1:1"},
        {"--scale -2:H", mp4, {"--scale", "-2:33", "--pix-fmt", "yuv444p"}, "even.mkv", "60", 2.0, "50x49", "1:1"},
        // One row: the width from the aspect ratio still (kessrow's band below).
        {"--scale -1:1", mp4, {"--scale", "-1:1", "--pix-fmt", "yuv444p"}, "line.mkv", "60", 2.0, "2x17"},
        // Wide pixels stay wide, and --scale sets square ones.
        {"wide pixels", wide, {}, "wide.mkv", "60", 2.0, "96x80", "2:1"},
        {"--scale on wide pixels", wide, {"--scale", "48x32"}, "wide_scaled.mkv", "60", 2.0, "48x48", "1:1"},
        // The seek goes to the key frame before the start.
        {"--start with key frames to seek to", keyed, {"--start", "0.5", "--duration", "1"}, "keyed.mkv", "30", 1.0, "96x80"},
        // The sound's packet on the start is kept, as the frame there is.
        {"--start on a sound packet", on_packet, {"--start", "0.789", "--duration", "1"}, "from_packet.mkv", "30", 1.0, "96x80"},
        // With one tick a frame (AVI) and in the input's fine time base.
        {"an elementary stream into AVI", elementary, {}, "elementary.avi", "60", 2.0, "96x80"},
        {"an elementary stream into Matroska", elementary, {}, "elementary.mkv", "60", 2.0, "96x80"},
        {"an elementary stream into MP4", elementary, {}, "elementary.mp4", "60", 2.0, "96x80"},
        {"an elementary stream into MPEG-TS", elementary, {}, "elementary.ts", "60", 2.0, "96x80"},
        {"--duration on an elementary stream", elementary, {"--duration", "0.5"}, "elementary_half.mkv", "15", 0.5, "96x80"},
        {"--frames on an elementary stream", elementary, {"--frames", "10"}, "elementary_ten.mkv", "10", 10 / 30.0, "96x80"},
        {"a picture one pixel wide", thin, {"--codec", "ffv1"}, "thin_out.mkv", "30", 1.0, "1x24"},
        {"a picture one pixel high", flat, {"--codec", "ffv1"}, "flat_out.mkv", "30", 1.0, "8x17"},
        {"--preset", mp4, {"--preset", "ultrafast"}, "fast.mp4", "60", 2.0, "96x80"},
        // The highest quality number each encoder takes (one past is refused).
        {"--crf at libx264's highest", mp4, {"--crf", "51"}, "crf51.mp4", "60", 2.0, "96x80"},
        {"--crf at VP9's highest", mp4, {"--crf", "63"}, "crf63.webm", "60", 2.0, "96x80"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"apply", kessrow};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {c.input, dir / c.output});
        const Result r = run(args);
        ASSERT_EQ(r.status, 0) << describe(r);
        const Probe p = probe(dir / c.output);
        const auto *video = p.first("video");
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->at("nb_read_frames"), c.frames);
        EXPECT_EQ(video->at("width") + "x" + video->at("height"), c.size);
        if (c.duration >= 0) {
            EXPECT_NEAR(p.duration, c.duration, 0.06);
        }
        if (c.sample_aspect) {
            EXPECT_EQ(video->at("sample_aspect_ratio"), c.sample_aspect);
        }
    }
    // A start of a minute and a second is that time to the microsecond: the
    // MP4 lasts 1.000 s, where a start a few microseconds early gives 1.001 s.
    EXPECT_NEAR(probe(dir / "1_01.mp4").duration, 1.0, 0.0005);
    // The sound starts at 0 after --start, with the picture.
    for (const char *output : {"middle.mkv", "from_packet.mkv"}) {
        SCOPED_TRACE(output);
        const auto times = first_times(dir / output);
        ASSERT_EQ(times.size(), 2u);
        EXPECT_NEAR(times.at(0), times.at(1), 0.5 / 30);
        EXPECT_LT(times.at(0), 0.5 / 30);
    }
    // A start of a microsecond: the sound's packet at 0 is before it, as the
    // frame at 0 is.
    EXPECT_EQ(std::stoi(probe(dir / "micro.mkv").first("audio")->at("nb_read_frames")) + 1,
              std::stoi(probe(mp4).first("audio")->at("nb_read_frames")));
    // The sound ends with the last frame kept: its last packet is the one
    // that the frame's end falls in.
    for (const char *output : {"ten.mkv", "sparse_ten.mkv"}) {
        SCOPED_TRACE(output);
        const auto ends = last_ends(dir / output);
        ASSERT_EQ(ends.size(), 2u);
        EXPECT_GE(ends.at(1), ends.at(0) - 0.001);
        EXPECT_LT(ends.at(1), ends.at(0) + 1024 / 44100.0);
    }
    // More frames than the input holds: all of its sound, as a run of the
    // whole file writes it, the packets after the last frame too.
    const Result whole = run({"apply", kessrow, long_sound, dir / "whole.mkv"});
    ASSERT_EQ(whole.status, 0) << describe(whole);
    EXPECT_EQ(probe(dir / "past_end.mkv").first("audio")->at("nb_read_frames"),
              probe(dir / "whole.mkv").first("audio")->at("nb_read_frames"));
}

// A file whose sound is stored after its pictures (here MPEG-TS holding the
// sound in one packet for up to 10 s, so that all of it comes after the
// last frame): a range's sound is read on past the range's last frame and
// ends where the range does, whichever stream comes first.
TEST_F(Video, ARangeKeepsItsSoundWhereTheFileStoresItAfterThePictures)
{
    TempDir dir;
    const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc=size=96x64:rate=30:duration=2"};
    const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=frequency=440:duration=2"};
    const std::string video_first = dir / "video_first.ts", sound_first = dir / "sound_first.ts";
    for (const std::string &path : {video_first, sound_first}) {
        std::vector<std::string> args{"-v", "error"};
        const bool video_is_first = path == video_first;
        args.insert(args.end(), (video_is_first ? picture : tone).begin(), (video_is_first ? picture : tone).end());
        args.insert(args.end(), (video_is_first ? tone : picture).begin(), (video_is_first ? tone : picture).end());
        args.insert(args.end(), {"-map", "0", "-map", "1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                 "-ac", "1", "-b:a", "32k", "-muxdelay", "10", "-pes_payload_size", "1000000", path});
        tool(ffmpeg, args);
        // The first sound packet comes after the last frame but a few.
        std::istringstream order(tool(ffprobe, {"-v", "error", "-show_entries", "packet=codec_type", "-of",
                                                "csv=p=0", path}));
        int frames_before = 0;
        for (std::string type; std::getline(order, type) && type.compare(0, 5, "audio") != 0;)
            frames_before += type.compare(0, 5, "video") == 0;
        ASSERT_GT(frames_before, 50) << path << ": the clip is made as it should be";
        const std::string first = tool(ffprobe, {"-v", "error", "-show_entries", "stream=codec_type", "-of",
                                                 "csv=p=0", path});
        ASSERT_EQ(first.compare(0, 5, video_is_first ? "video" : "audio"), 0) << path << ": " << first;
    }
    const struct {
        std::string input;
        std::vector<std::string> options;
        double end; // of the range, from the input's start; < 0: the last frame's end
    } cases[] = {
        {video_first, {"--duration", "1"}, 1.0},
        {video_first, {"--frames", "10"}, -1},
        {sound_first, {"--duration", "1"}, 1.0},
        {sound_first, {"--frames", "10"}, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input + " " + c.options[0]);
        std::vector<std::string> args{"apply", kessrow, "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {c.input, dir / "out.mkv"});
        const Result r = run(args);
        ASSERT_EQ(r.status, 0) << describe(r);
        const Probe p = probe(dir / "out.mkv");
        ASSERT_EQ(p.streams.size(), 2u);
        const int sound = p.streams[0].at("codec_type") == "audio" ? 0 : 1;
        const auto ends = last_ends(dir / "out.mkv");
        ASSERT_EQ(ends.count(sound), 1u) << "no sound";
        ASSERT_EQ(ends.count(1 - sound), 1u);
        const double end = c.end >= 0 ? c.end : ends.at(1 - sound);
        // The sound's last packet is the one that the range's end falls in
        // (Matroska keeps milliseconds).
        EXPECT_GE(ends.at(sound), end - 0.001);
        EXPECT_LT(ends.at(sound), end + 1024 / 44100.0 + 0.001);
    }
}

TEST_F(Video, TheEncoderIsGivenItsQualityAndTheColoursOfItsPictures)
{
    // The quality as asked, else libx264's crf 20, and the stream tagged
    // with the matrix and range its pictures were converted with: BT.601
    // (as SMPTE 170M) below 720 rows, BT.709 from them up, full range for
    // JPEG. x264 writes its settings into the stream, where the crf is read.
    TempDir dir;
    const std::string hd = dir / "hd.mp4";
    tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=128x720:rate=30:duration=0.2",
                  "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", hd});
    struct Case {
        const char *name;
        std::string input;
        std::vector<std::string> options;
        const char *output;
        const char *crf; // the rate setting as x264 writes it, or "" for another encoder
        const char *color_space;
        const char *color_range;
    };
    const Case cases[] = {
        {"the default", mp4, {}, "out.mp4", "crf=20.0", "smpte170m", "tv"},
        {"--crf", mp4, {"--crf", "28"}, "crf28.mp4", "crf=28.0", "smpte170m", "tv"},
        // The lowest, lossless: x264 then keeps a constant quantizer of 0.
        {"--crf 0", mp4, {"--crf", "0"}, "crf0.mp4", "qp=0", "smpte170m", "tv"},
        {"720 rows", hd, {"--preset", "ultrafast"}, "hd.mkv", "crf=20.0", "bt709", "tv"},
        {"JPEG", mp4, {"--codec", "mjpeg"}, "jpeg.mkv", "", nullptr, "pc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"apply", kessrow, "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {c.input, dir / c.output});
        const Result r = run(args);
        ASSERT_EQ(r.status, 0) << describe(r);
        if (*c.crf) {
            const std::string written = read_file(dir / c.output);
            const std::string key(c.crf, std::strchr(c.crf, '='));
            const std::regex crf(" " + key + "=[0-9.]+");
            std::smatch found;
            ASSERT_TRUE(std::regex_search(written, found, crf)) << "no x264 " << key << " setting in the stream";
            EXPECT_EQ(found.str(), std::string(" ") + c.crf);
        }
        const auto tags = sections(tool(ffprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                  "stream=color_space,color_range", dir / c.output}));
        ASSERT_EQ(tags.size(), 1u);
        if (c.color_space) {
            EXPECT_EQ(tags[0].at("color_space"), c.color_space);
        }
        EXPECT_EQ(tags[0].at("color_range"), c.color_range);
    }
}

// ---------------------------------------------------------------- colour at HD

// The lowest PSNR of any one frame of a against b, frames of frame_bytes,
// the X bytes of bgr0 left out when bgr0 is true.
double lowest_psnr(const std::string &a, const std::string &b, size_t frame_bytes, bool bgr0)
{
    double lowest = 1000;
    for (size_t f = 0; f * frame_bytes < a.size() && f * frame_bytes < b.size(); f++) {
        double sum = 0;
        size_t counted = 0;
        for (size_t i = f * frame_bytes; i < (f + 1) * frame_bytes; i++) {
            if (bgr0 && i % 4 == 3)
                continue;
            const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
            sum += d * d;
            counted++;
        }
        const double mse = sum / double(counted);
        lowest = std::min(lowest, mse == 0 ? 1000.0 : 10 * std::log10(255.0 * 255.0 / mse));
    }
    return lowest;
}

TEST(VideoAtHd, ColourIsExactAndTheSameOnEveryRun)
{
    TempDir dir;
    // A second of 1280x720 H.264 tagged BT.709, as cameras and phones make it.
    const std::string clip = dir / "hd.mp4";
    tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=1",
                  "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-colorspace", "bt709",
                  "-color_primaries", "bt709", "-color_trc", "bt709", clip});
    const size_t rgb_frame = size_t(1280) * 736 * 4;

    // Into the plug-in as FFmpeg converts the clip to bgr0, on every frame
    // and every run.
    std::string first;
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        const Result r = run({"apply", kessrow, "--codec", "ffv1", clip, dir / "out.mkv"});
        ASSERT_EQ(r.status, 0) << describe(r);
        std::string got = frames(dir / "out.mkv", "bgr0");
        clear_x(got);
        ASSERT_EQ(got.size(), 30 * rgb_frame);
        if (round == 0)
            first = got;
        else
            EXPECT_TRUE(got == first) << "two runs on one input differ";
    }
    std::string shown = tool(ffmpeg, {"-v", "error", "-i", clip, "-vf", "format=bgr0,pad=iw:ih+16:0:0:black",
                                      "-f", "rawvideo", "-pix_fmt", "bgr0", "-"});
    clear_x(shown);
    EXPECT_GE(lowest_psnr(first, shown, rgb_frame, true), 45.0);

    // And back into YUV: every run alike, and close to the input (a BT.601
    // round trip of this clip is at 24 dB).
    std::string yuv;
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        const Result r = run({"apply", kessrow, "--codec", "ffv1", "--pix-fmt", "yuv420p", clip, dir / "yuv.mkv"});
        ASSERT_EQ(r.status, 0) << describe(r);
        const std::string got = tool(ffmpeg, {"-v", "error", "-i", dir / "yuv.mkv", "-vf", "crop=1280:720:0:0",
                                              "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
        if (round == 0)
            yuv = got;
        else
            EXPECT_TRUE(got == yuv) << "two runs on one input differ";
    }
    const std::string input = frames(clip, "yuv420p");
    ASSERT_EQ(yuv.size(), input.size());
    EXPECT_GE(lowest_psnr(yuv, input, size_t(1280) * 720 * 3 / 2, false), 35.0);
}

// kessrow's frames of a 128-pixel-wide clip (got, X bytes cleared) against
// FFmpeg's reading of the clip with each of the scale filter's readings:
// the same picture as the one read_as names, another picture than the rest.
void expect_read_as(const std::string &got, const std::string &clip, unsigned out_height,
                    const std::vector<std::string> &readings, const std::string &read_as)
{
    const size_t frame = size_t(128) * out_height * 4;
    for (const std::string &reading : readings) {
        std::string shown = tool(ffmpeg, {"-v", "error", "-i", clip, "-vf",
                                          "scale=" + reading + ",format=bgr0,pad=iw:" + std::to_string(out_height) +
                                              ":0:0:black",
                                          "-f", "rawvideo", "-pix_fmt", "bgr0", "-"});
        clear_x(shown);
        if (reading == read_as)
            EXPECT_GE(lowest_psnr(got, shown, frame, true), 45.0) << reading;
        else
            EXPECT_LT(lowest_psnr(got, shown, frame, true), 40.0) << reading;
    }
}

TEST(VideoAtHd, TheMatrixIsTheTaggedOneElseBt709From720RowsUp)
{
    TempDir dir;
    // Untagged, as many encoders leave a clip: HD sizes are BT.709, smaller
    // ones BT.601, as players take them. A tag wins at any size, but for
    // tags that name no YUV matrix (RGB, on a YUV clip, and the reserved
    // value 3), which count as none. Narrow, for speed: the rows decide.
    struct Case {
        unsigned height;
        const char *tag; // nullptr: untagged
        const char *matrix;
    };
    const Case cases[] = {{720, nullptr, "bt709"},
                          {719, nullptr, "bt601"},
                          {64, "bt709", "bt709"},
                          {720, "smpte170m", "bt601"},
                          {64, "rgb", "bt601"},
                          {720, "3", "bt709"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + " rows, tagged " + (c.tag ? c.tag : "nothing"));
        const bool odd = c.height % 2 != 0;
        const std::string clip = dir / (odd ? "clip.mkv" : "clip.mp4");
        std::vector<std::string> make{"-v", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc2=size=128x" + std::to_string(c.height + odd) + ":rate=30:duration=0.2"};
        // x264 and testsrc2 make even sizes only: an odd one is cut from a
        // 4:4:4 picture and kept losslessly.
        if (odd)
            make.insert(make.end(), {"-vf", "format=yuv444p,crop=128:" + std::to_string(c.height) + ":0:0", "-c:v", "ffv1"});
        else
            make.insert(make.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
        if (c.tag)
            make.insert(make.end(), {"-colorspace", c.tag});
        make.push_back(clip);
        tool(ffmpeg, make);
        const Result r = run({"apply", kessrow, "--codec", "ffv1", clip, dir / "out.mkv"});
        ASSERT_EQ(r.status, 0) << describe(r);
        std::string got = frames(dir / "out.mkv", "bgr0");
        clear_x(got);
        const unsigned out_height = c.height + 16; // kessrow's band
        const size_t frame = size_t(128) * out_height * 4;
        ASSERT_EQ(got.size(), 6 * frame);
        expect_read_as(got, clip, out_height, {"in_color_matrix=bt709", "in_color_matrix=bt601"},
                       std::string("in_color_matrix=") + c.matrix);
    }
}

TEST(VideoConversion, AClipTaggedFullRangeIsReadAsFullInAnyPixelFormat)
{
    TempDir dir;
    // H.264 gives full range as yuvj420p; FFV1, VP9 and others give
    // yuv420p tagged full. Both are full range; untagged is limited.
    struct Case {
        const char *range; // the clip's tag, nullptr: none
        const char *read_as;
    };
    const Case cases[] = {{"pc", "full"}, {"tv", "limited"}, {nullptr, "limited"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.range ? c.range : "untagged");
        const std::string clip = dir / "clip.mkv";
        std::vector<std::string> make{"-v", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc2=size=128x64:rate=30:duration=0.2", "-pix_fmt", "yuv420p"};
        if (c.range)
            make.insert(make.end(), {"-color_range", c.range});
        make.insert(make.end(), {"-c:v", "ffv1", clip});
        tool(ffmpeg, make);
        const Result r = run({"apply", kessrow, "--codec", "ffv1", clip, dir / "out.mkv"});
        ASSERT_EQ(r.status, 0) << describe(r);
        std::string got = frames(dir / "out.mkv", "bgr0");
        clear_x(got);
        const size_t frame = size_t(128) * (64 + 16) * 4; // kessrow's band
        ASSERT_EQ(got.size(), 6 * frame);
        expect_read_as(got, clip, 80, {"in_color_matrix=bt601:in_range=full", "in_color_matrix=bt601:in_range=limited"},
                       std::string("in_color_matrix=bt601:in_range=") + c.read_as);
    }
}

// Each plane's PSNR of a against b over all their frames of a planar YUV
// format of width x height, chroma halved as shift_x and shift_y say.
std::vector<double> plane_psnrs(const std::string &a, const std::string &b, size_t width,
                                size_t height, int shift_x, int shift_y)
{
    const size_t luma = width * height, chroma = (width >> shift_x) * (height >> shift_y);
    const size_t frame = luma + 2 * chroma;
    const size_t starts[3] = {0, luma, luma + chroma}, sizes[3] = {luma, chroma, chroma};
    std::vector<double> psnrs;
    for (int plane = 0; plane < 3; plane++) {
        double sum = 0;
        size_t counted = 0;
        for (size_t f = 0; (f + 1) * frame <= a.size() && (f + 1) * frame <= b.size(); f++)
            for (size_t i = f * frame + starts[plane]; i < f * frame + starts[plane] + sizes[plane]; i++) {
                const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
                sum += d * d;
                counted++;
            }
        const double mse = counted ? sum / double(counted) : 0;
        psnrs.push_back(mse == 0 ? 1000.0 : 10 * std::log10(255.0 * 255.0 / mse));
    }
    return psnrs;
}

TEST(VideoConversion, TheWayBackToYuvLosesNoMoreThanFFmpegsConversionWithTheSameMatrix)
{
    // The plug-in's output into the encoder's YUV is softfilter's own
    // conversion; FFmpeg's (swscale, bicubic, as the way into RGB) is the
    // reference. Each plane of the result is held against the input: no more
    // than 0.1 dB below the reference, whose RGB is the same frames the
    // plug-in gave. Handheld, HD and full-HD sizes, each with the matrix
    // players assume for it, noise and motion in the picture.
    struct Case {
        std::string size, format, pix_fmt, matrix, range;
        int shift_x, shift_y;
    };
    const std::vector<Case> cases = {
        {"240x160", "xrgb8888", "yuv420p", "bt601", "tv", 1, 1},
        {"240x160", "rgb565", "yuv420p", "bt601", "tv", 1, 1},
        {"240x160", "rgb565", "yuv422p", "bt601", "tv", 1, 0},
        // 250 columns: 240 by AVX2, 8 by SSE2, 2 one by one (all one by
        // one where there are no vectors).
        {"250x140", "xrgb8888", "yuv420p", "bt601", "tv", 1, 1},
        {"1280x720", "xrgb8888", "yuv420p", "bt709", "tv", 1, 1},
        {"1280x720", "rgb565", "yuv420p", "bt709", "tv", 1, 1},
        {"1280x720", "xrgb8888", "yuvj420p", "bt709", "pc", 1, 1},
        {"1280x720", "xrgb8888", "yuv422p", "bt709", "tv", 1, 0},
        {"1280x720", "xrgb8888", "yuv444p", "bt709", "tv", 0, 0},
        {"1920x1080", "xrgb8888", "yuv420p", "bt709", "tv", 1, 1},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size + " " + c.format + " to " + c.pix_fmt);
        const std::string clip = dir / ("clip-" + c.size + ".mp4");
        if (access(clip.c_str(), F_OK) != 0) {
            std::vector<std::string> args = {
                "-v", "error", "-f", "lavfi", "-i",
                "testsrc2=size=" + c.size + ":rate=30:duration=0.2,noise=alls=10:allf=t",
                "-c:v", "libx264", "-preset", "ultrafast", "-crf", "18", "-pix_fmt", "yuv420p"};
            if (c.matrix == "bt709")
                args.insert(args.end(), {"-colorspace", "bt709", "-color_primaries", "bt709",
                                         "-color_trc", "bt709"});
            args.push_back(clip);
            tool(ffmpeg, args);
        }
        const size_t x = c.size.find('x');
        const size_t width = std::stoul(c.size.substr(0, x)), height = std::stoul(c.size.substr(x + 1));

        // The plug-in's frames as they leave it (kessrow with px=0 changes
        // nothing), then FFmpeg's conversion of them and softfilter's.
        const std::string rgb = dir / "rgb.nut", ours = dir / "ours.nut";
        Result r = run({"apply", kessrow, "--set", "px=0", "--format", c.format, "--codec", "rawvideo",
                        clip, rgb});
        ASSERT_EQ(r.status, 0) << describe(r);
        r = run({"apply", kessrow, "--set", "px=0", "--format", c.format, "--codec", "rawvideo",
                 "--pix-fmt", c.pix_fmt, clip, ours});
        ASSERT_EQ(r.status, 0) << describe(r);
        const std::string reference =
            tool(ffmpeg, {"-v", "error", "-i", rgb, "-vf",
                          "scale=out_color_matrix=" + c.matrix + ":out_range=" + c.range, "-f",
                          "rawvideo", "-pix_fmt", c.pix_fmt, "-"});
        // NUT keeps yuvj420p's samples as yuv420p, untagged: read as they are.
        const std::string got = frames(ours, c.pix_fmt == "yuvj420p" ? "yuv420p" : c.pix_fmt);
        const std::string input = tool(ffmpeg, {"-v", "error", "-i", clip, "-vf",
                                                "scale=out_range=" + c.range, "-f", "rawvideo",
                                                "-pix_fmt", c.pix_fmt, "-"});
        ASSERT_EQ(got.size(), reference.size());
        ASSERT_EQ(got.size(), input.size());
        ASSERT_GT(got.size(), 0u);
        const std::vector<double> ours_psnr = plane_psnrs(got, input, width, height, c.shift_x, c.shift_y);
        const std::vector<double> reference_psnr =
            plane_psnrs(reference, input, width, height, c.shift_x, c.shift_y);
        const std::vector<double> apart = plane_psnrs(got, reference, width, height, c.shift_x, c.shift_y);
        for (int plane = 0; plane < 3; plane++) {
            SCOPED_TRACE("plane " + std::to_string(plane));
            EXPECT_GE(ours_psnr[plane], reference_psnr[plane] - 0.1);
            // The same matrix and range: luma as FFmpeg's within rounding,
            // chroma filtered as FFmpeg filters it (a mean of two rows for
            // 4:2:0, with more of the noise left in, is 45 to 48 dB off).
            EXPECT_GE(apart[plane], plane == 0 ? 60.0 : 55.0);
        }
    }
}

TEST(VideoConversion, EveryRunGivesTheSamePictureAtWidthsOfAnySize)
{
    // Widths that are no whole number of 16-pixel blocks, as 240p's 426:
    // the conversions run on several threads must still give one picture.
    // Scaled, only one side of the conversion may have such a width.
    struct Case {
        std::string size, scale; // scale: "" for none
    };
    const Case cases[] = {{"426x240", ""}, {"250x140", ""}, {"640x360", "426x240"}, {"426x240", "640x360"}};
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size + (c.scale.empty() ? "" : " scaled to " + c.scale));
        const std::string clip = dir / ("clip-" + c.size + ".mp4");
        if (access(clip.c_str(), F_OK) != 0)
            tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i",
                          "testsrc2=size=" + c.size + ":rate=30:duration=0.3,noise=alls=10:allf=t", "-c:v",
                          "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip});
        std::vector<std::string> args{"apply", kessrow, "--codec", "rawvideo"};
        if (!c.scale.empty())
            args.insert(args.end(), {"--scale", c.scale});
        args.insert(args.end(), {clip, dir / "out.nut"});
        std::string first;
        for (int round = 0; round < 4; round++) {
            SCOPED_TRACE(round);
            const Result r = run(args);
            ASSERT_EQ(r.status, 0) << describe(r);
            const std::string got = frames(dir / "out.nut", "bgr0");
            ASSERT_FALSE(got.empty());
            if (round == 0)
                first = got;
            else
                EXPECT_TRUE(got == first) << "two runs on one input differ";
        }
    }
}

TEST(VideoConversion, PlainColoursComeOutAtTheirStandardValues)
{
    // Bands of twelve rows of one colour each, 30 columns wide (every way a
    // row is converted) and 78 rows (an odd number of chroma rows, half a
    // band at the bottom, as 4:2:0 takes): black, white and grey give
    // neutral chroma, the primaries the values of their matrix and range,
    // rounded; full range takes the top of the chroma scale to 255. 720
    // rows are BT.709. The chroma of 4:2:0 is filtered down the rows over
    // eight of them, so only the chroma rows whose eight rows are all one
    // band's hold its colour alone.
    struct Colour {
        uint32_t rgb;
        int y, u, v;
    };
    struct Case {
        const char *name;
        unsigned height;
        const char *pix_fmt;
        std::vector<Colour> colours;
    };
    const Case cases[] = {
        {"BT.601, limited range", 78, "yuv420p",
         {{0x000000, 16, 128, 128}, {0xffffff, 235, 128, 128}, {0x808080, 126, 128, 128},
          {0xff0000, 81, 90, 240}, {0x00ff00, 145, 54, 34}, {0x0000ff, 41, 240, 110}}},
        {"BT.601, full range", 78, "yuvj420p",
         {{0x000000, 0, 128, 128}, {0xffffff, 255, 128, 128}, {0x808080, 128, 128, 128},
          {0xff0000, 76, 85, 255}, {0x00ff00, 150, 44, 21}, {0x0000ff, 29, 255, 107}}},
        {"BT.709, limited range", 720, "yuv420p",
         {{0x000000, 16, 128, 128}, {0xffffff, 235, 128, 128}, {0x808080, 126, 128, 128},
          {0xff0000, 63, 102, 240}, {0x00ff00, 173, 42, 26}, {0x0000ff, 32, 240, 118}}},
    };
    const unsigned width = 30, band_rows = 12;
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string raw;
        for (unsigned y = 0; y < c.height; y++) {
            const uint32_t rgb = c.colours[(y / band_rows) % c.colours.size()].rgb;
            for (unsigned x = 0; x < width; x++)
                raw.append({char(rgb & 0xff), char(rgb >> 8 & 0xff), char(rgb >> 16 & 0xff), '\0'});
        }
        write_file(dir / "in.raw", raw);
        const std::string clip = dir / "in.nut", out = dir / "out.nut";
        tool(ffmpeg, {"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr0", "-s",
                      std::to_string(width) + "x" + std::to_string(c.height), "-i", dir / "in.raw",
                      "-c:v", "rawvideo", clip});
        const Result r = run({"apply", kessrow, "-q", "--set", "px=0", "--codec", "rawvideo",
                              "--pix-fmt", c.pix_fmt, clip, out});
        ASSERT_EQ(r.status, 0) << describe(r);
        const std::string yuv = frames(out, "yuv420p");
        const size_t luma = size_t(width) * c.height, chroma = luma / 4;
        ASSERT_EQ(yuv.size(), luma + 2 * chroma);
        const auto colour_of = [&](unsigned y) -> const Colour & {
            return c.colours[(y / band_rows) % c.colours.size()];
        };
        for (unsigned y = 0; y < c.height; y++)
            for (unsigned x = 0; x < width; x++)
                EXPECT_EQ(uint8_t(yuv[y * width + x]), colour_of(y).y) << "row " << y << ", column " << x;
        // Chroma row k reads rows 2k - 3 to 2k + 4, those past an edge
        // taken as the edge's: held where they are all one band's.
        for (unsigned k = 0; k < c.height / 2; k++) {
            const auto row = [&](int y) { return unsigned(std::min(std::max(y, 0), int(c.height) - 1)); };
            const unsigned first = row(int(2 * k) - 3) / band_rows, last = row(int(2 * k) + 4) / band_rows;
            if (first != last)
                continue;
            const Colour &colour = colour_of(row(int(2 * k)));
            for (unsigned x = 0; x < width / 2; x++) {
                EXPECT_EQ(uint8_t(yuv[luma + k * width / 2 + x]), colour.u) << "row " << k << ", column " << x;
                EXPECT_EQ(uint8_t(yuv[luma + chroma + k * width / 2 + x]), colour.v)
                    << "row " << k << ", column " << x;
            }
        }
    }
}

TEST(VideoConversion, EachColumnComesOutAlikeWhateverThePictureWidth)
{
    // Into 4:2:0 each luma sample is its pixel's and each chroma sample
    // comes from its own two columns (filtered down the rows), so the left
    // columns of a picture come out the same at any width. The width decides how a row is converted: 16 pixels at a time
    // where the processor has AVX2, 8 with SSE2, the rest one by one; 64
    // columns go 16 at a time, 62 end with 8 and 6 one by one, 6 are one by
    // one alone. Every narrower picture is the left of the widest, and must
    // give its bytes. Saturated colours in the first rows (full range takes
    // pure blue and red to the top of the chroma scale), noise below, and
    // any X byte, which the plug-in may leave as it likes: 256 rows, as an X
    // byte taken in by a factor of one moves a sum by less than a level,
    // and shows only in some hundreds of samples.
    const unsigned height = 256, widest = 64;
    const unsigned widths[] = {widest, 6, 14, 22, 30, 46, 62};
    auto pixel = [](unsigned x, unsigned y, uint32_t &noise) -> uint32_t {
        static const uint32_t saturated[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00,
                                             0x00ffff, 0xff00ff, 0x000000, 0xffffff};
        noise = noise * 1103515245u + 12345u;
        const uint32_t x_byte = noise & 0xff000000u; // no part of the colour
        return x_byte | (y < 2 ? saturated[(x / 2 + y) % 8] : (noise >> 8) & 0xffffff);
    };
    TempDir dir;
    for (const char *pix_fmt : {"yuv420p", "yuvj420p"}) {
        SCOPED_TRACE(pix_fmt);
        std::string wide_yuv;
        for (unsigned width : widths) {
            SCOPED_TRACE(width);
            // Two frames of XRGB8888 (B, G, R, X in memory), the same
            // pixels at every width.
            std::string raw;
            for (int frame = 0; frame < 2; frame++) {
                uint32_t noise = uint32_t(frame) * 7919u;
                for (unsigned y = 0; y < height; y++)
                    for (unsigned x = 0; x < widest; x++) {
                        const uint32_t value = pixel(x, y, noise);
                        if (x < width)
                            raw.append({char(value & 0xff), char(value >> 8 & 0xff),
                                        char(value >> 16 & 0xff), char(value >> 24)});
                    }
            }
            write_file(dir / "in.raw", raw);
            const std::string clip = dir / "in.nut", out = dir / "out.nut";
            tool(ffmpeg, {"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr0", "-s",
                          std::to_string(width) + "x" + std::to_string(height), "-framerate", "30",
                          "-i", dir / "in.raw", "-c:v", "rawvideo", clip});
            const Result r = run({"apply", kessrow, "-q", "--set", "px=0", "--codec", "rawvideo",
                                  "--pix-fmt", pix_fmt, clip, out});
            ASSERT_EQ(r.status, 0) << describe(r);
            // NUT keeps yuvj420p's samples as yuv420p: read as they are.
            const std::string yuv = frames(out, "yuv420p");
            const size_t luma = size_t(width) * height, chroma = luma / 4;
            ASSERT_EQ(yuv.size(), 2 * (luma + 2 * chroma));
            if (width == widest) {
                wide_yuv = yuv;
                continue;
            }
            // Each row of each plane against the start of the widest's.
            const size_t wide_luma = size_t(widest) * height, wide_chroma = wide_luma / 4;
            for (size_t frame = 0; frame < 2; frame++) {
                const size_t start = frame * (luma + 2 * chroma);
                const size_t wide_start = frame * (wide_luma + 2 * wide_chroma);
                const size_t plane_starts[3] = {0, luma, luma + chroma};
                const size_t wide_plane_starts[3] = {0, wide_luma, wide_luma + wide_chroma};
                for (int plane = 0; plane < 3; plane++) {
                    const size_t row = plane ? width / 2 : width, wide_row = plane ? widest / 2 : widest;
                    for (size_t y = 0; y < (plane ? height / 2 : height); y++)
                        EXPECT_TRUE(yuv.substr(start + plane_starts[plane] + y * row, row) ==
                                    wide_yuv.substr(wide_start + wide_plane_starts[plane] + y * wide_row, row))
                            << "frame " << frame << ", plane " << plane << ", row " << y;
                }
            }
        }
    }
}

TEST(VideoConversion, EverySampleIsFFmpegsWithinALevelInEachLayoutAndRangeToTheEdges)
{
    // Into YUV, every sample of every plane against FFmpeg's conversion of
    // the plug-in's own frames (padded with black as the encoder's frame
    // is), with the same matrix and range: within one level, the first and
    // last rows too, where the 4:2:0 chroma filter reads past the picture's
    // edge and takes the edge's row. Rows of their own colour at the top and
    // bottom (swapped in the second frame), or noise; 34 columns give
    // chroma rows of 17 samples; an odd width or height is padded to the
    // next even one; 720 rows are BT.709. From 12 rows up: below that
    // FFmpeg's filter shrinks (2 rows come out as the second row's chroma
    // alone).
    struct Case {
        unsigned width, height;
        bool noise;
        const char *format, *pix_fmt;
    };
    const Case cases[] = {
        {16, 12, false, "xrgb8888", "yuv420p"},  {34, 78, false, "xrgb8888", "yuv420p"},
        {34, 78, true, "xrgb8888", "yuv420p"},   {34, 78, true, "rgb565", "yuv420p"},
        {64, 40, false, "rgb565", "yuv420p"},    {47, 31, false, "xrgb8888", "yuv420p"},
        {47, 32, true, "xrgb8888", "yuv420p"},   {48, 31, true, "xrgb8888", "yuv420p"},
        {34, 30, true, "xrgb8888", "yuvj420p"},  {34, 30, true, "rgb565", "yuvj420p"},
        {34, 30, true, "xrgb8888", "yuv422p"},   {34, 30, true, "rgb565", "yuvj422p"},
        {34, 30, true, "xrgb8888", "yuvj444p"},  {34, 30, true, "rgb565", "yuv444p"},
        {16, 720, true, "xrgb8888", "yuv420p"},  {16, 720, true, "rgb565", "yuv444p"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(size + (c.noise ? " noise " : " edge rows ") + c.format + " to " + c.pix_fmt);
        const std::string pix_fmt = c.pix_fmt;
        const bool full = pix_fmt.rfind("yuvj", 0) == 0;
        // NUT keeps yuvj formats' samples under the plain name: read as they are.
        const std::string read_as = full ? "yuv" + pix_fmt.substr(4) : pix_fmt;
        const int shift_x = pix_fmt.find("444") == std::string::npos ? 1 : 0;
        const int shift_y = pix_fmt.find("420") == std::string::npos ? 0 : 1;
        std::string raw;
        uint32_t noise = 12345;
        for (int frame = 0; frame < 2; frame++)
            for (unsigned y = 0; y < c.height; y++)
                for (unsigned x = 0; x < c.width; x++) {
                    uint32_t rgb = 0x808080;
                    if (c.noise) {
                        noise = noise * 1103515245u + 12345u;
                        rgb = noise >> 8;
                    } else if (y == 0 || y + 1 == c.height) {
                        rgb = (y == 0) == (frame == 0) ? 0x0000ff : 0xff0000;
                    }
                    raw.append({char(rgb & 0xff), char(rgb >> 8 & 0xff), char(rgb >> 16 & 0xff), '\0'});
                }
        write_file(dir / "in.raw", raw);
        const std::string clip = dir / "in.nut", rgb = dir / "rgb.nut", ours = dir / "ours.nut";
        tool(ffmpeg, {"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr0", "-s", size, "-framerate",
                      "30", "-i", dir / "in.raw", "-c:v", "rawvideo", clip});
        Result r = run({"apply", kessrow, "-q", "--set", "px=0", "--format", c.format, "--codec", "rawvideo",
                        clip, rgb});
        ASSERT_EQ(r.status, 0) << describe(r);
        r = run({"apply", kessrow, "-q", "--set", "px=0", "--format", c.format, "--codec", "rawvideo",
                 "--pix-fmt", c.pix_fmt, clip, ours});
        ASSERT_EQ(r.status, 0) << describe(r);
        const unsigned width = (c.width + shift_x) >> shift_x << shift_x;
        const unsigned height = (c.height + shift_y) >> shift_y << shift_y;
        // FFmpeg's pad filter widens RGB565 by repeating its top bits, where
        // the scaler (as softfilter) shifts alone: the odd sizes are XRGB8888.
        const std::string pad = width == c.width && height == c.height
                                    ? ""
                                    : "pad=" + std::to_string(width) + ":" + std::to_string(height) +
                                          ":0:0:black,";
        const std::string scale = std::string("scale=out_color_matrix=") + (height >= 720 ? "bt709" : "bt601") +
                                  ":out_range=" + (full ? "pc" : "tv");
        const std::string reference =
            tool(ffmpeg, {"-v", "error", "-i", rgb, "-vf", pad + scale, "-f", "rawvideo", "-pix_fmt", c.pix_fmt, "-"});
        const std::string got = frames(ours, read_as);
        const size_t luma = size_t(width) * height, chroma = size_t(width >> shift_x) * (height >> shift_y);
        const size_t frame = luma + 2 * chroma;
        ASSERT_EQ(got.size(), 2 * frame);
        ASSERT_EQ(reference.size(), got.size());
        for (size_t i = 0; i < got.size(); i++) {
            const size_t at = i % frame;
            const int plane = at < luma ? 0 : at < luma + chroma ? 1 : 2;
            const size_t in_plane = plane == 0 ? at : (at - luma) % chroma;
            const size_t row_width = plane ? width >> shift_x : width;
            ASSERT_LE(std::abs(int(uint8_t(got[i])) - int(uint8_t(reference[i]))), 1)
                << "frame " << i / frame << ", plane " << plane << ", row " << in_plane / row_width
                << ", column " << in_plane % row_width << ": " << int(uint8_t(got[i])) << " against FFmpeg's "
                << int(uint8_t(reference[i]));
        }
    }
}

// ---------------------------------------------------------------- nothing lost

TEST_F(Video, TheInputIsNeverTheOutputUnderAnyName)
{
    TempDir dir;
    const std::string clip = dir / "clip.mp4", picture = dir / "in.png", raw = dir / "in.raw";
    write_file(clip, read_file(mp4));
    tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x32", "-frames:v", "1", picture});
    write_file(raw, std::string(4 * 4 * 4 * 2, '\x40'));
    ASSERT_EQ(symlink(clip.c_str(), (dir / "link.mp4").c_str()), 0);
    ASSERT_EQ(link(clip.c_str(), (dir / "hard.mp4").c_str()), 0);
    ASSERT_EQ(symlink(picture.c_str(), (dir / "link.png").c_str()), 0);
    ASSERT_EQ(link(raw.c_str(), (dir / "hard.raw").c_str()), 0);
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string input;
    };
    const Case cases[] = {
        {"video, one name", {clip, clip}, clip},
        {"video, a symbolic link", {clip, dir / "link.mp4"}, clip},
        {"video, a hard link", {dir / "hard.mp4", clip}, clip},
        {"picture, one name", {picture, picture}, picture},
        {"picture, a symbolic link", {dir / "link.png", picture}, picture},
        {"raw, a hard link", {"--raw", "4x4", raw, dir / "hard.raw"}, raw},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = read_file(c.input);
        const std::set<std::string> entries = dir.entries();
        std::vector<std::string> args{"apply", kessrow};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = run(args);
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_NE(r.err.find(": is the input file"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(read_file(c.input) == before) << "the input was changed";
        EXPECT_EQ(dir.entries(), entries);
    }
}

TEST_F(Video, ADamagedOrCutInputIsAnErrorUnlessKeepGoingAsks)
{
    TempDir dir;
    // Indexes at the front, so that a file cut in half still opens.
    // And the same whose clock starts at 10 s, as a recording's part may:
    // their headers give the end at 12 s.
    const std::string whole_mp4 = dir / "whole.mp4", whole_mkv = dir / "whole.mkv";
    const std::string late_mp4 = dir / "late.mp4", late_mkv = dir / "late.mkv";
    tool(ffmpeg, {"-v", "error", "-i", mp4, "-c", "copy", "-movflags", "+faststart", whole_mp4});
    tool(ffmpeg, {"-v", "error", "-i", mp4, "-c", "copy", whole_mkv});
    tool(ffmpeg, {"-v", "error", "-i", mp4, "-c", "copy", "-movflags", "+faststart", "-output_ts_offset", "10", late_mp4});
    tool(ffmpeg, {"-v", "error", "-i", mp4, "-c", "copy", "-output_ts_offset", "10", late_mkv});
    for (const std::string &whole : {whole_mp4, whole_mkv, late_mp4, late_mkv}) {
        SCOPED_TRACE(whole);
        const std::string out = dir / "out.mkv";
        const Result all = run({"apply", kessrow, whole, out});
        ASSERT_EQ(all.status, 0) << "the whole file: " << describe(all);
        EXPECT_EQ(probe(out).first("video")->at("nb_read_frames"), "60");

        const std::string bytes = read_file(whole);
        const std::string cut = dir / ("cut" + whole.substr(whole.size() - 4));
        write_file(cut, bytes.substr(0, bytes.size() * 55 / 100));
        const std::string older = "an older file that a failed run must keep";
        write_file(out, older);

        const Result refused = run({"apply", kessrow, cut, out});
        EXPECT_EQ(refused.status, 1) << describe(refused);
        EXPECT_NE(refused.err.find("nothing was written (--keep-going writes what"), std::string::npos) << refused.err;
        EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
        EXPECT_EQ(read_file(out), older);
        // Matroska has no index to miss: it is cut short, and says where,
        // from the input's start, against the length its header gives,
        // whether that header holds a length or an end time.
        if (whole == whole_mkv || whole == late_mkv) {
            const std::string said = "the file is cut short: it ends at ";
            const size_t at = refused.err.find(said);
            ASSERT_NE(at, std::string::npos) << refused.err;
            const double ends = std::atof(refused.err.c_str() + at + said.size());
            const size_t of = refused.err.find(" s of the ", at);
            ASSERT_NE(of, std::string::npos) << refused.err;
            EXPECT_GT(ends, 0.5) << refused.err;
            EXPECT_LT(ends, 1.5) << refused.err;
            EXPECT_NEAR(std::atof(refused.err.c_str() + of + 10), 2.0, 0.05) << refused.err;
        }
        // The frames it names are those read before the damage: the same on
        // every run, however far the threads after the decoder have got.
        for (int again = 0; again < 3; again++)
            EXPECT_EQ(run({"apply", kessrow, cut, out}).err, refused.err);

        // A range that runs into the cut is refused as the whole file is;
        // one that ends before it is all there.
        const struct {
            std::vector<std::string> options;
            int status;
        } ranges[] = {
            {{"--start", "0.2"}, 1}, {{"--duration", "1.8"}, 1}, {{"--frames", "50"}, 1},
            {{"--duration", "0.5"}, 0}, {{"--frames", "10"}, 0},
        };
        for (const auto &range : ranges) {
            SCOPED_TRACE(range.options[0] + " " + range.options[1]);
            write_file(out, older);
            std::vector<std::string> args{"apply", kessrow};
            args.insert(args.end(), range.options.begin(), range.options.end());
            args.insert(args.end(), {cut, out});
            const Result r = run(args);
            EXPECT_EQ(r.status, range.status) << describe(r);
            if (range.status == 1) {
                EXPECT_NE(r.err.find("nothing was written (--keep-going writes what"), std::string::npos) << r.err;
                EXPECT_EQ(read_file(out), older);
            }
        }

        // Every frame before the damage is there: the packets the decoder's
        // threads read past the last one asked for are not the run's.
        const std::string after = ", after ";
        const size_t named = refused.err.find(after);
        if (refused.err.find("the file is damaged") != std::string::npos &&
            named != std::string::npos) {
            const std::string before = std::to_string(std::atoi(refused.err.c_str() + named + after.size()));
            const Result r = run({"apply", kessrow, "--frames", before, cut, out});
            EXPECT_EQ(r.status, 0) << describe(r);
            EXPECT_EQ(probe(out).first("video")->at("nb_read_frames"), before);
        }

        const Result kept = run({"apply", kessrow, "--keep-going", cut, out});
        ASSERT_EQ(kept.status, 0) << describe(kept);
        EXPECT_EQ(std::count(kept.err.begin(), kept.err.end(), '\n'), 1) << kept.err;
        const std::string said = " frames were written, as --keep-going asks";
        const size_t at = kept.err.find(said);
        ASSERT_NE(at, std::string::npos) << kept.err;
        const size_t number = kept.err.rfind(' ', at - 1) + 1;
        const std::string count = kept.err.substr(number, at - number);
        EXPECT_EQ(probe(out).first("video")->at("nb_read_frames"), count);
        EXPECT_GT(std::atoi(count.c_str()), 10);
        EXPECT_LT(std::atoi(count.c_str()), 60);
    }
    // Damage in the last frame is met only as the decoder is drained at the
    // input's end: a range past the end is refused for it as the whole file
    // is.
    {
        const std::string clip = dir / "clip.mp4", damaged_end = dir / "damaged_end.mp4";
        tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=30:duration=2", "-c:v", "libx264",
                      "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-movflags", "+faststart", clip});
        const std::string bytes = read_file(clip);
        write_file(damaged_end, bytes.substr(0, bytes.size() - 50));
        for (const std::vector<std::string> &range :
             {std::vector<std::string>{"--frames", "1000"}, std::vector<std::string>{"--duration", "5"}}) {
            SCOPED_TRACE(range[0]);
            std::vector<std::string> args{"apply", kessrow};
            args.insert(args.end(), range.begin(), range.end());
            args.insert(args.end(), {damaged_end, dir / "out.mkv"});
            const Result r = run(args);
            EXPECT_EQ(r.status, 1) << describe(r);
            EXPECT_NE(r.err.find("the file is damaged"), std::string::npos) << r.err;
        }
    }
    // Cut just after its first frame: with --keep-going, that one frame is
    // written, and the warning counts it as one.
    {
        const std::string first_only = dir / "first_only.mp4";
        std::istringstream positions(tool(ffprobe, {"-v", "error", "-select_streams", "v", "-show_entries",
                                                    "packet=pos", "-of", "csv=p=0", whole_mp4}));
        std::string first, second;
        ASSERT_TRUE(std::getline(positions, first) && std::getline(positions, second));
        write_file(first_only, read_file(whole_mp4).substr(0, std::stoul(second)));
        const Result r = run({"apply", kessrow, "--keep-going", first_only, dir / "out.mkv"});
        ASSERT_EQ(r.status, 0) << describe(r);
        EXPECT_NE(r.err.find("; 1 frame was written, as --keep-going asks\n"), std::string::npos) << r.err;
        EXPECT_EQ(probe(dir / "out.mkv").first("video")->at("nb_read_frames"), "1");
    }
    // Damage before --start is not read: the run seeks to the key frame
    // before the start, past it, as FFmpeg's tools do.
    {
        const std::string keyed = dir / "keyed.mp4", damaged_early = dir / "damaged_early.mp4";
        tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=30:duration=2", "-c:v", "libx264",
                      "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "5", "-movflags", "+faststart", keyed});
        std::string bytes = read_file(keyed);
        bytes.replace(bytes.size() / 5, 3000, std::string(3000, '\0'));
        write_file(damaged_early, bytes);
        const Result whole = run({"apply", kessrow, damaged_early, dir / "out.mkv"});
        EXPECT_EQ(whole.status, 1) << describe(whole);
        EXPECT_NE(whole.err.find("the file is damaged"), std::string::npos) << whole.err;
        for (const std::vector<std::string> &range :
             {std::vector<std::string>{"--start", "1"}, std::vector<std::string>{"--start", "1", "--duration", "0.5"}}) {
            SCOPED_TRACE(range.size() == 2 ? "--start" : "--start and --duration");
            std::vector<std::string> args{"apply", kessrow};
            args.insert(args.end(), range.begin(), range.end());
            args.insert(args.end(), {damaged_early, dir / "out.mkv"});
            const Result r = run(args);
            ASSERT_EQ(r.status, 0) << describe(r);
            EXPECT_EQ(probe(dir / "out.mkv").first("video")->at("nb_read_frames"), range.size() == 2 ? "30" : "15");
        }
    }
    // Damaged sound that is re-encoded costs what cannot be decoded, as in
    // any player and in FFmpeg's own re-encode, not the run.
    const std::string noisy = dir / "noisy.mkv";
    tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=30:duration=2", "-f", "lavfi", "-i",
                  "sine=duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "flac",
                  "-bsf:a", "noise=amount=1000", noisy});
    const Result damaged_sound = run({"apply", kessrow, noisy, dir / "noisy.mp4"});
    ASSERT_EQ(damaged_sound.status, 0) << describe(damaged_sound);
    const Probe p = probe(dir / "noisy.mp4");
    ASSERT_EQ(p.streams.size(), 2u);
    EXPECT_EQ(p.first("video")->at("nb_read_frames"), "60");
    EXPECT_EQ(p.first("audio")->at("codec_name"), "aac");
    tool(ffmpeg, {"-v", "quiet", "-i", noisy, "-map", "0:a", "-c:a", "aac", dir / "reference.mp4"});
    EXPECT_EQ(p.first("audio")->at("nb_read_frames"), probe(dir / "reference.mp4").first("audio")->at("nb_read_frames"));
}

TEST_F(Video, ATimestampResetKeepsTheLengthAndTheSound)
{
    TempDir dir;
    // Two MPEG-TS files end to end: the clock starts again at 1.4 s, or
    // jumps forward by 20 s; and two clips of different sizes, which the
    // scaler must follow.
    // A jump of less than 10 s is a gap, kept as in FFmpeg's tools: the
    // second part starts 1.4 s plus its offset in, 2 s after the first.
    const std::string part = dir / "part.ts", later = dir / "later.ts", other = dir / "other.ts";
    const std::string gap = dir / "gap.ts", just_over = dir / "just_over.ts";
    // And a clip whose sound ends 0.5 s before its picture, joined to itself
    // 11.5457 s on: the sound's clock jumps by 9.99 s from the end of its
    // last packet, a gap, and by 10.01 s from that packet's start.
    const std::string short_sound = dir / "short_sound.mp4", short_part = dir / "short_part.ts";
    const std::string short_gap = dir / "short_gap.ts";
    tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=30:duration=2", "-f", "lavfi", "-i",
                  "sine=frequency=440:duration=1.5", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                  "-c:a", "aac", short_sound});
    tool(ffmpeg, {"-v", "error", "-i", short_sound, "-c", "copy", short_part});
    tool(ffmpeg, {"-v", "error", "-i", short_sound, "-c", "copy", "-output_ts_offset", "11.5457", short_gap});
    // The same 1.9282 s on: the picture's clock goes back by 95 ms, less
    // than a mend's 0.1 s; and 1.9182 s on, back by 105 ms, mended.
    const std::string back_95 = dir / "back_95.ts", back_105 = dir / "back_105.ts";
    tool(ffmpeg, {"-v", "error", "-i", short_sound, "-c", "copy", "-output_ts_offset", "1.9282", back_95});
    tool(ffmpeg, {"-v", "error", "-i", short_sound, "-c", "copy", "-output_ts_offset", "1.9182", back_105});
    tool(ffmpeg, {"-v", "error", "-i", mp4, "-c", "copy", part});
    tool(ffmpeg, {"-v", "error", "-i", mp4, "-c", "copy", "-output_ts_offset", "20", later});
    tool(ffmpeg, {"-v", "error", "-i", mp4, "-c", "copy", "-output_ts_offset", "11.5", gap});
    tool(ffmpeg, {"-v", "error", "-i", mp4, "-c", "copy", "-output_ts_offset", "12.5", just_over});
    tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=30:duration=2", "-f", "lavfi",
                  "-i", "sine=frequency=440:duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                  "yuv420p", "-c:a", "aac", other});
    struct Case {
        const char *name;
        std::string second;
        std::vector<std::string> options;
        const char *size;
        double length = 4.0;
        std::string third = ""; // a third part after the second
        std::string first = ""; // "": part
        double within = 0.1;    // of the length
    };
    const Case cases[] = {
        {"back to the start", part, {}, "96x80"},
        {"forward by 20 s", later, {}, "96x80"},
        {"forward by 10.5 s", just_over, {}, "96x80"},
        {"forward by 9.5 s, a gap", gap, {}, "96x80", 13.5},
        // The mended clock holds for every packet after a jump: the third
        // part is 9.5 s after the second's mended end, a gap.
        {"back to the start, then a gap", part, {}, "96x80", 15.5, gap},
        {"the sound forward by 9.99 s, a gap", short_gap, {}, "96x80", 13.55, "", short_part},
        {"the picture back by 95 ms, an overlap", back_95, {}, "96x80", 3.93, "", short_part, 0.03},
        {"the picture back by 105 ms, mended", back_105, {}, "96x80", 4.02, "", short_part, 0.03},
        // Last: the scaled picture below is this row's joined file.
        {"another size, scaled", other, {"--scale", "48x32"}, "48x48"},
    };
    for (const Case &c : cases) {
        const std::string joined = dir / "joined.ts";
        write_file(joined, read_file(c.first.empty() ? part : c.first) + read_file(c.second) +
                               (c.third.empty() ? "" : read_file(c.third)));
        const auto joined_ends = last_ends(joined);
        for (const std::string output : {"out.mkv", "out.mp4"}) {
            SCOPED_TRACE(std::string(c.name) + " to " + output);
            std::vector<std::string> args{"apply", kessrow};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.insert(args.end(), {joined, dir / output});
            const Result r = run(args);
            ASSERT_EQ(r.status, 0) << describe(r);
            const Probe p = probe(dir / output);
            ASSERT_EQ(p.streams.size(), 2u);
            EXPECT_EQ(p.first("video")->at("nb_read_frames"), c.third.empty() ? "120" : "180");
            EXPECT_EQ(p.first("video")->at("width") + "x" + p.first("video")->at("height"), c.size);
            EXPECT_NEAR(p.duration, c.length, c.within);
            EXPECT_EQ(p.first("audio")->at("nb_read_frames"), probe(joined).first("audio")->at("nb_read_frames"));
            // The streams stay together: the last part's sound ends where
            // it did against its picture.
            const auto ends = last_ends(dir / output);
            ASSERT_EQ(ends.size(), 2u);
            EXPECT_NEAR(ends.at(0) - ends.at(1), joined_ends.at(0) - joined_ends.at(1), 0.05);
        }
    }
    // A copied stream with two packets on one tick, which Matroska holds
    // and MP4 refuses: the second is moved just past the first, none lost.
    tool(ffmpeg, {"-v", "error", "-i", mp4, "-c", "copy", "-bsf:a", "setts=ts=if(eq(N\\,10)\\,PREV_OUTPTS\\,TS)",
                  dir / "tick.mkv"});
    const Result tick = run({"apply", kessrow, "--audio", "copy", dir / "tick.mkv", dir / "tick.mp4"});
    ASSERT_EQ(tick.status, 0) << describe(tick);
    EXPECT_EQ(probe(dir / "tick.mp4").first("audio")->at("nb_read_frames"), probe(dir / "tick.mkv").first("audio")->at("nb_read_frames"));

    // The second clip's frames are scaled from its own size: a picture of
    // the same testcard at 48x32 on each side of the join, not the first
    // frame's shape stretched over the second.
    const Result r = run({"apply", kessrow, "--scale", "48x32", "--codec", "ffv1", dir / "joined.ts", dir / "scaled.mkv"});
    ASSERT_EQ(r.status, 0) << describe(r);
    std::string got = frames(dir / "scaled.mkv", "bgr0");
    clear_x(got);
    std::string want = tool(ffmpeg, {"-v", "error", "-i", mp4, "-i", other, "-filter_complex",
                                     "[0:v]scale=48:32,setsar=1[a];[1:v]scale=48:32,setsar=1[b];[a][b]concat=n=2:v=1:a=0,format=bgr0",
                                     "-f", "rawvideo", "-pix_fmt", "bgr0", "-"});
    clear_x(want);
    want = on_black(want, 48, 32, 48, 48, 4);
    ASSERT_EQ(got.size(), want.size());
    const size_t frame = size_t(48) * 48 * 4;
    EXPECT_LT(mean_difference(got.substr(0, 60 * frame), want.substr(0, 60 * frame)), 6);
    EXPECT_LT(mean_difference(got.substr(60 * frame), want.substr(60 * frame)), 6);
}

// Bits of an H.264 parameter set, written as the standard reads them.
struct Bits {
    std::string bytes;
    int used = 8;
    void bit(int b)
    {
        if (used == 8) {
            bytes.push_back('\0');
            used = 0;
        }
        if (b)
            bytes.back() = char(uint8_t(bytes.back()) | (0x80 >> used));
        used++;
    }
    void bits(unsigned value, int count)
    {
        for (int i = count - 1; i >= 0; i--)
            bit((value >> i) & 1);
    }
    void ue(unsigned value) // Exp-Golomb
    {
        const unsigned coded = value + 1;
        int length = 0;
        while ((coded >> length) > 1)
            length++;
        bits(0, length);
        bits(coded, length + 1);
    }
    std::string rbsp()
    {
        bit(1);
        while (used != 8)
            bit(0);
        return bytes;
    }
};

TEST_F(Video, AHugePictureIsRefusedBeforeAnythingIsDecodedWhateverScaleSays)
{
    TempDir dir;
    // A few kilobytes of H.264 whose parameter set claims 16000x16000: a
    // sequence, a picture parameter set and one damaged picture.
    Bits sps;
    sps.bits(66, 8); // baseline
    sps.bits(0, 8);
    sps.bits(52, 8); // level 5.2
    sps.ue(0);       // id
    sps.ue(0);       // log2_max_frame_num - 4
    sps.ue(2);       // picture order count type
    sps.ue(1);       // reference frames
    sps.bit(0);
    sps.ue(999);     // 1000 macroblocks wide
    sps.ue(999);     // and high
    sps.bit(1);      // frames only
    sps.bit(1);
    sps.bit(0);      // no cropping
    sps.bit(0);      // no VUI
    Bits pps;
    pps.ue(0);
    pps.ue(0);
    pps.bits(0, 2);
    pps.ue(0);
    pps.ue(0);
    pps.ue(0);
    pps.bits(0, 3);
    pps.bit(1); // se(0): initial QP
    pps.bit(1);
    pps.bit(1);
    pps.bits(4, 3); // deblocking control present
    const std::string start("\0\0\0\1", 4);
    std::string slice(20000, '\x5a');
    // An I slice of picture parameter set 0 at the first macroblock, its
    // data noise.
    const std::string stream = start + "\x67" + sps.rbsp() + start + "\x68" + pps.rbsp() + start +
                               "\x65\x88\x84\xa5" + slice;
    write_file(dir / "huge.h264", stream);
    ASSERT_NE(tool(ffprobe, {"-v", "error", "-show_entries", "stream=width,height", dir / "huge.h264"}).find("width=16000"),
              std::string::npos);
    for (const std::vector<std::string> &options : {std::vector<std::string>{}, {"--scale", "240x160"}}) {
        SCOPED_TRACE(options.empty() ? "no --scale" : "--scale");
        std::vector<std::string> args{"apply", kessrow};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {dir / "huge.h264", dir / "out.mp4"});
        const Result r = run(args);
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_NE(r.err.find("huge.h264: its video is 16000x16000, larger than softfilter handles"), std::string::npos)
            << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST_F(Video, ACoverPictureIsNeitherTheVideoNorItsMark)
{
    TempDir dir;
    const std::string cover = dir / "cover.png", with_cover = dir / "with_cover.mp4", song = dir / "song.m4a";
    tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x64", "-frames:v", "1", cover});
    tool(ffmpeg, {"-v", "error", "-i", mp4, "-i", cover, "-map", "0", "-map", "1", "-c", "copy", "-c:v:1", "png",
                  "-disposition:v:1", "attached_pic", with_cover});
    tool(ffmpeg, {"-v", "error", "-i", sound, "-i", cover, "-map", "0", "-map", "1", "-c:a", "copy", "-c:v", "png",
                  "-disposition:v", "attached_pic", song});
    // A first video that this FFmpeg build cannot decode, before the clip's.
    const std::string undecodable_first = dir / "undecodable_first.avi";
    write_avi_marked_avs2(undecodable_first, {"-f", "lavfi", "-i", "testsrc=size=64x64:duration=2", "-i", mp4,
                                              "-map", "0:v", "-map", "1:v", "-map", "1:a"});
    // Two videos: the clip's first, a smaller one after it.
    const std::string two_videos = dir / "two_videos.mkv";
    tool(ffmpeg, {"-v", "error", "-i", mp4, "-f", "lavfi", "-i", "testsrc=size=64x48:rate=30:duration=2", "-map",
                  "0:v", "-map", "1:v", "-map", "0:a", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                  "yuv420p", "-c:a", "copy", two_videos});
    struct Case {
        std::string input, output;
        const char *frames;
        const char *size;
    };
    const Case cases[] = {
        {with_cover, "out.mp4", "60", "96x80"},
        // Of two moving pictures, the first is the video.
        {two_videos, "first_video.mp4", "60", "96x80"},
        {with_cover, "out.mov", "60", "96x80"},
        // Sound with a cover alone: the cover is the picture, once.
        {song, "song.mp4", "1", "64x80"},
        // The first video has no decoder here: the next one is the video.
        {undecodable_first, "second.mp4", "60", "96x80"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        const Result r = run({"apply", kessrow, c.input, dir / c.output});
        ASSERT_EQ(r.status, 0) << describe(r);
        const Probe p = probe(dir / c.output);
        ASSERT_EQ(p.streams.size(), 2u);
        EXPECT_EQ(p.first("video")->at("nb_read_frames"), c.frames);
        EXPECT_EQ(p.first("video")->at("width") + "x" + p.first("video")->at("height"), c.size);
        EXPECT_EQ(tool(ffprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "stream_disposition=attached_pic", "-of", "csv=p=0", dir / c.output}),
                  "0\n");
    }
}

TEST_F(Video, TheVideoStreamKeepsItsTagsButNotItsEncodersName)
{
    TempDir dir;
    const std::string tagged = dir / "tagged.mkv";
    tool(ffmpeg, {"-v", "error", "-i", mkv, "-map", "0:v", "-c", "copy", "-metadata:s:v:0", "language=fra",
                  "-metadata:s:v:0", "title=Le titre", "-metadata:s:v:0", "encoder=an older encoder", tagged});
    const Result r = run({"apply", kessrow, tagged, dir / "out.mkv"});
    ASSERT_EQ(r.status, 0) << describe(r);
    const std::string tags = tool(ffprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                            "stream_tags", "-of", "default", dir / "out.mkv"});
    EXPECT_NE(tags.find("TAG:language=fra\n"), std::string::npos) << tags;
    EXPECT_NE(tags.find("TAG:title=Le titre\n"), std::string::npos) << tags;
    EXPECT_EQ(tags.find("an older encoder"), std::string::npos) << tags;
}

TEST_F(Video, EachStreamKeepsItsPlaceOnTheClock)
{
    TempDir dir;
    // The picture starts one frame after the sound; in AVI, whose video
    // counts frames, and in Matroska and MPEG-TS, which keep fine times.
    const std::string picture = dir / "picture.nut", tone = dir / "tone.wav";
    tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=30:duration=2", "-c:v", "ffv1", picture});
    tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "sine=duration=2", "-c:a", "pcm_s16le", tone});
    const std::string late_mkv = dir / "late.mkv", late_ts = dir / "late.ts", late_avi = dir / "late.avi";
    tool(ffmpeg, {"-v", "error", "-itsoffset", "0.0333333", "-i", picture, "-i", tone, "-map", "0", "-map", "1",
                  "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", late_mkv});
    tool(ffmpeg, {"-v", "error", "-i", late_mkv, "-c", "copy", late_ts});
    tool(ffmpeg, {"-v", "error", "-i", picture, "-i", tone, "-map", "0", "-map", "1", "-c:v", "mpeg4",
                  "-c:a", "libmp3lame", late_avi});
    const double frame = 1 / 30.0;
    for (const std::string &input : {late_mkv, late_ts, late_avi}) {
        const auto in = first_times(input);
        ASSERT_EQ(in.size(), 2u) << input;
        const double lead = in.at(0) - in.at(1);
        if (input != late_avi) {
            EXPECT_GT(lead, 0.8 * frame) << input << ": the clip is made as it should be";
        }
        for (const std::string output : {"out.mkv", "out.mp4", "out.ts", "ffv1.mkv"}) {
            SCOPED_TRACE(input + " to " + output);
            std::vector<std::string> args{"apply", kessrow};
            if (output == "ffv1.mkv")
                args.insert(args.end(), {"--codec", "ffv1"});
            args.insert(args.end(), {input, dir / output});
            const Result r = run(args);
            ASSERT_EQ(r.status, 0) << describe(r);
            const auto out = first_times(dir / output);
            ASSERT_EQ(out.size(), 2u);
            EXPECT_NEAR(out.at(0) - out.at(1), lead, frame / 2) << "the picture moved against the sound";
            EXPECT_LT(std::min(out.at(0), out.at(1)), 0.6) << "the output starts near 0";
        }
    }
}

// The descriptors of pid that point into dir, other than the one named skip.
std::vector<std::string> open_in(pid_t pid, const std::string &dir, const std::string &skip)
{
    std::vector<std::string> found;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR *listing = opendir(fds.c_str())) {
        while (dirent *entry = readdir(listing)) {
            char target[4096];
            const ssize_t n = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            const std::string path(target, size_t(n));
            if (path.rfind(dir + "/", 0) == 0 && path != skip)
                found.push_back(path);
        }
        closedir(listing);
    }
    return found;
}

TEST_F(Video, AnInterruptedRunLeavesTheOlderFile)
{
    TempDir dir;
    // The input comes through a FIFO, so that the run is held in the middle
    // for as long as the test likes.
    const std::string fifo = dir / "in.fifo", out = dir / "out.mkv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string older = "an older file that an interrupted run must keep";
    // Without the subtitles, whose late first packet would hold up the
    // reading of the streams.
    const std::string clip = dir / "clip.nut";
    tool(ffmpeg, {"-v", "error", "-i", mkv, "-map", "0:v", "-map", "0:a", "-c", "copy", clip});
    const std::string bytes = read_file(clip);
    std::remove(clip.c_str());

    // SIGINT ends the run; a SIGHUP that the run was started to ignore, as
    // nohup starts it, leaves it to finish.
    struct Case {
        int signal;
        bool ignored;
    };
    for (const Case c : {Case{SIGINT, false}, Case{SIGHUP, true}}) {
        SCOPED_TRACE(strsignal(c.signal));
        write_file(out, older);
        const std::set<std::string> before = dir.entries();
        pid_t pid = 0;
        std::vector<std::string> argv_strings =
            test::command_line(softfilter, {"apply", kessrow, "--codec", "ffv1", fifo, out});
        std::vector<char *> argv = test::exec_argv(argv_strings);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (c.ignored)
                signal(c.signal, SIG_IGN);
            execv(argv[0], argv.data());
            _exit(127);
        }
        // The FIFO opens for writing once the run has opened it for reading; a
        // run that never starts fails the test instead of holding it.
        int writer = -1;
        for (int i = 0; i < 3000 && writer < 0; i++) {
            writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer < 0 && waitpid(pid, nullptr, WNOHANG) == pid)
                break;
            if (writer < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (writer < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        ASSERT_GE(writer, 0) << "the run never opened its input";
        fcntl(writer, F_SETFL, fcntl(writer, F_GETFL) & ~O_NONBLOCK);
        size_t written = 0;
        const auto write_to = [&](size_t end) {
            while (written < end) {
                const ssize_t n = write(writer, bytes.data() + written, end - written);
                if (n <= 0)
                    break;
                written += size_t(n);
            }
        };
        write_to(bytes.size() / 2);
        // Frames have been written once the output is open and the input half
        // read; then the run is interrupted.
        bool opened = false;
        for (int i = 0; i < 2000 && !opened; i++) {
            opened = !open_in(pid, dir.path, fifo).empty();
            if (!opened)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(opened) << "the output was never opened";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(pid, c.signal);
        if (c.ignored) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            write_to(bytes.size());
        }
        close(writer);
        int status = 0;
        waitpid(pid, &status, 0);
        if (c.ignored) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_EQ(probe(out).first("video")->at("nb_read_frames"), "60");
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
            EXPECT_EQ(read_file(out), older);
        }
        EXPECT_EQ(dir.entries(), before);
    }
}

// softfilter run with failing_calls.so loaded and its settings in the
// environment for that run alone; with a bound, killed if it has not ended
// after that many seconds (a run that waits for ever).
Result run_failing(const std::vector<std::string> &args,
                   const std::vector<std::pair<std::string, std::string>> &settings, int bound = 0)
{
#ifdef SOFTFILTER_TEST_EMULATOR
    // For the program under the emulator, not for the emulator.
    setenv("QEMU_SET_ENV", "LD_PRELOAD=" SOFTFILTER_FAILING_CALLS, 1);
#else
    setenv("LD_PRELOAD", SOFTFILTER_FAILING_CALLS, 1);
#endif
    for (const auto &setting : settings)
        setenv(setting.first.c_str(), setting.second.c_str(), 1);
    // The sanitizer's runtime wants to be the first library loaded.
    const char *asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_before = asan ? asan : "";
    if (SOFTFILTER_SANITIZE_ON)
        setenv("ASAN_OPTIONS", (asan_before + ":verify_asan_link_order=0").c_str(), 1);
    std::vector<std::string> words;
    if (bound > 0)
        words = {"/usr/bin/timeout", "-s", "KILL", std::to_string(bound)};
    for (const std::string &word : test::command_line(softfilter, args))
        words.push_back(word);
    const Result r = test::run_words(words, "", test::Stdout::capture);
    unsetenv("QEMU_SET_ENV");
    unsetenv("LD_PRELOAD");
    for (const auto &setting : settings)
        unsetenv(setting.first.c_str());
    if (SOFTFILTER_SANITIZE_ON) {
        if (asan)
            setenv("ASAN_OPTIONS", asan_before.c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
    }
    return r;
}

// A medium that fails in the middle of the input (read fails with EIO,
// through failing_calls.so): the run fails and keeps the older file, or
// with --keep-going writes what was read before it and says so.
TEST_F(Video, AReadErrorFailsTheRunUnlessKeepGoingAsks)
{
    TempDir dir;
    const std::string clip = dir / "clip.mkv", out = dir / "out.mkv";
    tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=30:duration=2", "-f", "lavfi", "-i",
                  "sine=duration=2", "-c:v", "ffv1", "-c:a", "flac", clip});
    ASSERT_GT(read_file(clip).size(), 80000u);
    const std::vector<std::pair<std::string, std::string>> failing{{"SOFTFILTER_FAIL_CALL", "read"},
                                                                   {"SOFTFILTER_READ_BEFORE_FAILING", "40000"}};
    const std::string older = "an older file that a failed read must keep";
    write_file(out, older);
    const Result failed = run_failing({"apply", kessrow, "-q", clip, out}, failing);
    EXPECT_TRUE(failed.exited && failed.status == 1) << describe(failed);
    EXPECT_NE(failed.err.find(clip + ": read error after "), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("Input/output error"), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("; nothing was written (--keep-going writes what could be read)\n"), std::string::npos)
        << failed.err;
    EXPECT_EQ(read_file(out), older);

    const Result kept = run_failing({"apply", kessrow, "-q", "--keep-going", clip, out}, failing);
    ASSERT_TRUE(kept.exited && kept.status == 0) << describe(kept);
    EXPECT_EQ(std::count(kept.err.begin(), kept.err.end(), '\n'), 1) << kept.err;
    EXPECT_NE(kept.err.find(clip + ": a read error: Input/output error"), std::string::npos) << kept.err;
    const int frames = std::atoi(probe(out).first("video")->at("nb_read_frames").c_str());
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, 60);

    // A range that ends well before the part that fails is read no further:
    // it is written whole.
    const std::string far = std::to_string(read_file(clip).size() * 8 / 10);
    const Result range = run_failing({"apply", kessrow, "-q", "--duration", "0.3", clip, out},
                                     {{"SOFTFILTER_FAIL_CALL", "read"}, {"SOFTFILTER_READ_BEFORE_FAILING", far}});
    ASSERT_TRUE(range.exited && range.status == 0) << describe(range);
    EXPECT_EQ(probe(out).first("video")->at("nb_read_frames"), "9");
}

// A disk that fills up (write fails with ENOSPC, through failing_calls.so)
// or a file that cannot be flushed (fsync): the one line names the file's
// own error, whether the first write comes with the trailer (a small
// file), in the middle of the run (a large one) or at a seek back (MP4's
// index), and the older file is kept.
TEST_F(Video, AFailedWriteIsTheFilesErrorAndKeepsTheOlderFile)
{
    TempDir dir;
    struct Case {
        const char *call;
        std::string output;
        std::vector<std::string> options;
        std::string message;
    };
    const Case cases[] = {
        {"write", "small.mkv", {}, "small.mkv: write error: No space left on device"},
        {"write", "large.mkv", {"--codec", "ffv1"}, "large.mkv: write error: No space left on device"},
        {"write", "index.mp4", {}, "index.mp4: write error: No space left on device"},
        {"write", "packets.ts", {}, "packets.ts: write error: No space left on device"},
        {"fsync", "flushed.mkv", {}, "flushed.mkv: write error: Input/output error"},
    };
    const std::string older = "an older file that a failed write must keep";
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + c.output);
        const std::string out = dir / c.output;
        write_file(out, older);
        const std::set<std::string> before = dir.entries();
        std::vector<std::string> args{"apply", kessrow, "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {mp4, out});
        const Result r = run_failing(args, {{"SOFTFILTER_FAIL_CALL", c.call}});
        EXPECT_TRUE(r.exited && r.status == 1) << describe(r);
        EXPECT_EQ(r.err, "softfilter apply: " + dir / c.message + "\n");
        EXPECT_EQ(read_file(out), older);
        EXPECT_EQ(dir.entries(), before) << "no file was left or removed";
    }
}

// A system with no thread left to give (pthread_create fails with EAGAIN,
// through failing_calls.so) when the run starts its filter's thread or its
// encoder's: the run fails with one line and keeps the older file, and
// does not wait for a thread that never came. On one core these two are
// the run's first threads: the decoder and the encoder start none there.
TEST_F(Video, AThreadTheSystemRefusesFailsTheRunAndKeepsTheOlderFile)
{
    if (SOFTFILTER_SANITIZE_ON)
        GTEST_SKIP() << "the sanitizer's runtime starts threads before failing_calls.so can refuse one";
    cpu_set_t allowed, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    TempDir dir;
    const std::string out = dir / "out.mkv";
    const std::string older = "an older file that a failed run must keep";
    for (const char *made : {"0", "1"}) {
        SCOPED_TRACE(std::string("threads started before the one refused: ") + made);
        write_file(out, older);
        const std::set<std::string> before = dir.entries();
        const Result r = run_failing({"apply", kessrow, "-q", mp4, out},
                                     {{"SOFTFILTER_FAIL_CALL", "pthread_create"}, {"SOFTFILTER_FAIL_AFTER", made}}, 60);
        EXPECT_TRUE(r.exited && r.status == 1) << describe(r);
        EXPECT_EQ(r.err, "softfilter apply: Resource temporarily unavailable\n");
        EXPECT_EQ(read_file(out), older);
        EXPECT_EQ(dir.entries(), before) << "no file was left or removed";
    }
    // With the threads it asks for, the same run on one core writes the file.
    const Result r = run_failing({"apply", kessrow, "-q", mp4, out},
                                 {{"SOFTFILTER_FAIL_CALL", "pthread_create"}, {"SOFTFILTER_FAIL_AFTER", "1000"}});
    sched_setaffinity(0, sizeof allowed, &allowed);
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    EXPECT_EQ(probe(out).first("video")->at("nb_read_frames"), "60");
}

// The threads a run of softfilter with args starts (pthread_create, counted
// by failing_calls.so), pinned to the first cores this test may use; with
// a quota, under a cgroup v2 CPU quota (cpu.max) of that many cores, seen
// in a mount namespace of its own as cores_test sets one up. -1 when the
// child could not be set up (not root, no mount namespace).
int threads_started(const std::string &dir, int cores, int quota, const std::vector<std::string> &args)
{
    const std::string tree = dir + "/tree", cgroup = dir + "/cgroup", log = dir + "/threads.log";
    if (quota > 0) {
        mkdir(tree.c_str(), 0755);
        mkdir((tree + "/run").c_str(), 0755);
        write_file(tree + "/run/cpu.max", std::to_string(quota) + "00000 100000\n");
        write_file(cgroup, "0::/run\n");
    }
    unlink(log.c_str());
    cpu_set_t allowed, pinned;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return -1;
    CPU_ZERO(&pinned);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; cpu++)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &pinned);
            taken++;
        }
    std::vector<std::string> words{softfilter};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv = test::exec_argv(words);
    const pid_t pid = fork();
    if (pid == 0) {
        if (quota > 0 &&
            (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             mount(tree.c_str(), "/sys/fs/cgroup", nullptr, MS_BIND, nullptr) != 0 ||
             mount(cgroup.c_str(), "/proc/self/cgroup", nullptr, MS_BIND, nullptr) != 0))
            _exit(255);
        if (sched_setaffinity(0, sizeof pinned, &pinned) != 0 || setenv("LD_PRELOAD", SOFTFILTER_FAILING_CALLS, 1) != 0 ||
            setenv("SOFTFILTER_THREAD_LOG", log.c_str(), 1) != 0)
            _exit(255);
        execv(argv[0], argv.data());
        _exit(255);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string lines = read_file(log);
    return int(std::count(lines.begin(), lines.end(), '\n'));
}

// A CPU quota counts as the cores it gives: a run on four cores under a
// quota of one, two or three starts the threads that the same run pinned
// to that many cores starts, as libavcodec chooses them from the cores it
// sees (the quota it does not see). The encoder is rawvideo, which starts
// none.
TEST_F(Video, ACpuQuotaGivesTheThreadsOfAsManyCores)
{
#ifdef SOFTFILTER_TEST_EMULATOR
    GTEST_SKIP() << "the program runs under the emulator, which this child cannot start in a namespace";
#endif
    if (SOFTFILTER_SANITIZE_ON)
        GTEST_SKIP() << "the sanitizer's runtime starts threads before failing_calls.so can count them";
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 4)
        GTEST_SKIP() << "fewer than four cores to run on";
    TempDir dir;
    const std::vector<std::string> args{"apply", kessrow, "-q", "--codec", "rawvideo", mp4, dir / "out.nut"};
    const int unlimited = threads_started(dir.path, 4, 0, args);
    ASSERT_GT(unlimited, 0);
    for (int cores = 1; cores <= 3; cores++) {
        SCOPED_TRACE(std::to_string(cores) + " cores");
        const int under_quota = threads_started(dir.path, 4, cores, args);
        if (under_quota < 0)
            GTEST_SKIP() << "no mount namespace of its own for a child here (not root?)";
        const int pinned = threads_started(dir.path, cores, 0, args);
        EXPECT_EQ(under_quota, pinned);
        EXPECT_LT(under_quota, unlimited);
    }
}

// A FIFO cannot seek: Matroska is written into one from start to end, and
// a reader gets a whole file.
TEST_F(Video, AMatroskaFileGoesIntoAFifoWithAReader)
{
    TempDir dir;
    const std::string fifo = dir / "out.mkv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] {
        const int fd = open(fifo.c_str(), O_RDONLY);
        char buffer[65536];
        ssize_t n;
        while (fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0)
            received.append(buffer, size_t(n));
        if (fd >= 0)
            close(fd);
    });
    const Result r = run({"apply", kessrow, mp4, fifo});
    // A run that never opened the FIFO must not leave the reader waiting.
    const int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (release >= 0)
        close(release);
    reader.join();
    ASSERT_EQ(r.status, 0) << describe(r);
    write_file(dir / "got.mkv", received);
    const Probe p = probe(dir / "got.mkv");
    ASSERT_EQ(p.streams.size(), 2u);
    EXPECT_EQ(p.first("video")->at("nb_read_frames"), "60");
    // The sound as in a file that can seek.
    const Result to_file = run({"apply", kessrow, mp4, dir / "file.mkv"});
    ASSERT_EQ(to_file.status, 0) << describe(to_file);
    EXPECT_EQ(packets(dir / "got.mkv", "0:a"), packets(dir / "file.mkv", "0:a"));
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(Video, ProgressLineOnATerminalUnlessQuiet)
{
    TempDir dir;
    // Matroska gives the length in its header alone, MP4 for each stream
    // too; after --start, what is left of it is the length.
    const struct {
        std::string input;
        bool quiet;
        std::vector<std::string> options;
        const char *length;
        const char *frames;
    } cases[] = {{mp4, false, {}, "00:00:02\\.00", "60"},
                 {mp4, true, {}, "", ""},
                 {mkv, false, {}, "00:00:02\\.00", "60"},
                 {mp4, false, {"--start", "0.5"}, "00:00:01\\.50", "45"}};
    for (const auto &c : cases) {
        const bool quiet = c.quiet;
        SCOPED_TRACE(c.input + (quiet ? " --quiet" : "") + (c.options.empty() ? "" : " --start"));
        std::vector<std::string> args{"apply", kessrow};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {c.input, dir / "out.mkv"});
        if (quiet)
            args.push_back("--quiet");
        const test::TerminalResult run = test::run_on_terminal(softfilter, args);
        const std::string &screen = run.screen;
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, 0) << screen;
        if (quiet) {
            EXPECT_EQ(screen, "");
            continue;
        }
        // The first frame's line is drawn at once (with a rate when that
        // frame took long enough to give one); the summary ends the run.
        EXPECT_TRUE(std::regex_search(
            screen, std::regex(std::string("\rsoftfilter apply: 1 frame, ([0-9.]+ fps, )?00:00:00\\.00 of ") +
                               c.length + " \\(0%\\)")))
            << screen;
        EXPECT_NE(screen.find(std::string("\rsoftfilter apply: ") + c.frames + " frames in "), std::string::npos)
            << screen;
        EXPECT_NE(screen.find(" fps on average"), std::string::npos) << screen;
        // One frame is "1 frame" (a line may say "51 frames").
        EXPECT_EQ(screen.find(" 1 frames"), std::string::npos) << screen;
        EXPECT_EQ(screen.back(), '\n') << screen;
    }
}

// A video read slower than its own time, here a FIFO that gets the clip a
// tenth at a time, 0.3 s apart: its lines say the time left from the
// media's first second on.
TEST_F(Video, TheTimeLeftIsShownForARunSlowerThanTheMedia)
{
    TempDir dir;
    const std::string fifo = dir / "slow.mkv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string clip = read_file(mkv);
    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0)
            return;
        for (size_t part = 0; part < 10; part++) {
            const size_t from = clip.size() * part / 10, to = clip.size() * (part + 1) / 10;
            if (write(fd, clip.data() + from, to - from) != ssize_t(to - from))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        close(fd);
    });
    const test::TerminalResult run = test::run_on_terminal(softfilter, {"apply", kessrow, fifo, dir / "out.mkv"});
    writer.join();
    const std::string &screen = run.screen;
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << screen;
    const std::regex line("\\rsoftfilter apply: [0-9]+ frames?, (?:[0-9.]+ fps, )?00:00:0([0-9]\\.[0-9]+) of "
                          "00:00:02\\.00 \\([0-9]+%\\), [0-9.]+ s left");
    bool early = false;
    for (std::sregex_iterator at(screen.begin(), screen.end(), line), end; at != end; ++at)
        early = early || std::stod((*at)[1]) < 1;
    EXPECT_TRUE(early) << "no line in the first second says the time left:" << screen;
    EXPECT_NE(screen.find("\rsoftfilter apply: 60 frames in "), std::string::npos) << screen;
}

// A plug-in that calls exit() in its work routine, or _exit() in destroy
// after every frame has passed, ends a video run with status 1 and a line
// that says so; the older output stays and no temporary file is left, on
// either temporary-file path, and with the frames composed on a screen.
TEST_F(Video, APlugInThatEndsTheProgramLeavesNoFile)
{
    TempDir dir;
    const std::string out = dir / "out.mkv";
    for (const auto &fault : {std::make_pair("exit_in_work", "exit(0)"), std::make_pair("exit_in_destroy", "_exit(3)")})
    for (bool named : {false, true})
    for (bool screen : {false, true}) {
        const std::string plugin = std::string(SOFTFILTER_BROKEN_DIR) + "/broken_" + fault.first + ".so";
        SCOPED_TRACE(std::string(fault.first) + (named ? ", named temp" : ", unnamed temp") +
                     (screen ? ", --screen" : ""));
        write_file(out, "older");
        const std::set<std::string> before = dir.entries();
        if (named)
            setenv("SOFTFILTER_NAMED_TEMP", "1", 1);
        std::vector<std::string> args{"apply", plugin, mp4, out};
        if (screen)
            args.insert(args.begin() + 2, {"--screen", "320x240"});
        const Result r = run(args);
        unsetenv("SOFTFILTER_NAMED_TEMP");
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1) << describe(r);
        // After the warning that the broken plug-in's odd height brings.
        const std::string last = "softfilter apply: the plug-in called " + std::string(fault.second) +
                                 ", which ends the host's process: the command did not finish\n";
        ASSERT_GE(r.err.size(), last.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
        EXPECT_EQ(read_file(out), "older");
        EXPECT_EQ(dir.entries(), before);
    }
}

// A plug-in that changes the process's folder or its umask in create(): the
// video is read and written where the command named it, with the mode the
// user's umask gives, and a file of the output's name in the folder the
// plug-in went to is left alone.
TEST_F(Video, APlugInsFolderOrUmaskMovesAndSpoilsNoFile)
{
    for (const std::string fault : {"chdir_in_create", "umask_in_create"}) {
        SCOPED_TRACE(fault);
        TempDir dir;
        const std::string work = dir / "work";
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        write_file(work + "/in.mp4", read_file(mp4));
        write_file(dir / "out.mkv", "decoy");
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        ASSERT_EQ(chdir(work.c_str()), 0);
        const mode_t mask = umask(022);
        const Result r = run({"apply", "-q", std::string(SOFTFILTER_BROKEN_DIR) + "/broken_" + fault + ".so",
                              "in.mp4", "out.mkv"});
        umask(mask);
        ASSERT_EQ(chdir(here), 0);
        EXPECT_EQ(r.status, 0) << describe(r);
        struct stat st;
        ASSERT_EQ(stat((work + "/out.mkv").c_str(), &st), 0) << "no output where it was named";
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        const Probe out = probe(work + "/out.mkv");
        ASSERT_NE(out.first("video"), nullptr);
        EXPECT_EQ(out.first("video")->at("nb_read_frames"), "60") << "two seconds at 30 fps";
        EXPECT_EQ(read_file(dir / "out.mkv"), "decoy");
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"work", "out.mkv"}));
    }
}

#else

TEST(VideoUnavailable, AVideoInputSaysThisBuildHasNoVideoSupport)
{
    TempDir dir;
    write_file(dir / "clip.mp4", std::string(64, '\0'));
    write_file(dir / "out.mp4", "older");
    const Result r = run({"apply", kessrow, dir / "clip.mp4", dir / "out.mp4"});
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_NE(r.err.find("clip.mp4: this build of softfilter has no video support"), std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(read_file(dir / "out.mp4"), "older");
}

#endif

} // namespace
