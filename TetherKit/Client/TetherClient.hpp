#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TetherKit/Client/HostDevice.hpp"
#include "TetherKit/Transport/FrameTransport.hpp"
#include "TetherKit/Transport/FramedConnection.hpp"
#include "TetherKit/Link/HandshakeMode.hpp"
#include "TetherKit/Link/Identity.hpp"
#include "TetherKit/Link/SecureChannel.hpp"
#include "TetherKit/Relay/RelayEndpoint.hpp"
#include "TetherKit/Relay/WebSocketTransport.hpp"
#include "TetherKit/Support/Bytes.hpp"
#include "TetherKit/Support/Clock.hpp"

namespace tetherkit {

/// The phone's side of the secure link: opens a transport to a computer, runs the client half of
/// the handshake and returns the secure channel over which the phone exchanges messages.
///
/// Failures are `TetherError` values whose descriptions the phone shows, or the transport's own
/// errors. Every failure after the transport started closes it; on success the channel owns it.
class TetherClient {
public:
    TetherClient() = delete;

    /// The default limit of each wait for the computer's next frame (its hello, its proof).
    static constexpr double defaultTimeout = 8.0;

    /// Connects over TCP (no-delay) to a computer found by browsing, and runs the handshake.
    ///
    /// `identity` is the phone's long-term key; `deviceName` goes into its hello when present;
    /// `code` is the pairing code the user typed (pair mode); `trustedKeys` are the 32-byte public
    /// keys of the computers this phone has paired with (connect mode).
    static asio::awaitable<std::shared_ptr<SecureChannel>> connect(HostDevice::Endpoint endpoint,
                                                                    Identity identity,
                                                                    std::optional<std::string> deviceName,
                                                                    HandshakeMode mode,
                                                                    std::optional<std::string> code,
                                                                    std::vector<Bytes> trustedKeys,
                                                                    Clock::Duration timeout = seconds(defaultTimeout));

    /// Connects through the internet relay and runs the handshake in connect mode without a code:
    /// pairing never goes through the relay. The socket is the relay's "/phone" endpoint for the
    /// endpoint's room, with its `token` as the item "token".
    ///
    /// Throws `TetherError::relay` with "Endereço do servidor inválido." before anything is opened
    /// when the address cannot be built; otherwise what `handshake` throws, the relay's refusals
    /// and time limits included (`WebSocketTransport::start`). `transportOptions` carries the
    /// socket's time limits and trust anchors; verification of the relay's certificate stays on.
    static asio::awaitable<std::shared_ptr<SecureChannel>> connectRelay(
        RelayEndpoint endpoint, Identity identity, std::optional<std::string> deviceName,
        std::vector<Bytes> trustedKeys, Clock::Duration timeout = seconds(defaultTimeout),
        WebSocketTransport::Options transportOptions = {});

    /// Where to open the TCP connection for a browsed service: its numeric address (an IPv6
    /// link-local one scoped to the interface it was seen on), else its host name, and its port.
    static FramedConnection::Endpoint tcpEndpoint(const HostDevice::Endpoint& service);

    /// The client half of the handshake over any transport that has not been started yet.
    ///
    /// Throws: the transport's start error unchanged (the transport is left open);
    /// `TetherError::closed` (connect mode) or `pairingNotActive` (pair mode) when no hello comes
    /// within `timeout` or the stream ends; the handshake's errors for an unusable hello or proof
    /// ("código ausente" without a code in pair mode); `notPaired` (connect mode) or `wrongCode`
    /// (pair mode) when the computer's proof does not come in time; "quadro curto" or the
    /// cipher's error when it does not open; `notPaired`, "assinatura inválida" or `wrongCode`
    /// when it does not verify.
    static asio::awaitable<std::shared_ptr<SecureChannel>> handshake(std::shared_ptr<FrameTransport> transport,
                                                                      Identity identity,
                                                                      std::optional<std::string> deviceName,
                                                                      HandshakeMode mode,
                                                                      std::optional<std::string> code,
                                                                      std::vector<Bytes> trustedKeys,
                                                                      Clock::Duration timeout = seconds(defaultTimeout));
};

}  // namespace tetherkit
