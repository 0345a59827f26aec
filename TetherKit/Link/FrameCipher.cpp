/*
 * Seals and opens frames with a key and a counter for each direction, where the counter supplies
 * the nonce and advances only after success.
 */
#include "TetherKit/Link/FrameCipher.hpp"

#include "TetherKit/Protocol/TetherError.hpp"

namespace tetherkit {

FrameCipher::FrameCipher(crypto::SecretBytes sendKey, crypto::SecretBytes receiveKey)
    : sendKey_(std::move(sendKey)), receiveKey_(std::move(receiveKey)) {}

crypto::aead::Nonce FrameCipher::nonce(std::uint64_t counter) {
    // Counter 258 is 0x0102, so byte 4 becomes 2, byte 5 becomes 1 and the rest stay zero.
    crypto::aead::Nonce bytes{};
    for (std::size_t i = 0; i < 8; ++i) bytes[4 + i] = static_cast<std::byte>((counter >> (8 * i)) & 0xff);
    return bytes;
}

Bytes FrameCipher::seal(ByteView plaintext, const std::function<void(Bytes&&)>& handOver) {
    std::scoped_lock guard(lock_);
    Bytes frame = crypto::aead::seal(sendKey_, nonce(sendCounter_), plaintext);
    // Advancing before the hand-over means that even if `handOver` throws, this nonce is not used
    // for a second frame under the same key.
    ++sendCounter_;
    if (handOver) handOver(std::move(frame));
    return frame;
}

Bytes FrameCipher::open(ByteView sealed) {
    std::scoped_lock guard(lock_);
    if (sealed.size() < crypto::aead::tagSize) throw TetherError::handshake("quadro curto");
    auto plaintext = crypto::aead::open(receiveKey_, nonce(receiveCounter_), sealed);
    if (!plaintext) throw crypto::CryptoError("ChaCha20-Poly1305: the frame did not authenticate");
    // Reached only after the frame authenticated, so a rejected frame leaves the expected nonce
    // unchanged.
    ++receiveCounter_;
    return std::move(*plaintext);
}

std::uint64_t FrameCipher::sendCounter() const {
    std::scoped_lock guard(lock_);
    return sendCounter_;
}

std::uint64_t FrameCipher::receiveCounter() const {
    std::scoped_lock guard(lock_);
    return receiveCounter_;
}

}  // namespace tetherkit
