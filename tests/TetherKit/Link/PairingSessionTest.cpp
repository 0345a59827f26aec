#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "TetherKit/Link/PairingSession.hpp"
#include "TetherKit/Protocol/TetherError.hpp"

using namespace tetherkit;

namespace {

// Hands out the given values in order and counts the draws.
struct ScriptedRandom {
    std::vector<std::uint64_t> values;
    std::size_t draws = 0;
    PairingSession::RandomSource source() {
        return [this] { return values.at(draws++); };
    }
};

TEST(PairingSession, DrawsCodesWithoutModuloBias) {
    // 2^64 mod 1,000,000 = 551,616: a product whose low 64 bits fall below it is drawn again.
    struct Case {
        std::vector<std::uint64_t> values;
        std::uint32_t expected;
        std::size_t draws;
    };
    const Case cases[] = {
        {{1}, 0, 1},                                     // low half 1,000,000: kept
        {{0, 1}, 0, 2},                                  // low half 0: drawn again
        {{129'127'208'515'967, 129'127'208'515'968}, 7, 2},  // high half 7, low half 138,688: drawn again
        {{18'446'744'073'710, 42}, 0, 2},                // high half 1 but in the excess: drawn again
        {{18'446'744'073'709}, 0, 1},                    // the last value of code 0
        {{UINT64_MAX}, 999'999, 1},
    };
    for (const auto& c : cases) {
        ScriptedRandom random{c.values};
        EXPECT_EQ(PairingSession::drawCode(random.source()), c.expected) << c.values.front();
        EXPECT_EQ(random.draws, c.draws) << c.values.front();
    }
}

TEST(PairingSession, CodesAreSixDigits) {
    EXPECT_EQ(PairingSession::formatCode(7), "000007");
    EXPECT_EQ(PairingSession::formatCode(42), "000042");
    EXPECT_EQ(PairingSession::formatCode(0), "000000");
    EXPECT_EQ(PairingSession::formatCode(999'999), "999999");

    ScriptedRandom seven{{129'127'208'515'967, 129'127'208'515'968}};
    ManualClock clock;
    EXPECT_EQ(PairingSession(120.0, clock, seven.source()).code(), "000007");

    // From the real secure source.
    for (int i = 0; i < 200; ++i) {
        PairingSession session;
        ASSERT_EQ(session.code().size(), 6u);
        for (char digit : session.code()) ASSERT_TRUE(digit >= '0' && digit <= '9') << session.code();
    }
}

TEST(PairingSession, ActiveUntilItsTimeToLiveHasPassed) {
    ManualClock clock;
    const auto start = clock.now();
    PairingSession session(120.0, clock);
    EXPECT_EQ(session.expires(), start + seconds(120.0));
    EXPECT_EQ(session.attemptsLeft(), 3);
    EXPECT_TRUE(session.isActive());
    clock.set(start + seconds(119.9));
    EXPECT_TRUE(session.isActive());
    clock.set(start + seconds(120.0));
    EXPECT_FALSE(session.isActive());
    clock.set(start + seconds(121.0));
    EXPECT_FALSE(session.isActive());
}

TEST(PairingSession, ThreeAttemptsAndTheThirdMayStillPair) {
    ManualClock clock;
    PairingSession session(120.0, clock);
    const std::string code = session.code();
    // Two wrong tries, then the right code on the third: each proof is checked with the code.
    EXPECT_EQ(session.useAttempt(), code);
    EXPECT_EQ(session.useAttempt(), code);
    EXPECT_TRUE(session.isActive());
    EXPECT_EQ(session.useAttempt(), code);
    EXPECT_EQ(session.attemptsLeft(), 0);

    // Exhausted although time is left: the next hello is refused, and a proof that passed its
    // hello earlier is refused without counting.
    EXPECT_FALSE(session.isActive());
    try {
        session.useAttempt();
        FAIL() << "a fourth proof was counted";
    } catch (const TetherError& error) {
        EXPECT_EQ(error, TetherError::wrongCode());
    }
    EXPECT_EQ(session.attemptsLeft(), 0);
}

TEST(PairingSession, EndedSessionChecksNoFurtherProof) {
    ManualClock clock;
    PairingSession session(120.0, clock);
    session.end();
    EXPECT_FALSE(session.isActive());
    EXPECT_EQ(session.attemptsLeft(), 0);
    EXPECT_THROW(session.useAttempt(), TetherError);
}

// Many connections may pass the activity test at their hellos before any proof arrives; still
// only three proofs are ever checked.
TEST(PairingSession, ConcurrentProofsNeverGetMoreThanThreeAttempts) {
    ManualClock clock;
    PairingSession session(120.0, clock);
    std::atomic<int> counted{0}, refused{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 20; ++i)
        threads.emplace_back([&] {
            while (!go) std::this_thread::yield();
            try {
                session.useAttempt();
                ++counted;
            } catch (const TetherError&) {
                ++refused;
            }
        });
    go = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counted, 3);
    EXPECT_EQ(refused, 17);
    EXPECT_EQ(session.attemptsLeft(), 0);
}

}  // namespace
