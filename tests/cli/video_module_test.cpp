// SPDX-License-Identifier: MIT
// The video module: FFmpeg's libraries are loaded by a command that reads or
// writes a video and by no other, and the module is found from the build
// tree and from an installation, or its absence is said on one line.
#include <subprocess.h>
#include <temp_files.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string softfilter = SOFTFILTER_BIN;
const std::string kessrow = SOFTFILTER_KESSROW_PATH;

struct TempDir : test::TempDir {
    TempDir() : test::TempDir("video-module") {}
};

// The error text is cut at 4000 characters because a run through run_traced() fills it with the
// loader's trace, which would bury the rest of a failure message.
std::string describe(const test::ProgramResult &r)
{
    return "status " + std::to_string(r.status) + (r.exited ? "" : " (signal)") +
           "\nstderr: " + r.err.substr(0, 4000);
}

// A short clip made by the ffmpeg program.
std::string make_clip(const TempDir &dir)
{
    // 25 frames a second for 0.4 s give ten frames, enough for a run to decode and encode real
    // video.
    const std::string clip = dir / "clip.mp4";
    const test::ProgramResult made = test::run_host_program(
        SOFTFILTER_FFMPEG, {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                            "testsrc2=size=320x240:rate=25:duration=0.4", "-c:v", "libx264",
                            "-pix_fmt", "yuv420p", clip});
    // A helper that returns a value cannot use ASSERT_*, so it throws: googletest reports the
    // exception as the calling test's failure and ends that test.
    if (made.status != 0)
        throw std::runtime_error("ffmpeg could not make the clip: " + made.err);
    return clip;
}

// What the dynamic loader says it loaded, for a run with LD_DEBUG=files.
test::ProgramResult run_traced(const std::string &program, const std::vector<std::string> &args)
{
    // The variable is set in this process for the child to inherit, and cleared straight after the
    // run: left set, it would put the trace into the error text that later tests compare.
    setenv("LD_DEBUG", "files", 1);
    test::ProgramResult result = test::run_program(program, args);
    unsetenv("LD_DEBUG");
    return result;
}

// Meaningful only for a result of run_traced(): without the trace this is false whatever was
// loaded. The name stops at ".so", so any version number after it matches.
bool loaded_ffmpeg(const test::ProgramResult &r)
{
    return r.err.find("file=libavcodec.so") != std::string::npos;
}

TEST(VideoModule, FfmpegIsLoadedOnlyForAVideo)
{
    TempDir dir;
    const std::string clip = make_clip(dir);
    struct Case {
        std::vector<std::string> args;
        bool video;
    };
    // The picture row uses apply too, so it is the video input, not the command, that must bring
    // the libraries in. The last row also proves that the trace works; without it the false rows
    // would pass on an empty trace.
    const Case cases[] = {
        {{"info", kessrow}, false},
        {{"--help"}, false},
        {{"apply", kessrow, "-q", "testcard:64x48", dir / "card.png"}, false},
        {{"check", "--help"}, false},
        {{"apply", kessrow, "-q", clip, dir / "out.mkv"}, true},
    };
    for (const Case &c : cases) {
        const test::ProgramResult r = run_traced(softfilter, c.args);
        // Names the row in a failure: "info" for two words or fewer, "apply" and the output path
        // for the longer ones.
        const std::string what = c.args[0] + (c.args.size() > 2 ? " " + c.args.back() : "");
        EXPECT_EQ(r.status, 0) << what << ": " << describe(r);
        EXPECT_EQ(loaded_ffmpeg(r), c.video) << what;
    }
    struct stat st;
    EXPECT_EQ(stat((dir / "out.mkv").c_str(), &st), 0);
}

TEST(VideoModule, AnInstalledProgramFindsItsModule)
{
    TempDir dir;
    const std::string clip = make_clip(dir);
    const std::string prefix = dir / "prefix";
    const test::ProgramResult installed = test::run_host_program(
        SOFTFILTER_CMAKE, {"--install", SOFTFILTER_BUILD_TREE, "--prefix", prefix, "--component",
                           "tools"});
    // Fatal, as the program run below exists only if the install worked.
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    // Away from the build tree, so that nothing is found there.
    const std::string program = prefix + "/bin/softfilter";
    const test::ProgramResult r =
        test::run_program(program, {"apply", kessrow, "-q", clip, dir / "out.mp4"});
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err, "");
    struct stat st;
    EXPECT_EQ(stat((dir / "out.mp4").c_str(), &st), 0);
}

TEST(VideoModule, WithoutItsModuleAVideoIsRefusedOnOneLineAndTheRestWorks)
{
    TempDir dir;
    const std::string clip = make_clip(dir);
    const std::string program = dir / "softfilter";
    // Only the program is copied, so the folder beside it holds no module.
    std::filesystem::copy_file(softfilter, program);

    // A command that needs no video must still work from this copy, which shows that the refusal
    // below is about the module alone.
    const test::ProgramResult info = test::run_program(program, {"info", kessrow});
    EXPECT_EQ(info.status, 0) << describe(info);

    const test::ProgramResult r =
        test::run_program(program, {"apply", kessrow, "-q", clip, dir / "out.mp4"});
    EXPECT_EQ(r.status, 1) << describe(r);
    // The text ends at the comma after the first place looked in, the program's own folder; the
    // places that follow are not compared.
    EXPECT_NE(r.err.find("video support cannot be loaded: its module softfilter-video.so is "
                         "not installed (looked for " + dir.path + "/softfilter-video.so, "),
              std::string::npos)
        << r.err;
    // The first newline must be the last character, hence exactly one line. Empty text would pass
    // too, as 0 - 1 wraps round to npos, but the search above fails on it.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    struct stat st;
    EXPECT_NE(stat((dir / "out.mp4").c_str(), &st), 0);
}

} // namespace
