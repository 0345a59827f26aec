#pragma once

#include <memory>

#include "TetherKit/Support/Bytes.hpp"
#include "TetherKit/Support/Crypto.hpp"

namespace tetherkit {

/// A device's long-term Ed25519 key. Its 32-byte raw public key identifies the device in the
/// trusted lists. Copies share one immutable key, wiped when the last copy goes.
class Identity {
public:
    /// A new key from the system's secure random source.
    static Identity generate();
    /// From the stored 32-byte raw private key; throws crypto::CryptoError when the bytes are
    /// not a valid key (another length).
    static Identity fromRawRepresentation(ByteView raw);

    /// The 32-byte raw private key, for the peer store only.
    crypto::SecretBytes rawRepresentation() const { return crypto::SecretBytes(key_->rawPrivateKey().view()); }
    const crypto::PublicKey& publicKey() const { return key_->publicKey(); }
    /// The raw public key as bytes (32).
    Bytes publicKeyData() const { return Bytes(publicKey().bytes.begin(), publicKey().bytes.end()); }
    Bytes sign(ByteView message) const { return key_->sign(message); }

private:
    explicit Identity(crypto::SigningKey key) : key_(std::make_shared<const crypto::SigningKey>(std::move(key))) {}
    std::shared_ptr<const crypto::SigningKey> key_;
};

inline Identity Identity::generate() { return Identity(crypto::SigningKey::generate()); }
inline Identity Identity::fromRawRepresentation(ByteView raw) {
    return Identity(crypto::SigningKey::fromRawPrivateKey(raw));
}

}  // namespace tetherkit
