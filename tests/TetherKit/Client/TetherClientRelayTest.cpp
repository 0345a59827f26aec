#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "TetherKit/Client/TetherClient.hpp"
#include "TetherKit/Protocol/TetherError.hpp"
#include "TetherKit/Relay/FakeRelay.hpp"
#include "TetherKit/Support/Runtime.hpp"

using namespace tetherkit;
using namespace std::chrono_literals;
using relaytest::FakeRelay;
using relaytest::ServerSocket;

namespace {

class TetherClientRelayTest : public ::testing::Test {
protected:
    /// The error the relay connection fails with; fails the test when it does not.
    TetherError connectError(const RelayEndpoint& endpoint) {
        WebSocketTransport::Options o;
        o.openTimeout = 5s;
        o.messageTimeout = 5s;
        o.closeTimeout = 500ms;
        o.executor = runtime.executor();
        try {
            relaytest::await(runtime.executor(),
                             TetherClient::connectRelay(endpoint, Identity::generate(), "iPhone de Ana",
                                                        {Bytes(32, std::byte{7})}, 5s, o));
        } catch (const TetherError& error) {
            return error;
        }
        throw std::runtime_error("connectRelay did not fail with a TetherError");
    }

    Runtime runtime{2};
};

// An address that cannot be formed fails before any socket is opened, even with a relay
// listening where a lenient reading of the text would have gone.
TEST_F(TetherClientRelayTest, AddressThatCannotBeBuiltThrowsBeforeAnythingIsOpened) {
    FakeRelay relay([](ServerSocket& socket) -> asio::awaitable<void> { co_await socket.sendText(R"({"ready":true})"); });
    for (const auto& base : {"127.0.0.1:" + std::to_string(relay.port()), std::string("ws://[::1"), std::string()}) {
        SCOPED_TRACE(base);
        EXPECT_EQ(connectError(RelayEndpoint{base, "sala", "ficha"}), TetherError::relay("Endereço do servidor inválido."));
    }
    EXPECT_EQ(relay.connections(), 0);
}

// The phone's socket is "/phone" with the room first and its token after it; the relay's refusal
// reaches the caller as its user-visible text.
TEST_F(TetherClientRelayTest, OpensThePhoneEndpointWithRoomAndTokenAndReportsARefusal) {
    FakeRelay relay([](ServerSocket& socket) -> asio::awaitable<void> { co_await socket.sendText(R"({"error":"offline"})"); });
    const auto error = connectError(RelayEndpoint{relay.url("/ignored?x=1").buffer(), "a1b2", "tok-en_1~"});
    EXPECT_EQ(error.description(), "O Mac está desligado, dormindo ou sem internet.");
    EXPECT_EQ(relay.targets(), std::vector<std::string>{"/phone?room=a1b2&token=tok-en_1~"});
}

}  // namespace
