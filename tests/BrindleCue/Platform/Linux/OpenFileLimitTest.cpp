#include <gtest/gtest.h>

#include <sys/resource.h>

#include "BrindleCue/Platform/Linux/OpenFileLimit.hpp"

using namespace brindlecue;

TEST(OpenFileLimitTest, SoftLimitRisesToTheHardLimit) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max < 128) GTEST_SKIP() << "hard limit too small to lower the soft one below it";
    // A session's low soft limit; the hard one stays (lowering it could not be undone).
    rlimit lowered = saved;
    lowered.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const auto raised = raiseOpenFileLimit();
    rlimit after{};
    ::getrlimit(RLIMIT_NOFILE, &after);
    // Raised once more, already at the hard limit: nothing to do.
    const auto again = raiseOpenFileLimit();
    ::setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_EQ(after.rlim_cur, saved.rlim_max);
    EXPECT_EQ(after.rlim_max, saved.rlim_max);
    EXPECT_EQ(raised, static_cast<std::uint64_t>(saved.rlim_max));
    EXPECT_EQ(again, static_cast<std::uint64_t>(saved.rlim_max));
}
