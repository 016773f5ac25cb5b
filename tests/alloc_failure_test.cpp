// create() when the heap runs out: it returns NULL and leaves nothing
// allocated. The C library's calloc and free are interposed in this program,
// so the plug-ins' calls land here.
#include <config.h>
#include <plugin.h>
#include <test_support.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

// While armed, calloc number fail_at (1-based) fails, and the blocks that
// calloc hands out are tracked until freed.
bool armed = false;
unsigned calls = 0;
unsigned fail_at = 0;
void *live[16];
unsigned live_count = 0;

void forget(void *block)
{
    for (unsigned i = 0; i < live_count; i++)
        if (live[i] == block) {
            live[i] = live[--live_count];
            return;
        }
}

} // namespace

// Called through a volatile pointer: the compiler would otherwise fold
// malloc and memset back into a call of calloc, that is, of this function.
static void *(*volatile clear_block)(void *, int, size_t) = std::memset;

extern "C" void *calloc(size_t count, size_t size)
{
    if (armed && ++calls == fail_at)
        return nullptr;
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    void *block = malloc(count * size);
    if (!block)
        return nullptr;
    clear_block(block, 0, count * size);
    if (armed && live_count < 16)
        live[live_count++] = block;
    return block;
}

extern "C" void free(void *block)
{
    using free_fn = void (*)(void *);
    static free_fn real_free = reinterpret_cast<free_fn>(dlsym(RTLD_NEXT, "free"));
    if (armed)
        forget(block);
    if (real_free)
        real_free(block);
}

namespace {

void arm(unsigned failing_call)
{
    calls = 0;
    fail_at = failing_call;
    live_count = 0;
    armed = true;
}

void disarm() { armed = false; }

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
    host::Plugin plugin(GetParam());
    const softfilter_config config{nullptr, counting_get_int};

    // The instance record fails, then the job.
    for (unsigned failing : {1u, 2u}) {
        int get_int_calls = 0;
        arm(failing);
        void *instance = plugin.table().create(&config, SOFTFILTER_FMT_XRGB8888, 0, 0, 0, 0, 0,
                                               &get_int_calls);
        const unsigned callocs = calls, left = live_count;
        disarm();
        EXPECT_EQ(instance, nullptr) << "allocation " << failing << " failed";
        EXPECT_EQ(callocs, failing);
        EXPECT_EQ(left, 0u) << "allocation " << failing << " failed";
        EXPECT_EQ(get_int_calls, 0) << "allocation " << failing << " failed";
    }

    // When nothing fails, the instance holds two blocks and destroy frees both.
    int get_int_calls = 0;
    arm(0);
    void *instance = plugin.table().create(&config, SOFTFILTER_FMT_RGB565, 0, 0, 0, 0, 0, &get_int_calls);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(live_count, 2u);
    plugin.table().destroy(instance);
    EXPECT_EQ(live_count, 0u);
    disarm();
}

INSTANTIATE_TEST_SUITE_P(Plugins, AllocFailure,
                         ::testing::Values(test::tolvane_path(), test::kessrow_path()));
