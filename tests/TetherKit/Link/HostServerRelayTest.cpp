#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "HostServerHarness.hpp"
#include "TetherKit/Client/TetherClient.hpp"
#include "TetherKit/Link/RelayLink.hpp"
#include "TetherKit/Protocol/TetherError.hpp"
#include "TetherKit/Relay/RelayEndpoint.hpp"
#include "TetherKit/Relay/RoomRelay.hpp"

namespace tetherkit::testing {
namespace {

using Event = HostServer::Event;

// The host server with its relay link against a relay that joins sockets: a phone paired over
// TCP learns how to come in through the relay, and then does.
class HostServerRelayTest : public HostServerHarness {
protected:
    /// A server whose phones get one greeting message, linked to the relay.
    void startLinkedServer() {
        server->stop();
        server = startServer(options(), [](HostServer& s) {
            s.setGreeting([] { return std::vector<TetherMessage>{message::WakeInfo{{"aa:bb:cc:dd:ee:ff"}}}; });
        });
        server->startRelay(rooms.baseURL());
        ASSERT_TRUE(events->waitFor(Event::relay(true, "Conectado ao servidor")));
    }

    /// What a phone keeps from the credentials it was given.
    static RelayEndpoint endpointFrom(const TetherMessage& credentials) {
        const auto& given = *credentials.getIf<message::RelayCredentials>();
        return RelayEndpoint{given.url, given.room, given.token};
    }

    /// Waits until the relay holds the digests of the tokens the trusted phones have now. The
    /// credentials reach a phone over its own connection while the list with its new token goes
    /// out on the control socket: either may arrive first.
    bool relayHasTheTokens() {
        const auto room = server->relayRoom();
        const auto current = RelayLink::authsMessage(store->peers());
        return rooms.relay().waitUntil([&] {
            const auto texts = rooms.hostTexts(room);
            return std::find(texts.begin(), texts.end(), current) != texts.end();
        });
    }

    std::shared_ptr<SecureChannel> connectThroughRelay(const Phone& phone, const RelayEndpoint& endpoint) {
        return await(TetherClient::connectRelay(endpoint, phone.identity, phone.name, {hostKey()}));
    }

    relaytest::RoomRelay rooms;
};

TEST_F(HostServerRelayTest, PhonePairedOverTCPGetsCredentialsAfterTheGreetingAndComesInThroughTheRelay) {
    startLinkedServer();
    Phone phone;
    auto local = pair(phone, server->beginPairing()->code());
    EXPECT_TRUE(receive(local)->is<message::HostInfo>());
    EXPECT_TRUE(receive(local)->is<message::WakeInfo>());
    const auto credentials = receive(local);
    ASSERT_TRUE(credentials && credentials->is<message::RelayCredentials>());
    const auto token = store->existingRelayToken(phone.identity.publicKeyData());
    ASSERT_TRUE(token) << "the token is issued and kept when the credentials are made";
    EXPECT_EQ(*credentials, TetherMessage(message::RelayCredentials{rooms.baseURL(), server->relayRoom(), *token}));
    local->close();
    ASSERT_TRUE(events->waitFor(Event::phoneDisconnected()));

    // The same handshake over the relay: connect mode, the same events, the same greeting.
    ASSERT_TRUE(relayHasTheTokens());
    auto relayed = connectThroughRelay(phone, endpointFrom(*credentials));
    ASSERT_TRUE(events->waitFor(Event::phoneConnected(*phone.name), 2));
    EXPECT_EQ(relayed->peerKeyData(), hostKey());
    EXPECT_EQ(rooms.announced().size(), 1u);
    EXPECT_EQ(*receive(relayed), TetherMessage(message::HostInfo{std::string(macName), "19"}));
    EXPECT_TRUE(receive(relayed)->is<message::WakeInfo>());
    EXPECT_EQ(*receive(relayed), *credentials);

    // Messages both ways.
    relayed->send(message::Ping{});
    EXPECT_TRUE(receive(relayed)->is<message::Pong>());
    server->broadcast(message::Notice{"pela internet"});
    EXPECT_EQ(*receive(relayed), TetherMessage(message::Notice{"pela internet"}));
    ASSERT_EQ(server->liveChannels().size(), 1u);
    EXPECT_EQ(server->liveChannels()[0].key, phone.identity.publicKeyData());

    relayed->close();
    ASSERT_TRUE(events->waitFor(Event::phoneDisconnected(), 2));
    EXPECT_TRUE(eventually([&] { return server->liveChannels().empty(); }));
}

// Forgetting a phone and refreshing the relay's list takes its token off the relay: the relay
// refuses it, and the phone sees the relay's reason.
TEST_F(HostServerRelayTest, ForgottenPhoneIsRefusedByTheRelayAfterARefresh) {
    startLinkedServer();
    Phone phone;
    auto local = pair(phone, server->beginPairing()->code());
    receive(local);
    receive(local);
    const auto credentials = receive(local);
    ASSERT_TRUE(credentials && credentials->is<message::RelayCredentials>());
    local->close();

    // The credentials reach the phone before the list with its new token has necessarily reached
    // the relay: wait for that list, so the refresh below is the next one the relay gets.
    const auto room = server->relayRoom();
    const auto withToken = RelayLink::authsMessage(store->peers());
    ASSERT_NE(withToken, R"({"auths":[]})");
    ASSERT_TRUE(rooms.relay().waitUntil([&] {
        const auto texts = rooms.hostTexts(room);
        return std::find(texts.begin(), texts.end(), withToken) != texts.end();
    }));
    const auto published = rooms.hostTexts(room).size();
    store->remove(phone.identity.publicKeyData());
    server->refreshRelayAuths();
    ASSERT_TRUE(rooms.relay().waitUntil([&] { return rooms.hostTexts(room).size() > published; }));
    EXPECT_EQ(rooms.hostTexts(room).back(), R"({"auths":[]})");

    EXPECT_EQ(tetherErrorOf([&] { connectThroughRelay(phone, endpointFrom(*credentials)); }),
              "Este iPhone não tem acesso pela internet a este Mac. Pareie de novo, pela rede local, e ative o "
              "acesso pela internet no Mac.");
    EXPECT_TRUE(rooms.announced().empty());
}

// The relay brings every phone from its own address; those phones count against the
// server-wide handshake limit only, so a silent connection from the relay's address that takes
// the one place of that address does not keep them out.
TEST_F(HostServerRelayTest, PhonesThroughTheRelayAreNotCountedAgainstTheRelaysAddress) {
    auto onePerAddress = options();
    onePerAddress.maxPendingHandshakesPerAddress = 1;
    onePerAddress.handshakeTimeout = std::chrono::minutes(10);  // the silent one keeps its place
    server->stop();
    server = startServer(onePerAddress);
    server->startRelay(rooms.baseURL());
    ASSERT_TRUE(events->waitFor(Event::relay(true, "Conectado ao servidor")));
    Phone phone;
    auto local = pair(phone, server->beginPairing()->code());
    receive(local);
    const auto credentials = receive(local);
    ASSERT_TRUE(credentials && credentials->is<message::RelayCredentials>());
    local->close();
    ASSERT_TRUE(events->waitFor(Event::phoneDisconnected()));
    // The relay knows the phone's token once the list that carries it has arrived there.
    const auto withToken = RelayLink::authsMessage(store->peers());
    ASSERT_TRUE(rooms.relay().waitUntil([&] {
        const auto texts = rooms.hostTexts(server->relayRoom());
        return std::find(texts.begin(), texts.end(), withToken) != texts.end();
    }));

    // A silent connection from 127.0.0.1, the relay's address, holds the address's one place:
    // a second one from there is turned away.
    asio::io_context io;
    asio::ip::tcp::socket silent(io), turnedAway(io);
    silent.connect({asio::ip::make_address("127.0.0.1"), server->port().value()});
    turnedAway.connect({asio::ip::make_address("127.0.0.1"), server->port().value()});
    std::array<std::byte, 1> byte{};
    boost::system::error_code error;
    turnedAway.read_some(asio::buffer(byte), error);
    ASSERT_EQ(error, asio::error::eof);

    auto relayed = connectThroughRelay(phone, endpointFrom(*credentials));
    ASSERT_TRUE(events->waitFor(Event::phoneConnected(*phone.name), 2));
    EXPECT_TRUE(receive(relayed)->is<message::HostInfo>());
    relayed->close();
    silent.close();
}

TEST_F(HostServerRelayTest, NoCredentialsWhileTheRelayIsOff) {
    server->stop();
    server = startServer(options());
    Phone phone;
    auto local = pair(phone, server->beginPairing()->code());
    EXPECT_TRUE(receive(local)->is<message::HostInfo>());
    local->send(message::Ping{});
    EXPECT_TRUE(receive(local)->is<message::Pong>()) << "nothing came between hostInfo and the answer";
    EXPECT_EQ(store->existingRelayToken(phone.identity.publicKeyData()), std::nullopt);
}

}  // namespace
}  // namespace tetherkit::testing
