#include <gtest/gtest.h>

#include "Support/RefusingPort.hpp"

#include <boost/system/system_error.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "Loopback.hpp"
#include "TetherKit/Transport/FramedConnection.hpp"
#include "TetherKit/Protocol/Protocol.hpp"
#include "TetherKit/Protocol/TetherError.hpp"

using namespace tetherkit;
using namespace tetherkit::testing;
using namespace std::chrono_literals;

namespace {

// Gives the connection time to complete a read of what was written so far, so that the next
// write arrives in a separate read.
void letItRead() { std::this_thread::sleep_for(20ms); }

struct FileDescriptor {
    explicit FileDescriptor(int value) : fd(value) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

struct JoinOnExit {
    std::thread& thread;
    std::function<void()> unblock;
    ~JoinOnExit() {
        if (!thread.joinable()) return;
        unblock();
        thread.join();
    }
};

TEST(FramedConnection, HeaderSplitOverReadsAndAFrameSpanningReadsComeOutWhole) {
    Runtime runtime(2);
    AcceptedPair pair(runtime);
    const Bytes payload = pattern(70'000);  // larger than one read
    const Bytes wire = framed(payload);
    pair.peer.write(ByteView(wire).first(2));
    letItRead();
    pair.peer.write(ByteView(wire).subspan(2, 2));
    letItRead();
    EXPECT_EQ(nextFrame(pair.connection->frames(), 1ms), std::nullopt);  // header only: waits
    pair.peer.write(ByteView(wire).subspan(4, 30'000));
    letItRead();
    pair.peer.write(ByteView(wire).subspan(30'004));
    EXPECT_EQ(nextFrame(pair.connection->frames()), payload);
}

TEST(FramedConnection, OneReadCarryingTwoFramesAndHalfAThird) {
    Runtime runtime(2);
    AcceptedPair pair(runtime);
    const Bytes first = pattern(10, 1), second = pattern(0), third = pattern(50, 3);
    Bytes wire = framed(first);
    append(wire, framed(second));
    const Bytes thirdWire = framed(third);
    append(wire, ByteView(thirdWire).first(20));
    pair.peer.write(wire);
    auto frames = pair.connection->frames();
    EXPECT_EQ(nextFrame(frames), first);
    EXPECT_EQ(nextFrame(frames), Bytes{});  // a zero-length frame is an empty payload
    EXPECT_EQ(nextFrame(frames, 20ms), std::nullopt);
    pair.peer.write(ByteView(thirdWire).subspan(20));
    EXPECT_EQ(nextFrame(frames), third);
}

// Every split position of several frames: the peer writes one byte at a time.
TEST(FramedConnection, ByteByByteWritesYieldEveryFrameInOrder) {
    Runtime runtime(2);
    AcceptedPair pair(runtime);
    const std::vector<std::size_t> sizes{0, 1, 3, 4, 5, 0, 257};
    Bytes wire;
    for (std::size_t i = 0; i < sizes.size(); ++i) append(wire, framed(pattern(sizes[i], static_cast<unsigned>(i))));
    std::thread writer([&] {
        for (std::byte b : wire) pair.peer.write(ByteView(&b, 1));
    });
    for (std::size_t i = 0; i < sizes.size(); ++i)
        EXPECT_EQ(nextFrame(pair.connection->frames()), pattern(sizes[i], static_cast<unsigned>(i))) << "frame " << i;
    writer.join();
}

TEST(FramedConnection, LargestFrameIsAcceptedAndOneByteMoreEndsTheConnectionAtTheHeader) {
    Runtime runtime(2);
    AcceptedPair pair(runtime);
    const Bytes largest = pattern(Protocol::maxFrameSize, 7);
    pair.peer.write(framed(largest));
    EXPECT_EQ(nextFrame(pair.connection->frames()), largest);

    // Only the header of a frame one byte too long: no payload follows, yet the connection ends.
    const std::uint32_t tooLong = Protocol::maxFrameSize + 1;
    const Bytes header{std::byte(tooLong >> 24), std::byte(tooLong >> 16), std::byte(tooLong >> 8), std::byte(tooLong)};
    pair.peer.write(header);
    EXPECT_EQ(nextFrame(pair.connection->frames()), std::nullopt);
    EXPECT_TRUE(pair.connection->frames()->finished());
    EXPECT_TRUE(pair.peer.seesEnd());
}

TEST(FramedConnection, FramesCompletedBeforeAnOversizedHeaderInTheSameReadAreDelivered) {
    Runtime runtime(2);
    AcceptedPair pair(runtime);
    Bytes wire = framed(pattern(3));
    append(wire, Bytes{std::byte{0xFF}, std::byte{0xFF}, std::byte{0xFF}, std::byte{0xFF}});
    pair.peer.write(wire);
    EXPECT_EQ(nextFrame(pair.connection->frames()), pattern(3));
    EXPECT_EQ(nextFrame(pair.connection->frames()), std::nullopt);
    EXPECT_TRUE(pair.peer.seesEnd());
}

TEST(FramedConnection, AFrameThenEndOfStreamDeliversTheFrameAndDropsATrailingPart) {
    Runtime runtime(2);
    AcceptedPair pair(runtime);
    Bytes wire = framed(pattern(12));
    const Bytes partial = framed(pattern(40));
    append(wire, ByteView(partial).first(10));
    pair.peer.write(wire);
    pair.peer.shutdownSend();
    EXPECT_EQ(nextFrame(pair.connection->frames()), pattern(12));
    EXPECT_EQ(nextFrame(pair.connection->frames()), std::nullopt);
    EXPECT_TRUE(pair.connection->frames()->finished());
}

TEST(FramedConnection, SendFramesThePayloadsInCallOrder) {
    Runtime runtime(4);
    AcceptedPair pair(runtime);
    // Two threads: each one's frames arrive in its own order, none is lost or torn.
    constexpr int perThread = 500;
    auto sender = [&](unsigned char tag) {
        for (int i = 0; i < perThread; ++i) {
            Bytes payload = pattern(static_cast<std::size_t>(i % 40), static_cast<unsigned>(i));
            payload.insert(payload.begin(), {std::byte{tag}, std::byte(i >> 8), std::byte(i)});
            pair.connection->send(std::move(payload));
        }
    };
    std::thread a(sender, 'a'), b(sender, 'b');
    JoinOnExit joinA{a, [] {}}, joinB{b, [] {}};
    int nextA = 0, nextB = 0;
    for (int n = 0; n < 2 * perThread; ++n) {
        Bytes frame = pair.peer.readFrame();
        ASSERT_GE(frame.size(), 3u);
        int& expected = frame[0] == std::byte{'a'} ? nextA : nextB;
        const int index = (std::to_integer<int>(frame[1]) << 8) | std::to_integer<int>(frame[2]);
        ASSERT_EQ(index, expected);
        ASSERT_EQ(Bytes(frame.begin() + 3, frame.end()),
                  pattern(static_cast<std::size_t>(index % 40), static_cast<unsigned>(index)));
        ++expected;
    }
    EXPECT_EQ(nextA, perThread);
    EXPECT_EQ(nextB, perThread);
}

TEST(FramedConnection, PhoneSideConnectsToAnEndpointAndCarriesFramesBothWays) {
    Runtime runtime(4);
    Listener listener(runtime.executor());
    auto phone = std::make_shared<FramedConnection>(listener.endpoint(), runtime.executor());
    auto started = asio::co_spawn(runtime.executor(), phone->start(), asio::use_future);
    auto mac = std::make_shared<FramedConnection>(listener.accept());
    await(runtime.executor(), mac->start());
    ASSERT_EQ(started.wait_for(patience), std::future_status::ready);
    started.get();

    phone->send(toBytes("hello"));
    phone->send(Bytes{});
    mac->send(pattern(100'000));
    EXPECT_EQ(nextFrame(mac->frames()), toBytes("hello"));
    EXPECT_EQ(nextFrame(mac->frames()), Bytes{});
    EXPECT_EQ(nextFrame(phone->frames()), pattern(100'000));

    phone->close();
    EXPECT_EQ(nextFrame(phone->frames()), std::nullopt);
    EXPECT_EQ(nextFrame(mac->frames()), std::nullopt);  // the peer sees the end of the stream
}

TEST(FramedConnection, CloseBeforeReadyFailsStartWithClosed) {
    Runtime runtime(2);
    Listener listener(runtime.executor());
    auto connection = std::make_shared<FramedConnection>(listener.endpoint(), runtime.executor());
    connection->close();
    try {
        await(runtime.executor(), connection->start());
        FAIL() << "start() succeeded after close()";
    } catch (const TetherError& error) {
        EXPECT_EQ(error.kind(), TetherError::Kind::closed);
        EXPECT_EQ(error.description(), "Conexão encerrada.");
    }
    EXPECT_TRUE(connection->frames()->finished());
}

// A listener whose accept queue is full drops new connection attempts, so a connect stays
// pending until it is closed.
TEST(FramedConnection, CloseWhileConnectingFailsStartWithClosed) {
    Runtime runtime(2);
    asio::io_context context;
    tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    acceptor.listen(0);
    const auto port = acceptor.local_endpoint().port();
    // Non-blocking connects fill the queue without waiting for their own outcome.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<FileDescriptor> fillers;
    for (int i = 0; i < 4; ++i) {
        fillers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        ASSERT_GE(fillers.back().fd, 0);
        (void)::connect(fillers.back().fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    std::this_thread::sleep_for(20ms);

    auto connection = std::make_shared<FramedConnection>(FramedConnection::Endpoint{"127.0.0.1", port}, runtime.executor());
    auto started = asio::co_spawn(runtime.executor(), connection->start(), asio::use_future);
    if (started.wait_for(100ms) == std::future_status::ready)
        GTEST_SKIP() << "this kernel completed the connection despite a full accept queue";
    connection->close();
    ASSERT_EQ(started.wait_for(patience), std::future_status::ready);
    try {
        started.get();
        FAIL() << "start() succeeded after close()";
    } catch (const TetherError& error) {
        EXPECT_EQ(error.description(), "Conexão encerrada.");
    }
}

TEST(FramedConnection, UnreachableEndpointFailsStartWithTheNetworkError) {
    Runtime runtime(2);
    tetherkit::testing::RefusingPort refusing;
    auto connection =
        std::make_shared<FramedConnection>(FramedConnection::Endpoint{"127.0.0.1", refusing.port()}, runtime.executor());
    try {
        await(runtime.executor(), connection->start());
        FAIL() << "start() succeeded without a listener";
    } catch (const boost::system::system_error& error) {
        EXPECT_EQ(error.code(), asio::error::connection_refused);
    }
    EXPECT_EQ(nextFrame(connection->frames()), std::nullopt);
    connection->send(toBytes("goes nowhere"));  // not reported
}

TEST(FramedConnection, DroppingTheLastOwnerClosesTheConnection) {
    Runtime runtime(2);
    AcceptedPair pair(runtime);
    auto frames = pair.connection->frames();
    pair.connection.reset();
    EXPECT_TRUE(pair.peer.seesEnd());
    EXPECT_EQ(nextFrame(frames), std::nullopt);
}

// A peer that writes far more than we read is held back by TCP once the unread payloads reach
// the bound; nothing is lost, and everything arrives in order once the reader catches up.
TEST(FramedConnection, UnreadPayloadsStayBoundedWhileThePeerFloodsAndAllArriveInOrder) {
    Runtime runtime(2);
    constexpr std::size_t threshold = 256 * 1024;
    AcceptedPair pair(runtime, threshold);
    constexpr std::size_t frameSize = 1000;
    constexpr std::size_t frameCount = 32 * 1024;  // about 32 MiB, well beyond the socket buffers
    std::atomic<std::size_t> written{0};
    std::thread writer([&] {
        Bytes batch;
        try {
            for (std::size_t i = 0; i < frameCount; ++i) {
                Bytes payload = pattern(frameSize, static_cast<unsigned>(i));
                std::memcpy(payload.data(), &i, sizeof i);
                append(batch, framed(payload));
                if ((i + 1) % 64 == 0) {
                    pair.peer.write(batch);
                    written += batch.size();
                    batch.clear();
                }
            }
        } catch (const boost::system::system_error&) {
            // The connection was closed because the test failed.
        }
    });
    // On a failed assertion, closing our end unblocks the writer.
    JoinOnExit joiner{writer, [&] { pair.connection->close(); }};
    // One read can complete the partial frame of the previous one and bring a read's worth more.
    constexpr std::size_t bound = threshold + FramedConnection::maxReadSize + frameSize + 4;

    // Wait until the writer is stuck: it made no progress over several polls.
    std::size_t last = 0;
    for (int still = 0; still < 5;) {
        std::this_thread::sleep_for(20ms);
        const std::size_t now = written.load();
        still = now == last ? still + 1 : 0;
        last = now;
    }
    const auto frames = pair.connection->frames();
    EXPECT_LT(written.load(), frameCount * (frameSize + 4)) << "the writer was never held back";
    EXPECT_LE(frames->bufferedBytes(), bound);

    for (std::size_t i = 0; i < frameCount; ++i) {
        auto frame = nextFrame(frames);
        ASSERT_TRUE(frame) << "frame " << i;
        std::size_t index;
        std::memcpy(&index, frame->data(), sizeof index);
        ASSERT_EQ(index, i);
        ASSERT_EQ(frame->size(), frameSize);
        ASSERT_LE(frames->bufferedBytes(), bound);
    }
}

}  // namespace

TEST(FramedConnection, PendingBytesCountWhatThePeerHasNotTakenAndDroppedFramesNoLonger) {
    Runtime runtime(2);
    Listener listener(runtime.executor());
    RawPeer peer(listener.port());
    // Small kernel buffers on both ends, so that nearly everything sent waits in the connection.
    peer.socket().set_option(asio::socket_base::receive_buffer_size(64 * 1024));
    auto accepted = listener.accept();
    accepted.set_option(asio::socket_base::send_buffer_size(64 * 1024));
    auto connection = std::make_shared<FramedConnection>(std::move(accepted));
    await(runtime.executor(), connection->start());
    EXPECT_EQ(connection->pendingBytes(), 0u);

    constexpr std::size_t frames = 16;
    constexpr std::size_t payload = 1'000'000;
    constexpr std::size_t total = frames * (4 + payload);
    // What the kernel can hold of it at most: both buffers (which Linux doubles) and more.
    constexpr std::size_t kernelRoom = 4 * 1024 * 1024;
    auto flood = [&] {
        for (std::size_t i = 0; i < frames; ++i) connection->send(pattern(payload, static_cast<unsigned>(i)));
    };
    flood();
    const std::size_t waiting = connection->pendingBytes();
    EXPECT_LE(waiting, total);
    EXPECT_GE(waiting, total - kernelRoom) << "the peer reads nothing, so the frames wait";

    // The count falls to 0 once the last write has completed (waited for as an event).
    auto fallsToZero = [&] {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (connection->pendingBytes() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return connection->pendingBytes() == 0;
    };
    for (std::size_t i = 0; i < frames; ++i) ASSERT_EQ(peer.readFrame(), pattern(payload, static_cast<unsigned>(i)));
    EXPECT_TRUE(fallsToZero()) << "everything was written";

    // Frames still queued when the connection closes never leave, and stop counting; so does a
    // frame sent after the close.
    flood();
    EXPECT_GE(connection->pendingBytes(), total - kernelRoom);
    connection->close();
    EXPECT_TRUE(fallsToZero());
    connection->send(pattern(10));
    EXPECT_TRUE(fallsToZero());
}
