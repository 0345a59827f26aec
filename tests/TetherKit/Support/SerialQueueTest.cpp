/*
 * Exercises a serial work queue from outside and from within its own items. Work goes in through
 * async, asyncAfter or sync, and a sync call doubles as a barrier: once it returns, the items
 * queued before it have run, so the tests can read what those items wrote. The remaining cases
 * cover the label seen by running code, exceptions, and delays.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "TetherKit/Support/Log.hpp"
#include "TetherKit/Support/SerialQueue.hpp"

using namespace tetherkit;
using namespace std::chrono_literals;

namespace {

TEST(SerialQueue, RunsItemsOneAtATimeInOrderFromManyThreads) {
    SerialQueue queue("test.order");
    std::vector<int> seen;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    constexpr int perThread = 500;
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
        producers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                queue.async([&, value = t * perThread + i] {
                    // A non-zero count on entry means another item has not yet left, so two items
                    // ran at once.
                    if (running.fetch_add(1) != 0) overlapped = true;
                    seen.push_back(value);  // unguarded on purpose: the queue serialises
                    running.fetch_sub(1);
                });
        });
    for (auto& p : producers) p.join();
    // The producers are joined, so this empty item is queued behind all 2000 others and its return
    // makes seen complete.
    queue.sync([] {});
    ASSERT_EQ(seen.size(), 4u * perThread);
    EXPECT_FALSE(overlapped);
    // Items of one producer keep their order.
    std::vector<int> last(4, -1);
    for (int value : seen) {
        // Each producer owns a block of 500 values, so 1203 / 500 gives producer 2. Order between
        // producers is left open.
        int producer = value / perThread;
        EXPECT_GT(value, last[producer]);
        last[producer] = value;
    }
}

TEST(SerialQueue, SyncReturnsValuesAndExceptionsAndRunsInlineOnItself) {
    SerialQueue queue("test.sync");
    EXPECT_EQ(queue.sync([] { return 42; }), 42);
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    // A nested sync from the queue itself would deadlock if it were queued.
    EXPECT_EQ(queue.sync([&] { return queue.sync([&] { return SerialQueue::currentLabel(); }); }), "test.sync");
    EXPECT_EQ(SerialQueue::currentLabel(), "");
}

TEST(SerialQueue, AsyncAfterWaitsAndKeepsTheLabel) {
    SerialQueue queue("test.after");
    std::promise<std::string> label;
    // Taken before the item is scheduled, so the measured span cannot come out shorter than the
    // delay itself.
    auto start = std::chrono::steady_clock::now();
    queue.asyncAfter(20ms, [&] { label.set_value(SerialQueue::currentLabel()); });
    auto future = label.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), "test.after");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(SerialQueue, AnEscapingErrorIsLoggedAndTheQueueGoesOn) {
    CapturingLogSink logs;
    SerialQueue queue("test.errors");
    queue.async([] { throw std::runtime_error("bad item"); });
    // The failing item is ahead in the queue, so its log line is already captured when sync
    // returns.
    EXPECT_EQ(queue.sync([] { return 7; }), 7);
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "TetherKit: uncaught error on queue test.errors: bad item");
}

}  // namespace
