/*
 * Carries one side through the exchange on shared member state. The hello made first is kept byte
 * for byte; accepting the peer's hello hashes both into a transcript and turns the shared secret
 * into one key per direction. The cipher is built from those keys, and both proofs cover that
 * transcript. The mode given at construction selects signatures or an HMAC keyed by the code.
 * Making and checking a proof use the same static builders with a different role, so both ends
 * arrive at the same bytes.
 */
#include "TetherKit/Link/Handshake.hpp"

#include <algorithm>
#include <cassert>

#include "TetherKit/Link/Hello.hpp"
#include "TetherKit/Protocol/Protocol.hpp"
#include "TetherKit/Protocol/TetherError.hpp"
#include "TetherKit/Support/Text.hpp"

namespace tetherkit {

namespace {

constexpr std::size_t keyLength = crypto::aead::keySize;

// Different labels per role keep a proof from being valid in the other direction: a host signature
// covers "tk-host-1" plus the transcript, so sent back to the host it fails against "tk-client-1".
std::string_view roleLabel(Handshake::Role role) {
    return role == Handshake::Role::client ? Handshake::Labels::clientRole : Handshake::Labels::hostRole;
}

std::string_view confirmationLabel(Handshake::Role role) {
    return role == Handshake::Role::client ? Handshake::Labels::clientConfirmation : Handshake::Labels::hostConfirmation;
}

// Adds no separator or length, so the argument order matters: swapped inputs give other bytes and
// another digest.
Bytes concatenated(ByteView first, ByteView second) {
    Bytes out;
    out.reserve(first.size() + second.size());
    append(out, first);
    append(out, second);
    return out;
}

}  // namespace

Handshake::Handshake(Role role, HandshakeMode mode, Identity identity, std::optional<std::string> deviceName)
    : Handshake(role, mode, std::move(identity), std::move(deviceName), crypto::X25519KeyPair::generate()) {}

Handshake::Handshake(Role role, HandshakeMode mode, Identity identity, std::optional<std::string> deviceName,
                     crypto::X25519KeyPair ephemeral)
    : role_(role),
      mode_(mode),
      identity_(std::move(identity)),
      deviceName_(std::move(deviceName)),
      ephemeral_(std::move(ephemeral)) {}

// A second call replaces ownHello_, so the bytes sent must come from the latest call before
// receive; otherwise the two sides hash different transcripts.
Bytes Handshake::makeHello() {
    Hello hello;
    hello.version = Protocol::helloVersion;
    hello.mode = mode_;
    hello.ephemeral = Bytes(ephemeral_.publicKey().bytes.begin(), ephemeral_.publicKey().bytes.end());
    hello.staticKey = identity_.publicKeyData();
    hello.deviceName = deviceName_;
    ownHello_ = hello.encode();
    return ownHello_;
}

std::optional<HandshakeMode> Handshake::peekMode(ByteView frame) {
    try {
        return Hello::decode(frame).mode;
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

void Handshake::receive(ByteView peerHello) {
    // The transcript covers both hellos; without our own there is nothing to bind the keys to.
    assert(!ownHello_.empty() && "makeHello comes before receive");

    Hello hello;
    try {
        hello = Hello::decode(peerHello);
    } catch (const json::DecodeError&) {
        throw TetherError::handshake("versão incompatível");
    }
    if (hello.version != Protocol::helloVersion) throw TetherError::handshake("versão incompatível");
    // The client makes no such comparison: it proves and verifies by its own mode_, whatever the
    // host's hello says.
    if (role_ == Role::host && hello.mode != mode_) throw TetherError::handshake("modo inesperado");
    const auto peerEphemeral = crypto::PublicKey::from(hello.ephemeral);
    if (!peerEphemeral) throw TetherError::handshake("chave inválida");
    const auto peerStatic = crypto::PublicKey::from(hello.staticKey);
    if (!peerStatic) throw TetherError::handshake("chave inválida");

    crypto::SecretBytes shared;
    try {
        shared = ephemeral_.agree(*peerEphemeral);
    } catch (const crypto::CryptoError&) {
        // A low-order point gives an all-zero secret that an attacker would know as well.
        throw TetherError::handshake("acordo de chaves recusado");
    }

    const bool isClient = role_ == Role::client;
    // Client bytes go first on both sides; if each put its own hello first, the digests and thus
    // the keys would differ. The received bytes are hashed as they came, since encoding the
    // decoded hello again could change the JSON text.
    const auto digest = crypto::sha256(isClient ? concatenated(ownHello_, peerHello) : concatenated(peerHello, ownHello_));
    Bytes transcript(digest.begin(), digest.end());
    // Secret and salt are the same in both calls; only the info label makes the two keys differ.
    auto clientToHost = crypto::hkdfSha256(shared.view(), transcript, asBytes(Labels::clientToHostKey), keyLength);
    auto hostToClient = crypto::hkdfSha256(shared.view(), transcript, asBytes(Labels::hostToClientKey), keyLength);

    // Every check has passed: commit.
    peerHello_ = Bytes(peerHello.begin(), peerHello.end());
    peerStaticKey_ = *peerStatic;
    peerDeviceName_.reset();
    if (hello.deviceName) peerDeviceName_ = text::graphemePrefix(*hello.deviceName, maxPeerNameLength);
    transcript_ = std::move(transcript);
    // The assignment is mirrored by role: what the client seals with clientToHost, the host opens
    // with the same key.
    sendKey_ = isClient ? std::move(clientToHost) : std::move(hostToClient);
    receiveKey_ = isClient ? std::move(hostToClient) : std::move(clientToHost);
}

void Handshake::requireKeys() const {
    if (!sendKey_ || !receiveKey_) throw TetherError::handshake("chaves não derivadas");
}

std::shared_ptr<FrameCipher> Handshake::makeCipher() const {
    requireKeys();
    // The keys are copied, so the handshake keeps its own. Another call would give a second cipher
    // starting again from the same keys and counters, so a link should share one.
    return std::make_shared<FrameCipher>(crypto::SecretBytes(sendKey_->view()), crypto::SecretBytes(receiveKey_->view()));
}

Bytes Handshake::makeProof(const std::optional<std::string>& code) const {
    if (mode_ == HandshakeMode::connect) {
        // Without a transcript the signature would be the same in every session: never make one.
        requireKeys();
        return identity_.sign(authMessage(transcript_, role_));
    }
    if (!code) throw TetherError::handshake("código ausente");
    requireKeys();
    const auto confirmation = pairConfirmation(*code, transcript_, role_);
    return Bytes(confirmation.begin(), confirmation.end());
}

void Handshake::verifyPeer(ByteView proof, const std::vector<Bytes>& trustedKeys, const std::optional<std::string>& code) const {
    // This key is set in the same commit as the transcript and keys, so its presence means they
    // are there too.
    if (!peerStaticKey_) throw TetherError::handshake("sem chave do par");
    const Role peer = peerOf(role_);
    if (mode_ == HandshakeMode::connect) {
        const ByteView peerKey = peerStaticKey_->view();
        const bool trusted = std::ranges::any_of(trustedKeys, [&](const Bytes& key) { return std::ranges::equal(key, peerKey); });
        // Trust is decided by the list, since a valid signature shows only that the peer holds the
        // key it sent. An empty list refuses every peer.
        if (!trusted) throw TetherError::notPaired();
        if (!crypto::verifySignature(*peerStaticKey_, authMessage(transcript_, peer), proof))
            throw TetherError::handshake("assinatura inválida");
        return;
    }
    if (!code) throw TetherError::handshake("código ausente");
    // A match also ties peerStaticKey_ to the code, because the transcript covers the hello that
    // carried it.
    const auto expected = pairConfirmation(*code, transcript_, peer);
    if (!crypto::constantTimeEqual(expected, proof)) throw TetherError::wrongCode();
}

Bytes Handshake::authMessage(ByteView transcript, Role role) {
    return concatenated(asBytes(roleLabel(role)), transcript);
}

crypto::Digest Handshake::pairConfirmation(std::string_view code, ByteView transcript, Role role) {
    // Code "123456" gives the key SHA-256("tk-code-1:123456"); the client's HMAC input is then 14
    // label bytes plus the 32-byte transcript, 46 in all.
    const auto key = crypto::sha256(concatenated(asBytes(Labels::pairingCodePrefix), asBytes(code)));
    return crypto::hmacSha256(key, concatenated(asBytes(confirmationLabel(role)), transcript));
}

std::optional<Bytes> Handshake::peerStaticKeyData() const {
    if (!peerStaticKey_) return std::nullopt;
    return Bytes(peerStaticKey_->bytes.begin(), peerStaticKey_->bytes.end());
}

}  // namespace tetherkit
