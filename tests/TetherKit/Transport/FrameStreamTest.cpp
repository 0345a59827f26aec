/*
 * Tests a stream that passes payloads from a producer to a reader, with an optional time limit on
 * each read. Payloads enter through yield and leave in the same order; finish lets the buffered
 * ones out first and then makes every read return nothing. An empty result can therefore mean
 * either a time-out or the end, and a reader that must tell them apart also asks the stream
 * whether it has finished. The last tests cover back-pressure and a coroutine reader.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <thread>

#include "TetherKit/Transport/FrameStream.hpp"

using namespace tetherkit;
using namespace std::chrono_literals;

namespace {

// Size and content both come from n, so payload(3) is three bytes of value 3 and cannot be
// mistaken for payload(2). This holds while n fits in one byte.
Bytes payload(int n) { return Bytes(static_cast<std::size_t>(n), std::byte{static_cast<unsigned char>(n)}); }

// Blocks the calling test thread while the runtime's threads complete the read. Without a timeout
// it returns only once a payload arrives or the stream is finished.
std::optional<Bytes> nextNow(const std::shared_ptr<FrameStream>& stream, std::optional<Clock::Duration> timeout) {
    return stream->asyncNext(timeout, asio::use_future).get();
}

TEST(FrameStream, DeliversInOrderThenEnds) {
    Runtime runtime(2);
    auto stream = FrameStream::create(runtime.executor());
    stream->yield(payload(1));
    stream->yield(payload(2));
    stream->finish();
    stream->yield(payload(3));  // after the end: dropped
    EXPECT_EQ(nextNow(stream, std::nullopt), payload(1));
    EXPECT_EQ(nextNow(stream, 1ms), payload(2));
    EXPECT_EQ(nextNow(stream, std::nullopt), std::nullopt);
    EXPECT_EQ(nextNow(stream, 1h), std::nullopt);  // ended: nothing, at once
}

TEST(FrameStream, TimeOutGivesNothingAndTheNextPayloadIsStillDelivered) {
    Runtime runtime(2);
    auto stream = FrameStream::create(runtime.executor());
    EXPECT_EQ(nextNow(stream, 5ms), std::nullopt);
    stream->yield(payload(4));
    EXPECT_EQ(nextNow(stream, 5ms), payload(4));
}

// Frames arrive while timed reads expire around them: every payload comes out exactly once,
// in order, whichever of the two wins each race.
TEST(FrameStream, RacingTimeOutsNeverLoseOrRepeatAPayload) {
    Runtime runtime(4);
    auto stream = FrameStream::create(runtime.executor());
    constexpr int count = 2000;
    std::thread producer([&] {
        for (int i = 0; i < count; ++i) {
            Bytes p(4);
            std::memcpy(p.data(), &i, 4);
            stream->yield(std::move(p));
            // The pauses let the reader catch up, so that some reads meet an empty stream and can
            // expire.
            if (i % 50 == 0) std::this_thread::sleep_for(100us);
        }
        stream->finish();
    });
    std::vector<int> received;
    for (;;) {
        // Switches between a limit of 1 and 50 microseconds as payloads come in, to vary which
        // side wins the race.
        auto next = nextNow(stream, std::chrono::microseconds(received.size() % 3 == 0 ? 1 : 50));
        if (next) {
            int v;
            std::memcpy(&v, next->data(), 4);
            // An empty result alone may be a time-out, so the loop ends only when the producer has
            // finished and nothing is buffered.
            received.push_back(v);
        } else if (stream->finished() && stream->bufferedBytes() == 0) {
            // Drain what may have been handed over in the same instant.
            while (auto rest = nextNow(stream, std::nullopt)) {
                int v;
                std::memcpy(&v, rest->data(), 4);
                received.push_back(v);
            }
            break;
        }
    }
    producer.join();
    ASSERT_EQ(received.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(received[static_cast<std::size_t>(i)], i);
}

TEST(FrameStream, AsksTheProducerToPauseAboveTheThresholdAndResumesWhenDrained) {
    Runtime runtime(2);
    // With a threshold of 100 bytes, one payload of 60 is still accepted, while two make 120 and
    // ask for a pause.
    auto stream = FrameStream::create(runtime.executor(), 100);
    stream->yield(payload(60));
    EXPECT_TRUE(stream->acceptsMore());
    stream->yield(payload(60));
    EXPECT_FALSE(stream->acceptsMore());
    std::promise<void> resumed;
    stream->whenDrained([&] { resumed.set_value(); });
    auto future = resumed.get_future();
    // Nothing has been read yet, so 120 bytes remain and the callback must not have run. Reading
    // one payload leaves 60, below the threshold.
    EXPECT_EQ(future.wait_for(20ms), std::future_status::timeout);
    EXPECT_EQ(nextNow(stream, std::nullopt), payload(60));
    EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(stream->acceptsMore());
}

TEST(FrameStream, CoroutineReaderSeesTheEndWhenFinishedWhileWaiting) {
    Runtime runtime(2);
    auto stream = FrameStream::create(runtime.executor());
    auto result = asio::co_spawn(runtime.executor(), [stream]() -> asio::awaitable<bool> {
        auto first = co_await stream->next();
        auto second = co_await stream->next(10s);
        co_return first == payload(9) && !second;
    }, asio::use_future);
    stream->yield(payload(9));
    // Gives the coroutine time to take the first payload and be waiting in its second read when
    // the end comes.
    std::this_thread::sleep_for(5ms);
    stream->finish();
    // This wait is shorter than the 10 s limit of the second read, so only finish can complete the
    // coroutine in time.
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(result.get());
}

}  // namespace
