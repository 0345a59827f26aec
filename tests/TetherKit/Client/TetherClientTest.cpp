#include <gtest/gtest.h>

#include "Support/RefusingPort.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TetherKit/Client/TetherClient.hpp"
#include "TetherKit/Link/FrameCipher.hpp"
#include "TetherKit/Transport/FrameReader.hpp"
#include "TetherKit/Transport/FramedConnection.hpp"
#include "TetherKit/Link/Handshake.hpp"
#include "TetherKit/Link/SecureChannel.hpp"
#include "TetherKit/Protocol/TetherError.hpp"
#include "TetherKit/Protocol/TetherMessage.hpp"
#include "TetherKit/Support/Json.hpp"
#include "TetherKit/Support/Runtime.hpp"

using namespace tetherkit;
using namespace std::chrono_literals;
using tcp = asio::ip::tcp;

namespace {

/// A guard against a hanging test, not a limit of the system.
constexpr auto patience = std::chrono::seconds(10);

/// The phone's waits where the computer answers the hello and then falls silent: one limit
/// covers both waits, so it must be long enough for a loaded machine to answer the hello, and
/// short enough that the silence after it ends the test soon.
constexpr auto answersTheHelloOnly = std::chrono::seconds(5);

/// The computer's side played step by step by the test, over a real TCP connection on
/// 127.0.0.1, so that each of its ways of answering (or not) can be shown to the phone.
class ScriptedHost {
public:
    ScriptedHost() : acceptor_(Runtime::shared().executor(), {asio::ip::make_address("127.0.0.1"), 0}) {}

    /// Where the phone finds it, as browsing would report it.
    HostDevice::Endpoint endpoint() const {
        return {.name = "Mac de Teste", .type = "_pocketsteer._tcp", .domain = "local", .interfaceIndex = 1,
                .hostName = "localhost", .address = "127.0.0.1", .port = acceptor_.local_endpoint().port()};
    }

    /// Takes the phone's connection.
    asio::awaitable<void> accept() {
        auto socket = co_await acceptor_.async_accept(Runtime::shared().executor(), asio::use_awaitable);
        transport = std::make_shared<FramedConnection>(std::move(socket));
        co_await transport->start();
        reader.emplace(transport->frames());
    }

    asio::awaitable<std::optional<Bytes>> next() { co_return co_await reader->next(patience); }

    /// Reads the phone's hello and answers with ours in `mode`; the keys are then derived.
    asio::awaitable<void> exchangeHellos(HandshakeMode mode) {
        auto hello = co_await next();
        if (!hello) throw std::runtime_error("no hello from the phone");
        handshake.emplace(Handshake::Role::host, mode, identity, "Mac de Teste");
        transport->send(handshake->makeHello());
        handshake->receive(*hello);
        cipher = handshake->makeCipher();
    }

    /// Reads and opens the phone's proof (nothing when the phone ended the connection).
    asio::awaitable<std::optional<Bytes>> readProof() {
        auto frame = co_await next();
        if (!frame) co_return std::nullopt;
        co_return cipher->open(*frame);
    }

    void sendProof(const std::optional<std::string>& code) {
        cipher->seal(handshake->makeProof(code), [&](Bytes&& frame) { transport->send(std::move(frame)); });
    }

    Identity identity = Identity::generate();
    std::shared_ptr<FramedConnection> transport;
    std::optional<FrameReader> reader;
    std::optional<Handshake> handshake;
    std::shared_ptr<FrameCipher> cipher;

private:
    tcp::acceptor acceptor_;
};

template <class T>
std::future<T> spawn(asio::awaitable<T> awaitable) {
    return asio::co_spawn(asio::make_strand(Runtime::shared().executor()), std::move(awaitable), asio::use_future);
}

template <class Future>
auto get(Future&& future) {
    if (future.wait_for(patience) != std::future_status::ready) throw std::runtime_error("did not complete");
    return future.get();
}

/// The description of the error a finished call threw, or "" when it threw none or another kind.
std::string tetherErrorOf(std::future<std::shared_ptr<SecureChannel>>& call) {
    try {
        get(call);
    } catch (const TetherError& e) {
        return e.description();
    }
    return {};
}

TEST(TetherClient, TheFirstMessageOverTheChannelUsesCounterOneInEachDirection) {
    ScriptedHost host;
    const auto phone = Identity::generate();
    auto connected = spawn(TetherClient::connect(host.endpoint(), phone, "iPhone de Ana", HandshakeMode::connect,
                                                 std::nullopt, {host.identity.publicKeyData()}));
    auto hostSide = spawn([&]() -> asio::awaitable<void> {
        co_await host.accept();
        co_await host.exchangeHellos(HandshakeMode::connect);
        auto proof = co_await host.readProof();
        host.handshake->verifyPeer(proof.value(), {phone.publicKeyData()}, std::nullopt);
        host.sendProof(std::nullopt);
        EXPECT_EQ(host.handshake->peerDeviceName(), "iPhone de Ana");
    }());
    get(hostSide);
    auto channel = get(connected);
    EXPECT_EQ(channel->peerKeyData(), host.identity.publicKeyData());
    EXPECT_EQ(channel->peerName(), std::nullopt) << "the computer's name is not carried on this side";

    channel->send(message::Ping{});
    auto frame = get(spawn(host.next()));
    ASSERT_TRUE(frame);
    EXPECT_EQ(host.cipher->receiveCounter(), 1u);
    EXPECT_EQ(decodeMessage(json::parse(toString(host.cipher->open(*frame)))), TetherMessage(message::Ping{}));

    EXPECT_EQ(host.cipher->sendCounter(), 1u);
    host.transport->send(host.cipher->seal(toBytes(json::dump(encodeMessage(message::Pong{})))));
    auto answer = get(spawn([](std::shared_ptr<SecureChannel> c) -> asio::awaitable<std::optional<TetherMessage>> {
        co_return co_await c->next();
    }(channel)));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is<message::Pong>());
}

/// How the computer answers (or fails to), and what the phone must make of it.
struct Refusal {
    std::string what;
    HandshakeMode mode;
    std::optional<std::string> code;
    std::function<asio::awaitable<void>(ScriptedHost&)> script;
    std::string expected;
    /// Each wait of the phone; short where the script stays silent.
    Clock::Duration timeout = patience;
    /// Whether the phone knows the computer's key.
    bool trusted = true;
};

asio::awaitable<void> closeAfterTheHello(ScriptedHost& host) {
    co_await host.next();
    host.transport->close();
}

asio::awaitable<void> silentAfterTheHello(ScriptedHost& host) {
    co_await host.next();
    co_await host.next();  // until the phone gives up
}

const std::string code = "424242";

TEST(TetherClient, ReportsEachWayTheComputerCanRefuse) {
    const std::vector<Refusal> refusals = {
        {"no hello, connect mode", HandshakeMode::connect, std::nullopt, closeAfterTheHello,
         TetherError::closed().description()},
        {"no hello, pair mode", HandshakeMode::pair, code, closeAfterTheHello,
         TetherError::pairingNotActive().description()},
        {"silence, connect mode", HandshakeMode::connect, std::nullopt, silentAfterTheHello,
         TetherError::closed().description(), 50ms},
        {"silence, pair mode", HandshakeMode::pair, code, silentAfterTheHello,
         TetherError::pairingNotActive().description(), 50ms},
        {"another version", HandshakeMode::connect, std::nullopt,
         [](ScriptedHost& host) -> asio::awaitable<void> {
             co_await host.next();
             host.transport->send(toBytes(R"({"version":2,"mode":"connect","ephemeral":"","staticKey":""})"));
             co_await host.next();
         },
         TetherError::handshake("versão incompatível").description()},
        {"no proof, connect mode", HandshakeMode::connect, std::nullopt,
         [](ScriptedHost& host) -> asio::awaitable<void> {
             co_await host.exchangeHellos(HandshakeMode::connect);
             co_await host.readProof();
             host.transport->close();
         },
         TetherError::notPaired().description()},
        {"no proof, pair mode", HandshakeMode::pair, code,
         [](ScriptedHost& host) -> asio::awaitable<void> {
             co_await host.exchangeHellos(HandshakeMode::pair);
             co_await host.readProof();
             host.transport->close();
         },
         TetherError::wrongCode().description()},
        {"no proof in time", HandshakeMode::connect, std::nullopt,
         [](ScriptedHost& host) -> asio::awaitable<void> {
             co_await host.exchangeHellos(HandshakeMode::connect);
             co_await host.readProof();
             co_await host.next();
         },
         TetherError::notPaired().description(), answersTheHelloOnly},
        {"a proof shorter than the tag", HandshakeMode::connect, std::nullopt,
         [](ScriptedHost& host) -> asio::awaitable<void> {
             co_await host.exchangeHellos(HandshakeMode::connect);
             co_await host.readProof();
             host.transport->send(Bytes(15));
             co_await host.next();
         },
         TetherError::handshake("quadro curto").description()},
        {"a computer this phone does not trust", HandshakeMode::connect, std::nullopt,
         [](ScriptedHost& host) -> asio::awaitable<void> {
             co_await host.exchangeHellos(HandshakeMode::connect);
             co_await host.readProof();
             host.sendProof(std::nullopt);
             co_await host.next();
         },
         TetherError::notPaired().description(), patience, false},
        {"a computer that proves another code", HandshakeMode::pair, code,
         [](ScriptedHost& host) -> asio::awaitable<void> {
             co_await host.exchangeHellos(HandshakeMode::pair);
             co_await host.readProof();
             host.sendProof("000000");
             co_await host.next();
         },
         TetherError::wrongCode().description()},
        {"pair mode without a code", HandshakeMode::pair, std::nullopt,
         [](ScriptedHost& host) -> asio::awaitable<void> {
             co_await host.exchangeHellos(HandshakeMode::pair);
             co_await host.next();
         },
         TetherError::handshake("código ausente").description()},
    };

    const auto trustedMac = Identity::generate();
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        ScriptedHost host;
        if (refusal.trusted) host.identity = trustedMac;
        auto call = spawn(TetherClient::connect(host.endpoint(), Identity::generate(), "iPhone", refusal.mode,
                                                refusal.code, {trustedMac.publicKeyData()}, refusal.timeout));
        auto script = spawn([&]() -> asio::awaitable<void> {
            co_await host.accept();
            co_await refusal.script(host);
        }());
        EXPECT_EQ(tetherErrorOf(call), refusal.expected);
        // Whatever went wrong, the phone closed its end: the script's last read sees the end.
        EXPECT_NO_THROW(get(script));
    }
}

TEST(TetherClient, ATransportThatCannotStartFailsWithItsOwnError) {
    tetherkit::testing::RefusingPort refusing;
    HostDevice::Endpoint nobody{.address = "127.0.0.1", .port = refusing.port()};
    auto call = spawn(TetherClient::connect(nobody, Identity::generate(), std::nullopt,
                                            HandshakeMode::connect, std::nullopt, {}));
    EXPECT_THROW(get(call), boost::system::system_error);
}

TEST(TetherClient, ConnectsToTheBrowsedAddressScopedToItsInterfaceWhenLinkLocal) {
    struct Case {
        HostDevice::Endpoint service;
        std::string host;
    };
    const std::vector<Case> cases = {
        {{.interfaceIndex = 2, .hostName = "mac.local", .address = "192.168.0.7", .port = 5000}, "192.168.0.7"},
        {{.interfaceIndex = 2, .hostName = "mac.local", .address = "fe80::1", .port = 5000}, "fe80::1%2"},
        {{.interfaceIndex = 2, .hostName = "mac.local", .address = "2001:db8::1", .port = 5000}, "2001:db8::1"},
        {{.interfaceIndex = 0, .hostName = "mac.local", .address = "fe80::1", .port = 5000}, "fe80::1"},
        {{.interfaceIndex = 2, .hostName = "mac.local", .address = "", .port = 5000}, "mac.local"},
    };
    for (const auto& [service, host] : cases) {
        const auto endpoint = TetherClient::tcpEndpoint(service);
        EXPECT_EQ(endpoint.host, host) << service.address;
        EXPECT_EQ(endpoint.port, 5000);
    }
}

}  // namespace
