// The host layer itself: what it refuses to load, its configuration store
// and its frames.
#include <host/config.h>
#include <host/frame.h>
#include <host/plugin.h>
#include <test_support.h>

#include <gtest/gtest.h>

#include <fstream>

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
