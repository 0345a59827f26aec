#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TetherKit/Link/FrameCipher.hpp"
#include "TetherKit/Link/HandshakeMode.hpp"
#include "TetherKit/Link/Identity.hpp"
#include "TetherKit/Support/Bytes.hpp"
#include "TetherKit/Support/Crypto.hpp"

namespace tetherkit {

/// One side's state of the key exchange that opens every link.
///
/// Each side sends a plain JSON hello with a fresh X25519 key and its long-term Ed25519 key; both
/// derive one ChaCha20-Poly1305 key per direction from the shared secret, salted with the
/// transcript (SHA-256 of the client's hello bytes, then the host's, exactly as they travelled);
/// then each side proves itself in its first sealed frame: by signing the transcript (connect
/// mode) or by an HMAC of it keyed by the pairing code (pair mode).
///
/// Confined to the one task that drives the connection; no lock. Every failure is a TetherError
/// whose description is shown to the user; checks run before any state changes.
class Handshake {
public:
    /// The client is the phone, which connects and sends its hello first; the host is the computer.
    enum class Role { client, host };

    /// The fixed ASCII texts mixed into the exchange. Both ends of the link must use exactly these.
    struct Labels {
        /// Prefix of what the client signs (connect mode).
        static constexpr std::string_view clientRole = "tk-client-1";
        /// Prefix of what the host signs (connect mode).
        static constexpr std::string_view hostRole = "tk-host-1";
        /// Put in front of the pairing code before it is hashed into the HMAC key (pair mode).
        static constexpr std::string_view pairingCodePrefix = "tk-code-1:";
        /// Prefix of what the client authenticates with the HMAC (pair mode).
        static constexpr std::string_view clientConfirmation = "tk-pair-client";
        /// Prefix of what the host authenticates with the HMAC (pair mode).
        static constexpr std::string_view hostConfirmation = "tk-pair-host";
        /// HKDF info of the key the client seals with and the host opens with.
        static constexpr std::string_view clientToHostKey = "tk-key-c2h-1";
        /// HKDF info of the key the host seals with and the client opens with.
        static constexpr std::string_view hostToClientKey = "tk-key-h2c-1";

        static_assert(clientRole.size() == 11);
        static_assert(hostRole.size() == 9);
        static_assert(pairingCodePrefix.size() == 10);
        static_assert(clientConfirmation.size() == 14);
        static_assert(hostConfirmation.size() == 12);
        static_assert(clientToHostKey.size() == 12);
        static_assert(hostToClientKey.size() == 12);
    };

    /// Longest peer name kept, in user-perceived characters.
    static constexpr std::size_t maxPeerNameLength = 60;

    /// A handshake with a fresh ephemeral key from the system's secure random source.
    Handshake(Role role, HandshakeMode mode, Identity identity, std::optional<std::string> deviceName);
    /// The same with a given ephemeral key (known-answer tests only: a key must never be reused).
    Handshake(Role role, HandshakeMode mode, Identity identity, std::optional<std::string> deviceName,
              crypto::X25519KeyPair ephemeral);

    /// This side's hello as the exact bytes to send as one frame; they are kept for the transcript.
    /// Throws json::EncodeError when the device name is not valid UTF-8.
    Bytes makeHello();

    /// The mode of a hello, or nothing when the bytes are not a hello. The version is not checked
    /// here: the host learns the mode of the phone's first frame before deciding anything.
    static std::optional<HandshakeMode> peekMode(ByteView frame);

    /// Accepts the peer's hello: checks version, mode (host only) and keys, keeps the peer's key
    /// and name, forms the transcript and derives both keys. Call after makeHello. Throws
    /// TetherError::handshake with "versão incompatível" (not a hello, or another version),
    /// "modo inesperado" (host only), "chave inválida" (a key that is not 32 bytes) or
    /// "acordo de chaves recusado" (an ephemeral key the key agreement refuses, such as a
    /// low-order point); nothing changes then.
    void receive(ByteView peerHello);

    /// A new cipher over the derived keys, both counters 0. Throws TetherError::handshake
    /// "chaves não derivadas" before receive.
    std::shared_ptr<FrameCipher> makeCipher() const;

    /// This side's proof, to be sealed as its first frame: connect mode signs the role label and
    /// the transcript (a code is ignored); pair mode gives the HMAC of the confirmation label and
    /// the transcript under the code. Throws TetherError::handshake "código ausente" in pair mode
    /// without a code, and "chaves não derivadas" before receive.
    Bytes makeProof(const std::optional<std::string>& code) const;

    /// Checks the peer's opened proof with the peer's labels. Throws TetherError::handshake
    /// "sem chave do par" before a hello was accepted; in connect mode TetherError::notPaired when
    /// the peer's key is not among `trustedKeys` (before the signature is looked at) and
    /// TetherError::handshake "assinatura inválida" for a bad signature; in pair mode
    /// TetherError::handshake "código ausente" without a code and TetherError::wrongCode when the
    /// HMAC differs (compared in constant time; another length differs too).
    void verifyPeer(ByteView proof, const std::vector<Bytes>& trustedKeys, const std::optional<std::string>& code) const;

    /// The role label of `role` followed by the transcript: what that role signs.
    static Bytes authMessage(ByteView transcript, Role role);
    /// HMAC-SHA256 under SHA-256(pairing-code prefix ‖ code) of the role's confirmation label
    /// followed by the transcript.
    static crypto::Digest pairConfirmation(std::string_view code, ByteView transcript, Role role);

    Role role() const { return role_; }
    HandshakeMode mode() const { return mode_; }
    /// The peer's long-term public key from its accepted hello.
    const std::optional<crypto::PublicKey>& peerStaticKey() const { return peerStaticKey_; }
    /// The same key as 32 bytes, as the trusted lists hold it.
    std::optional<Bytes> peerStaticKeyData() const;
    /// The peer's name cut to its first 60 user-perceived characters; none when it sent none.
    const std::optional<std::string>& peerDeviceName() const { return peerDeviceName_; }
    /// SHA-256 of client hello ‖ host hello (32 bytes); empty until receive.
    const Bytes& transcript() const { return transcript_; }

private:
    static Role peerOf(Role role) { return role == Role::client ? Role::host : Role::client; }
    void requireKeys() const;

    Role role_;
    HandshakeMode mode_;
    Identity identity_;
    std::optional<std::string> deviceName_;
    std::optional<std::string> peerDeviceName_;
    crypto::X25519KeyPair ephemeral_;
    Bytes ownHello_;
    std::optional<Bytes> peerHello_;
    std::optional<crypto::PublicKey> peerStaticKey_;
    Bytes transcript_;
    std::optional<crypto::SecretBytes> sendKey_;
    std::optional<crypto::SecretBytes> receiveKey_;
};

}  // namespace tetherkit
