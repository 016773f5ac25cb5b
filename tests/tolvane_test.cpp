// SPDX-License-Identifier: MIT
// The fixed-canvas filter: a 240 x 180 output, the picture at its top left
// and 18 black rows under it, in both pixel formats.
#include <host/config.h>
#include <host/instance.h>
#include <host/plugin.h>
#include <host/pattern.h>
#include <filter_cases.h>
#include <reference.h>
#include <test_support.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// Found by argument-dependent lookup: in the namespace of the C struct.
static std::ostream &operator<<(std::ostream &os, const tolvane_case &c)
{
    return os << host::format_name(c.fmt) << " " << c.width << "x" << c.height
              << " src_pitch " << c.src_pitch << " dst_pitch " << c.dst_pitch;
}

namespace {

using Case = tolvane_case;

class Tolvane : public ::testing::Test {
protected:
    host::Plugin plugin{test::tolvane_path()};
    host::Config config;

    // Runs one frame into a pattern-filled 240 x 180 output placed against
    // a no-access page, and returns the output bytes.
    std::vector<uint8_t> run(const Case &c, const host::Frame &input, host::Guard guard,
                             size_t *dst_pitch)
    {
        host::Instance instance(plugin, c.fmt, config);
        const host::Size size = instance.output_size(c.width, c.height);
        EXPECT_EQ(size.width, 240u);
        EXPECT_EQ(size.height, 180u);
        host::Frame output(size.width, size.height, host::pixel_bytes(c.fmt), c.dst_pitch, guard);
        host::fill_pattern(output, 7);
        instance.run(output, input);
        *dst_pitch = output.pitch();
        return test::bytes_of(output);
    }
};

} // namespace

// Every byte of the output frame matches the model, for either placement
// of the guard page. The output frame is exactly the declared 240 x 180, so
// oversized inputs that write outside it fault.
TEST_F(Tolvane, OutputMatchesTheModel)
{
    for (const Case &c : tolvane_cases) {
        const unsigned bytes = host::pixel_bytes(c.fmt);
        const host::Frame input = test::guarded_input(c.width, c.height, bytes, c.src_pitch, 11);
        for (host::Guard guard : {host::Guard::after, host::Guard::before}) {
            size_t dst_pitch = 0;
            const std::vector<uint8_t> got = run(c, input, guard, &dst_pitch);

            host::Frame untouched(240, 180, bytes, c.dst_pitch);
            host::fill_pattern(untouched, 7);
            std::vector<uint8_t> expected = test::bytes_of(untouched);
            reference::tolvane(expected, dst_pitch, 180, input.data(), input.pitch(), c.width,
                               c.height, bytes);
            EXPECT_EQ(test::first_difference(got, expected), -1) << c;
        }
    }
}

// The layout stated outright, not through the model: 240 x 160 in.
TEST_F(Tolvane, PictureThenEighteenBlackRowsThenTheHostsBytes)
{
    for (unsigned fmt : {SOFTFILTER_FMT_RGB565, SOFTFILTER_FMT_XRGB8888}) {
        const unsigned bytes = host::pixel_bytes(fmt);
        const size_t row = 240 * bytes;
        const Case c{fmt, 240, 160, 0, 0};
        const host::Frame input = test::guarded_input(240, 160, bytes, 0, 5);
        size_t pitch = 0;
        const std::vector<uint8_t> out = run(c, input, host::Guard::after, &pitch);
        host::Frame untouched(240, 180, bytes);
        host::fill_pattern(untouched, 7);

        for (unsigned r = 0; r < 160; r++)
            ASSERT_EQ(std::memcmp(&out[r * pitch], input.row(r), row), 0) << "row " << r;
        for (unsigned r = 160; r < 178; r++)
            ASSERT_EQ(std::vector<uint8_t>(&out[r * pitch], &out[r * pitch] + row),
                      std::vector<uint8_t>(row, 0)) << "row " << r;
        for (unsigned r = 178; r < 180; r++)
            ASSERT_EQ(std::memcmp(&out[r * pitch], untouched.row(r), row), 0) << "row " << r;
    }
}

TEST_F(Tolvane, HeightZeroBlacksTheFirstEighteenRowsOnly)
{
    const Case c{SOFTFILTER_FMT_XRGB8888, 100, 0, 0, 0};
    const host::Frame input = test::guarded_input(100, 0, 4, 0, 5);
    size_t pitch = 0;
    const std::vector<uint8_t> out = run(c, input, host::Guard::after, &pitch);
    for (unsigned r = 0; r < 18; r++)
        for (size_t i = 0; i < pitch; i++)
            ASSERT_EQ(out[r * pitch + i] == 0, i < 400) << "row " << r << " byte " << i;
    for (size_t i = 18 * pitch; i < out.size(); i++)
        ASSERT_NE(out[i], 0) << "byte " << i;
}

TEST_F(Tolvane, OutputSizeIsFixed)
{
    host::Instance instance(plugin, SOFTFILTER_FMT_RGB565, config);
    for (host::Size in : {host::Size{320, 240}, host::Size{0, 0}, host::Size{240, 160},
                          host::Size{4096, 4096}}) {
        const host::Size out = instance.output_size(in.width, in.height);
        EXPECT_EQ(out.width, 240u);
        EXPECT_EQ(out.height, 180u);
    }
}

// A format without a work routine gets no instance, so no packet is ever
// left without one.
TEST_F(Tolvane, CreateRefusesFormatsItHasNoRoutineFor)
{
    for (unsigned fmt : {0u, 3u, 4u, 0x80000000u})
        EXPECT_EQ(plugin.table().create(config.table(), fmt, 0, 0, 0, 0, 0, config.userdata()),
                  nullptr) << fmt;
}
