/*
 * Tests raiseOpenFileLimitWith, which reads the open-file limit through one callback and tries
 * higher soft limits through another, returning the resulting soft limit. The raise helper fakes
 * both callbacks around one stored limit, and a last test raises the real limit through
 * raiseOpenFileLimit.
 */
#include "proxy/file_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace vantrel;

// A fake limit: `refuseAbove` makes setrlimit fail for larger soft limits (as a kernel cap would).
static std::optional<std::uint64_t> raise(FileLimit start, std::uint64_t refuseAbove, int* sets = nullptr) {
    FileLimit current = start;
    return raiseOpenFileLimitWith(
        [&](FileLimit& out) {
            out = current;
            return true;
        },
        [&](const FileLimit& in) {
            if (sets) ++*sets;
            // Refuses a soft limit above the cap or above the hard limit, as setrlimit would.
            if (in.soft > refuseAbove || in.soft > in.hard) return false;
            current = in;
            return true;
        });
}

TEST(FileLimit, PicksTheLargestAllowedCandidate) {
    constexpr std::uint64_t any = ~0ull;
    struct Case {
        FileLimit start;
        std::uint64_t refuseAbove;
        std::uint64_t expected;
    };
    // A hard limit of 100000 gives 65536, 1048576 is reached when the hard limit allows it, an
    // infinite hard limit stops at the cap, a 4096 hard limit keeps 1024, and a soft limit already
    // above the candidates (2000000 or 70000) stays.
    const std::vector<Case> cases = {
        {{1024, 100000}, any, 65536},
        {{1024, 1048576}, any, 1048576},
        {{1024, RLIM_INFINITY}, 245760, 245760},  // the kernel refuses more than its cap
        {{1024, 4096}, any, 1024},                // hard limit below every candidate
        {{2000000, 4000000}, any, 2000000},       // never lowered
        {{30000, 100000}, any, 65536},
        {{70000, 100000}, any, 70000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(raise(c.start, c.refuseAbove), c.expected) << c.start.soft << "/" << c.start.hard;
}

TEST(FileLimit, UnreadableLimitGivesNothing) {
    // When the limit cannot be read, no soft limit is reported.
    EXPECT_EQ(raiseOpenFileLimitWith([](FileLimit&) { return false; }, [](const FileLimit&) { return true; }),
              std::nullopt);
}

TEST(FileLimit, RaisesTheRealSoftLimit) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    auto soft = raiseOpenFileLimit();
    ASSERT_TRUE(soft);
    EXPECT_GE(*soft, static_cast<std::uint64_t>(before.rlim_cur));
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    // The returned value is the soft limit actually in force afterwards, never below the one
    // before.
    EXPECT_EQ(static_cast<std::uint64_t>(after.rlim_cur), *soft);
}
