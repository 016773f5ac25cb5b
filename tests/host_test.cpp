// SPDX-License-Identifier: MIT
// The host layer itself: what it refuses to load, its configuration store
// and its frames.
#include <host/config.h>
#include <host/frame.h>
#include <host/pattern.h>
#include <host/instance.h>
#include <host/plugin.h>
#include <test_support.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::string load_error(const std::string &path)
{
    try {
        host::Plugin plugin(path);
    } catch (const host::Error &e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(PluginLoading, RefusesWhatIsNotAPluginOfThisContract)
{
    const std::string text_file = ::testing::TempDir() + "not-a-plugin.so";
    std::ofstream(text_file) << "this is text\n";

    struct Case {
        std::string path;
        const char *expected;
    } cases[] = {
        {"/nonexistent/dir/plugin.so", "cannot load plug-in"},
        {text_file, "cannot load plug-in"},
        {test::test_plugin_path("broken_no_entry"), "no softfilter_get_implementation entry"},
        {test::test_plugin_path("broken_null_table"), "returned NULL"},
        {test::test_plugin_path("broken_wrong_version"), "interface version 1, expected 2"},
        {test::test_plugin_path("broken_no_packets"), "not a usable plug-in: its table has no packets entry"},
    };
    for (const Case &c : cases) {
        const std::string message = load_error(c.path);
        EXPECT_NE(message.find(c.path), std::string::npos) << message;
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    }
}

TEST(PluginLoading, LoadsBothFilters)
{
    EXPECT_STREQ(host::Plugin(test::tolvane_path()).table().short_name, "tolvane");
    EXPECT_STREQ(host::Plugin(test::kessrow_path()).table().short_name, "kessrow");
}

TEST(Config, GetIntWritesTheConfiguredValueOrTheDefault)
{
    host::Config config;
    config.set("px", -3);
    int32_t value = 0;
    config.table()->get_int(config.userdata(), "px", &value, 8);
    EXPECT_EQ(value, -3);
    config.table()->get_int(config.userdata(), "other", &value, 8);
    EXPECT_EQ(value, 8);
}

// The getters refuse a NULL key or value pointer, as a plug-in may pass
// them, and note what was read: the key, the value given, and whether it
// was the default.
TEST(Config, NotesWhatWasReadAndRefusesNullPointers)
{
    host::Config config;
    config.set("px", 4);
    const softfilter_config &table = *config.table();
    int32_t value = 0;
    EXPECT_EQ(table.get_int(config.userdata(), "px", &value, 8), 1);
    EXPECT_EQ(table.get_int(config.userdata(), "rows", &value, 2), 0);
    float f = 0;
    EXPECT_EQ(table.get_float(config.userdata(), "gain", &f, 1.5f), 0);
    EXPECT_EQ(f, 1.5f);
    ASSERT_EQ(config.reads().size(), 3u);
    EXPECT_EQ(config.reads()[0].key, "px");
    EXPECT_EQ(config.reads()[0].value, 4);
    EXPECT_TRUE(config.reads()[0].configured);
    EXPECT_EQ(config.reads()[1].key, "rows");
    EXPECT_EQ(config.reads()[1].value, 2);
    EXPECT_FALSE(config.reads()[1].configured);
    EXPECT_TRUE(config.reads()[2].as_float);
    EXPECT_EQ(config.misuse(), "");

    value = 77;
    EXPECT_EQ(table.get_int(config.userdata(), nullptr, &value, 9), 0);
    EXPECT_EQ(value, 9) << "the default, where there is somewhere to write it";
    EXPECT_EQ(table.get_int(config.userdata(), "px", nullptr, 9), 0);
    EXPECT_EQ(table.get_float(config.userdata(), "px", nullptr, 1.0f), 0);
    EXPECT_EQ(config.misuse(), "get_int was called with a NULL key") << "the first misuse is kept";
    EXPECT_EQ(config.reads().size(), 3u);

    // A copy is a store of its own, without the original's notes.
    const host::Config copy = config;
    EXPECT_EQ(copy.misuse(), "");
    EXPECT_TRUE(copy.reads().empty());
    EXPECT_NE(copy.table(), config.table());

    // Assigned, a store keeps its own table and drops its own notes; and
    // clear_notes() forgets both kinds, for a new create().
    host::Config assigned;
    const softfilter_config *own_table = assigned.table();
    assigned.table()->get_int(assigned.userdata(), "rows", &value, 2);
    assigned.table()->get_int(assigned.userdata(), nullptr, &value, 2);
    ASSERT_EQ(assigned.reads().size(), 1u);
    assigned = config;
    EXPECT_EQ(assigned.values(), config.values());
    EXPECT_EQ(assigned.table(), own_table);
    EXPECT_TRUE(assigned.reads().empty());
    EXPECT_EQ(assigned.misuse(), "");
    config.clear_notes();
    EXPECT_TRUE(config.reads().empty());
    EXPECT_EQ(config.misuse(), "");
}

// A plug-in that misuses the getters in create() gets no instance: the error
// names the plug-in and the misuse.
TEST(Instance, RefusesAPluginThatMisusesTheGetters)
{
    for (const std::string fault : {"null_key", "null_value"}) {
        const host::Plugin plugin(test::test_plugin_path("broken_" + fault));
        host::Config config;
        try {
            host::Instance instance(plugin, SOFTFILTER_FMT_RGB565, config);
            ADD_FAILURE() << fault << ": an instance was made";
        } catch (const host::Error &e) {
            EXPECT_EQ(e.kind(), host::Error::Kind::config_misuse);
            EXPECT_EQ(std::string(e.what()), plugin.path() + ": in create(), get_int was called with a NULL " +
                                                 (fault == "null_key" ? "key" : "value pointer"));
        }
    }
}

TEST(Frame, PitchCoversTheRowAndEveryRowIsWhole)
{
    host::Frame tight(240, 3, 4);
    EXPECT_EQ(tight.pitch(), 960u);
    EXPECT_EQ(tight.size(), 2880u);
    host::Frame raised(240, 3, 2, 100);
    EXPECT_EQ(raised.pitch(), 480u);
    host::Frame wide(240, 3, 2, 512);
    EXPECT_EQ(wide.row(2) - wide.data(), 1024);
    for (size_t i = 0; i < wide.size(); i++)
        ASSERT_EQ(wide.data()[i], 0);
}

namespace {

// Whether address lies in one of this process's mappings, whatever access
// it allows, as /proc/self/maps lists them (an emulator lists the guest's).
bool mapped(const void *address)
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long long begin = 0, end = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx", &begin, &end) == 2 && at >= begin && at < end)
            return true;
    }
    return false;
}

} // namespace

// A frame gives its pages back when it is destroyed, assigned another or
// moved from, reshaped or not, so that a host making a frame per picture
// does not grow.
TEST(Frame, GivesItsPagesBack)
{
    for (bool reshaped : {false, true}) {
        // The first and the last byte of each frame; of the reshaped one,
        // whole pages against its guard before, the page after too.
        std::vector<const uint8_t *> first;
        const uint8_t *second[2] = {};
        {
            host::Frame frame(64, 64, 4, 0, host::Guard::after);
            if (reshaped)
                frame.reshape(64, 64, 4, 0, host::Placement{host::Guard::before, 0, 0});
            first = {frame.data(), frame.data() + frame.size() - 1};
            if (reshaped)
                first.push_back(frame.data() + frame.size());
            for (const uint8_t *byte : first)
                ASSERT_TRUE(mapped(byte));
            frame = host::Frame(32, 32, 4, 0, host::Guard::before);
            second[0] = frame.data();
            second[1] = frame.data() + frame.size() - 1;
            for (const uint8_t *byte : first)
                EXPECT_FALSE(mapped(byte)) << "assigned another, reshaped " << reshaped;
            host::Frame moved(std::move(frame));
            EXPECT_EQ(moved.data(), second[0]);
            EXPECT_TRUE(frame.empty());
        }
        for (const uint8_t *byte : second)
            EXPECT_FALSE(mapped(byte)) << "destroyed, reshaped " << reshaped;
    }
}

// A frame, or its margins, whose size does not fit in the address space is
// refused, new or reshaped, rather than mapped at the size that wraps.
TEST(Frame, RefusesSizesThatDoNotFitInMemory)
{
    const size_t quarter = SIZE_MAX / 4;
    struct Case {
        unsigned width, height, bytes;
        size_t pitch;
        host::Placement placement;
        const char *expected;
    };
    const auto refused = [](const Case &c) {
        for (bool reshaped : {false, true}) {
            try {
                host::Frame frame;
                if (reshaped)
                    frame.reshape(c.width, c.height, c.bytes, c.pitch, c.placement);
                else
                    frame = host::Frame(c.width, c.height, c.bytes, c.pitch, c.placement);
                ADD_FAILURE() << c.width << "x" << c.height << " pitch " << c.pitch << ": a frame was made";
            } catch (const host::Error &e) {
                EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            }
        }
    };
    const Case cases[] = {
        {0xffffffffu, 0xffffffffu, 4, 0, {}, "does not fit in memory"},
        {1, 2, 1, SIZE_MAX / 2 + 1, {}, "frame of 2 rows of"},
        {1, 3, 1, SIZE_MAX / 3 + 1, {host::Guard::after, 0, 0}, "does not fit in memory"},
        {1, 1, 1, SIZE_MAX, {}, "bytes and its margins do not fit in memory"},
        {1, 1, 1, quarter + 1, {}, "bytes and its margins do not fit in memory"},
        {1, 1, 1, 0, {host::Guard::none, quarter + 1, 0}, "bytes and its margins do not fit in memory"},
        {1, 1, 1, 0, {host::Guard::before, 0, quarter + 1}, "bytes and its margins do not fit in memory"},
        // Rows that fill the address space exactly pass the row bound and
        // meet the margin bound.
        {1, 3, 1, SIZE_MAX / 3, {}, "bytes and its margins do not fit in memory"},
    };
    for (const Case &c : cases)
        refused(c);
    // At the bounds themselves the sizes are taken and only the mapping
    // fails, where a quarter of the address space is more than a machine
    // maps: a 64-bit one.
    if (sizeof(size_t) < 8)
        return;
    const Case at_bounds[] = {
        {1, 1, 1, quarter, {}, "out of memory while mapping a frame of "},
        {1, 1, 1, 0, {host::Guard::none, quarter, 0}, "out of memory while mapping a frame of 1 bytes"},
        {1, 1, 1, 0, {host::Guard::after, 0, quarter}, "out of memory while mapping a frame of 1 bytes"},
    };
    for (const Case &c : at_bounds)
        refused(c);
}

TEST(FrameDeathTest, GuardPagesFault)
{
    host::Frame after(10, 3, 4, 0, host::Guard::after);
    after.data()[after.size() - 1] = 1;
    EXPECT_DEATH(after.data()[after.size()] = 1, "");

    host::Frame before(10, 3, 4, 0, host::Guard::before);
    before.data()[0] = 1;
    EXPECT_DEATH(before.data()[-1] = 1, "");

    host::Frame input = test::guarded_input(10, 3, 4, 0, 1);
    EXPECT_DEATH(input.data()[0] = 0, "");
}

// The observer sees every call, in the host's order, with the packet of
// each work routine.
TEST(Instance, TheObserverSeesEveryCallInOrder)
{
    struct Recorder : host::Instance::Observer {
        std::vector<std::string> calls;
        void before(host::Instance::Call call, unsigned packet) override
        {
            static const char *names[] = {"create", "threads", "output_size", "packets", "work", "destroy"};
            calls.push_back(std::string(names[static_cast<int>(call)]) +
                            (call == host::Instance::Call::work ? " " + std::to_string(packet) : ""));
        }
        void frame_done() override { calls.push_back("done"); }
    } recorder;

    const host::Plugin plugin(test::tolvane_path());
    {
        host::Instance instance(plugin, SOFTFILTER_FMT_XRGB8888, host::Config(), &recorder);
        const host::Size out = instance.output_size(64, 32);
        host::Frame input = test::guarded_input(64, 32, 4, 0, 3);
        host::Frame output(out.width, out.height, 4, 0, host::Guard::after);
        instance.run(output, input);
    }
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"create", "threads", "output_size", "packets",
                                                        "work 0", "done", "destroy"}));
}

// threads() is held to 1 ... most_threads packets, for every caller; the
// bounds themselves are taken (an empty expectation), and every packet of
// the most runs.
TEST(Instance, RefusesAThreadsCountOutOfBounds)
{
    const std::pair<const char *, const char *> cases[] = {
        {"broken_zero_threads", "threads() reports 0 packets: no work could ever be done"},
        {"broken_many_threads", "threads() reports 4294967295 packets, more than the 256 a host lends"},
        {"broken_none", ""},
        {"broken_most_threads", ""},
        {"broken_too_many_threads", "threads() reports 257 packets, more than the 256 a host lends"},
    };
    for (const auto &c : cases) {
        const host::Plugin plugin(test::test_plugin_path(c.first));
        if (!*c.second) {
            struct Counter : host::Instance::Observer {
                unsigned work = 0;
                void before(host::Instance::Call call, unsigned) override { work += call == host::Instance::Call::work; }
            } counter;
            host::Instance instance(plugin, SOFTFILTER_FMT_RGB565, host::Config(), &counter);
            const unsigned expected = std::string(c.first) == "broken_none" ? 1u : host::Instance::most_threads;
            EXPECT_EQ(instance.threads(), expected) << c.first;
            host::Frame input = test::guarded_input(300, 260, 2, 0, 4);
            host::Frame output(300, 261, 2, 0, host::Guard::after);
            host::fill_pattern(output, 5);
            instance.run(output, input);
            EXPECT_EQ(counter.work, expected) << c.first;
            EXPECT_EQ(std::memcmp(output.row(259), input.row(259), 600), 0) << c.first;
            EXPECT_EQ(output.row(260)[599], 0) << c.first;
            continue;
        }
        try {
            host::Instance instance(plugin, SOFTFILTER_FMT_RGB565, host::Config());
            ADD_FAILURE() << c.first << ": an instance was made";
        } catch (const host::Error &e) {
            EXPECT_EQ(e.kind(), host::Error::Kind::bad_threads);
            EXPECT_EQ(std::string(e.what()), plugin.path() + ": " + c.second);
        }
    }
}

// Given a packet array longer than threads() reports, work() runs only the
// packets that threads() lends, whatever packets() left in the others.
TEST(Instance, WorkRunsOnlyThePacketsThreadsReports)
{
    struct Counter : host::Instance::Observer {
        unsigned work = 0;
        void before(host::Instance::Call call, unsigned) override { work += call == host::Instance::Call::work; }
    } counter;
    const host::Plugin plugin(test::test_plugin_path("broken_second_packet"));
    host::Instance instance(plugin, SOFTFILTER_FMT_RGB565, host::Config(), &counter);
    ASSERT_EQ(instance.threads(), 1u);
    const host::Size out = instance.output_size(16, 8);
    host::Frame input = test::guarded_input(16, 8, 2, 0, 4);
    host::Frame output(out.width, out.height, 2, 0, host::Guard::after);
    std::vector<softfilter_packet> packets(2, softfilter_packet{nullptr, nullptr});
    instance.packets(packets, output.data(), output.pitch(), input.data(), 16, 8, input.pitch());
    ASSERT_NE(packets[1].work_cb, nullptr) << "the fixture fills a second packet";
    instance.work(packets);
    EXPECT_EQ(counter.work, 1u);
}

// Margins belong to the mapping, not to the frame: the pattern covers them,
// and a byte written there shows, by its offset from the frame's first byte.
TEST(Frame, MarginsKeepThePatternUntilWrittenOver)
{
    host::Frame frame(10, 3, 4, 48, host::Placement{host::Guard::after, 16, 8});
    host::fill_pattern(frame, 5);
    int64_t offset = 0;
    EXPECT_FALSE(host::margin_changed(frame, 5, &offset));
    EXPECT_NE(frame.data()[0], 0);
    frame.data()[0] ^= 1; // the frame's own bytes are the filter's
    EXPECT_FALSE(host::margin_changed(frame, 5, &offset));
    for (int64_t at : {int64_t(-16), int64_t(-1), int64_t(frame.size()), int64_t(frame.size() + 7)}) {
        host::Frame again(10, 3, 4, 48, host::Placement{host::Guard::after, 16, 8});
        host::fill_pattern(again, 5);
        again.data()[at] ^= 0xff;
        ASSERT_TRUE(host::margin_changed(again, 5, &offset)) << at;
        EXPECT_EQ(offset, at);
    }
}

// The pattern's bytes are the ones it always had (the expectations of the
// tests rest on them), and the word-wise fill writes exactly those, from any
// offset, for any length, margins wider than a comparison block included.
TEST(Frame, TheFillWritesThePatternsBytes)
{
    auto original = [](uint32_t seed, int64_t offset) {
        uint64_t x = static_cast<uint64_t>(offset) * 0x9E3779B97F4A7C15ull + seed * 0xC2B2AE3D27D4EB4Full;
        x ^= x >> 31;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 29;
        return static_cast<uint8_t>(1 + x % 255);
    };
    for (uint32_t seed : {0u, 1u, 0x5a5a5a5au, 0xffffffffu})
        for (int64_t offset = -5000; offset < 70000; offset += 7)
            ASSERT_EQ(host::pattern_byte(seed, offset), original(seed, offset)) << seed << " " << offset;

    std::vector<uint8_t> bytes(100);
    for (int64_t offset : {int64_t(-13), int64_t(0), int64_t(5), int64_t(1) << 40})
        for (size_t count : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(99)}) {
            std::fill(bytes.begin(), bytes.end(), 0);
            host::fill_pattern_bytes(bytes.data(), count, 3, offset);
            for (size_t i = 0; i < bytes.size(); i++)
                ASSERT_EQ(bytes[i], i < count ? host::pattern_byte(3, offset + int64_t(i)) : 0)
                    << offset << " " << count << " " << i;
        }

    const size_t wide = 3 * 4096 + 5;
    for (int64_t at : {-int64_t(wide), -int64_t(4097), int64_t(-1), int64_t(0), int64_t(4096 + 3), int64_t(wide - 1)}) {
        host::Frame frame(16, 2, 4, 0, host::Placement{host::Guard::none, wide, wide});
        host::fill_pattern(frame, 9);
        int64_t unchanged = 0;
        ASSERT_FALSE(host::margin_changed(frame, 9, &unchanged)) << unchanged;
        const int64_t target = at < 0 ? at : int64_t(frame.size()) + at;
        frame.data()[target] ^= 0x81;
        int64_t offset = 0;
        ASSERT_TRUE(host::margin_changed(frame, 9, &offset)) << at;
        EXPECT_EQ(offset, target);
    }
}

// An empty frame maps nothing; a reshaped frame lies as a new one of that
// shape would, against its guard, and keeps its mapping while the shapes
// fit in it.
TEST(Frame, AnEmptyFrameAndOneReshapedForEachInput)
{
    host::Frame frame;
    EXPECT_TRUE(frame.empty());
    EXPECT_EQ(frame.data(), nullptr);
    EXPECT_EQ(frame.size(), 0u);
    // A frame made of no bytes, with each guard: made, and holding none.
    for (const host::Guard guard : {host::Guard::none, host::Guard::after, host::Guard::before})
        for (const auto &sides : {std::make_pair(0u, 0u), std::make_pair(0u, 5u), std::make_pair(5u, 0u)}) {
            const host::Frame made(sides.first, sides.second, 4, 0, guard);
            EXPECT_EQ(made.size(), 0u) << sides.first << "x" << sides.second << ", guard " << int(guard);
        }

    frame.reshape(300, 200, 4, 1230, host::Placement{host::Guard::after, 16, 0});
    ASSERT_FALSE(frame.empty());
    const uint8_t *largest_end = frame.data() + frame.size();
    struct Shape {
        unsigned width, height, bytes;
        size_t pitch;
        host::Placement placement;
    };
    const Shape shapes[] = {
        {7, 5, 2, 0, {host::Guard::after, 0, 0}},  {7, 5, 2, 15, {host::Guard::before, 0, 9}},
        {0, 0, 4, 0, {host::Guard::after, 0, 0}},  {299, 199, 4, 1200, {host::Guard::none, 40, 40}},
        {1, 1, 4, 0, {host::Guard::before, 0, 0}},
    };
    for (const Shape &s : shapes) {
        frame.set_read_only(true);
        frame.reshape(s.width, s.height, s.bytes, s.pitch, s.placement);
        EXPECT_EQ(frame.width(), s.width);
        EXPECT_EQ(frame.height(), s.height);
        EXPECT_EQ(frame.pitch(), std::max(s.pitch, size_t(s.width) * s.bytes));
        if (s.placement.guard == host::Guard::after) {
            EXPECT_EQ(frame.data() + frame.size() + s.placement.margin_after, largest_end) << "against the page after";
        }
        // Writable again, margins included.
        host::fill_pattern(frame, 3);
        int64_t offset = 0;
        EXPECT_FALSE(host::margin_changed(frame, 3, &offset));
    }
}

TEST(FrameDeathTest, AReshapedFrameKeepsItsGuards)
{
    host::Frame frame;
    frame.reshape(300, 200, 4, 0, host::Placement{host::Guard::after, 0, 0});
    frame.reshape(13, 7, 2, 0, host::Placement{host::Guard::after, 0, 0});
    EXPECT_DEATH(frame.data()[frame.size()] = 1, "");
    // The rest of the larger mapping allows no access, as around a new frame.
    EXPECT_DEATH(frame.data()[-4096] = 1, "");
    frame.reshape(13, 7, 2, 0, host::Placement{host::Guard::before, 0, 0});
    EXPECT_DEATH(frame.data()[-1] = 1, "");
    EXPECT_DEATH(frame.data()[4096] = 1, "");
    // Made read-only and reshaped larger: every page of the new shape is
    // writable again.
    frame.set_read_only(true);
    frame.reshape(200, 100, 4, 0, host::Placement{host::Guard::after, 0, 0});
    host::fill_pattern(frame, 5);
    frame.data()[0] = 1;
}

// A shape that follows a larger one against the page before (or with no
// guard, at the start) closes the larger one's tail: a plug-in that writes
// past the smaller frame, where the larger one ended, faults as it would
// past a fresh frame.
TEST(FrameDeathTest, AReshapedFrameClosesTheLargerShapesTail)
{
    for (host::Guard guard : {host::Guard::before, host::Guard::none}) {
        host::Frame frame;
        frame.reshape(300, 200, 4, 0, host::Placement{guard, 0, 0});
        host::fill_pattern(frame, 1);
        frame.reshape(13, 7, 2, 0, host::Placement{guard, 0, 0});
        frame.data()[frame.size() - 1] = 1;
        EXPECT_DEATH(frame.data()[4096] = 1, "") << static_cast<int>(guard);
        EXPECT_DEATH(frame.data()[300 * 200 * 4 - 1] = 1, "") << static_cast<int>(guard);
    }
}

// Frames of a whole page and of a page and a byte, new or reshaped, against
// either guard: every byte is writable, and the first byte past the frame
// on the guard's side faults.
TEST(FrameDeathTest, FramesAtAPageBoundaryFillTheirPagesExactly)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (size_t bytes : {page, page + 1, 2 * page - 1}) {
        const unsigned width = static_cast<unsigned>(bytes);
        const size_t pages = (bytes + page - 1) / page * page;
        host::Frame after(width, 1, 1, 0, host::Guard::after);
        std::memset(after.data(), 7, after.size());
        EXPECT_DEATH(after.data()[bytes] = 1, "") << bytes;
        host::Frame before(width, 1, 1, 0, host::Guard::before);
        std::memset(before.data(), 7, before.size());
        EXPECT_DEATH(before.data()[-1] = 1, "") << bytes;

        host::Frame reshaped;
        reshaped.reshape(width, 1, 1, 0, host::Placement{host::Guard::after, 0, 0});
        std::memset(reshaped.data(), 7, reshaped.size());
        EXPECT_DEATH(reshaped.data()[bytes] = 1, "") << bytes;
        EXPECT_DEATH(reshaped.data()[-int64_t(pages - bytes) - 1] = 1, "") << bytes;
        reshaped.reshape(width, 1, 1, 0, host::Placement{host::Guard::before, 0, 0});
        std::memset(reshaped.data(), 7, reshaped.size());
        EXPECT_DEATH(reshaped.data()[-1] = 1, "") << bytes;
        EXPECT_DEATH(reshaped.data()[pages] = 1, "") << bytes;
    }
}

TEST(FrameDeathTest, TheGuardLiesPastTheMarginAndAccessCanBeTakenAway)
{
    host::Frame frame(10, 3, 4, 0, host::Placement{host::Guard::after, 0, 8});
    frame.data()[frame.size() + 7] = 1;
    EXPECT_DEATH(frame.data()[frame.size() + 8] = 1, "");

    frame.set_access(host::Access::none);
    EXPECT_DEATH((void)*static_cast<volatile uint8_t *>(frame.data()), "");
    frame.set_access(host::Access::read_write);
    frame.data()[0] = 2;
}
