// SPDX-License-Identifier: MIT
// A 32-bit ARM plug-in on a video, given to softfilter of another machine:
// the video is read and written here and only the plug-in runs in the
// armhf build, and the result is what the plug-in built for this machine
// gives, to the byte.
#include <subprocess.h>
#include <temp_files.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct TempDir : test::TempDir {
    TempDir() : test::TempDir("foreign-video") {}
};

using Result = test::ProgramResult;

const std::string softfilter = SOFTFILTER_BIN;
const std::string native_dir = SOFTFILTER_NATIVE_BUILD_DIR;
const std::string armhf_dir = SOFTFILTER_ARMHF_BUILD_DIR;
const std::string ffmpeg = SOFTFILTER_FFMPEG;

std::string describe(const Result &r)
{
    return "status " + std::to_string(r.status) + (r.exited ? "" : " (signal)") +
           "\nstderr: " + r.err.substr(0, 4000);
}

std::string plugin(const std::string &dir, const std::string &name)
{
    return name.compare(0, 7, "broken_") == 0 ? dir + "/tests/plugins/" + name + ".so"
                                              : dir + "/filters/" + name + "/" + name + ".so";
}

// Each packet of each stream: its times, size and MD5.
std::string packets(const std::string &path)
{
    const Result r = test::run_host_program(
        ffmpeg, {"-nostdin", "-loglevel", "error", "-i", path, "-map", "0", "-c", "copy", "-f",
                 "framemd5", "-"});
    return r.status == 0 ? r.out : "ffmpeg failed: " + r.err;
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class ForeignVideo : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access((armhf_dir + "/tools/softfilter/softfilter").c_str(), X_OK) != 0 ||
            !exists(plugin(armhf_dir, "kessrow")))
            GTEST_SKIP() << "no armhf build in " << armhf_dir
                         << " (cmake --preset armhf && cmake --build --preset armhf)";
        clip = dir / "clip.mp4";
        // A short clip at a size people film, with sound.
        const Result made = test::run_host_program(
            ffmpeg, {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                     "testsrc2=size=640x480:rate=30:duration=1", "-f", "lavfi", "-i",
                     "sine=frequency=440:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                     "-c:a", "aac", "-shortest", clip});
        ASSERT_EQ(made.status, 0) << made.err;
    }

    // apply with the plug-in of one build, the rest of args after it.
    Result apply(const std::string &build, const std::string &name,
                 const std::vector<std::string> &args, const std::string &output)
    {
        std::vector<std::string> words{"apply", plugin(build, name), "-q"};
        words.insert(words.end(), args.begin(), args.end());
        words.push_back(clip);
        words.push_back(output);
        return test::run_program(softfilter, words);
    }

    TempDir dir;
    std::string clip;
};

TEST_F(ForeignVideo, TheOutputIsTheNativePlugInsToTheByte)
{
    struct Case {
        std::string plugin;
        std::vector<std::string> args;
        std::string output; // the name gives the container
    };
    const Case cases[] = {
        {"kessrow", {}, "out.mp4"},
        {"kessrow", {"--set", "px=4", "--format", "rgb565", "--codec", "ffv1"}, "out.mkv"},
        {"tolvane", {"--codec", "ffv1"}, "out.nut"},
        {"tolvane", {"--format", "rgb565"}, "out.mp4"},
    };
    for (const Case &c : cases) {
        const std::string what = c.plugin + " to " + c.output;
        const std::string native_out = dir / ("native-" + c.output);
        const std::string arm_out = dir / ("arm-" + c.output);
        const Result native = apply(native_dir, c.plugin, c.args, native_out);
        ASSERT_EQ(native.status, 0) << what << ": " << describe(native);
        const Result arm = apply(armhf_dir, c.plugin, c.args, arm_out);
        ASSERT_EQ(arm.status, 0) << what << ": " << describe(arm);
        EXPECT_EQ(arm.err, native.err) << what;
        // Matroska gives each file random identifiers: there, every packet
        // of every stream is compared, time stamps included.
        if (c.output.find(".mkv") == std::string::npos) {
            const std::string expected = test::read_file(native_out);
            EXPECT_GT(expected.size(), 1000u) << what;
            EXPECT_TRUE(test::read_file(arm_out) == expected) << what << ": the files differ";
        }
        const std::string expected = packets(native_out);
        EXPECT_NE(expected.find("\n1,"), std::string::npos) << what << ": no sound\n" << expected;
        EXPECT_EQ(packets(arm_out), expected) << what;
    }
}

TEST_F(ForeignVideo, APlugInThatFailsFailsTheRunAndLeavesNoFile)
{
    struct Case {
        std::string plugin;
        std::vector<std::string> args;
        std::string says; // in the last line of standard error
    };
    const Case cases[] = {
        // The armhf build's process dies with the plug-in.
        {"broken_crash_on_frame3", {}, "running it ended with signal"},
        // It passes every frame, then exits with a failure.
        {"broken_exit_in_destroy", {}, "running it ended with exit status 1"},
        // Refused before a frame is read, as the native build refuses it.
        {"broken_xrgb8888_only", {"--format", "rgb565"},
         "does not accept rgb565 input (it accepts xrgb8888)"},
    };
    for (const Case &c : cases) {
        if (!exists(plugin(armhf_dir, c.plugin)))
            continue;
        const std::string output = dir / "out.mp4";
        const Result r = apply(armhf_dir, c.plugin, c.args, output);
        EXPECT_EQ(r.status, 1) << c.plugin << ": " << describe(r);
        std::string err = r.err;
        while (!err.empty() && err.back() == '\n')
            err.pop_back();
        const std::string last = err.substr(err.rfind('\n') == std::string::npos ? 0 : err.rfind('\n') + 1);
        EXPECT_NE(last.find(c.says), std::string::npos) << c.plugin << ": " << r.err;
        EXPECT_EQ(last.find("softfilter apply: "), 0u) << c.plugin << ": " << r.err;
        EXPECT_FALSE(exists(output)) << c.plugin;
    }
}

TEST_F(ForeignVideo, WithoutTheArmhfBuildTheRunSaysSoOnOneLine)
{
    setenv("SOFTFILTER_ARMHF", "/bin/true", 1);
    const Result r = apply(armhf_dir, "kessrow", {}, dir / "out.mp4");
    unsetenv("SOFTFILTER_ARMHF");
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.err, "softfilter apply: " + plugin(armhf_dir, "kessrow") +
                         " is a plug-in for 32-bit ARM (hard-float): SOFTFILTER_ARMHF=/bin/true "
                         "is not an executable 32-bit ARM softfilter: it is built for x86-64\n");
    EXPECT_FALSE(exists(dir / "out.mp4"));
}

} // namespace
