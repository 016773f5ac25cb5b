// SPDX-License-Identifier: MIT
// The main() of a test program some of whose cases skip where this build
// lacks what they need (the armhf build beside a native one). CTest shows
// the program as skipped when a case skipped and none failed (exit status
// 77, the tests' SKIP_RETURN_CODE); a failure stays a failure beside any
// number of skips, which a match of GoogleTest's "[  SKIPPED ]" line in the
// output would hide.
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    if (failed != 0)
        return failed;
    return testing::UnitTest::GetInstance()->skipped_test_count() > 0 ? 77 : 0;
}
