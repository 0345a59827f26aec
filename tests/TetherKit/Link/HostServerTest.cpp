#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <span>
#include <thread>

#include "HostServerHarness.hpp"
#include "TetherKit/Link/AvahiAdvertiser.hpp"
#include "TetherKit/Link/Handshake.hpp"
#include "TetherKit/Transport/FrameStream.hpp"
#include "TetherKit/Support/Json.hpp"
#include "TetherKit/Support/Log.hpp"
#include "TetherKit/Support/SerialQueue.hpp"

using namespace tetherkit;
using namespace tetherkit::testing;
using namespace std::chrono_literals;
using Event = HostServer::Event;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool runningUnderSanitizers = true;
#elif defined(__has_feature)
constexpr bool runningUnderSanitizers = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool runningUnderSanitizers = false;
#endif

const std::string wrongCodeText = TetherError::wrongCode().description();
const std::string notPairedText = TetherError::notPaired().description();
const std::string pairingNotActiveText = TetherError::pairingNotActive().description();

/// A code that is not `code`.
std::string otherThan(const std::string& code) { return code == "000000" ? "000001" : "000000"; }

std::vector<Bytes> liveKeys(const HostServer& server) {
    std::vector<Bytes> keys;
    for (const auto& live : server.liveChannels()) keys.push_back(live.key);
    return keys;
}

/// A plain TCP connection to the server that sends only what the test gives it.
class RawPhone {
public:
    explicit RawPhone(std::uint16_t port) : socket_(io_) {
        socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    }

    void write(ByteView bytes) { asio::write(socket_, asio::buffer(bytes.data(), bytes.size())); }

    /// The payload of the next whole frame the server sends, or nothing when it closes first.
    std::optional<Bytes> readFrame() {
        std::array<std::byte, 4> header{};
        if (!readExactly(header)) return std::nullopt;
        std::uint32_t length = 0;
        for (const auto byte : header) length = (length << 8) | std::to_integer<std::uint32_t>(byte);
        Bytes payload(length);
        if (!readExactly(payload)) return std::nullopt;
        return payload;
    }

    /// True when the server closes the connection without sending anything.
    bool closedWithoutAWord() {
        std::array<std::byte, 1> byte{};
        if (!readable()) return false;
        boost::system::error_code error;
        const auto count = socket_.read_some(asio::buffer(byte), error);
        return count == 0 && error == asio::error::eof;
    }

    void close() {
        boost::system::error_code ignored;
        socket_.close(ignored);
    }

private:
    // Waits until a read would not block (bytes or the end are in); false after `patience`. A
    // guard against a hanging test, not a limit of the system: a blocking read of Asio waits
    // through a receive time-out set on the socket.
    bool readable() {
        pollfd entry{socket_.native_handle(), POLLIN, 0};
        const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(patience).count();
        return ::poll(&entry, 1, static_cast<int>(limit)) == 1;
    }

    bool readExactly(std::span<std::byte> out) {
        std::size_t filled = 0;
        while (filled < out.size()) {
            if (!readable()) return false;
            boost::system::error_code error;
            filled += socket_.read_some(asio::buffer(out.data() + filled, out.size() - filled), error);
            if (error) return false;
        }
        return true;
    }

    asio::io_context io_;
    asio::ip::tcp::socket socket_;
};

Bytes framed(ByteView payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    Bytes out;
    out.reserve(4 + payload.size());
    for (const int shift : {24, 16, 8, 0}) out.push_back(std::byte(n >> shift));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

/// A transport to the server that holds back the phone's second frame (its proof) until the
/// test releases it, so that many phones can be brought to the same step.
class GatedTransport final : public FrameTransport {
public:
    explicit GatedTransport(std::uint16_t port)
        : inner_(std::make_shared<FramedConnection>(FramedConnection::Endpoint{"127.0.0.1", port})) {}

    std::shared_ptr<FrameStream> frames() override { return inner_->frames(); }
    asio::awaitable<void> start() override { co_await inner_->start(); }
    void send(Bytes payload) override {
        if (++sent_ == 2) {
            held_ = std::move(payload);
            proofReady_.set_value();
            return;
        }
        inner_->send(std::move(payload));
    }
    void close() override { inner_->close(); }
    std::size_t pendingBytes() const override { return inner_->pendingBytes(); }

    bool waitForProof() { return proofReadyFuture_.wait_for(patience) == std::future_status::ready; }
    void release() { inner_->send(std::move(held_)); }

private:
    std::shared_ptr<FramedConnection> inner_;
    int sent_ = 0;
    Bytes held_;
    std::promise<void> proofReady_;
    std::future<void> proofReadyFuture_ = proofReady_.get_future();
};

/// Two transports joined in memory, as the relay joins a phone's socket to ours.
class MemoryTransport final : public FrameTransport {
public:
    static std::pair<std::shared_ptr<MemoryTransport>, std::shared_ptr<MemoryTransport>> pair() {
        auto a = std::make_shared<MemoryTransport>();
        auto b = std::make_shared<MemoryTransport>();
        a->peer_ = b;
        b->peer_ = a;
        return {a, b};
    }

    std::shared_ptr<FrameStream> frames() override { return frames_; }
    asio::awaitable<void> start() override { co_return; }
    void send(Bytes payload) override {
        if (auto peer = peer_.lock()) peer->frames_->yield(std::move(payload));
    }
    void close() override {
        frames_->finish();
        if (auto peer = peer_.lock()) peer->frames_->finish();
    }
    std::size_t pendingBytes() const override { return 0; }  // handed over at once

private:
    std::shared_ptr<FrameStream> frames_ = FrameStream::create(Runtime::shared().executor());
    std::weak_ptr<MemoryTransport> peer_;
};

/// A transport that cannot start.
class BrokenTransport final : public FrameTransport {
public:
    std::shared_ptr<FrameStream> frames() override { return frames_; }
    asio::awaitable<void> start() override {
        throw TetherError::closed();
        co_return;
    }
    void send(Bytes) override {}
    void close() override { closed = true; }
    std::size_t pendingBytes() const override { return 0; }
    std::atomic<bool> closed = false;

private:
    std::shared_ptr<FrameStream> frames_ = FrameStream::create(Runtime::shared().executor());
};

/// The size a TCP socket's send buffer may grow to on its own (the kernel's ceiling for its
/// tuning); the kernel's default ceiling where the setting cannot be read.
std::size_t sendBufferCeiling() {
    std::ifstream setting("/proc/sys/net/ipv4/tcp_wmem");
    std::size_t least = 0;
    std::size_t initial = 0;
    std::size_t most = 0;
    if (setting >> least >> initial >> most && most > 0) return most;
    return 4 * 1024 * 1024;
}

class HostServerTest : public HostServerHarness {
protected:
    /// Replaces the running server with one made with these options and callbacks; the store and
    /// the event log carry over.
    void restart(HostServer::Options serverOptions, const std::function<void(HostServer&)>& install = {}) {
        server->stop();
        server = startServer(std::move(serverOptions), install);
    }
};

// ---- pairing and reconnection ----

TEST_F(HostServerTest, PairsWithTheCodeThenReconnectsAfterTheServerIsRestarted) {
    Phone phone;
    std::string longName;
    for (int i = 0; i < 70; ++i) longName += "ç";
    std::string shortName;
    for (int i = 0; i < 60; ++i) shortName += "ç";
    phone.name = longName;

    auto session = server->beginPairing();
    auto channel = pair(phone, session->code());
    ASSERT_TRUE(events->waitFor(Event::phoneConnected(shortName)));
    EXPECT_EQ(events->phoneEvents(), (std::vector<Event>{Event::paired(shortName), Event::phoneConnected(shortName)}));
    EXPECT_EQ(channel->peerKeyData(), hostKey());

    const auto peers = store->peers();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].key, phone.identity.publicKeyData());
    EXPECT_EQ(peers[0].name, shortName);
    EXPECT_EQ(server->pairing(), nullptr);
    EXPECT_FALSE(session->isActive());

    channel->close();
    ASSERT_TRUE(events->waitFor(Event::phoneDisconnected()));
    EXPECT_TRUE(eventually([&] { return server->liveChannels().empty(); }));

    // The computer restarts: a new server over a new store on the same records.
    server->stop();
    server.reset();
    store = makeStore();
    events = std::make_shared<EventLog>();
    server = startServer();

    phone.name = "Novo nome";
    auto again = reconnect(phone);
    ASSERT_TRUE(events->waitFor(Event::phoneConnected("Novo nome")));
    EXPECT_EQ(events->phoneEvents(), std::vector<Event>{Event::phoneConnected("Novo nome")});
    EXPECT_EQ(store->peers().at(0).name, shortName) << "a reconnection does not rename the stored phone";
    auto first = receive(again);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, TetherMessage(message::HostInfo{std::string(macName), "19"}));
}

TEST_F(HostServerTest, APhoneWithoutANameIsCallediPhone) {
    Phone phone;
    phone.name = std::nullopt;
    auto channel = pair(phone, server->beginPairing()->code());
    ASSERT_TRUE(events->waitFor(Event::phoneConnected("iPhone")));
    EXPECT_EQ(events->phoneEvents(), (std::vector<Event>{Event::paired("iPhone"), Event::phoneConnected("iPhone")}));
    EXPECT_EQ(store->peers().at(0).name, "iPhone");
}

TEST_F(HostServerTest, ACorrectCodeOnTheThirdTryStillPairs) {
    Phone phone;
    auto session = server->beginPairing();
    EXPECT_EQ(tetherErrorOf([&] { pair(phone, otherThan(session->code())); }), wrongCodeText);
    EXPECT_EQ(tetherErrorOf([&] { pair(phone, otherThan(session->code())); }), wrongCodeText);
    auto channel = pair(phone, session->code());
    ASSERT_TRUE(events->waitFor(Event::paired(*phone.name)));
    EXPECT_EQ(store->peers().size(), 1u);
}

// ---- refusals ----

TEST_F(HostServerTest, RefusesToPairWhileNoCodeIsShown) {
    EXPECT_EQ(tetherErrorOf([&] { pair(Phone{}, "123456"); }), pairingNotActiveText);
    ASSERT_TRUE(events->waitFor(Event::rejected("pareamento não está ativo")));
    EXPECT_EQ(events->phoneEvents().size(), 1u);
    EXPECT_TRUE(store->peers().empty());
}

TEST_F(HostServerTest, ThreeWrongCodesEndTheOfferBeforeItExpires) {
    Phone phone;
    auto session = server->beginPairing();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tetherErrorOf([&] { pair(phone, otherThan(session->code())); }), wrongCodeText);
    }
    // Even the right code is too late now: the hello is refused.
    EXPECT_EQ(tetherErrorOf([&] { pair(phone, session->code()); }), pairingNotActiveText);
    ASSERT_TRUE(events->waitFor(Event::rejected("pareamento não está ativo")));
    EXPECT_EQ(events->phoneEvents(),
              (std::vector<Event>{Event::rejected(wrongCodeText), Event::rejected(wrongCodeText),
                                  Event::rejected(wrongCodeText), Event::rejected("pareamento não está ativo")}));
    EXPECT_EQ(session->attemptsLeft(), 0);
    EXPECT_TRUE(store->peers().empty());
}

TEST_F(HostServerTest, ParallelPhonesGetNoMoreProofsCheckedThanTheOfferAllows) {
    // Twenty phones pass the gate together (the offer has all its attempts at their hellos) and
    // then prove: nineteen with a wrong code, and last the right one. Only three proofs may be
    // checked, so the right code comes too late. They all come from 127.0.0.1: room for all of
    // them in the handshake.
    constexpr int phones = 20;
    auto roomy = options();
    roomy.maxPendingHandshakesPerAddress = roomy.maxPendingHandshakes;
    restart(roomy);
    auto session = server->beginPairing();
    std::vector<std::shared_ptr<GatedTransport>> transports;
    std::vector<std::future<std::shared_ptr<SecureChannel>>> results;
    for (int i = 0; i < phones; ++i) {
        transports.push_back(std::make_shared<GatedTransport>(server->port().value()));
        const auto code = i == phones - 1 ? session->code() : otherThan(session->code());
        results.push_back(asio::co_spawn(asio::make_strand(Runtime::shared().executor()),
                                         TetherClient::handshake(transports.back(), Identity::generate(),
                                                                 "Telefone " + std::to_string(i), HandshakeMode::pair,
                                                                 code, {}),
                                         asio::use_future));
    }
    for (auto& transport : transports) ASSERT_TRUE(transport->waitForProof());
    for (int i = 0; i < phones - 1; ++i) transports[i]->release();
    ASSERT_TRUE(events->waitFor(Event::rejected(wrongCodeText), phones - 1));
    transports.back()->release();

    for (auto& result : results) {
        ASSERT_EQ(result.wait_for(patience), std::future_status::ready);
        EXPECT_EQ(tetherErrorOf([&] { result.get(); }), wrongCodeText);
    }
    ASSERT_TRUE(events->waitFor(Event::rejected(wrongCodeText), phones));
    EXPECT_EQ(events->phoneEvents().size(), static_cast<std::size_t>(phones));
    EXPECT_EQ(session->attemptsLeft(), 0);
    EXPECT_TRUE(store->peers().empty());
}

TEST_F(HostServerTest, AnExpiredCodeNoLongerPairs) {
    ManualClock clock;
    auto timed = options();
    timed.clock = &clock;
    restart(timed);
    auto session = server->beginPairing();
    clock.advance(seconds(119.9));
    Phone early;
    auto channel = pair(early, session->code());  // still valid just before its end
    ASSERT_TRUE(events->waitFor(Event::paired(*early.name)));

    session = server->beginPairing();
    clock.advance(seconds(120.0));
    EXPECT_EQ(tetherErrorOf([&] { pair(Phone{}, session->code()); }), pairingNotActiveText);
    ASSERT_TRUE(events->waitFor(Event::rejected("pareamento não está ativo")));
    EXPECT_EQ(store->peers().size(), 1u);
}

TEST_F(HostServerTest, RefusesAnUntrustedPhoneWithoutTouchingTheShownCode) {
    auto session = server->beginPairing();
    EXPECT_EQ(tetherErrorOf([&] { reconnect(Phone{}); }), notPairedText);
    ASSERT_TRUE(events->waitFor(Event::rejected(notPairedText)));
    EXPECT_EQ(session->attemptsLeft(), 3);
    EXPECT_EQ(server->pairing(), session);
}

TEST_F(HostServerTest, PairModeWithoutACodeFailsOnThePhoneAndCostsNoAttempt) {
    Phone phone;
    auto session = server->beginPairing();
    EXPECT_EQ(tetherErrorOf([&] { pair(phone, std::nullopt); }),
              TetherError::handshake("código ausente").description());
    EXPECT_EQ(session->attemptsLeft(), 3);
    auto channel = pair(phone, session->code());
    ASSERT_TRUE(events->waitFor(Event::phoneConnected(*phone.name)));
    EXPECT_EQ(events->phoneEvents(), (std::vector<Event>{Event::paired(*phone.name), Event::phoneConnected(*phone.name)}))
        << "the phone that gave up reported nothing";
}

TEST_F(HostServerTest, SilenceOrSomethingOtherThanAHelloEndsTheConnectionWithoutAnEvent) {
    auto shortWaits = options();
    shortWaits.handshakeTimeout = 100ms;
    restart(shortWaits);
    const std::vector<std::pair<std::string, Bytes>> openings = {
        {"nothing", {}},
        {"not JSON", framed(asBytes("olá"))},
        {"an unknown mode", framed(asBytes(R"({"version":1,"mode":"Pair","ephemeral":"","staticKey":""})"))},
        {"half a frame", Bytes{std::byte{0}, std::byte{0}}},
    };
    for (const auto& [what, bytes] : openings) {
        RawPhone phone(server->port().value());
        phone.write(bytes);
        EXPECT_TRUE(phone.closedWithoutAWord()) << what;
    }
    EXPECT_TRUE(events->phoneEvents().empty());
}

TEST_F(HostServerTest, AnIdentityThatCannotBeReadRefusesThePhoneAndIsKept) {
    // Where the identity's record should be there is something that cannot be read as one.
    const auto record = KeychainStore::fileURL(folder.path(), std::string(service), "identity");
    std::filesystem::create_directories(record);

    EXPECT_EQ(tetherErrorOf([&] {
                  await(TetherClient::connect(endpoint(), Identity::generate(), "iPhone", HandshakeMode::connect,
                                              std::nullopt, {}));
              }),
              TetherError::closed().description());
    ASSERT_TRUE(events->waitFor([](const Event& e) { return e.is<Event::Rejected>(); }));
    const auto text = events->phoneEvents().at(0).getIf<Event::Rejected>()->text;
    EXPECT_TRUE(text.starts_with("Não foi possível ler a identidade deste Mac")) << text;
    EXPECT_TRUE(std::filesystem::is_directory(record)) << "the record was replaced";
}

TEST_F(HostServerTest, ConnectionsStillInTheHandshakeAreCapped) {
    auto capped = options();
    capped.maxPendingHandshakes = 2;
    restart(capped);
    RawPhone first(server->port().value());
    RawPhone second(server->port().value());
    RawPhone third(server->port().value());
    EXPECT_TRUE(third.closedWithoutAWord());

    // Once the silent ones are gone there is room again.
    first.close();
    second.close();
    Phone phone;
    auto session = server->beginPairing();
    EXPECT_TRUE(eventually([&] {
        try {
            pair(phone, session->code());
            return true;
        } catch (const TetherError&) {
            return false;
        }
    }));
}

// One machine that keeps opening connections and says nothing fills only its own share of the
// handshake places: a trusted phone from another address still gets in. (Linux routes all of
// 127.0.0.0/8 to the loopback interface, so 127.0.0.2 is a second machine here.)
TEST_F(HostServerTest, SilentConnectionsFromOneAddressDoNotKeepOutAPhoneFromAnother) {
    Phone phone;
    pairNow(phone)->close();
    ASSERT_TRUE(events->waitFor(Event::phoneDisconnected()));
    auto patient = options();
    patient.handshakeTimeout = std::chrono::minutes(10);  // the silent ones keep their places
    restart(patient);

    std::vector<std::unique_ptr<RawPhone>> silent;
    for (int i = 0; i < 40; ++i) silent.push_back(std::make_unique<RawPhone>(server->port().value()));
    // The listener takes connections in order: once the last one has been turned away, every
    // silent connection before it holds a place or was turned away too.
    EXPECT_TRUE(silent.back()->closedWithoutAWord());

    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.open(asio::ip::tcp::v4());
    socket.bind({asio::ip::make_address("127.0.0.2"), 0});
    socket.connect({asio::ip::make_address("127.0.0.1"), server->port().value()});
    auto transport = std::make_shared<FramedConnection>(
        asio::ip::tcp::socket(Runtime::shared().executor(), asio::ip::tcp::v4(), socket.release()));
    std::shared_ptr<SecureChannel> channel;
    EXPECT_NO_THROW(channel = await(TetherClient::handshake(transport, phone.identity, phone.name,
                                                            HandshakeMode::connect, std::nullopt, {hostKey()})));
    ASSERT_TRUE(channel);
    EXPECT_TRUE(receive(channel)->is<message::HostInfo>());
    channel->close();
    ASSERT_TRUE(events->waitFor(Event::phoneDisconnected(), 2));
}

TEST_F(HostServerTest, OutOfFileDescriptorsTheListenerPausesAndThenGoesOn) {
    if (runningUnderSanitizers) {
        GTEST_SKIP() << "the sanitizers' own checks need file descriptors, which this test takes away";
    }
    auto quick = options();
    quick.acceptRetryDelay = 1ms;
    quick.handshakeTimeout = 50ms;
    restart(quick);
    CapturingLogSink log;

    // The phone's socket exists before the limit drops; then no new descriptor can be made, so
    // the server cannot accept it.
    asio::io_context io;
    asio::ip::tcp::socket phone(io);
    phone.open(asio::ip::tcp::v4());
    timeval guard{static_cast<time_t>(patience.count()), 0};  // against a hanging test
    ::setsockopt(phone.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    const int lowestFree = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit lowered{static_cast<rlim_t>(lowestFree), limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    phone.connect({asio::ip::make_address("127.0.0.1"), server->port().value()});
    const bool paused = eventually([&] {
        return !log.linesStartingWith("TetherKit: cannot accept a connection").empty();
    });
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_TRUE(paused);

    // With descriptors again, the waiting phone is taken (and, silent, let go).
    std::array<std::byte, 1> byte{};
    boost::system::error_code error;
    EXPECT_EQ(phone.read_some(asio::buffer(byte), error), 0u);
    EXPECT_EQ(error, asio::error::eof);
    EXPECT_EQ(log.linesStartingWith("TetherKit: cannot accept a connection").size(), 1u) << "logged once per shortage";
    for (const auto& event : events->events()) EXPECT_FALSE(event.is<Event::Failed>());
}

TEST_F(HostServerTest, ATransportThatCannotStartIsClosedWithoutAnEvent) {
    for (const bool relayed : {false, true}) {
        auto transport = std::make_shared<BrokenTransport>();
        await(relayed ? server->handleRelayConnection(transport) : server->handleConnection(transport));
        EXPECT_TRUE(transport->closed) << (relayed ? "relay" : "TCP");
    }
    EXPECT_TRUE(events->phoneEvents().empty());
}

// ---- after the handshake ----

TEST_F(HostServerTest, APhoneGetsHostInfoScreenAspectAndTheGreetingInThatOrder) {
    const Bytes scripts = toBytes(R"([{"title":"Abertura"}])");
    restart(options(), [&](HostServer& s) {
        s.setScreenAspect([] { return 1.6; });
        s.setGreeting([scripts] {
            return std::vector<TetherMessage>{message::WakeInfo{{"aa:bb:cc:dd:ee:ff"}}, message::Scripts{scripts}};
        });
    });
    auto channel = pair(Phone{}, server->beginPairing()->code());
    const std::vector<TetherMessage> expected = {
        message::HostInfo{std::string(macName), "19"},
        message::ScreenAspect{1.6},
        message::WakeInfo{{"aa:bb:cc:dd:ee:ff"}},
        message::Scripts{scripts},
    };
    for (const auto& message : expected) {
        auto received = receive(channel);
        ASSERT_TRUE(received);
        EXPECT_EQ(*received, message);
    }
    // Nothing else came before the answer to our first message.
    channel->send(message::Ping{});
    auto answer = receive(channel);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is<message::Pong>());
}

// What the application's callbacks hold (its router, and all the router owns) goes when the
// application clears them, on its own thread, even while a phone stays connected: not later,
// on a network thread, whenever that phone leaves.
TEST_F(HostServerTest, ClearedCallbacksLetGoOfWhatTheyHoldWhileAPhoneStaysConnected) {
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watched = held;
    restart(options(), [held](HostServer& s) {
        s.setOnEvent([held](const Event&) {});
        s.setOnMessage([held](const TetherMessage&) {});
        s.setOnRequest([held](const TetherMessage&, const Reply&) { return false; });
        s.setResponder([held](const TetherMessage&) { return std::optional<TetherMessage>(); });
        s.setScreenAspect([held] { return 1.6; });
        s.setGreeting([held] { return std::vector<TetherMessage>{message::Notice{"olá"}}; });
    });
    held.reset();
    auto channel = pairNow(Phone{});
    EXPECT_EQ(receive(channel), TetherMessage(message::ScreenAspect{1.6}));
    EXPECT_EQ(receive(channel), TetherMessage(message::Notice{"olá"}));
    channel->send(message::Ping{});  // answered once the greeting is over
    EXPECT_EQ(receive(channel), TetherMessage(message::Pong{}));
    ASSERT_FALSE(watched.expired());

    server->setOnEvent({});
    server->setOnMessage({});
    server->setOnRequest({});
    server->setResponder({});
    server->setScreenAspect({});
    server->setGreeting({});
    EXPECT_TRUE(eventually([&] { return watched.expired(); })) << "a connection still holds the callbacks";
    channel->send(message::Ping{});
    EXPECT_EQ(receive(channel), TetherMessage(message::Pong{})) << "the phone is still served";
}

TEST_F(HostServerTest, HandlersAreAskedInOrderAndRepliesWorkFromAnyThreadLater) {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::thread> repliers;
    std::promise<void> messageHandled;
    auto record = [&](std::string call) {
        std::scoped_lock lock(mutex);
        calls.push_back(std::move(call));
    };
    auto name = [](const TetherMessage& m) { return std::string(caseName(m.kind())); };
    restart(options(), [&](HostServer& s) {
        s.setResponder([&](const TetherMessage& m) -> std::optional<TetherMessage> {
            record("responder " + name(m));
            if (m.is<message::RequestApps>()) return message::AppList{};
            return std::nullopt;
        });
        s.setOnRequest([&](const TetherMessage& m, const Reply& reply) {
            record("request " + name(m));
            if (!m.is<message::RequestClipboard>()) return false;
            // Answered later, from a thread of the application's own.
            std::scoped_lock lock(mutex);
            repliers.emplace_back([reply] {
                std::this_thread::sleep_for(20ms);
                reply(message::Clipboard{"copiado"});
            });
            return true;
        });
        s.setOnMessage([&](const TetherMessage& m) {
            record("message " + name(m));
            if (m.is<message::Pong>()) messageHandled.set_value();
        });
    });
    auto channel = pairNow(Phone{});

    channel->send(message::Ping{});
    EXPECT_TRUE(receive(channel)->is<message::Pong>());
    channel->send(message::RequestApps{});
    EXPECT_TRUE(receive(channel)->is<message::AppList>());
    channel->send(message::RequestClipboard{});
    EXPECT_EQ(*receive(channel), TetherMessage(message::Clipboard{"copiado"}));
    channel->send(message::Pong{});  // from a phone, an ordinary message
    ASSERT_EQ(messageHandled.get_future().wait_for(patience), std::future_status::ready);

    std::scoped_lock lock(mutex);
    EXPECT_EQ(calls, (std::vector<std::string>{"responder requestApps", "responder requestClipboard",
                                               "request requestClipboard", "responder pong", "request pong",
                                               "message pong"}));
    for (auto& thread : repliers) thread.join();
}

TEST_F(HostServerTest, AHandlerThatBlocksHoldsUpOnlyItsOwnPhone) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    restart(options(), [&](HostServer& s) {
        s.setResponder([](const TetherMessage& m) -> std::optional<TetherMessage> {
            if (m.is<message::RequestApps>()) return message::AppList{};
            return std::nullopt;
        });
        s.setOnMessage([&, released](const TetherMessage& m) {
            if (m == TetherMessage(message::Text{"espera"})) {
                entered.set_value();
                released.wait();
            }
        });
    });
    auto slow = pairNow(Phone{});
    auto other = pairNow(Phone{});
    slow->send(message::Text{"espera"});
    ASSERT_EQ(entered.get_future().wait_for(patience), std::future_status::ready);

    other->send(message::RequestApps{});
    EXPECT_TRUE(receive(other)->is<message::AppList>());
    release.set_value();
    slow->send(message::RequestApps{});
    EXPECT_TRUE(receive(slow)->is<message::AppList>());
}

// ---- live channels ----

TEST_F(HostServerTest, BroadcastReachesEveryPhoneAndDisconnectingAPhoneClosesAllItsChannels) {
    Phone ana;
    Phone bia;
    bia.name = "iPhone de Bia";
    auto ana1 = pairNow(ana);
    auto bia1 = pairNow(bia);
    auto ana2 = reconnect(ana);
    EXPECT_TRUE(receive(ana2)->is<message::HostInfo>());
    ASSERT_TRUE(events->waitFor([](const Event& e) { return e.is<Event::PhoneConnected>(); }, 3));
    EXPECT_EQ(liveKeys(*server), (std::vector<Bytes>{ana.identity.publicKeyData(), bia.identity.publicKeyData(),
                                                    ana.identity.publicKeyData()}));

    const TetherMessage notice = message::Notice{"olá a todos"};
    server->broadcast(notice);
    for (const auto& channel : {ana1, bia1, ana2}) EXPECT_EQ(receive(channel), notice);

    // One of Ana's two connections ends: only its own entry leaves.
    ana1->close();
    ASSERT_TRUE(events->waitFor(Event::phoneDisconnected()));
    ASSERT_TRUE(eventually([&] { return server->liveChannels().size() == 2; }));
    EXPECT_EQ(liveKeys(*server), (std::vector<Bytes>{bia.identity.publicKeyData(), ana.identity.publicKeyData()}));
    server->broadcast(notice);
    for (const auto& channel : {bia1, ana2}) EXPECT_EQ(receive(channel), notice);

    // Disconnecting Ana closes every channel of hers and no other.
    auto ana3 = reconnect(ana);
    EXPECT_TRUE(receive(ana3)->is<message::HostInfo>());
    server->disconnectPeer(ana.identity.publicKeyData());
    EXPECT_EQ(receive(ana2), std::nullopt);
    EXPECT_EQ(receive(ana3), std::nullopt);
    ASSERT_TRUE(events->waitFor(Event::phoneDisconnected(), 3));
    ASSERT_TRUE(eventually([&] { return server->liveChannels().size() == 1; }));
    EXPECT_EQ(liveKeys(*server), std::vector<Bytes>{bia.identity.publicKeyData()});
    bia1->send(message::Ping{});
    EXPECT_TRUE(receive(bia1)->is<message::Pong>());

    server->disconnectPeer(ana.identity.publicKeyData());  // nobody left under that key
    server->broadcast(notice);
    EXPECT_EQ(receive(bia1), notice);
}

TEST_F(HostServerTest, ARelayedPhoneRunsTheSameFlow) {
    auto [ours, phones] = MemoryTransport::pair();
    auto session = server->beginPairing();
    auto served = asio::co_spawn(asio::make_strand(Runtime::shared().executor()),
                                 server->handleRelayConnection(ours), asio::use_future);
    Phone phone;
    auto channel = await(TetherClient::handshake(phones, phone.identity, phone.name, HandshakeMode::pair,
                                                 session->code(), {}));
    ASSERT_TRUE(events->waitFor(Event::phoneConnected(*phone.name)));
    EXPECT_EQ(events->phoneEvents(), (std::vector<Event>{Event::paired(*phone.name), Event::phoneConnected(*phone.name)}));
    EXPECT_TRUE(receive(channel)->is<message::HostInfo>());
    channel->send(message::Ping{});
    EXPECT_TRUE(receive(channel)->is<message::Pong>());

    channel->close();
    ASSERT_EQ(served.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(events->phoneEvents().back(), Event::phoneDisconnected());
    EXPECT_TRUE(server->liveChannels().empty());
}

// ---- listener and pairing offers ----

TEST_F(HostServerTest, ListensAdvertisesAndStopsWithoutDroppingPhones) {
    // Shared with the callbacks, which may outlive this body by a moment.
    auto listeningQueue = std::make_shared<std::promise<std::string>>();
    auto fresh = HostServer::create(store = makeStore(), std::string(macName), advertiser, options());
    EXPECT_EQ(fresh->port(), std::nullopt);
    fresh->setOnEvent([listeningQueue, log = events](const Event& event) {
        if (event.is<Event::Listening>()) listeningQueue->set_value(SerialQueue::currentLabel());
        log->add(event);
    });
    fresh->start(true);
    server->stop();
    server = fresh;

    auto label = listeningQueue->get_future();
    ASSERT_EQ(label.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(label.get(), "tetherkit.host");
    const auto port = server->port();
    ASSERT_TRUE(port);
    EXPECT_NE(*port, 0);
    {
        std::scoped_lock lock(advertiser->mutex_);
        ASSERT_FALSE(advertiser->advertised.empty());
        EXPECT_EQ(advertiser->advertised.back(),
                  (ServiceAdvertiser::Service{std::string(macName), "_pocketsteer._tcp", *port}));
    }

    auto channel = pairNow(Phone{});
    const int withdrawalsBefore = advertiser->withdrawals;
    const auto relayOff = [&] {
        const auto all = events->events();
        return std::count(all.begin(), all.end(), Event::relay(false, "Desligado"));
    };
    const auto relayOffBefore = relayOff();
    server->stop();
    EXPECT_EQ(server->port(), std::nullopt);
    EXPECT_EQ(advertiser->withdrawals, withdrawalsBefore + 1);
    EXPECT_EQ(relayOff() - relayOffBefore, 1) << "stopping the server stops the relay link";
    channel->send(message::Ping{});
    EXPECT_TRUE(receive(channel)->is<message::Pong>()) << "a stopped server keeps its phones";
    EXPECT_THROW(await(TetherClient::connect(loopback(*port), Identity::generate(), "iPhone",
                                             HandshakeMode::connect, std::nullopt, {})),
                 boost::system::system_error);
}

// What the server took and has not handed over as a session ends with it: a phone that said
// nothing, one waiting for its proof to be checked, one handed in from outside. Their flows end
// (the handshake places are free again) without an event; a phone already connected goes on.
TEST_F(HostServerTest, StoppingClosesTheConnectionsStillInTheHandshakeAndKeepsThePhones) {
    auto patient = options();
    patient.handshakeTimeout = std::chrono::minutes(10);  // nothing in the handshake ends by itself
    patient.maxPendingHandshakes = 4;                     // the four below fill every place
    restart(patient);
    Phone known;
    auto live = pairNow(known);
    const auto clientHello = [] {
        return Handshake(Handshake::Role::client, HandshakeMode::connect, Identity::generate(), "iPhone").makeHello();
    };

    RawPhone silent(server->port().value());
    RawPhone alsoSilent(server->port().value());
    RawPhone proving(server->port().value());
    proving.write(framed(clientHello()));
    // The server's hello: it waits for the proof now, and (taking connections in order) it has
    // taken the two silent ones before.
    ASSERT_TRUE(proving.readFrame());
    auto [ours, theirs] = MemoryTransport::pair();
    const std::weak_ptr<FrameTransport> handedIn = ours;
    auto served = asio::co_spawn(asio::make_strand(Runtime::shared().executor()),
                                 server->handleConnection(std::move(ours)), asio::use_future);
    theirs->send(clientHello());
    ASSERT_TRUE(await(theirs->frames()->next(patience))) << "the handed-in connection got the server's hello";

    server->stop();
    EXPECT_TRUE(silent.closedWithoutAWord());
    EXPECT_TRUE(alsoSilent.closedWithoutAWord());
    EXPECT_TRUE(proving.closedWithoutAWord()) << "closed while its proof was awaited";
    ASSERT_EQ(served.wait_for(patience), std::future_status::ready) << "the handed-in connection's flow ended";
    EXPECT_FALSE(await(theirs->frames()->next()).has_value()) << "the phone's end saw the close";
    EXPECT_TRUE(eventually([&] { return handedIn.expired(); })) << "something still holds the handed-in connection";

    live->send(message::Ping{});
    EXPECT_TRUE(receive(live)->is<message::Pong>()) << "a stopped server keeps its phones";
    EXPECT_EQ(events->phoneEvents(), (std::vector<Event>{Event::paired(*known.name), Event::phoneConnected(*known.name)}));

    // Started again, it has room for a phone: the closed flows gave their places back.
    server->start(true);
    EXPECT_TRUE(eventually([&] {
        try {
            reconnect(known)->close();
            return true;
        } catch (const TetherError&) {
            return false;
        }
    }));
    live->close();
}

TEST_F(HostServerTest, WithoutADNSSDDaemonItLogsOnceAndKeepsServing) {
    // With a system bus a daemon could answer and announce us on the real network.
    if (std::getenv("DBUS_SYSTEM_BUS_ADDRESS") || std::filesystem::exists("/run/dbus/system_bus_socket") ||
        std::filesystem::exists("/var/run/dbus/system_bus_socket")) {
        GTEST_SKIP() << "a D-Bus system bus is present; advertising could reach the real network";
    }
    CapturingLogSink log;
    server->stop();
    events = std::make_shared<EventLog>();
    server = HostServer::create(store, std::string(macName), std::make_shared<AvahiAdvertiser>(), options());
    server->setOnEvent([log = events](const Event& event) { log->add(event); });
    server->start(true);
    ASSERT_TRUE(events->waitFor(Event::listening()));

    auto channel = pairNow(Phone{});
    channel->send(message::Ping{});
    EXPECT_TRUE(receive(channel)->is<message::Pong>());
    for (const auto& event : events->events()) EXPECT_FALSE(event.is<Event::Failed>());
    const auto unavailable = log.linesStartingWith("TetherKit: Bonjour advertising unavailable");
    EXPECT_EQ(unavailable.size(), 1u);
}

TEST_F(HostServerTest, PairingOffersReplaceAndEnd) {
    server->endPairing();  // nothing to end
    EXPECT_EQ(server->pairing(), nullptr);
    auto first = server->beginPairing();
    auto second = server->beginPairing();
    EXPECT_EQ(server->pairing(), second);
    EXPECT_TRUE(first->isActive()) << "a replaced offer keeps its attempts";
    server->endPairing();
    EXPECT_EQ(server->pairing(), nullptr);
    EXPECT_FALSE(second->isActive());
    EXPECT_EQ(second->attemptsLeft(), 0);
}

TEST_F(HostServerTest, RepliesNameTheirPhoneCountItsUnwrittenBytesAndEndWithIt) {
    std::mutex mutex;
    std::vector<Reply> replies;  // one per clipboard request, in arrival order
    restart(options(), [&](HostServer& s) {
        s.setOnRequest([&](const TetherMessage& m, const Reply& reply) {
            if (!m.is<message::RequestClipboard>()) return false;
            std::scoped_lock lock(mutex);
            replies.push_back(reply);
            return true;
        });
    });
    auto count = [&] {
        std::scoped_lock lock(mutex);
        return replies.size();
    };
    // The slow phone's receive buffer is set, and small, before it connects: left to itself the
    // kernel may grow it far enough (32 MiB on some machines) to take in every picture below.
    asio::ip::tcp::socket slowSocket(Runtime::shared().executor());
    slowSocket.open(asio::ip::tcp::v4());
    slowSocket.set_option(asio::socket_base::receive_buffer_size(64 * 1024));
    slowSocket.connect({asio::ip::make_address("127.0.0.1"), server->port().value()});
    asio::socket_base::receive_buffer_size slowReceiveBuffer;
    slowSocket.get_option(slowReceiveBuffer);
    const auto slow = pairNow(Phone{}, std::make_shared<FramedConnection>(std::move(slowSocket)));
    ASSERT_TRUE(slow);
    auto other = pairNow(Phone{});
    slow->send(message::RequestClipboard{});
    slow->send(message::RequestClipboard{});
    ASSERT_TRUE(eventually([&] { return count() == 2; }));
    other->send(message::RequestClipboard{});
    ASSERT_TRUE(eventually([&] { return count() == 3; }));
    std::scoped_lock lock(mutex);
    EXPECT_EQ(replies[0].connection(), replies[1].connection());
    EXPECT_NE(replies[0].connection(), replies[2].connection());
    EXPECT_NE(replies[0].connection(), ConnectionId{});

    // The slow phone reads nothing for now: what its replies send waits, and shows. So many
    // pictures that more than 1 MB of them is left over beyond all that can leave: the server's
    // send buffer at its largest, the phone's receive buffer, and what the phone takes in before
    // it pauses (its threshold, the picture that crosses it and one read); one picture more for
    // what the kernel lets past its limits.
    constexpr std::size_t pictureBytes = 900'000;  // each frame is a little larger
    const TetherMessage picture = message::Notice{std::string(pictureBytes, 'x')};
    const std::size_t leaving = sendBufferCeiling() + static_cast<std::size_t>(slowReceiveBuffer.value()) +
                                FrameStream::defaultPauseThreshold + pictureBytes + FramedConnection::maxReadSize;
    const std::size_t pictures = std::max<std::size_t>(32, (leaving + 1'000'000) / pictureBytes + 2);
    for (std::size_t i = 0; i < pictures; ++i) replies[1](picture);
    EXPECT_GE(replies[0].pendingBytes(), 1'000'000u);
    EXPECT_EQ(replies[2].pendingBytes(), 0u) << "the other phone's connection is its own";
    for (std::size_t received = 0; received < pictures;) {
        auto message = receive(slow);
        ASSERT_TRUE(message);
        if (*message == picture) ++received;
    }
    EXPECT_TRUE(eventually([&] { return replies[0].pendingBytes() == 0; }));

    // The other phone leaves: its end reaches the application before the disconnect event, and
    // its replies fall silent.
    std::promise<std::size_t> ended;
    replies[2].whenClosed([&] {
        ended.set_value(events->phoneEvents().size());
    });
    const auto before = events->phoneEvents().size();
    other->close();
    auto endedFuture = ended.get_future();
    ASSERT_EQ(endedFuture.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(endedFuture.get(), before) << "no phoneDisconnected event yet";
    EXPECT_TRUE(events->waitFor([](const Event& e) { return e.is<Event::PhoneDisconnected>(); }));
    replies[2](message::Clipboard{"tarde"});
    EXPECT_EQ(replies[2].pendingBytes(), 0u);
    bool late = false;
    replies[2].whenClosed([&] { late = true; });
    EXPECT_TRUE(late) << "a connection already gone calls back at once";
    // The slow phone is still served.
    replies[0](message::Clipboard{"ainda aqui"});
    EXPECT_EQ(*receive(slow), TetherMessage(message::Clipboard{"ainda aqui"}));
}

}  // namespace
