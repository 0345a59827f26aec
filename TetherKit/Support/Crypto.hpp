#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>

#include "TetherKit/Support/Bytes.hpp"

/// Small cryptographic interface over OpenSSL 3: typed keys, secrets that wipe themselves, and
/// functions that either succeed or throw CryptoError.
namespace tetherkit::crypto {

class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Secret bytes: move-only, wiped when destroyed or moved from, never compared with ==.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size);
    explicit SecretBytes(ByteView bytes);
    ~SecretBytes();
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    ByteView view() const { return bytes_; }
    std::span<std::byte> mutableView() { return bytes_; }

private:
    void wipe();
    Bytes bytes_;
};

/// A 32-byte public key (X25519 or Ed25519). Public data: comparing it is fine.
struct PublicKey {
    static constexpr std::size_t size = 32;
    std::array<std::byte, size> bytes{};

    /// nullopt unless `raw` is exactly 32 bytes.
    static std::optional<PublicKey> from(ByteView raw);
    ByteView view() const { return bytes; }
    friend bool operator==(const PublicKey&, const PublicKey&) = default;
};

using Digest = std::array<std::byte, 32>;

/// Fills `out` from the system's secure random source.
void randomBytes(std::span<std::byte> out);
/// A uniformly distributed number in [0, upperBound) without modulo bias; upperBound > 0.
std::uint32_t randomUniform(std::uint32_t upperBound);

Digest sha256(ByteView data);
Digest hmacSha256(ByteView key, ByteView data);
/// HKDF-SHA256 extract-and-expand (RFC 5869).
SecretBytes hkdfSha256(ByteView inputKey, ByteView salt, ByteView info, std::size_t length);
/// Equal length and equal bytes, in time independent of where they differ.
bool constantTimeEqual(ByteView a, ByteView b);

/// An X25519 key pair for one key agreement.
class X25519KeyPair {
public:
    static X25519KeyPair generate();
    /// From a 32-byte raw private key (tests with fixed keys).
    static X25519KeyPair fromRawPrivateKey(ByteView raw);
    const PublicKey& publicKey() const { return public_; }
    /// The 32-byte shared secret; throws CryptoError when the library refuses the peer key
    /// (a low-order point such as all zeros).
    SecretBytes agree(const PublicKey& peer) const;

private:
    SecretBytes private_;
    PublicKey public_;
};

/// An Ed25519 signing key.
class SigningKey {
public:
    static constexpr std::size_t rawSize = 32;
    static constexpr std::size_t signatureSize = 64;

    static SigningKey generate();
    /// From the 32-byte raw private key; throws CryptoError on another length.
    static SigningKey fromRawPrivateKey(ByteView raw);

    const PublicKey& publicKey() const { return public_; }
    const SecretBytes& rawPrivateKey() const { return private_; }
    Bytes sign(ByteView message) const;

private:
    SecretBytes private_;
    PublicKey public_;
};

/// True when `signature` is a valid Ed25519 signature of `message` by `key`.
bool verifySignature(const PublicKey& key, ByteView message, ByteView signature);

/// ChaCha20-Poly1305 (RFC 8439) with a 32-byte key and a 12-byte nonce.
namespace aead {
inline constexpr std::size_t keySize = 32;
inline constexpr std::size_t nonceSize = 12;
inline constexpr std::size_t tagSize = 16;
using Nonce = std::array<std::byte, nonceSize>;

/// Ciphertext followed by the 16-byte tag.
Bytes seal(const SecretBytes& key, const Nonce& nonce, ByteView plaintext, ByteView associatedData = {});
/// The plaintext, or nullopt when the tag does not authenticate (or the input is shorter than it).
std::optional<Bytes> open(const SecretBytes& key, const Nonce& nonce, ByteView sealed, ByteView associatedData = {});
}  // namespace aead

}  // namespace tetherkit::crypto
