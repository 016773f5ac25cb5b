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
#include <signal.h>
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
    result.streams = sections(tool(ffprobe, {"-v", "error", "-count_frames", "-show_entries",
                                             "stream=index,codec_type,codec_name,width,height,"
                                             "pix_fmt,r_frame_rate,nb_read_frames",
                                             path}));
    const auto format = sections(tool(ffprobe, {"-v", "error", "-show_entries", "format=duration", path}));
    if (!format.empty() && format[0].count("duration"))
        result.duration = std::atof(format[0].at("duration").c_str());
    return result;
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

    // RGB565 through rawvideo in NUT: the filter's 16-bit words themselves.
    const Result r = run({"apply", kessrow, "--format", "rgb565", "--codec", "rawvideo", mkv,
                          dir / "out.nut"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(probe(dir / "out.nut").first("video")->at("pix_fmt"), "rgb565le");
    const std::string want = on_black(to_rgb565(mkv_frames), 96, 64, 96, 80, 2);
    const std::string got = frames(dir / "out.nut", "rgb565le");
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

TEST_F(Video, WhatAContainerCannotHoldIsLeftOutWithAWarning)
{
    TempDir dir;
    // MP4 holds neither FLAC (an experimental feature there) nor SubRip.
    const Result r = run({"apply", kessrow, mkv, dir / "out.mp4"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.err.find("warning: " + mkv + ": stream 1 (audio, flac) is left out: the mp4 container of"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("stream 2 (subtitle, subrip) is left out"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    const Probe p = probe(dir / "out.mp4");
    ASSERT_EQ(p.streams.size(), 1u);
    EXPECT_EQ(p.first("video")->at("nb_read_frames"), "60");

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
}

TEST_F(Video, APictureToBeShownTurnedIsTurnedUprightBeforeThePlugIn)
{
    TempDir dir;
    // Stored 96x64, shown a quarter turn clockwise, as a phone held upright
    // records it.
    tool(ffmpeg, {"-v", "error", "-i", mp4, "-c", "copy", "-metadata:s:v:0", "rotate=90",
                  dir / "turned.mp4"});
    const Result r = run({"apply", kessrow, "--codec", "ffv1", dir / "turned.mp4", dir / "out.mkv"});
    ASSERT_EQ(r.status, 0) << describe(r);
    const Probe p = probe(dir / "out.mkv");
    EXPECT_EQ(p.first("video")->at("width"), "64");
    EXPECT_EQ(p.first("video")->at("height"), "112");

    // FFmpeg shows the input upright; the plug-in's band is under it.
    std::string shown = frames(dir / "turned.mp4", "bgr0");
    clear_x(shown);
    std::string got = frames(dir / "out.mkv", "bgr0");
    clear_x(got);
    const std::string want = on_black(shown, 64, 96, 64, 112, 4);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_LT(mean_difference(got, want), 4);
    const size_t frame = size_t(64) * 112 * 4;
    EXPECT_EQ(got.substr(64 * 96 * 4, 64 * 16 * 4), std::string(64 * 16 * 4, '\0'));
    EXPECT_EQ(got.substr(frame * 59 + 64 * 96 * 4, 64 * 16 * 4), std::string(64 * 16 * 4, '\0'));
}

TEST_F(Video, EachFaultHasAOneLineMessageAndLeavesTheOutputAlone)
{
    TempDir dir;
    write_file(dir / "text.mp4", "this is not a video\n");
    // A video stream without a single frame, beside some sound.
    tool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x32", "-f", "lavfi", "-i",
                  "sine", "-frames:v", "0", "-t", "1", "-c:v", "ffv1", "-c:a", "flac",
                  dir / "empty.nut"});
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
        {"missing encoder", {"apply", kessrow, "--codec", "nosuch", mp4, out}, 1, "out.mp4: no encoder \"nosuch\" in this FFmpeg build", out},
        {"container refuses the codec", {"apply", kessrow, "--codec", "ffv1", mp4, out}, 1, "out.mp4: the mp4 container cannot hold ffv1 video", out},
        {"unknown container", {"apply", kessrow, mp4, dir / "out.xyz"}, 1, "out.xyz: no container for this file name", dir / "out.xyz"},
        {"scale too large", {"apply", kessrow, "--scale", "40000x10", mp4, out}, 1, "--scale is 40000x10, larger than softfilter handles", out},
        {"not a video encoder", {"apply", kessrow, "--codec", "aac", mp4, out}, 2, "--codec aac is not a video encoder", out},
        {"pixel format the encoder lacks", {"apply", kessrow, "--codec", "mpeg4", "--pix-fmt", "yuv444p", mp4, out}, 2, "the mpeg4 encoder takes yuv420p, not yuv444p", out},
        {"crf out of range", {"apply", kessrow, "--crf", "99", mp4, out}, 2, "--crf expects an integer from 0 to 63", out},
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
        if (c.status == 1) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        EXPECT_EQ(read_file(c.output), older);
        EXPECT_EQ(dir.entries(), before) << "no file was left or removed";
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
    write_file(out, older);
    const std::set<std::string> before = dir.entries();
    // Without the subtitles, whose late first packet would hold up the
    // reading of the streams.
    const std::string clip = dir / "clip.nut";
    tool(ffmpeg, {"-v", "error", "-i", mkv, "-map", "0:v", "-map", "0:a", "-c", "copy", clip});
    const std::string bytes = read_file(clip);
    std::remove(clip.c_str());

    pid_t pid = 0;
    std::vector<std::string> argv_strings{softfilter, "apply", kessrow, "--codec", "ffv1", fifo, out};
    std::vector<char *> argv;
    for (std::string &arg : argv_strings)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execv(softfilter.c_str(), argv.data());
        _exit(127);
    }
    const int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    size_t written = 0;
    while (written < bytes.size() / 2) {
        const ssize_t n = write(writer, bytes.data() + written, bytes.size() / 2 - written);
        ASSERT_GT(n, 0);
        written += size_t(n);
    }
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
    kill(pid, SIGINT);
    close(writer);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(read_file(out), older);
    EXPECT_EQ(dir.entries(), before);
}

TEST_F(Video, ProgressLineOnATerminalUnlessQuiet)
{
    TempDir dir;
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "--quiet" : "default");
        std::vector<std::string> args{"apply", kessrow, mp4, dir / "out.mkv"};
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
        // The first frame's line is drawn at once; the summary ends the run.
        EXPECT_NE(screen.find("\rsoftfilter apply: 1 frame, 00:00:00.00 of 00:00:02.00 (0%)"),
                  std::string::npos) << screen;
        EXPECT_NE(screen.find("\rsoftfilter apply: 60 frames in "), std::string::npos) << screen;
        EXPECT_NE(screen.find(" fps on average"), std::string::npos) << screen;
        EXPECT_EQ(screen.find("1 frames"), std::string::npos) << screen;
        EXPECT_EQ(screen.back(), '\n') << screen;
    }
}

// A plug-in that calls exit() in its work routine ends a video run with
// status 1 and a line that says so; the older output stays and no
// temporary file is left, on either temporary-file path.
TEST_F(Video, APlugInThatEndsTheProgramLeavesNoFile)
{
    TempDir dir;
    const std::string out = dir / "out.mkv";
    const std::string plugin = std::string(SOFTFILTER_BROKEN_DIR) + "/broken_exit_in_work.so";
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temp" : "unnamed temp");
        write_file(out, "older");
        const std::set<std::string> before = dir.entries();
        if (named)
            setenv("SOFTFILTER_NAMED_TEMP", "1", 1);
        const Result r = run({"apply", plugin, mp4, out});
        unsetenv("SOFTFILTER_NAMED_TEMP");
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1) << describe(r);
        // After the warning that the broken plug-in's odd height brings.
        const std::string last = "softfilter apply: the plug-in called exit(0), which ends the host's process: "
                                 "the command did not finish\n";
        ASSERT_GE(r.err.size(), last.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
        EXPECT_EQ(read_file(out), "older");
        EXPECT_EQ(dir.entries(), before);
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
