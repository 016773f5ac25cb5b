// SPDX-License-Identifier: MIT
// create() when the heap runs out: it returns NULL and leaves nothing
// allocated. The allocator is interposed in this program by the heap watch
// that softfilter-check uses, so the plug-ins' calls land there.
#include <tools/check/heap_watch.h>
#include <host/config.h>
#include <host/instance.h>
#include <host/plugin.h>
#include <test_support.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

int counting_get_int(void *userdata, const char *, int32_t *value, int32_t default_value)
{
    ++*static_cast<int *>(userdata);
    *value = default_value;
    return 0;
}

} // namespace

class AllocFailure : public ::testing::TestWithParam<std::string> {};

TEST_P(AllocFailure, CreateReturnsNullAndLeavesNothingAllocated)
{
    ASSERT_TRUE(heap_fail_supported());
    host::Plugin plugin(GetParam());
    const softfilter_config config{nullptr, counting_get_int};

    // The instance record fails, then the job.
    for (long failing : {1L, 2L}) {
        int get_int_calls = 0;
        heap_watch_begin();
        heap_fail_after(failing - 1);
        void *instance = plugin.table().create(&config, SOFTFILTER_FMT_XRGB8888, 0, 0, 0, 0, 0,
                                               &get_int_calls);
        const bool failed = heap_fail_happened();
        heap_fail_after(-1);
        const unsigned handed_out = heap_watch_end(nullptr, nullptr);
        EXPECT_EQ(instance, nullptr) << "allocation " << failing << " failed";
        EXPECT_TRUE(failed) << "allocation " << failing << " failed";
        EXPECT_EQ(handed_out, unsigned(failing - 1));
        EXPECT_EQ(heap_watch_net(), 0) << "allocation " << failing << " failed";
        EXPECT_EQ(get_int_calls, 0) << "allocation " << failing << " failed";
    }

    // When nothing fails, the instance holds two blocks and destroy frees both.
    int get_int_calls = 0;
    heap_watch_begin();
    void *instance = plugin.table().create(&config, SOFTFILTER_FMT_RGB565, 0, 0, 0, 0, 0, &get_int_calls);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(heap_watch_net(), 2);
    plugin.table().destroy(instance);
    EXPECT_EQ(heap_watch_net(), 0);
    heap_watch_end(nullptr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Plugins, AllocFailure,
                         ::testing::Values(test::tolvane_path(), test::kessrow_path()));

// An instance that the host refuses for its threads() count is given back
// to the plug-in: what create() took from the heap is freed again.
TEST(RefusedInstance, IsDestroyed)
{
    for (const char *fault : {"broken_zero_threads", "broken_too_many_threads"}) {
        const host::Plugin plugin(test::test_plugin_path(fault));
        const host::Config config;
        heap_watch_begin();
        try {
            host::Instance instance(plugin, SOFTFILTER_FMT_RGB565, config);
            ADD_FAILURE() << fault << ": an instance was made";
        } catch (const host::Error &e) {
            EXPECT_EQ(e.kind(), host::Error::Kind::bad_threads) << fault;
        }
        EXPECT_EQ(heap_watch_net(), 0) << fault;
        heap_watch_end(nullptr, nullptr);
    }
}
