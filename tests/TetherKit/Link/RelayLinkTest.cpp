#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <condition_variable>
#include <future>
#include <atomic>
#include <algorithm>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TetherKit/Link/KeychainStore.hpp"
#include "TetherKit/Link/PeerStore.hpp"
#include "TetherKit/Link/RelayLink.hpp"
#include "TetherKit/Relay/FakeRelay.hpp"
#include "TetherKit/Relay/RelayEndpoint.hpp"
#include "TetherKit/Relay/RoomRelay.hpp"
#include "TetherKit/Relay/WebSocketTransport.hpp"
#include "TetherKit/Support/Crypto.hpp"
#include "Support/TestPath.hpp"

using namespace tetherkit;
using namespace std::chrono_literals;
using relaytest::FakeRelay;
using relaytest::ServerSocket;
using Report = std::pair<bool, std::string>;
using Kind = WebSocketTask::Message::Kind;

namespace {

const Report off{false, "Desligado"};
const Report connected{true, "Conectado ao servidor"};
const Report noConnection{false, "Sem conexão com o servidor"};
const Report reconnecting{false, "Reconectando ao servidor…"};
const Report badAddress{false, "Endereço do servidor inválido"};

std::string digestOf(const std::string& token) { return hexLower(crypto::sha256(asBytes(token))); }

Bytes key(int seed) { return Bytes(32, static_cast<std::byte>(seed)); }

// ---- pure parts ----

TEST(RelayLinkBackoff, PausesDoubleUpToTheLimitAndALongSessionRestartsTheSeries) {
    const RelayLink::Backoff backoff;
    struct Row {
        double current, elapsed, pause, next;
    };
    const Row rows[] = {
        {2, 0, 2, 4},       {4, 1, 4, 8},      {8, 5, 8, 16},     {16, 0, 16, 32},
        {32, 0, 32, 60},    {60, 0, 60, 60},   {60, 59.9, 60, 60},
        {60, 60, 60, 60},  // exactly 60 seconds still counts as short
        {32, 61, 2, 4},     {2, 60.001, 2, 4}, {4, 3600, 2, 4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "current " << row.current << " s, elapsed " << row.elapsed << " s");
        EXPECT_EQ(backoff.after(seconds(row.current), seconds(row.elapsed)),
                  (RelayLink::Backoff::Step{seconds(row.pause), seconds(row.next)}));
    }

    // Successive short sessions from the start of a loop.
    std::vector<Clock::Duration> pauses;
    auto current = backoff.first;
    for (int i = 0; i < 7; ++i) {
        auto step = backoff.after(current, 1s);
        pauses.push_back(step.pause);
        current = step.next;
    }
    EXPECT_EQ(pauses, (std::vector<Clock::Duration>{2s, 4s, 8s, 16s, 32s, 60s, 60s}));
}

TEST(RelayLinkAuths, DigestsOfTheTokensInPeerOrderSkippingPeersWithout) {
    TrustedPeer first{key(1), "Ana", {}, std::string("abc")};
    TrustedPeer without{key(2), "Bia", {}, std::nullopt};
    TrustedPeer last{key(3), "Caio", {}, std::string("token-é")};
    EXPECT_EQ(RelayLink::authsMessage({first, without, last}),
              R"({"auths":["ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",")" +
                  digestOf("token-é") + "\"]}");
    EXPECT_EQ(RelayLink::authsMessage({without}), R"({"auths":[]})");
    EXPECT_EQ(RelayLink::authsMessage({}), R"({"auths":[]})");
}

TEST(RelayLinkIncoming, OnlyTextWithThirtyTwoLowerCaseHexDigitsIsASession) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    auto text = [](std::string body) { return WebSocketTask::Message{Kind::text, toBytes(body)}; };
    EXPECT_EQ(RelayLink::incomingSessionID(text(R"({"incoming":")" + id + "\"}")), id);
    EXPECT_EQ(RelayLink::incomingSessionID(text(R"({"other":1,"incoming":")" + id + "\"}")), id);

    const WebSocketTask::Message ignored[] = {
        text(R"({"incoming":"0123456789abcdef0123456789abcde"})"),    // 31 characters
        text(R"({"incoming":"0123456789abcdef0123456789abcdef0"})"),  // 33 characters
        text(R"({"incoming":"0123456789ABCDEF0123456789abcdef"})"),   // capitals
        text(R"({"incoming":"0123456789abcdeg0123456789abcdef"})"),   // not hexadecimal
        text(R"({"incoming":12345678901234567890123456789012})"),     // a number
        text(R"({"incoming":null})"),
        text(R"({"incoming":["0123456789abcdef0123456789abcdef"]})"),
        text(R"(["0123456789abcdef0123456789abcdef"])"),
        text(R"("0123456789abcdef0123456789abcdef")"),
        text("not json"),
        text(""),
        WebSocketTask::Message{Kind::binary, toBytes(R"({"incoming":")" + id + "\"}")},
    };
    for (const auto& message : ignored) {
        SCOPED_TRACE(toString(message.data));
        EXPECT_EQ(RelayLink::incomingSessionID(message), std::nullopt);
    }
}

// ---- the link against a fake relay ----

class RelayLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = brindlecue::testing::testPath("relaylink");
        std::filesystem::remove_all(root);
        store = std::make_shared<PeerStore>("relay-link-test", KeychainStore::platform(), root);
    }
    void TearDown() override {
        // The pool's threads end before the record they report into, even when a test stopped
        // early and left a relay loop running.
        runtime.stop();
        std::filesystem::remove_all(root);
    }

    RelayLink::Options options() {
        RelayLink::Options o;
        o.firstMessageTimeout = 5s;
        o.backoff.first = 1ms;
        o.backoff.limit = 8ms;
        o.closeTimeout = 500ms;
        o.executor = runtime.executor();
        o.session.openTimeout = 5s;
        o.session.messageTimeout = 5s;
        o.session.closeTimeout = 500ms;
        return o;
    }

    std::shared_ptr<RelayLink> makeLink(RelayLink::Options o) {
        return RelayLink::create(
            store,
            [this](bool isConnected, const std::string& detail) {
                {
                    std::scoped_lock lock(mutex);
                    reports.emplace_back(isConnected, detail);
                }
                changed.notify_all();
            },
            [this](std::shared_ptr<FrameTransport> transport) {
                {
                    std::scoped_lock lock(mutex);
                    served.push_back(std::move(transport));
                }
                changed.notify_all();
            },
            std::move(o));
    }
    std::shared_ptr<RelayLink> makeLink() { return makeLink(options()); }

    std::vector<Report> reported() {
        std::scoped_lock lock(mutex);
        return reports;
    }
    std::vector<std::shared_ptr<FrameTransport>> servedTransports() {
        std::scoped_lock lock(mutex);
        return served;
    }

    /// Waits until `condition` holds over the record; false after a guard against hangs.
    bool waitFor(const std::function<bool()>& condition) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, condition);
    }
    bool waitForReports(std::size_t count) {
        return waitFor([&] { return reports.size() >= count; });
    }
    std::size_t count(const Report& report) {
        std::scoped_lock lock(mutex);
        return static_cast<std::size_t>(std::count(reports.begin(), reports.end(), report));
    }

    /// Stops the link and lets go of it, then waits until its loop has let go too: from then on
    /// nothing can be reported any more.
    void stopAndRelease(std::shared_ptr<RelayLink>& link) {
        link->stopRelay();
        std::weak_ptr<RelayLink> weak = link;
        link.reset();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!weak.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(weak.expired()) << "the relay loop did not end";
    }

    /// A trusted phone that holds a relay token.
    std::string trustWithToken(int seed, const std::string& name) {
        store->trust(key(seed), name);
        return store->relayToken(key(seed)).value();
    }

    Runtime runtime{4};
    std::filesystem::path root;
    std::shared_ptr<PeerStore> store;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Report> reports;
    std::vector<std::shared_ptr<FrameTransport>> served;
};

// The relay's first message opens the session: "auths" for the trusted phones in their order,
// then "Conectado ao servidor". Announcements that are no session id, and binary messages, are
// skipped without ending the session; a real one becomes a "/session" transport. Stopping in the
// middle reports "Desligado" and nothing else, and closes the control socket as "going away".
TEST_F(RelayLinkTest, ControlSessionPublishesAuthsIgnoresBadAnnouncementsAndStopsQuietly) {
    const auto firstToken = trustWithToken(1, "Ana");
    store->trust(key(2), "Bia");  // no token: not in the list
    const auto lastToken = trustWithToken(3, "Caio");
    const std::string id = "00112233445566778899aabbccddeeff";

    FakeRelay relay([&](ServerSocket& socket) -> asio::awaitable<void> {
        co_await socket.sendBinary(toBytes("any first message"));
        co_await socket.sendText(R"({"incoming":"00112233445566778899aabbccddeef"})");
        co_await socket.sendText(R"({"incoming":"00112233445566778899AABBCCDDEEFF"})");
        co_await socket.sendText(R"({"incoming":12})");
        co_await socket.sendText("no json at all");
        co_await socket.sendBinary(toBytes(R"({"incoming":"ffeeddccbbaa99887766554433221100"})"));
        std::string valid = R"({"incoming":")" + id + "\"}";
        co_await socket.sendText(std::move(valid));
    });
    auto link = makeLink();
    const auto room = link->relayRoom();
    const auto base = "ws://127.0.0.1:" + std::to_string(relay.port());
    link->startRelay(base);
    EXPECT_EQ(link->relayURL(), base);

    ASSERT_TRUE(waitFor([&] { return served.size() == 1; }));
    const auto transport = std::dynamic_pointer_cast<WebSocketTransport>(servedTransports().front());
    ASSERT_TRUE(transport);
    EXPECT_EQ(transport->url().buffer(), base + "/session?room=" + room + "&id=" + id);
    EXPECT_EQ(relay.targets(), std::vector<std::string>{"/host?room=" + room});
    EXPECT_EQ(reported(), (std::vector<Report>{off, connected}));

    link->stopRelay();
    EXPECT_EQ(link->relayURL(), std::nullopt);
    ASSERT_TRUE(relay.waitForDisconnects(1));
    EXPECT_EQ(relay.closeCodes(), std::vector<std::uint16_t>{1001});
    stopAndRelease(link);
    EXPECT_EQ(reported(), (std::vector<Report>{off, connected, off, off}));
    EXPECT_EQ(servedTransports().size(), 1u);
    EXPECT_EQ(relay.connections(), 1);

    const auto expected = R"({"auths":[")" + digestOf(firstToken) + "\",\"" + digestOf(lastToken) + "\"]}";
    EXPECT_EQ(relay.received(), (std::vector<WebSocketTask::Message>{{Kind::text, toBytes(expected)}}));
}

TEST_F(RelayLinkTest, WithoutTokensTheAuthsArrayIsEmptyAndStillSent) {
    store->trust(key(1), "Ana");
    FakeRelay relay([](ServerSocket& socket) -> asio::awaitable<void> { co_await socket.sendText("{}"); });
    auto link = makeLink();
    link->refreshRelayAuths();  // no control socket yet: nothing to send, nothing queued
    link->startRelay("ws://127.0.0.1:" + std::to_string(relay.port()));
    ASSERT_TRUE(relay.waitUntil([&] { return !relay.received().empty(); }));
    ASSERT_TRUE(waitForReports(2));
    EXPECT_EQ(reported()[1], connected);
    stopAndRelease(link);
    EXPECT_EQ(relay.received(), (std::vector<WebSocketTask::Message>{{Kind::text, toBytes(R"({"auths":[]})")}}));
}

// A control socket exists from the moment it starts to open: a refresh goes out on it even while
// the relay has said nothing yet, and again with the new list after the store changed.
TEST_F(RelayLinkTest, RefreshSendsOnTheControlSocketBeforeTheRelaySpeaks) {
    const auto token = trustWithToken(1, "Ana");
    std::atomic<bool> spoke{false};
    FakeRelay relay([&](ServerSocket& socket) -> asio::awaitable<void> {
        auto early = co_await socket.receive();  // waits for the computer to send first
        if (!early) co_return;
        spoke = true;
        co_await socket.sendText(toString(early->data));  // any first message will do
    });
    auto link = makeLink();
    link->startRelay("ws://127.0.0.1:" + std::to_string(relay.port()));
    ASSERT_TRUE(relay.waitForConnections(1));
    ASSERT_TRUE(relay.waitUntil([&] { return !relay.targets().empty(); }));
    // The socket is the link's control socket from before the upgrade; once the relay saw the
    // upgrade, a refresh reaches it.
    link->refreshRelayAuths();
    ASSERT_TRUE(waitFor([&] { return reports.size() >= 2; }));
    EXPECT_TRUE(spoke);
    EXPECT_EQ(reported()[1], connected);

    store->remove(key(1));
    link->refreshRelayAuths();
    ASSERT_TRUE(relay.waitUntil([&] { return relay.received().size() >= 2; }));
    stopAndRelease(link);
    const auto received = relay.received();
    // After the relay spoke: the "auths" of the session, then the refresh with the list emptied.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(toString(received[0].data), R"({"auths":[")" + digestOf(token) + "\"]}");
    EXPECT_EQ(toString(received[1].data), R"({"auths":[]})");
}

TEST_F(RelayLinkTest, RelayThatClosesAtOnceIsRetriedWithReportsEachTime) {
    FakeRelay relay(FakeRelay::Mode::closeAtOnce);
    auto link = makeLink();
    link->startRelay("ws://127.0.0.1:" + std::to_string(relay.port()));
    ASSERT_TRUE(waitFor([&] { return std::count(reports.begin(), reports.end(), reconnecting) >= 4; }));
    stopAndRelease(link);

    const auto all = reported();
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all.front(), off);
    EXPECT_EQ(all.back(), off);
    // In between, every session gave "Sem conexão…" then "Reconectando…", unless the stop came
    // between the two.
    for (std::size_t i = 1; i + 1 < all.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all[i], i % 2 == 1 ? noConnection : reconnecting);
    }
    EXPECT_GE(relay.connections(), 4);
}

// The 10-second limit on the relay's first message (shortened here) ends the session, and the
// socket that timed out is closed rather than left to the relay. On a loaded machine a session
// can also run out of time before it even connects, so the link retries (quickly here) until a
// session reached the relay; the relay sees that socket closed while the link still runs.
TEST_F(RelayLinkTest, SilentRelayTimesOutAndTheSocketIsClosed) {
    FakeRelay relay(FakeRelay::Mode::silentTCP);
    auto o = options();
    o.firstMessageTimeout = 50ms;
    auto link = makeLink(o);
    link->startRelay("ws://127.0.0.1:" + std::to_string(relay.port()));
    ASSERT_TRUE(relay.waitForDisconnects(1));
    ASSERT_TRUE(waitForReports(3));
    stopAndRelease(link);

    const auto all = reported();
    EXPECT_EQ(all.front(), off);
    EXPECT_EQ(all.back(), off);
    for (std::size_t i = 1; i + 1 < all.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all[i], i % 2 == 1 ? noConnection : reconnecting);
    }
    // After the stop no socket is left open on the relay.
    EXPECT_TRUE(relay.waitUntil([&] { return relay.disconnects() == relay.connections(); }));
}

TEST_F(RelayLinkTest, StopEndsALongPauseAtOnce) {
    FakeRelay relay(FakeRelay::Mode::closeAtOnce);
    auto o = options();
    o.backoff.first = 10min;
    o.backoff.limit = 10min;
    auto link = makeLink(o);
    link->startRelay("ws://127.0.0.1:" + std::to_string(relay.port()));
    ASSERT_TRUE(waitForReports(3));
    EXPECT_EQ(reported(), (std::vector<Report>{off, noConnection, reconnecting}));
    stopAndRelease(link);  // fails unless the stop cuts the ten-minute pause short
    EXPECT_EQ(reported(), (std::vector<Report>{off, noConnection, reconnecting, off}));
    EXPECT_EQ(relay.connections(), 1);
}

TEST_F(RelayLinkTest, AddressThatCannotBeBuiltIsReportedAndRetried) {
    auto link = makeLink();
    link->startRelay("no address");
    ASSERT_TRUE(waitFor([&] { return reports.size() >= 5; }));
    stopAndRelease(link);
    const auto all = reported();
    EXPECT_EQ((std::vector<Report>(all.begin(), all.begin() + 5)),
              (std::vector<Report>{off, badAddress, reconnecting, badAddress, reconnecting}));
}

// A second start cancels the first loop (its socket is closed as "going away") and runs with the
// new address.
TEST_F(RelayLinkTest, StartWhileRunningReplacesTheLoop) {
    auto greet = [](ServerSocket& socket) -> asio::awaitable<void> { co_await socket.sendText("{}"); };
    FakeRelay first(greet);
    FakeRelay second(greet);
    auto link = makeLink();
    link->startRelay("ws://127.0.0.1:" + std::to_string(first.port()));
    ASSERT_TRUE(waitForReports(2));
    link->startRelay("ws://127.0.0.1:" + std::to_string(second.port()));
    ASSERT_TRUE(first.waitForDisconnects(1));
    EXPECT_EQ(first.closeCodes(), std::vector<std::uint16_t>{1001});
    ASSERT_TRUE(waitForReports(4));
    EXPECT_EQ(link->relayURL(), "ws://127.0.0.1:" + std::to_string(second.port()));
    stopAndRelease(link);
    EXPECT_EQ(reported(), (std::vector<Report>{off, connected, off, connected, off}));
    EXPECT_EQ(first.connections(), 1);
    EXPECT_EQ(second.connections(), 1);
}

// Starts from several threads at once leave exactly one loop: after the final stop every control
// socket the relay saw is closed and no new one comes.
TEST_F(RelayLinkTest, OverlappingStartsNeverLeaveASecondLoop) {
    FakeRelay relay([](ServerSocket& socket) -> asio::awaitable<void> { co_await socket.sendText("{}"); });
    auto link = makeLink();
    const auto url = "ws://127.0.0.1:" + std::to_string(relay.port());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) link->startRelay(url);
        });
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(waitFor([&] { return std::count(reports.begin(), reports.end(), connected) >= 1; }));
    stopAndRelease(link);

    const auto seen = relay.connections();
    ASSERT_TRUE(relay.waitForDisconnects(seen));
    EXPECT_EQ(relay.disconnects(), seen);
    EXPECT_EQ(reported().back(), off);
    EXPECT_EQ(count(off), 41u);
}

TEST_F(RelayLinkTest, CredentialsOnlyWhileAnAddressIsSetAndANewTokenIsPublishedFirst) {
    store->trust(key(1), "Ana");
    auto link = makeLink();
    EXPECT_EQ(link->makeRelayCredentials(key(1)), std::nullopt);
    EXPECT_EQ(store->existingRelayToken(key(1)), std::nullopt);  // nothing issued while off

    FakeRelay relay([](ServerSocket& socket) -> asio::awaitable<void> { co_await socket.sendText("{}"); });
    const auto base = "ws://127.0.0.1:" + std::to_string(relay.port());
    link->startRelay(base);
    ASSERT_TRUE(waitForReports(2));
    ASSERT_TRUE(relay.waitUntil([&] { return relay.received().size() == 1; }));
    EXPECT_EQ(toString(relay.received()[0].data), R"({"auths":[]})");

    EXPECT_EQ(link->makeRelayCredentials(key(9)), std::nullopt);  // not a trusted phone
    const auto credentials = link->makeRelayCredentials(key(1));
    ASSERT_TRUE(credentials);
    const auto token = store->existingRelayToken(key(1));
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 43u);
    EXPECT_EQ(*credentials, TetherMessage(message::RelayCredentials{base, link->relayRoom(), *token}));
    EXPECT_EQ(link->relayRoom(), RelayEndpoint::roomName(store->identity().publicKeyData()));

    ASSERT_TRUE(relay.waitUntil([&] { return relay.received().size() == 2; }));
    EXPECT_EQ(toString(relay.received()[1].data), R"({"auths":[")" + digestOf(*token) + "\"]}");

    // The same token the next time.
    EXPECT_EQ(link->makeRelayCredentials(key(1)), credentials);
    stopAndRelease(link);
}

// The whole road of an incoming phone at the transport level: the relay announces it on the
// control socket, the link opens "/session" for it and the served transport carries frames both
// ways with the phone's own "/phone" transport.
TEST_F(RelayLinkTest, AnnouncedPhoneIsJoinedThroughASessionSocket) {
    relaytest::RoomRelay rooms;
    const auto token = trustWithToken(1, "Ana");
    auto link = makeLink();
    link->startRelay(rooms.baseURL());
    ASSERT_TRUE(waitForReports(2));
    ASSERT_EQ(reported()[1], connected);
    ASSERT_TRUE(rooms.relay().waitUntil([&] { return !rooms.hostTexts(link->relayRoom()).empty(); }));

    const auto phoneURL =
        RelayEndpoint{rooms.baseURL(), link->relayRoom(), token}.makeURL("/phone", {{"token", token}});
    auto phoneOptions = options().session;
    phoneOptions.executor = runtime.executor();
    auto phone = WebSocketTransport::create(phoneURL, phoneOptions);
    auto phoneStarted = asio::co_spawn(runtime.executor(), phone->start(), asio::use_future);

    ASSERT_TRUE(waitFor([&] { return served.size() == 1; }));
    auto session = servedTransports().front();
    relaytest::await(runtime.executor(), session->start());
    ASSERT_EQ(phoneStarted.wait_for(10s), std::future_status::ready);
    phoneStarted.get();
    EXPECT_EQ(rooms.announced().size(), 1u);

    phone->send(toBytes("from the phone"));
    session->send(toBytes("from the computer"));
    EXPECT_EQ(relaytest::await(runtime.executor(), session->frames()->next(5s)), toBytes("from the phone"));
    EXPECT_EQ(relaytest::await(runtime.executor(), phone->frames()->next(5s)), toBytes("from the computer"));

    // Stopping the link leaves the phone's session as it is.
    stopAndRelease(link);
    phone->send(toBytes("still here"));
    EXPECT_EQ(relaytest::await(runtime.executor(), session->frames()->next(5s)), toBytes("still here"));
    phone->close();
    EXPECT_EQ(relaytest::await(runtime.executor(), session->frames()->next(5s)), std::nullopt);
    session->close();
}

}  // namespace
