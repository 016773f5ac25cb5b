// SPDX-License-Identifier: MIT
// The raised-picture filter: rows copied by pitch, cut or extended to the
// output pitch, and 2 x px black rows under them.
#include <host/config.h>
#include <host/instance.h>
#include <host/plugin.h>
#include <host/pattern.h>
#include <filter_cases.h>
#include <reference.h>
#include <test_support.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

// Found by argument-dependent lookup: in the namespace of the C struct.
static std::ostream &operator<<(std::ostream &os, const kessrow_case &c)
{
    os << host::format_name(c.fmt) << " " << c.width << "x" << c.height << " src_pitch "
       << c.src_pitch << " dst_pitch " << c.dst_pitch << " px ";
    // The value of px is printed only when the case sets it, because otherwise it never reaches
    // the filter.
    return c.set_px ? os << c.px : os << "(unset)";
}

namespace {

using Case = kessrow_case;

// Each test gets a fresh fixture and so its own Plugin, built before the body runs. Instances made
// in the body are destroyed before it.
class Kessrow : public ::testing::Test {
protected:
    host::Plugin plugin{test::kessrow_path()};
};

} // namespace

TEST_F(Kessrow, OutputMatchesTheModel)
{
    for (const Case &c : kessrow_cases) {
        host::Config config;
        // An unset px is left out of the config, so the filter has to use its own default;
        // expected_px holds the value that then applies.
        if (c.set_px)
            config.set("px", c.px);
        host::Instance instance(plugin, c.fmt, config);
        const unsigned bytes = host::pixel_bytes(c.fmt);

        const host::Size size = instance.output_size(c.width, c.height);
        EXPECT_EQ(size.width, c.width) << c;
        // A wrong height ends the test here: the model below works from expected_px, while its
        // buffer is sized from this height, so the two must agree.
        ASSERT_EQ(size.height, c.height + 2 * c.expected_px) << c;

        const host::Frame input = test::guarded_input(c.width, c.height, bytes, c.src_pitch, 21);
        for (host::Guard guard : {host::Guard::after, host::Guard::before}) {
            host::Frame output(size.width, size.height, bytes, c.dst_pitch, guard);
            host::fill_pattern(output, 22);
            // Taken after the fill and before the run, so model and filter start from the same
            // bytes. A byte the model leaves alone must still hold the pattern in the filter's
            // output.
            std::vector<uint8_t> expected = test::bytes_of(output);
            instance.run(output, input);

            reference::kessrow(expected, output.pitch(), input.data(), input.pitch(), c.height,
                               c.expected_px);
            EXPECT_EQ(test::first_difference(test::bytes_of(output), expected), -1) << c;
        }
    }
}

// The example frame: 240 x 160 with the default px becomes 240 x 176, the
// picture in rows 0 to 159 and black in rows 160 to 175.
TEST_F(Kessrow, DefaultRaisesByEightRows)
{
    host::Config config;
    host::Instance instance(plugin, SOFTFILTER_FMT_RGB565, config);
    const host::Size size = instance.output_size(240, 160);
    ASSERT_EQ(size.width, 240u);
    ASSERT_EQ(size.height, 176u);
    const host::Frame input = test::guarded_input(240, 160, 2, 0, 1);
    host::Frame output(240, 176, 2, 0, host::Guard::after);
    host::fill_pattern(output, 2);
    instance.run(output, input);
    EXPECT_EQ(std::memcmp(output.data(), input.data(), input.size()), 0);
    // Black runs from row 160 to the end of the buffer: 16 rows of 240 x 2 = 480 bytes. Comparing
    // vectors checks the length too.
    EXPECT_EQ(std::vector<uint8_t>(output.row(160), output.data() + output.size()),
              std::vector<uint8_t>(16 * 480, 0));
}

namespace {

struct GetIntCall {
    void *userdata;
    // A copy of the text, so the record does not depend on the plug-in's pointer after the call
    // returns.
    std::string key;
    int32_t default_value;
};

struct Recorder {
    std::vector<GetIntCall> calls;
    int32_t answer;
};

// Finds its Recorder through userdata, so create() must be given a Recorder's address there.
int recording_get_int(void *userdata, const char *key, int32_t *value, int32_t default_value)
{
    Recorder *recorder = static_cast<Recorder *>(userdata);
    recorder->calls.push_back({userdata, key, default_value});
    *value = recorder->answer;
    return 1;
}

} // namespace

TEST_F(Kessrow, CreateAsksForPxOnceWithTheHostsUserdata)
{
    Recorder recorder{{}, 5};
    const softfilter_config config{nullptr, recording_get_int};
    // Called through the raw table so that the test chooses the userdata itself; it must then call
    // destroy() itself.
    void *instance = plugin.table().create(&config, SOFTFILTER_FMT_XRGB8888, 1, 2, 3, 4, 5, &recorder);
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].userdata, &recorder);
    EXPECT_EQ(recorder.calls[0].key, "px");
    EXPECT_EQ(recorder.calls[0].default_value, 8);

    unsigned width = 0, height = 0;
    plugin.table().output_size(instance, &width, &height, 240, 160);
    // The answer 5 is used and not the default 8: 160 + 2 x 5 = 170, where the default would give
    // 176.
    EXPECT_EQ(height, 170u);
    plugin.table().destroy(instance);
    // Counted again after destroy(): neither output_size() nor destroy() may ask for a setting.
    EXPECT_EQ(recorder.calls.size(), 1u);
}
