// SPDX-License-Identifier: MIT
// The built plug-in files, as the dynamic loader sees them: one exported
// function, and nothing needed at run time but the C library.
#include <tools/check/elf_info.h>
#include <test_support.h>

#include <gtest/gtest.h>

#include <elf.h>

#include <string>
#include <vector>

namespace {

// Reads each plug-in as an ELF file and compares its exported symbols, needed libraries and header
// fields with fixed expectations. In sanitizer builds the sanitizer runtimes are first dropped
// from the needed list; the machine checks follow the architecture this test is itself compiled
// for.
bool is_sanitizer_runtime(const std::string &needed)
{
    // rfind from position 0 matches a prefix only, so a versioned name such as libasan.so.8
    // counts.
    return needed.rfind("libasan.so", 0) == 0 || needed.rfind("libubsan.so", 0) == 0;
}

} // namespace

class Exports : public ::testing::TestWithParam<std::string> {};

TEST_P(Exports, OnlyTheEntryAndOnlyLibc)
{
    const check::ElfInfo info = check::read_elf(GetParam());

    EXPECT_EQ(info.functions, std::vector<std::string>{"softfilter_get_implementation"});
    // The message is evaluated only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(info.objects.empty()) << info.objects.front();

    std::vector<std::string> needed;
    for (const std::string &lib : info.needed)
        if (!(SOFTFILTER_SANITIZE_ON && is_sanitizer_runtime(lib)))
            needed.push_back(lib);
    if (SOFTFILTER_SANITIZE_ON && needed.empty())
        needed.push_back("libc.so.6"); // the sanitizer runtime brings libc along
    EXPECT_EQ(needed, std::vector<std::string>{"libc.so.6"});

    // The class is compared in bits: 8 * 4 = 32 or 8 * 8 = 64.
    EXPECT_EQ(info.elf_class, 8 * sizeof(void *));
#if defined(__arm__)
    EXPECT_EQ(info.machine, static_cast<unsigned>(EM_ARM));
    EXPECT_EQ(info.flags & EF_ARM_EABIMASK, static_cast<unsigned>(EF_ARM_EABI_VER5));
    EXPECT_NE(info.flags & EF_ARM_ABI_FLOAT_HARD, 0u) << "not built for the hard-float ABI";
    // Stops here, since the attribute read next means nothing without them.
    ASSERT_TRUE(info.arm.present) << "no build attributes";
    EXPECT_TRUE(info.arm.has_vfp_args && info.arm.vfp_args == 1) << "float arguments not in VFP registers";
#elif defined(__x86_64__)
    EXPECT_EQ(info.machine, static_cast<unsigned>(EM_X86_64));
#endif
}

INSTANTIATE_TEST_SUITE_P(Plugins, Exports,
                         ::testing::Values(test::tolvane_path(), test::kessrow_path()));
