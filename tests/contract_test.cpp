// SPDX-License-Identifier: MIT
// What every plug-in of the pack owes the host: the entry, the table, the
// instance skeleton and the packet rules. Run against each built plug-in.
#include <host/config.h>
#include <host/instance.h>
#include <host/plugin.h>
#include <host/pattern.h>
#include <test_support.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// Checks each built plug-in against the host contract, through its table directly or through
// host::Instance. The fixture loads the plug-in named by the test's parameter, and the frame tests
// compare output bytes before and after packets() and work_cb run. The Header test stands apart:
// it needs no plug-in and compares the struct layouts that a C and a C++ compiler report through
// the two functions declared here.
extern "C" size_t header_check_c_layout(unsigned which);
size_t header_check_cxx_layout(unsigned which);

TEST(Header, CAndCxxAgreeOnLayout)
{
    // Both functions answer 0 past their last case, so a case added to them goes unchecked until
    // this bound is raised too.
    for (unsigned which = 0; which < 8; which++)
        EXPECT_EQ(header_check_c_layout(which), header_check_cxx_layout(which)) << which;
    // Agreement alone would miss a change made to both sides at once, so 32-bit builds pin the
    // numbers: a packet is two pointers, 2 * 4 = 8 bytes.
    if (sizeof(void *) == 4) {
        EXPECT_EQ(header_check_c_layout(0), 40u);
        EXPECT_EQ(header_check_c_layout(4), 8u);
        EXPECT_EQ(header_check_c_layout(5), 24u);
    }
}

struct PluginCase {
    std::string path;
    const char *name;
    const char *short_name;
};

class Contract : public ::testing::TestWithParam<PluginCase> {
protected:
    // Must stay declared before table, which is bound to a reference obtained from it; members are
    // initialised in declaration order.
    host::Plugin plugin{GetParam().path};
    const softfilter_implementation &table = plugin.table();
    host::Config config;
};

TEST_P(Contract, EntryReturnsTheSameTableWhateverItsArgument)
{
    const softfilter_implementation *first = plugin.entry()(0);
    ASSERT_NE(first, nullptr);
    for (unsigned word : {0u, 1u, 3u, 0x80000000u, 0xffffffffu})
        EXPECT_EQ(plugin.entry()(word), first) << word;
    EXPECT_EQ(table.interface_version, 2u);
}

TEST_P(Contract, NamesFormatsAndThreads)
{
    EXPECT_STREQ(table.name, GetParam().name);
    EXPECT_STREQ(table.short_name, GetParam().short_name);
    EXPECT_EQ(table.input_fmts(), 3u);
    // The argument comes back unchanged even for values that are no single format, such as 0 or
    // 0xffffffff.
    for (unsigned fmt : {0u, 1u, 2u, 3u, 4u, 7u, 0xffffffffu})
        EXPECT_EQ(table.output_fmts(fmt), fmt);

    for (unsigned fmt : {SOFTFILTER_FMT_RGB565, SOFTFILTER_FMT_XRGB8888}) {
        host::Instance instance(plugin, fmt, config);
        EXPECT_EQ(instance.threads(), 1u);
    }
}

TEST_P(Contract, DestroyAcceptsNullAndAnInstanceThatSawNoFrame)
{
    table.destroy(nullptr);
    void *instance = table.create(config.table(), SOFTFILTER_FMT_XRGB8888, 0, 0, 0, 0, 0,
                                  config.userdata());
    ASSERT_NE(instance, nullptr);
    table.destroy(instance);
}

// packets() fills packet 0 alone, and reads or writes no pixel: both frames
// are read-only while it runs, so any access faults.
TEST_P(Contract, PacketsFillsPacketZeroOnlyAndTouchesNoPixel)
{
    for (unsigned fmt : {SOFTFILTER_FMT_RGB565, SOFTFILTER_FMT_XRGB8888}) {
        host::Instance instance(plugin, fmt, config);
        const unsigned bytes = host::pixel_bytes(fmt);
        host::Frame input = test::guarded_input(240, 160, bytes, 0, 1);
        const host::Size out_size = instance.output_size(240, 160);
        host::Frame output(out_size.width, out_size.height, bytes, 0, host::Guard::after);
        host::fill_pattern(output, 2);
        const std::vector<uint8_t> before = test::bytes_of(output);

        softfilter_packet packets[4];
        // The same filler goes into the array and into untouched, so a plain memcmp shows a write
        // to any byte of packets 1 to 3.
        std::memset(packets, 0xA5, sizeof packets);
        softfilter_packet untouched;
        std::memset(&untouched, 0xA5, sizeof untouched);

        output.set_read_only(true);
        table.packets(instance.handle(), packets, output.data(), output.pitch(), input.data(),
                      input.width(), input.height(), input.pitch());
        // Write access has to be back before work_cb runs below, or the job itself would fault on
        // its output.
        output.set_read_only(false);

        EXPECT_EQ(test::bytes_of(output), before);
        // Compares the bytes of the pointer, as the filler is no valid function address to compare
        // by value.
        EXPECT_NE(std::memcmp(&packets[0].work_cb, &untouched.work_cb, sizeof untouched.work_cb), 0);
        EXPECT_NE(packets[0].work_data, nullptr);
        for (int i = 1; i < 4; i++)
            EXPECT_EQ(std::memcmp(&packets[i], &untouched, sizeof untouched), 0) << "packet " << i;

        // The job holds what packets() was given: running it does the frame.
        packets[0].work_cb(instance.handle(), packets[0].work_data);
        EXPECT_NE(test::bytes_of(output), before);
    }
}

// The job keeps the values of the last packets() call only.
TEST_P(Contract, WorkUsesTheLastPacketsCall)
{
    host::Instance instance(plugin, SOFTFILTER_FMT_XRGB8888, config);
    host::Frame first_in = test::guarded_input(240, 160, 4, 0, 3);
    host::Frame second_in = test::guarded_input(240, 160, 4, 0, 4);
    const host::Size size = instance.output_size(240, 160);
    host::Frame first_out(size.width, size.height, 4);
    host::Frame second_out(size.width, size.height, 4);
    host::fill_pattern(first_out, 5);
    const std::vector<uint8_t> first_before = test::bytes_of(first_out);

    // One entry is enough because packets() fills packet 0 alone; a filter that filled more would
    // write past this array.
    softfilter_packet packets[1];
    table.packets(instance.handle(), packets, first_out.data(), first_out.pitch(),
                  first_in.data(), 240, 160, first_in.pitch());
    // Same instance and same packet, other frames. The first pair stays alive, so a job still
    // holding the old pointers shows as changed bytes in first_out.
    table.packets(instance.handle(), packets, second_out.data(), second_out.pitch(),
                  second_in.data(), 240, 160, second_in.pitch());
    packets[0].work_cb(instance.handle(), packets[0].work_data);

    EXPECT_EQ(test::bytes_of(first_out), first_before);
    // A single memcmp works only while both pitches are equal. It covers the input's 160 rows of
    // 960 bytes, 153600 in all; output rows beyond those are not looked at.
    EXPECT_EQ(std::memcmp(second_out.data(), second_in.data(), second_in.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Plugins, Contract,
                         ::testing::Values(PluginCase{test::tolvane_path(), "Tolvane", "tolvane"},
                                           PluginCase{test::kessrow_path(), "kessrow", "kessrow"}),
                         [](const ::testing::TestParamInfo<PluginCase> &info) {
                             // GoogleTest takes this as the test name's suffix, so short names
                             // must be unique and hold only letters, digits and underscores.
                             return std::string(info.param.short_name);
                         });

TEST(Contract, KessrowNamesShareOneText)
{
    host::Plugin plugin(test::kessrow_path());
    // EXPECT_EQ on two char pointers compares addresses, not text as EXPECT_STREQ does: both
    // fields must point at the same string.
    EXPECT_EQ(plugin.table().name, plugin.table().short_name);
}
