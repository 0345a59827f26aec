#include "TetherKit/Client/TetherClient.hpp"

#include <boost/asio/ip/address.hpp>

#include <exception>
#include <string>
#include <utility>

#include "TetherKit/Link/FrameCipher.hpp"
#include "TetherKit/Transport/FrameReader.hpp"
#include "TetherKit/Link/Handshake.hpp"
#include "TetherKit/Protocol/TetherError.hpp"

namespace tetherkit {

FramedConnection::Endpoint TetherClient::tcpEndpoint(const HostDevice::Endpoint& service) {
    if (service.address.empty()) return {service.hostName, service.port};
    std::string host = service.address;
    boost::system::error_code error;
    const auto address = asio::ip::make_address(service.address, error);
    // A link-local address names nothing without the interface it was found on.
    if (!error && address.is_v6() && address.to_v6().is_link_local() && service.interfaceIndex > 0) {
        host += "%" + std::to_string(service.interfaceIndex);
    }
    return {std::move(host), service.port};
}

asio::awaitable<std::shared_ptr<SecureChannel>> TetherClient::connect(HostDevice::Endpoint endpoint,
                                                                       Identity identity,
                                                                       std::optional<std::string> deviceName,
                                                                       HandshakeMode mode,
                                                                       std::optional<std::string> code,
                                                                       std::vector<Bytes> trustedKeys,
                                                                       Clock::Duration timeout) {
    auto transport = std::make_shared<FramedConnection>(tcpEndpoint(endpoint));
    co_return co_await handshake(std::move(transport), std::move(identity), std::move(deviceName), mode,
                                 std::move(code), std::move(trustedKeys), timeout);
}

asio::awaitable<std::shared_ptr<SecureChannel>> TetherClient::connectRelay(RelayEndpoint endpoint,
                                                                            Identity identity,
                                                                            std::optional<std::string> deviceName,
                                                                            std::vector<Bytes> trustedKeys,
                                                                            Clock::Duration timeout,
                                                                            WebSocketTransport::Options transportOptions) {
    // Built before any socket exists: an address that cannot be formed opens nothing.
    auto url = endpoint.makeURL("/phone", {{"token", endpoint.token}});
    auto transport = WebSocketTransport::create(std::move(url), std::move(transportOptions));
    co_return co_await handshake(std::move(transport), std::move(identity), std::move(deviceName),
                                 HandshakeMode::connect, std::nullopt, std::move(trustedKeys), timeout);
}

asio::awaitable<std::shared_ptr<SecureChannel>> TetherClient::handshake(std::shared_ptr<FrameTransport> transport,
                                                                         Identity identity,
                                                                         std::optional<std::string> deviceName,
                                                                         HandshakeMode mode,
                                                                         std::optional<std::string> code,
                                                                         std::vector<Bytes> trustedKeys,
                                                                         Clock::Duration timeout) {
    // A transport that does not start is the caller's to deal with; from here on every failure
    // closes it before it is thrown.
    co_await transport->start();
    FrameReader reader(transport->frames());
    Handshake state(Handshake::Role::client, mode, std::move(identity), std::move(deviceName));
    // Runs one step of the exchange; a step that fails closes the transport before its error goes
    // on. (No waiting inside: a coroutine cannot co_await in a handler.)
    auto closingOnFailure = [&](auto&& step) {
        try {
            return step();
        } catch (...) {
            transport->close();
            throw;
        }
    };

    closingOnFailure([&] { transport->send(state.makeHello()); });

    // A computer that is not waiting for a pairing closes without its hello.
    const auto hostHello = co_await reader.next(timeout);
    if (!hostHello) {
        transport->close();
        throw mode == HandshakeMode::connect ? TetherError::closed() : TetherError::pairingNotActive();
    }

    auto cipher = closingOnFailure([&] {
        state.receive(*hostHello);
        auto made = state.makeCipher();
        made->seal(state.makeProof(code), [&](Bytes&& frame) { transport->send(std::move(frame)); });
        return made;
    });

    // A computer that does not trust us, or got a wrong code, closes without its proof.
    const auto hostProof = co_await reader.next(timeout);
    if (!hostProof) {
        transport->close();
        throw mode == HandshakeMode::connect ? TetherError::notPaired() : TetherError::wrongCode();
    }

    closingOnFailure([&] { state.verifyPeer(cipher->open(*hostProof), trustedKeys, code); });

    // The channel reads on through the same reader, so frames that came right after the proof
    // are its first messages. The computer's name is not carried on this side.
    co_return SecureChannel::create(std::move(transport), std::move(cipher), std::move(reader),
                                    *state.peerStaticKey(), std::nullopt);
}

}  // namespace tetherkit
