// SPDX-License-Identifier: MIT
// softfilter apply --screen, end to end: raw streams, pictures and a video
// through the built program, each output checked against a plain model of
// the rule the documentation gives (the frame scaled, centred on a black
// screen, nearest pixel), worked out here from the plug-in's own output.
#include <subprocess.h>
#include <temp_files.h>

#include <gtest/gtest.h>

#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs softfilter apply twice on the same input, once without --screen and once with it, and
// compares the two. The plain run's output goes through compose, a slow but simple model of the
// scaling, and first_difference then looks for a byte where the --screen run departs from it. Raw
// cases send pattern data through standard input and output, while picture and video cases go
// through files in a temporary folder. The plain run has to be checked for status and size first,
// because the expected screen is built from it. The last test covers option values that must be
// turned down.
const std::string softfilter = SOFTFILTER_BIN;
const std::string kessrow = SOFTFILTER_KESSROW_PATH;
const std::string tolvane = SOFTFILTER_TOLVANE_PATH;

using Result = test::ProgramResult;

// The input reaches the program's standard input, which the raw cases read through the "-"
// operand; runs that name a file or a test card leave it empty.
Result run(const std::vector<std::string> &args, const std::string &input = "")
{
    return test::run_program(softfilter, args, input);
}

// Standard output is left out because in the raw cases it holds binary frames; a program that did
// not exit by itself is marked as ended by a signal.
std::string describe(const Result &r)
{
    return "status " + std::to_string(r.status) + (r.exited ? "" : " (signal)") + "\nstderr: " + r.err;
}

// Frames of whole pixels, as raw streams and decoded pictures hold them.
struct Image {
    // Rows follow each other without padding, so pixel (x, y) starts at (y * width + x) * bytes.
    // compose and first_difference rely on that; bytes is 2 for rgb565le, 3 for RGB files and 4
    // for bgr0.
    unsigned width = 0, height = 0, bytes = 4;
    std::string pixels;
};

// The model: each screen pixel black, or the frame pixel nearest to its
// centre once the frame is scaled and centred as the mode says.
Image compose(const Image &frame, unsigned sw, unsigned sh, const std::string &mode)
{
    // Doubles keep the ratios below from being cut to whole numbers. The frame must have a width
    // and height above zero, since both are divisors.
    const double w = frame.width, h = frame.height;
    double out_w = w, out_h = h;
    // Whole-number division gives the largest factor that fits both ways: a 100x64 frame on
    // 320x240 gives min(3, 3) = 3, so 300x192.
    const unsigned n = std::min(sw / frame.width, sh / frame.height);
    // A frame larger than the screen has n = 0 and falls through to the fit branch: 320x256 on
    // 320x240 is shrunk to 300x240 instead of vanishing.
    if (mode == "integer" && n >= 1) {
        out_w = n * w;
        out_h = n * h;
    } else if (mode != "none") {
        // The smaller ratio is the one that limits. That side is set to the screen's size exactly
        // and only the other is rounded: 100x64 on 320x240 has ratios 3.2 and 3.75, so it becomes
        // 320 wide and round(204.8) = 205 high.
        const double scale = std::min(sw / w, sh / h);
        if (sw / w <= sh / h) {
            out_w = sw;
            // At least one row stays: 200x1 on 8x8 scales to 0.04 rows, which would round to none
            // and leave the screen black.
            out_h = std::max(1.0, std::round(h * scale));
        } else {
            out_h = sh;
            out_w = std::max(1.0, std::round(w * scale));
        }
    }
    // floor matters when the frame overhangs the screen: 325 columns on 320 give -2.5, hence -3,
    // so three columns are cut at the left and two at the right. A plain cast would give -2. With
    // an odd margin the spare column falls at the right.
    const long left = long(std::floor((double(sw) - out_w) / 2));
    const long top = long(std::floor((double(sh) - out_h) / 2));
    // Zero bytes are black in each format used here, so pixels the loop skips need no writing.
    Image screen{sw, sh, frame.bytes, std::string(size_t(sw) * sh * frame.bytes, '\0')};
    for (long y = 0; y < long(sh); y++)
        for (long x = 0; x < long(sw); x++) {
            // Position inside the scaled frame; negative or past its size means the margin. In
            // mode none a negative left makes fx start above 0, which cuts the overhang.
            const long fx = x - left, fy = y - top;
            if (fx < 0 || fy < 0 || fx >= long(out_w) || fy >= long(out_h))
                continue;
            // The half takes the pixel's centre. At scale 3 with w = 100, fx 0 to 2 give 0.17, 0.5
            // and 0.83, all source column 0, and fx 3 gives 1.17, column 1. As fx stays below
            // out_w, sx stays below the frame's width.
            const long sx = long(std::floor((fx + 0.5) * w / out_w));
            const long sy = long(std::floor((fy + 0.5) * h / out_h));
            std::memcpy(&screen.pixels[(size_t(y) * sw + size_t(x)) * frame.bytes],
                        &frame.pixels[(size_t(sy) * frame.width + size_t(sx)) * frame.bytes], frame.bytes);
        }
    return screen;
}

// Every pixel of its own value, none black: a pixel taken from the wrong
// place, or not written, shows.
std::string pattern(unsigned width, unsigned height, unsigned bytes, unsigned frames)
{
    std::string data(size_t(width) * height * bytes * frames, '\0');
    // The remainder is 0 to 253, so bytes run from 1 to 254 and none is zero like the margin. The
    // index runs on across frames, so the second frame is not filled as a restart of the first.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = char(1 + (i * 7 + i / 251) % 254);
    return data;
}

// The first differing pixel, for the failure message.
std::string first_difference(const Image &got, const Image &want)
{
    // Sizes are compared first, so the loop can index both strings by the same i.
    if (got.pixels.size() != want.pixels.size())
        return std::to_string(got.pixels.size()) + " bytes, not " + std::to_string(want.pixels.size());
    for (size_t i = 0; i < got.pixels.size(); i++)
        if (got.pixels[i] != want.pixels[i]) {
            // Turns a byte offset into a pixel: with 4 bytes and a width of 320, byte 1290 is
            // pixel 322, reported as (2, 1).
            const size_t pixel = i / want.bytes;
            return "pixel (" + std::to_string(pixel % want.width) + ", " + std::to_string(pixel / want.width) +
                   ") differs";
        }
    // An empty string means equal; callers compare the result with "" so that a failure prints the
    // position.
    return "";
}

// The screen's size is held twice, as the option's text and as numbers for the model, and the two
// must agree in each row.
struct RawCase {
    const char *name;
    std::string plugin;
    std::vector<std::string> settings;
    unsigned width, height;      // the input
    unsigned out_width, out_height; // what the plug-in declares for it
    const char *screen;
    unsigned screen_width, screen_height;
    const char *mode;            // --screen-fit; nullptr: not given (integer)
    const char *pix_fmt;
};

TEST(Screen, RawFramesAreComposedAsTheRuleSays)
{
    const std::vector<RawCase> cases = {
        {"integer, scale 1", kessrow, {}, 240, 160, 240, 176, "320x240", 320, 240, nullptr, "bgr0"},
        {"integer, scale 3", kessrow, {"--set", "px=2"}, 100, 60, 100, 64, "320x240", 320, 240, "integer", "bgr0"},
        {"integer, larger than the screen: shrunk", kessrow, {}, 320, 240, 320, 256, "320x240", 320, 240, nullptr, "bgr0"},
        {"fit, the width limits", kessrow, {"--set", "px=2"}, 100, 60, 100, 64, "320x240", 320, 240, "fit", "bgr0"},
        {"fit, the height limits", tolvane, {}, 240, 160, 240, 180, "400x200", 400, 200, "fit", "bgr0"},
        {"none, cut at the top and bottom", kessrow, {}, 320, 240, 320, 256, "320x240", 320, 240, "none", "bgr0"},
        {"none, odd margins", kessrow, {"--set", "px=0"}, 101, 61, 101, 61, "320x240", 320, 240, "none", "bgr0"},
        {"none, odd overhang on both sides", kessrow, {"--set", "px=1"}, 325, 239, 325, 241, "320x240", 320, 240, "none", "bgr0"},
        {"rgb565, integer, scale 2", tolvane, {}, 100, 50, 240, 180, "640x480", 640, 480, nullptr, "rgb565le"},
        {"rgb565, fit, shrunk", kessrow, {}, 64, 40, 64, 56, "50x50", 50, 50, "fit", "rgb565le"},
        {"fit, far wider than the screen: one row", kessrow, {"--set", "px=0"}, 200, 1, 200, 1, "8x8", 8, 8, "fit", "bgr0"},
        {"fit, far taller than the screen: one column", kessrow, {"--set", "px=0"}, 1, 200, 1, 200, "8x8", 8, 8, "fit", "bgr0"},
    };
    for (const RawCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Must match pix_fmt, as it sizes the input as well as the slices cut from both outputs.
        const unsigned bytes = std::string(c.pix_fmt) == "rgb565le" ? 2 : 4;
        // Two frames, so that a wrong offset or something left over from the first frame shows in
        // the second.
        const unsigned frames = 2;
        const std::string input = pattern(c.width, c.height, bytes, frames);
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        std::vector<std::string> plain{"apply", c.plugin, "-q", "--raw", size, "--pix-fmt", c.pix_fmt};
        plain.insert(plain.end(), c.settings.begin(), c.settings.end());
        // Copied after the settings are added and before the operands, so both runs differ in the
        // screen options alone.
        std::vector<std::string> screen = plain;
        screen.insert(screen.end(), {"--screen", c.screen});
        if (c.mode)
            screen.insert(screen.end(), {"--screen-fit", c.mode});
        plain.insert(plain.end(), {"-", "-"});
        screen.insert(screen.end(), {"-", "-"});

        const Result as_is = run(plain, input);
        ASSERT_EQ(as_is.status, 0) << describe(as_is);
        const size_t out_frame = size_t(c.out_width) * c.out_height * bytes;
        // Checks the size the table declares, 2 * 240 * 176 * 4 = 337920 bytes for the first case,
        // before the output is cut into frames by it.
        ASSERT_EQ(as_is.out.size(), out_frame * frames);
        const Result on_screen = run(screen, input);
        ASSERT_EQ(on_screen.status, 0) << describe(on_screen);
        const size_t screen_frame = size_t(c.screen_width) * c.screen_height * bytes;
        ASSERT_EQ(on_screen.out.size(), screen_frame * frames);
        for (unsigned f = 0; f < frames; f++) {
            const Image frame{c.out_width, c.out_height, bytes, as_is.out.substr(f * out_frame, out_frame)};
            const Image want = compose(frame, c.screen_width, c.screen_height, c.mode ? c.mode : "integer");
            const Image got{c.screen_width, c.screen_height, bytes, on_screen.out.substr(f * screen_frame, screen_frame)};
            EXPECT_EQ(first_difference(got, want), "") << "frame " << f + 1;
        }
    }
}

// A PNG file as 8-bit RGB.
Image read_png(const std::string &path)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        throw std::runtime_error(path + ": " + image.message);
    // Set after the header is read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which counts the bytes from it.
    image.format = PNG_FORMAT_RGB;
    Image result{image.width, image.height, 3, std::string(PNG_IMAGE_SIZE(image), '\0')};
    if (!png_image_finish_read(&image, nullptr, &result.pixels[0], 0, nullptr))
        throw std::runtime_error(path + ": " + image.message);
    return result;
}

TEST(Screen, PicturesAndTheTestCardAreComposedInEachFormat)
{
    test::TempDir dir("screen");
    struct Case {
        std::string plugin;
        std::vector<std::string> options;
        const char *input;
        unsigned screen_width, screen_height;
        const char *mode;
    };
    const std::vector<Case> cases = {
        {kessrow, {}, "testcard:240x160", 320, 240, "integer"},
        {kessrow, {"--set", "px=4"}, "testcard:120x80", 640, 480, "integer"},
        {tolvane, {"--format", "rgb565"}, "testcard:240x160", 320, 240, "fit"},
        {tolvane, {}, "picture", 200, 100, "none"},
    };
    // A PNG picture of its own for the last case.
    const Result made = run({"apply", kessrow, "--set", "px=0", "testcard:97x41", dir / "picture.png"});
    ASSERT_EQ(made.status, 0) << describe(made);
    for (const Case &c : cases) {
        const std::string input = std::string(c.input) == "picture" ? dir / "picture.png" : c.input;
        SCOPED_TRACE(input + " " + c.mode);
        std::vector<std::string> plain{"apply", c.plugin};
        plain.insert(plain.end(), c.options.begin(), c.options.end());
        std::vector<std::string> screen = plain;
        const std::string size = std::to_string(c.screen_width) + "x" + std::to_string(c.screen_height);
        screen.insert(screen.end(), {"--screen", size, "--screen-fit", c.mode, input, dir / "screen.png"});
        plain.insert(plain.end(), {input, dir / "plain.png"});
        const Result a = run(plain), b = run(screen);
        ASSERT_EQ(a.status, 0) << describe(a);
        ASSERT_EQ(b.status, 0) << describe(b);
        // Both sides are compared as 8-bit RGB, even for rgb565. That holds because compose copies
        // whole pixels and never blends them, so converting before or after placing them gives the
        // same bytes.
        const Image want = compose(read_png(dir / "plain.png"), c.screen_width, c.screen_height, c.mode);
        EXPECT_EQ(first_difference(read_png(dir / "screen.png"), want), "");
    }
}

TEST(Screen, AVideoIsEncodedAtTheScreensSizeWithEveryFrame)
{
    if (!SOFTFILTER_VIDEO_ON)
        GTEST_SKIP() << "this build has no video support";
    test::TempDir dir("screen");
    const Result clip = test::run_host_program(
        "/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=96x64:rate=10:duration=1",
                            "-pix_fmt", "yuv420p", dir / "clip.mp4"});
    if (clip.status != 0)
        GTEST_SKIP() << "ffmpeg could not make a clip: " << clip.err;
    const Result r = run({"apply", kessrow, "-q", "--screen", "320x240", dir / "clip.mp4", dir / "out.y4m"});
    ASSERT_EQ(r.status, 0) << describe(r);
    // y4m: a header line with the size, then FRAME lines.
    const std::string video = test::read_file(dir / "out.y4m");
    EXPECT_NE(video.substr(0, video.find('\n')).find(" W320 H240 "), std::string::npos) << video.substr(0, 80);
    size_t frames = 0;
    for (size_t at = video.find("FRAME"); at != std::string::npos; at = video.find("FRAME", at + 1))
        frames++;
    EXPECT_EQ(frames, 10u);
    // kessrow's 96x80 at scale 3: 288x240, 16 columns of black either side.
    const size_t first = video.find("FRAME\n") + 6;
    // The luma plane comes first in a yuv420p frame, one byte a pixel and 320 a row. The cast
    // keeps bright values from turning negative where char is signed.
    const auto luma = [&](unsigned x, unsigned y) { return uint8_t(video[first + y * 320 + x]); };
    EXPECT_LE(luma(5, 120), 16 + 2);   // black, in yuv420p's limited range
    EXPECT_GT(luma(160, 60), 16 + 20); // the picture
}

TEST(Screen, AVideoWhoseFrameSizeChangesMidwayIsComposedFrameByFrame)
{
    if (!SOFTFILTER_VIDEO_ON)
        GTEST_SKIP() << "this build has no video support";
    // Two clips of different sizes end to end in one MPEG-TS, as a joined
    // recording holds them: each frame on the screen is the frame the run
    // without --screen writes, composed by the rule, on both sides of the
    // join.
    test::TempDir dir("screen");
    std::string joined;
    for (const char *size : {"96x64", "64x48"}) {
        const std::string part = dir / (std::string(size) + ".ts");
        const Result clip = test::run_host_program(
            "/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", std::string("testsrc=size=") + size + ":rate=10:duration=1",
                                "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", part});
        if (clip.status != 0)
            GTEST_SKIP() << "ffmpeg could not make a clip: " << clip.err;
        // MPEG-TS is a run of self-contained packets, so two clips can be joined by appending
        // their bytes.
        joined += test::read_file(part);
    }
    test::write_file(dir / "joined.ts", joined);
    struct Case {
        const char *name;
        std::string plugin;
        const char *screen;
        unsigned screen_width, screen_height;
        const char *mode;
        unsigned out_width, out_height; // the plug-in's frame for the first clip's size
    };
    const Case cases[] = {
        {"integer", kessrow, "320x240", 320, 240, "integer", 96, 80},
        {"fit", tolvane, "400x200", 400, 200, "fit", 240, 180},
        {"none", kessrow, "80x70", 80, 70, "none", 96, 80},
    };
    // Ten frames from each one-second clip at 10 frames a second.
    const unsigned frames = 20, bytes = 3;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Result plain = run({"apply", c.plugin, "-q", "--audio", "none", dir / "joined.ts", dir / "plain.rgb"});
        ASSERT_EQ(plain.status, 0) << describe(plain);
        const Result screen = run({"apply", c.plugin, "-q", "--audio", "none", "--screen", c.screen, "--screen-fit",
                                   c.mode, dir / "joined.ts", dir / "screen.rgb"});
        ASSERT_EQ(screen.status, 0) << describe(screen);
        const std::string as_is = test::read_file(dir / "plain.rgb");
        const std::string on_screen = test::read_file(dir / "screen.rgb");
        const size_t out_frame = size_t(c.out_width) * c.out_height * bytes;
        const size_t screen_frame = size_t(c.screen_width) * c.screen_height * bytes;
        // All 20 frames have the size declared for the first clip, so frames after the join are
        // written at that size too and fixed slices fit both halves.
        ASSERT_EQ(as_is.size(), out_frame * frames);
        ASSERT_EQ(on_screen.size(), screen_frame * frames);
        for (unsigned f = 0; f < frames; f++) {
            const Image frame{c.out_width, c.out_height, bytes, as_is.substr(f * out_frame, out_frame)};
            const Image want = compose(frame, c.screen_width, c.screen_height, c.mode);
            const Image got{c.screen_width, c.screen_height, bytes, on_screen.substr(f * screen_frame, screen_frame)};
            EXPECT_EQ(first_difference(got, want), "") << "frame " << f + 1;
        }
    }
}

TEST(Screen, OptionsThatCannotBeUsedAreRefused)
{
    // In order: a fit mode without a screen, an unknown mode, a zero side, a side too long
    // although the area is small, and an area too large with shorter sides.
    const std::vector<std::vector<std::string>> refused = {
        {"apply", kessrow, "--screen-fit", "fit", "testcard:64x64", "x.png"},
        {"apply", kessrow, "--screen", "320x240", "--screen-fit", "stretch", "testcard:64x64", "x.png"},
        {"apply", kessrow, "--screen", "0x240", "testcard:64x64", "x.png"},
        {"apply", kessrow, "--screen", "40000x2", "testcard:64x64", "x.png"},
        {"apply", kessrow, "--screen", "8000x8000", "testcard:64x64", "x.png"},
    };
    for (const auto &args : refused) {
        const Result r = run(args);
        // Status 2 marks a refused command line. The message prints args[3] and args[4], so each
        // row needs at least five entries.
        EXPECT_EQ(r.status, 2) << args[3] << " " << args[4] << ": " << describe(r);
        EXPECT_NE(r.err.find("--screen"), std::string::npos) << r.err;
    }
}

} // namespace
