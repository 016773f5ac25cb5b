// The host layer itself: what it refuses to load, its configuration store
// and its frames.
#include <host/config.h>
#include <host/frame.h>
#include <host/instance.h>
#include <host/plugin.h>
#include <test_support.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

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

// threads() is held to 1 ... most_threads packets, for every caller.
TEST(Instance, RefusesAThreadsCountOutOfBounds)
{
    const host::Plugin plugin(test::test_plugin_path("broken_zero_threads"));
    try {
        host::Instance instance(plugin, SOFTFILTER_FMT_RGB565, host::Config());
        FAIL() << "an instance with 0 packets was made";
    } catch (const host::Error &e) {
        EXPECT_EQ(e.kind(), host::Error::Kind::bad_threads);
        EXPECT_EQ(std::string(e.what()), plugin.path() + ": threads() reports 0 packets: no work could ever be done");
    }
}

// Margins belong to the mapping, not to the frame: the pattern covers them,
// and a byte written there shows, by its offset from the frame's first byte.
TEST(Frame, MarginsKeepThePatternUntilWrittenOver)
{
    host::Frame frame(10, 3, 4, 48, host::Placement{host::Guard::after, 16, 8});
    frame.fill_pattern(5);
    int64_t offset = 0;
    EXPECT_FALSE(frame.margin_changed(5, &offset));
    EXPECT_NE(frame.data()[0], 0);
    frame.data()[0] ^= 1; // the frame's own bytes are the filter's
    EXPECT_FALSE(frame.margin_changed(5, &offset));
    for (int64_t at : {int64_t(-16), int64_t(-1), int64_t(frame.size()), int64_t(frame.size() + 7)}) {
        host::Frame again(10, 3, 4, 48, host::Placement{host::Guard::after, 16, 8});
        again.fill_pattern(5);
        again.data()[at] ^= 0xff;
        ASSERT_TRUE(again.margin_changed(5, &offset)) << at;
        EXPECT_EQ(offset, at);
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
