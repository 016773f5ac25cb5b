// SPDX-License-Identifier: MIT
// softfilter check --save-failures: the pictures of a failing case, read
// back as PNG files and checked by their pixels.
#include <subprocess.h>

#include <gtest/gtest.h>

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string broken(const std::string &fault)
{
    return std::string(SOFTFILTER_BROKEN_DIR) + "/broken_" + fault + ".so";
}

// A fresh folder for a test's pictures.
std::string fresh_folder(const std::string &name)
{
    const std::string dir = std::string(::testing::TempDir()) + "softfilter-pictures-" + name + "-" +
                            std::to_string(getpid());
    std::system(("rm -rf '" + dir + "'").c_str());
    return dir;
}

struct Picture {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t *at(unsigned x, unsigned y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// An 8-bit RGB PNG file, as the checker writes them.
Picture read_picture(const std::string &path)
{
    Picture p;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << path << ": " << image.message;
        return p;
    }
    image.format = PNG_FORMAT_RGB;
    p.width = image.width;
    p.height = image.height;
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr))
        ADD_FAILURE() << path << ": " << image.message;
    return p;
}

bool is(const uint8_t *pixel, uint8_t r, uint8_t g, uint8_t b)
{
    return pixel[0] == r && pixel[1] == g && pixel[2] == b;
}

// The rows of a picture in which every pixel, or none, is of a colour.
std::vector<unsigned> rows_all_of(const Picture &p, uint8_t r, uint8_t g, uint8_t b, bool every)
{
    std::vector<unsigned> rows;
    for (unsigned y = 0; y < p.height; y++) {
        unsigned count = 0;
        for (unsigned x = 0; x < p.width; x++)
            count += is(p.at(x, y), r, g, b);
        if (every ? count == p.width : count > 0)
            rows.push_back(y);
    }
    return rows;
}

test::ProgramResult check_saving(const std::string &fault, const std::string &only, const std::string &dir,
                                 bool json = false)
{
    std::vector<std::string> args{"check", broken(fault), "--only", only, "--save-failures", dir};
    if (json)
        args.push_back("--json");
    return test::run_program(SOFTFILTER_BIN, args);
}

// A plug-in that blacks out its last row on the first frame only: the
// difference of the first and the second output is that row, every pixel
// of it, and nothing else.
TEST(SaveFailures, TheDifferenceMarksEachDifferingPixelAndNoOther)
{
    const std::string dir = fresh_folder("difference");
    const test::ProgramResult result = check_saving("stateful", "determinism", dir);
    EXPECT_EQ(result.status, 1) << result.out;
    for (const char *name : {"input", "output-1", "output-2", "difference"})
        EXPECT_NE(result.out.find(dir + "/determinism-" + name + ".png"), std::string::npos) << result.out;

    const Picture input = read_picture(dir + "/determinism-input.png");
    EXPECT_EQ(input.width, 240u);
    EXPECT_EQ(input.height, 160u);
    const Picture first = read_picture(dir + "/determinism-output-1.png");
    const Picture second = read_picture(dir + "/determinism-output-2.png");
    const Picture difference = read_picture(dir + "/determinism-difference.png");
    for (const Picture *p : {&first, &second, &difference}) {
        EXPECT_EQ(p->width, 240u);
        EXPECT_EQ(p->height, 161u);
    }
    // The first frame's last row is black; the second's is what the
    // host's buffer held.
    EXPECT_EQ(rows_all_of(first, 0, 0, 0, true), std::vector<unsigned>{160});
    EXPECT_TRUE(rows_all_of(second, 0, 0, 0, true).empty());
    EXPECT_EQ(rows_all_of(difference, 255, 0, 0, true), std::vector<unsigned>{160});
    EXPECT_EQ(rows_all_of(difference, 255, 0, 0, false), std::vector<unsigned>{160});
    // Elsewhere the first output, dimmed: every row from the first.
    for (unsigned y = 0; y < 160; y++)
        for (unsigned x = 0; x < 240; x++)
            for (unsigned c = 0; c < 3; c++)
                ASSERT_EQ(difference.at(x, y)[c], first.at(x, y)[c] / 3) << "row " << y << ", pixel " << x;
}

// A plug-in that writes a whole row under its output frame: with the frame
// between margins, the row under it is drawn as written, every pixel, and
// the rest of the margins as untouched.
TEST(SaveFailures, TheMarginsShowTheBytesWrittenThere)
{
    const std::string dir = fresh_folder("margins");
    const test::ProgramResult result = check_saving("overrun_row", "pitches", dir, true);
    EXPECT_EQ(result.status, 1) << result.out;
    // Named in the JSON report too.
    EXPECT_NE(result.out.find("(pictures: " + dir + "/pitches-input.png, " + dir + "/pitches-margins.png)"),
              std::string::npos)
        << result.out;
    const Picture margins = read_picture(dir + "/pitches-margins.png");
    // 161 rows of 480 bytes, and 1024 bytes of margin on either side:
    // three rows above and three under, drawn at the frame's pitch.
    ASSERT_EQ(margins.width, 240u);
    ASSERT_EQ(margins.height, 3u + 161u + 3u);
    // Of the margins' rows, only the one under the frame has a written
    // pixel (the frame's own pixels are the plug-in's, of any colour).
    std::vector<unsigned> written;
    for (unsigned row : rows_all_of(margins, 255, 0, 255, false))
        if (row < 3 || row >= 164)
            written.push_back(row);
    EXPECT_EQ(written, std::vector<unsigned>{164});
    EXPECT_EQ(rows_all_of(margins, 255, 0, 255, true), std::vector<unsigned>{164});
    const std::vector<unsigned> untouched = rows_all_of(margins, 32, 32, 64, true);
    EXPECT_EQ(untouched, (std::vector<unsigned>{1, 2, 165})) << "rows wholly in the margins, left as they were";
    // Between the margins, the output frame as the plug-in wrote it: the
    // input, and its black row under it.
    const Picture input = read_picture(dir + "/pitches-input.png");
    ASSERT_EQ(input.width, 240u);
    ASSERT_EQ(input.height, 160u);
    for (unsigned y = 0; y < 160; y++)
        for (unsigned x = 0; x < 240; x++)
            ASSERT_TRUE(std::equal(input.at(x, y), input.at(x, y) + 3, margins.at(x, y + 3))) << x << "," << y;
    EXPECT_EQ(rows_all_of(margins, 0, 0, 0, true), std::vector<unsigned>{163});
    // The rows the margins reach into only in part: 1024 bytes are 2 rows
    // and 64 bytes, so the top row's last 32 pixels are margin and its
    // first 208 not the checker's memory at all, drawn black; the bottom
    // row the other way round.
    for (unsigned x = 0; x < 240; x++) {
        const bool margin_top = x >= 208, margin_bottom = x < 32;
        EXPECT_TRUE(margin_top ? is(margins.at(x, 0), 32, 32, 64) : is(margins.at(x, 0), 0, 0, 0)) << x;
        EXPECT_TRUE(margin_bottom ? is(margins.at(x, 166), 32, 32, 64) : is(margins.at(x, 166), 0, 0, 0)) << x;
    }
}

// A frame of one pixel, one row high, at a pitch of one pixel: its
// margins' picture is one pixel wide, the 64 bytes before the frame 32
// rows of it, and the frame's own row under them (a no-access page after
// it, no margin there). The plug-in wrote the two bytes before the frame,
// the last row above it; its input, of no rows, has no picture.
TEST(SaveFailures, AFrameOfOnePixelIsPicturedWithItsMargins)
{
    const std::string dir = fresh_folder("one-pixel");
    const test::ProgramResult result = check_saving("underrun_row", "sizes", dir);
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_NE(result.out.find("(pictures: " + dir + "/sizes-margins.png) [rgb565, input 1x0 pitch 2, output 1x1 pitch 2"),
              std::string::npos)
        << result.out;
    EXPECT_NE(access((dir + "/sizes-input.png").c_str(), F_OK), 0) << "a picture of no rows";
    const Picture margins = read_picture(dir + "/sizes-margins.png");
    ASSERT_EQ(margins.width, 1u);
    ASSERT_EQ(margins.height, 33u);
    EXPECT_EQ(rows_all_of(margins, 255, 0, 255, true), std::vector<unsigned>{31});
    std::vector<unsigned> above;
    for (unsigned y = 0; y < 31; y++)
        above.push_back(y);
    EXPECT_EQ(rows_all_of(margins, 32, 32, 64, true), above);
    std::system(("rm -rf '" + dir + "'").c_str());
}

// Without the option, nothing is written; with it, a check that passes
// writes nothing either.
TEST(SaveFailures, OnlyFailingCasesArePictured)
{
    const std::string dir = fresh_folder("passing");
    const test::ProgramResult passing =
        test::run_program(SOFTFILTER_BIN, {"check", SOFTFILTER_KESSROW_PATH, "--save-failures", dir, "--only",
                                           // Every check that runs frames; a sanitizer build's
                                           // file fails the binary check.
                                           "packets,memory,sizes,pitches,determinism,uninitialised,no-alloc"});
    EXPECT_EQ(passing.status, 0) << passing.out;
    EXPECT_EQ(passing.out.find("pictures"), std::string::npos) << passing.out;
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0) << "the folder is made";
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask) << "made as mkdir -p makes it";
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir + "')\"").c_str()), 0) << "the folder stays empty";
}

// The folder may be there already, as a folder; a path that is a file, or
// under a folder that is not there, is refused before any check runs.
TEST(SaveFailures, TheFolderIsTakenOrRefused)
{
    const std::string there = fresh_folder("there");
    ASSERT_EQ(mkdir(there.c_str(), 0755), 0);
    const test::ProgramResult taken = check_saving("stateful", "determinism", there);
    EXPECT_EQ(taken.status, 1) << taken.out << taken.err;
    EXPECT_NE(taken.out.find(there + "/determinism-difference.png"), std::string::npos) << taken.out;
    EXPECT_EQ(access((there + "/determinism-difference.png").c_str(), R_OK), 0);

    const std::string file = fresh_folder("file");
    std::FILE *f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    for (const std::string &path : {file, fresh_folder("missing") + "/pictures"}) {
        SCOPED_TRACE(path);
        const test::ProgramResult refused = check_saving("stateful", "determinism", path);
        EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
        EXPECT_EQ(refused.out, "");
        EXPECT_NE(refused.err.find("--save-failures: cannot make the folder \"" + path + "\""), std::string::npos)
            << refused.err;
    }
    std::remove(file.c_str());
    std::system(("rm -rf '" + there + "'").c_str());
}

} // namespace
