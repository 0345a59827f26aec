#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "TetherKit/Link/FrameCipher.hpp"
#include "TetherKit/Transport/FrameReader.hpp"
#include "TetherKit/Transport/FrameTransport.hpp"
#include "TetherKit/Protocol/TetherMessage.hpp"
#include "TetherKit/Support/Bytes.hpp"
#include "TetherKit/Support/Crypto.hpp"

namespace tetherkit {

/// What remains of a connection once its handshake has succeeded: sealed frames in, messages
/// out, and the reverse. Runs over any `FrameTransport` (TCP or the relay).
///
/// Receiving reads through the handshake's own `FrameReader`, so frames that arrived right after
/// the peer's proof are the first messages. A message is opened and decoded when the one
/// consumer asks for it (`next()`); until then its frame waits in the transport's bounded
/// queue, so a consumer that falls behind holds the peer back through TCP instead of letting
/// messages pile up in memory. A plaintext that is no known message is logged and skipped; a
/// frame that does not open ends the stream (no later frame could open either).
///
/// `send` may be called from any thread: encoding happens outside the cipher's lock, and the
/// sealed frame is handed to the transport (which only enqueues) under it, so frames leave in
/// counter order. Always held by `std::shared_ptr`.
class SecureChannel : public std::enable_shared_from_this<SecureChannel> {
public:
    /// Takes over the connection after the handshake: its transport, the handshake's cipher and
    /// reader, and the peer's long-term key; `peerName` is the phone's device name on the
    /// computer's side and none on the phone's. Sends nothing.
    static std::shared_ptr<SecureChannel> create(std::shared_ptr<FrameTransport> transport,
                                                 std::shared_ptr<FrameCipher> cipher, FrameReader reader,
                                                 crypto::PublicKey peerKey, std::optional<std::string> peerName);

    /// A channel whose stream has not ended yet logs its end as it goes.
    ~SecureChannel();
    SecureChannel(const SecureChannel&) = delete;
    SecureChannel& operator=(const SecureChannel&) = delete;

    /// The next received message in frame order, or nothing once the stream has ended (the
    /// transport's frames ended, or a frame did not open). One consumer at a time.
    asio::awaitable<std::optional<TetherMessage>> next();

    /// Encodes, seals and hands one message to the transport; returns at once and never fails
    /// visibly. A message that cannot be encoded or sealed is dropped silently; one whose sealed
    /// frame would exceed `Protocol::maxFrameSize` is dropped with one log line (the peer would
    /// end the connection on it).
    void send(const TetherMessage& message);

    /// Sealed bytes handed to the transport and not yet written to the network: a peer that
    /// reads slowly shows here. Any thread.
    std::size_t pendingBytes() const { return transport_->pendingBytes(); }

    /// Closes the transport; the stream then ends.
    void close();

    const crypto::PublicKey& peerKey() const { return peerKey_; }
    /// The peer key as 32 bytes, as the trusted lists hold it.
    Bytes peerKeyData() const { return Bytes(peerKey_.bytes.begin(), peerKey_.bytes.end()); }
    const std::optional<std::string>& peerName() const { return peerName_; }
    const std::shared_ptr<FrameTransport>& transport() const { return transport_; }

private:
    SecureChannel(std::shared_ptr<FrameTransport> transport, std::shared_ptr<FrameCipher> cipher, FrameReader reader,
                  crypto::PublicKey peerKey, std::optional<std::string> peerName);
    /// Marks the stream ended; logs that once.
    void endStream();

    const std::shared_ptr<FrameTransport> transport_;
    const std::shared_ptr<FrameCipher> cipher_;
    const FrameReader reader_;
    const crypto::PublicKey peerKey_;
    const std::optional<std::string> peerName_;
    std::atomic<bool> ended_{false};
};

}  // namespace tetherkit
