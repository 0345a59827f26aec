#include <gtest/gtest.h>

#include "Loopback.hpp"
#include "TetherKit/Transport/FrameReader.hpp"

using namespace tetherkit;
using namespace tetherkit::testing;
using namespace std::chrono_literals;

namespace {

TEST(FrameReader, TimedReadGivesNothingWhenNoFrameComesAndAtOnceOnAnEndedStream) {
    Runtime runtime(2);
    auto stream = FrameStream::create(runtime.executor());
    FrameReader reader(stream);
    EXPECT_EQ(await(runtime.executor(), reader.next(5ms)), std::nullopt);
    stream->yield(toBytes("late"));  // arrives after the limit: kept for the next read
    EXPECT_EQ(await(runtime.executor(), reader.next(5ms)), toBytes("late"));
    stream->finish();
    // A limit far beyond the test's patience: only the end of the stream can answer in time.
    EXPECT_EQ(await(runtime.executor(), reader.next(std::chrono::hours(1))), std::nullopt);
    EXPECT_EQ(await(runtime.executor(), reader.next()), std::nullopt);
}

// The handshake and then the channel read through copies of one reader: each frame once.
TEST(FrameReader, CopiesShareOneReadingPosition) {
    Runtime runtime(2);
    AcceptedPair pair(runtime);
    FrameReader handshake(pair.connection->frames());
    FrameReader channel = handshake;
    Bytes wire;
    for (int i = 0; i < 3; ++i) append(wire, framed(pattern(5, static_cast<unsigned>(i))));
    pair.peer.write(wire);
    EXPECT_EQ(await(runtime.executor(), handshake.next(8s)), pattern(5, 0));
    EXPECT_EQ(await(runtime.executor(), channel.next()), pattern(5, 1));
    EXPECT_EQ(await(runtime.executor(), handshake.next(8s)), pattern(5, 2));
}

}  // namespace
