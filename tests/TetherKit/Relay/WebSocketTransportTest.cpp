/*
 * Drives the WebSocket transport against FakeRelay scripts on a local socket, from the opening
 * exchange through frames to closing. The fixture supplies a two-thread Runtime and blocking
 * helpers around start() and frames()->next(), while the relay records targets, messages and close
 * codes on its own thread. Tests therefore wait for the relay's record to reach a state before
 * they inspect it. The tables at the end check the reply parser and the error texts alone, without
 * a connection.
 */
#include <gtest/gtest.h>

#include "Support/RefusingPort.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include "TetherKit/Relay/FakeRelay.hpp"
#include "TetherKit/Relay/WebSocketTransport.hpp"

using namespace tetherkit;
using namespace std::chrono_literals;
using relaytest::FakeRelay;
using relaytest::ServerSocket;

namespace {

std::string text(const std::optional<Bytes>& bytes) { return bytes ? toString(*bytes) : "<none>"; }

// Byte i is (7 * i + seed) modulo 256, so seed 3 gives 3, 10, 17 and so on. Frames with different
// seeds from 0 to 255 differ from their first byte on, which exposes swapped or shifted frames.
Bytes filled(std::size_t size, int seed) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::byte>((i * 7 + static_cast<std::size_t>(seed)) & 0xFF);
    return data;
}

class WebSocketTransportTest : public ::testing::Test {
protected:
    // Short limits; each test lengthens only the one it does not exercise.
    WebSocketTransport::Options options() {
        WebSocketTransport::Options o;
        o.openTimeout = 5s;
        o.messageTimeout = 5s;
        o.startDeadline = 10s;
        o.closeTimeout = 500ms;
        o.executor = runtime.executor();
        return o;
    }

    std::shared_ptr<WebSocketTransport> make(const FakeRelay& relay, WebSocketTransport::Options o) {
        // Set again here so that options built by hand also run on the fixture's runtime.
        o.executor = runtime.executor();
        return WebSocketTransport::create(relay.url(), std::move(o));
    }
    std::shared_ptr<WebSocketTransport> make(const FakeRelay& relay) { return make(relay, options()); }

    void start(const std::shared_ptr<WebSocketTransport>& transport) {
        relaytest::await(runtime.executor(), transport->start());
    }

    /// The error `start()` fails with; fails the test when it succeeds.
    template <class E>
    E startError(const std::shared_ptr<WebSocketTransport>& transport) {
        // Only the type E is caught. Any other exception passes through and fails the test, so the
        // template argument is part of what each test asserts.
        try {
            start(transport);
        } catch (const E& error) {
            return error;
        }
        throw std::runtime_error("start() did not fail with the expected error type");
    }

    // Tests that expect the end of the frames pass 1h. The 20 s guard of await() would throw long
    // before that, so a nullopt then means the frames ended, not that the time ran out.
    std::optional<Bytes> next(const std::shared_ptr<WebSocketTransport>& transport, Clock::Duration timeout = 5s) {
        return relaytest::await(runtime.executor(), transport->frames()->next(timeout));
    }

    Runtime runtime{2};
};

// The script sends no "ready" at all: a binary first message both completes the start and must
// still be delivered as a frame, not swallowed by the exchange.
TEST_F(WebSocketTransportTest, BinaryFirstMessageIsTheFirstFrameWithoutAnyReady) {
    FakeRelay relay([](ServerSocket& socket) -> asio::awaitable<void> {
        co_await socket.sendBinary(toBytes("first"));
        co_await socket.sendBinary(toBytes("second"));
    });
    auto transport = make(relay);
    start(transport);
    EXPECT_EQ(text(next(transport)), "first");
    EXPECT_EQ(text(next(transport)), "second");
    EXPECT_EQ(relay.targets(), std::vector<std::string>{"/phone?room=r&token=t"});
}

// Messages that mean nothing to the exchange are skipped until "ready" is true; after that,
// frames travel both ways in order, and text from the relay is not a frame.
TEST_F(WebSocketTransportTest, IgnoresOtherRepliesUntilReadyThenCarriesFramesBothWays) {
    FakeRelay relay([](ServerSocket& socket) -> asio::awaitable<void> {
        // The last reply carries both keys and must open the connection, since a true "ready"
        // outweighs the error. The ones before it fail by being no JSON, no object, or by a value
        // of the wrong type.
        for (const char* reply : {"not json", "[1,2]", R"("ready")", R"({"ready":false})", R"({"ready":"true"})",
                                  R"({"error":5})", R"({"ready":true,"error":"busy"})"})
            co_await socket.sendText(reply);
        // Three rounds match the three sends below. The fourth message arrives after the script
        // has returned, which is when the relay begins to fill received().
        for (int i = 0; i < 3; ++i) {
            auto message = co_await socket.receive();
            if (!message) co_return;
            // Sent ahead of each echo, so a transport that passed text on as a frame would break
            // the first comparison.
            co_await socket.sendText(R"({"note":"not a frame"})");
            Bytes echo = toBytes("echo:");
            append(echo, message->data);
            co_await socket.sendBinary(std::move(echo));
        }
    });
    auto transport = make(relay);
    start(transport);

    const Bytes big = filled(300'000, 3);
    transport->send(toBytes("a"));
    transport->send(big);
    // An empty payload is still a frame: its echo must come back as the bare prefix.
    transport->send({});
    EXPECT_EQ(text(next(transport)), "echo:a");
    Bytes bigEcho = toBytes("echo:");
    append(bigEcho, big);
    EXPECT_EQ(next(transport), bigEcho);
    EXPECT_EQ(text(next(transport)), "echo:");

    transport->send(toBytes("after the script"));
    ASSERT_TRUE(relay.waitUntil([&] { return relay.received().size() == 1; }));
    EXPECT_EQ(relay.received()[0], (WebSocketTask::Message{WebSocketTask::Message::Kind::binary, toBytes("after the script")}));
    // Everything sent has been written: nothing is left counted as waiting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (transport->pendingBytes() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // A write can finish on the relay's side slightly before the transport lowers its count, hence
    // the short polling loop instead of a single check.
    EXPECT_EQ(transport->pendingBytes(), 0u);

    transport->close();
    // The second call must have no effect; the relay is expected to see exactly one close code.
    transport->close();
    ASSERT_TRUE(relay.waitForDisconnects(1));
    EXPECT_EQ(relay.closeCodes(), std::vector<std::uint16_t>{1001});  // going away
    EXPECT_EQ(next(transport, 1h), std::nullopt);
}

TEST_F(WebSocketTransportTest, ErrorReplyFailsTheStartWithItsTextAndClosesTheSocket) {
    FakeRelay relay([](ServerSocket& socket) -> asio::awaitable<void> {
        // This reply is skipped, so the start has to keep reading and fail on the next one.
        co_await socket.sendText(R"({"ready":false})");
        co_await socket.sendText(R"({"error":"offline"})");
    });
    auto transport = make(relay);
    auto error = startError<TetherError>(transport);
    EXPECT_EQ(error.kind(), TetherError::Kind::relay);
    EXPECT_EQ(error.description(), "O Mac está desligado, dormindo ou sem internet.");
    ASSERT_TRUE(relay.waitForDisconnects(1));
    EXPECT_EQ(relay.closeCodes(), std::vector<std::uint16_t>{1001});
    EXPECT_EQ(next(transport, 1h), std::nullopt);  // frames ended with the start
}

// The TCP connection succeeds but the upgrade gets no answer, so openTimeout is the limit that
// fires. No close code is checked because no WebSocket exists yet; the socket is just dropped.
TEST_F(WebSocketTransportTest, OpeningThatNeverCompletesTimesOutAndDropsTheConnection) {
    FakeRelay relay(FakeRelay::Mode::silentTCP);
    auto o = options();
    o.openTimeout = 100ms;
    auto transport = make(relay, o);
    auto error = startError<TetherError>(transport);
    EXPECT_EQ(error.description(), "Não consegui falar com o servidor (tempo esgotado).");
    EXPECT_TRUE(relay.waitForDisconnects(1)) << "the timed-out socket must be closed";
    EXPECT_EQ(next(transport, 1h), std::nullopt);
}

TEST_F(WebSocketTransportTest, SilentRelayTimesOutTheFirstMessageAndTheSocketIsClosed) {
    FakeRelay relay(nullptr);  // upgrades, then says nothing
    auto o = options();
    o.messageTimeout = 100ms;
    auto transport = make(relay, o);
    auto error = startError<TetherError>(transport);
    EXPECT_EQ(error.description(), "Tempo esgotado esperando o servidor.");
    ASSERT_TRUE(relay.waitForDisconnects(1)) << "the timed-out socket must be closed";
    // The upgrade had completed here, so the transport can still say goodbye with a proper closing
    // handshake.
    EXPECT_EQ(relay.closeCodes(), std::vector<std::uint16_t>{1001});
}

// Each message arrives well within its own limit; only the overall deadline ends the start.
TEST_F(WebSocketTransportTest, RelayThatKeepsSendingIgnoredMessagesMeetsTheStartDeadline) {
    FakeRelay relay([](ServerSocket& socket) -> asio::awaitable<void> {
        asio::steady_timer pause(co_await asio::this_coro::executor);
        for (;;) {  // ends when the client has gone and the send fails
            co_await socket.sendText(R"({"ready":false})");
            pause.expires_after(5ms);
            co_await pause.async_wait(asio::use_awaitable);
        }
    });
    auto o = options();
    // With a reply about every 5 ms, the 10 s limit per message cannot be what ends the start;
    // only the 200 ms deadline can.
    o.messageTimeout = 10s;
    o.startDeadline = 200ms;
    auto transport = make(relay, o);
    auto error = startError<TetherError>(transport);
    EXPECT_EQ(error.description(), "Tempo esgotado esperando o servidor.");
    EXPECT_TRUE(relay.waitForDisconnects(1));
}

TEST_F(WebSocketTransportTest, SendBeforeStartIsDroppedAndCloseBeforeStartOnlyEndsFrames) {
    FakeRelay relay([](ServerSocket& socket) -> asio::awaitable<void> { co_await socket.sendText(R"({"ready":true})"); });

    auto unused = make(relay);
    unused->send(toBytes("nobody"));
    unused->close();
    unused->close();
    EXPECT_EQ(next(unused, 1h), std::nullopt);
    // A transport closed before its start stays closed: start() fails at once, and the relay has
    // not seen a connection.
    auto error = startError<TetherError>(unused);
    EXPECT_EQ(error.kind(), TetherError::Kind::closed);
    EXPECT_EQ(relay.connections(), 0);

    auto transport = make(relay);
    transport->send(toBytes("early"));
    start(transport);
    transport->send(toBytes("late"));
    ASSERT_TRUE(relay.waitUntil([&] { return !relay.received().empty(); }));
    transport->close();
    // Waiting for the disconnect first makes the record final, so a stray "early" message would
    // show up in the count below.
    ASSERT_TRUE(relay.waitForDisconnects(1));
    ASSERT_EQ(relay.received().size(), 1u);
    EXPECT_EQ(toString(relay.received()[0].data), "late");
}

TEST_F(WebSocketTransportTest, CloseWhileOpeningFailsTheStartWithClosed) {
    FakeRelay relay(FakeRelay::Mode::silentTCP);
    auto o = options();
    // Longer than the 10 s wait below, so only close() can end the start in time.
    o.openTimeout = 30s;
    auto transport = make(relay, o);
    auto started = asio::co_spawn(runtime.executor(), transport->start(), asio::use_future);
    // Makes sure the opening is really under way; otherwise close() could run first and the test
    // would repeat the close-before-start case.
    ASSERT_TRUE(relay.waitForConnections(1));
    transport->close();
    ASSERT_EQ(started.wait_for(10s), std::future_status::ready);
    try {
        started.get();
        ADD_FAILURE() << "start() succeeded";
    } catch (const TetherError& error) {
        EXPECT_EQ(error.description(), "Conexão encerrada.");
    }
    EXPECT_TRUE(relay.waitForDisconnects(1));
}

// Network failures reach the caller as the network's own errors, not as relay texts.
TEST_F(WebSocketTransportTest, RefusedConnectionsFailWithTheNetworkError) {
    FakeRelay closing(FakeRelay::Mode::closeAtOnce);
    // Depending on timing the client may see an end of file or a reset, so the test asks only for
    // some network error code.
    EXPECT_TRUE(startError<boost::system::system_error>(make(closing)).code());

    tetherkit::testing::RefusingPort refusing;
    auto o = options();
    auto nowhere = WebSocketTransport::create(boost::urls::url("ws://127.0.0.1:" + std::to_string(refusing.port()) + "/phone"), o);
    EXPECT_EQ(startError<boost::system::system_error>(nowhere).code(), asio::error::connection_refused);
    EXPECT_EQ(next(nowhere, 1h), std::nullopt);
}

// The close follows the last frame directly, so a frame that is already received must be delivered
// before the end is reported.
TEST_F(WebSocketTransportTest, PeerClosingEndsFramesAfterTheLastOne) {
    FakeRelay relay([](ServerSocket& socket) -> asio::awaitable<void> {
        co_await socket.sendText(R"({"ready":true})");
        co_await socket.sendBinary(toBytes("last"));
        co_await socket.close();
    });
    auto transport = make(relay);
    start(transport);
    EXPECT_EQ(text(next(transport)), "last");
    EXPECT_EQ(next(transport), std::nullopt);
}

TEST_F(WebSocketTransportTest, TooLargeMessageEndsFrames) {
    FakeRelay relay([](ServerSocket& socket) -> asio::awaitable<void> {
        co_await socket.sendText(R"({"ready":true})");
        co_await socket.sendBinary(filled(1000, 1));
        // One byte over the limit of 1000, while the message before it fits exactly. The small
        // message after it must not be delivered, because the oversized one ends the connection.
        co_await socket.sendBinary(filled(1001, 2));
        co_await socket.sendBinary(filled(10, 3));
    });
    auto o = options();
    o.maximumMessageSize = 1000;
    auto transport = make(relay, o);
    start(transport);
    EXPECT_EQ(next(transport), filled(1000, 1));
    EXPECT_EQ(next(transport), std::nullopt);
    EXPECT_TRUE(relay.waitForDisconnects(1));
}

TEST_F(WebSocketTransportTest, DroppingTheTransportClosesItsSocket) {
    FakeRelay relay([](ServerSocket& socket) -> asio::awaitable<void> { co_await socket.sendText(R"({"ready":true})"); });
    auto transport = make(relay);
    start(transport);
    // Holding the frame stream separately lets the test see that it ends even though the transport
    // itself is gone.
    auto frames = transport->frames();
    transport.reset();
    EXPECT_TRUE(relay.waitForDisconnects(1));
    EXPECT_EQ(relaytest::await(runtime.executor(), frames->next(1h)), std::nullopt);
}

// While more than the pause threshold of payload waits unread, the socket is not read; once
// the reader catches up, every frame still arrives, in order.
TEST_F(WebSocketTransportTest, StopsReadingWhileTheReaderLagsAndResumesWhenItCatchesUp) {
    constexpr int count = 64;
    constexpr std::size_t size = 600;
    // Written on the relay's thread and read on the test's, hence atomic. It is declared before
    // the relay so that it outlives the script that captures it.
    std::atomic<bool> sentAll{false};
    FakeRelay relay([&](ServerSocket& socket) -> asio::awaitable<void> {
        co_await socket.sendText(R"({"ready":true})");
        for (int i = 0; i < count; ++i) co_await socket.sendBinary(filled(size, i));
        sentAll = true;
    });
    auto o = options();
    o.pauseThreshold = 1000;
    auto transport = make(relay, o);
    start(transport);
    auto frames = transport->frames();

    ASSERT_TRUE(relay.waitUntil([&] { return sentAll.load(); }));
    ASSERT_TRUE(relay.waitUntil([&] { return frames->bufferedBytes() > 1000; }));
    std::this_thread::sleep_for(50ms);  // room for a reader that did not pause to pull in more
    // Reading may go on while at most 1000 bytes wait, so the last message read can push the total
    // past the threshold by one frame. With 600-byte frames it goes 600, then 1200, and pauses
    // there; a reader that ignored the threshold could reach 38,400.
    EXPECT_LE(frames->bufferedBytes(), 1000 + size);

    // The seed is the frame's index, so a lost, repeated or reordered frame fails at its own
    // position.
    for (int i = 0; i < count; ++i) ASSERT_EQ(next(transport), filled(size, i)) << "frame " << i;
}

}  // namespace

namespace {

// The rules in this table: the text must be one complete JSON object, "ready" counts only as the
// boolean true and is looked at first, and "error" counts only as a string, even an empty one.
// Everything else is ignored, so the exchange goes on waiting.
TEST(WebSocketTransportReplies, StartReplyTable) {
    using Kind = WebSocketTransport::StartReply::Kind;
    struct Case {
        const char* text;
        Kind kind;
        const char* reason;
    };
    const Case cases[] = {
        {R"({"ready":true})", Kind::ready, ""},
        {R"({"ready":true,"error":"busy"})", Kind::ready, ""},  // "ready" is looked at first
        {R"({"error":"busy","ready":true})", Kind::ready, ""},
        {R"({"ready":false})", Kind::ignored, ""},
        {R"({"ready":"true"})", Kind::ignored, ""},
        {R"({"ready":1})", Kind::ignored, ""},
        {R"({"ready":false,"error":"denied"})", Kind::refused, "denied"},
        {R"({"ready":null,"error":"x"})", Kind::refused, "x"},
        {R"({"error":"Busy"})", Kind::refused, "Busy"},
        {R"({"error":""})", Kind::refused, ""},
        {R"({"error":5})", Kind::ignored, ""},
        {R"({"error":null})", Kind::ignored, ""},
        {R"({})", Kind::ignored, ""},
        {R"([{"ready":true}])", Kind::ignored, ""},
        {R"("ready")", Kind::ignored, ""},
        {"true", Kind::ignored, ""},
        {"", Kind::ignored, ""},
        {R"({"ready":true)", Kind::ignored, ""},
        {R"({"ready":true} trailing)", Kind::ignored, ""},
    };
    for (const auto& c : cases) {
        auto reply = WebSocketTransport::readStartReply(c.text);
        EXPECT_EQ(reply.kind, c.kind) << c.text;
        // The reason is passed on unchanged and is empty unless the reply was a refusal. An empty
        // reason alone does not tell the kinds apart, as {"error":""} is refused with one.
        EXPECT_EQ(reply.reason, c.reason) << c.text;
    }
}

// Known reasons are matched exactly, including case: "busy" has its own text, while "Busy" falls
// to the general one that quotes the reason. The "%@ %s" row makes sure that a reason from the
// relay is inserted as plain text and not read as a format string.
TEST(WebSocketTransportReplies, RelayErrorTextTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"offline", "O Mac está desligado, dormindo ou sem internet."},
        {"denied",
         "Este iPhone não tem acesso pela internet a este Mac. Pareie de novo, pela rede local, e ative o acesso pela "
         "internet no Mac."},
        {"host-timeout", "O Mac não respondeu a tempo. Tente de novo."},
        {"busy", "O servidor está ocupado. Tente de novo em instantes."},
        {"rate-limited", "O servidor está ocupado. Tente de novo em instantes."},
        {"Busy", "O servidor recusou a conexão (Busy)."},
        {"", "O servidor recusou a conexão ()."},
        {"%@ %s", "O servidor recusou a conexão (%@ %s)."},
    };
    for (const auto& [reason, expected] : cases) {
        auto error = WebSocketTransport::relayErrorText(reason);
        EXPECT_EQ(error.kind(), TetherError::Kind::relay) << reason;
        EXPECT_EQ(error.description(), expected) << reason;
    }
}

}  // namespace
