#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "TetherKit/Support/Bytes.hpp"
#include "TetherKit/Support/Crypto.hpp"

namespace tetherkit {

/// ChaCha20-Poly1305 for every frame of one connection after the handshake.
///
/// Each direction has its own key and a counter that is the nonce, so no nonce travels and the
/// peer opens strictly in sealing order. One lock guards both counters. A failed open leaves the
/// receive counter where it was, so after one bad frame no later frame opens either: the owner
/// ends the connection at the first failure.
class FrameCipher {
public:
    /// Both counters start at 0. Made by the handshake from its derived keys.
    FrameCipher(crypto::SecretBytes sendKey, crypto::SecretBytes receiveKey);

    FrameCipher(const FrameCipher&) = delete;
    FrameCipher& operator=(const FrameCipher&) = delete;

    /// Four zero bytes, then the counter least significant byte first.
    static crypto::aead::Nonce nonce(std::uint64_t counter);

    /// Seals `plaintext` with the send counter's nonce and advances the counter; the frame is the
    /// ciphertext followed by the 16-byte tag. A library failure throws crypto::CryptoError and
    /// moves nothing.
    ///
    /// `handOver`, when given, receives the frame while the lock is still held, so frames of this
    /// cipher reach the transport in counter order whatever threads seal them. It must only
    /// enqueue (never block on the network, never call back into this cipher). The frame is
    /// passed as an rvalue: what is returned is what the hand-over left of it (nothing when it
    /// took the frame).
    Bytes seal(ByteView plaintext, const std::function<void(Bytes&&)>& handOver = {});

    /// Opens the next frame of the peer and advances the receive counter. A frame shorter than the
    /// tag throws TetherError::handshake("quadro curto"); a frame that does not authenticate
    /// (altered, replayed, out of order, another key) throws crypto::CryptoError. Neither moves
    /// the counter.
    Bytes open(ByteView sealed);

    /// Frames sealed so far (the counter of the next seal).
    std::uint64_t sendCounter() const;
    /// Frames opened so far (the counter of the next open).
    std::uint64_t receiveCounter() const;

private:
    mutable std::mutex lock_;
    crypto::SecretBytes sendKey_;
    crypto::SecretBytes receiveKey_;
    std::uint64_t sendCounter_ = 0;
    std::uint64_t receiveCounter_ = 0;
};

}  // namespace tetherkit
