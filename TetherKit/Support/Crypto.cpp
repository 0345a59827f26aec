/*
 * Wraps OpenSSL for random numbers, hashing, key derivation, key agreement, signatures and
 * authenticated encryption. Key objects keep raw key bytes and build a fresh OpenSSL key for each
 * operation that needs one, so no library handle outlives a call. Failures inside guarded()
 * surface as CryptoError, while verifySignature() and open() report a bad signature or tag as an
 * ordinary result. The calling thread's OpenSSL error queue is shared state: describe() takes the
 * oldest entry and empties the rest.
 */
#include "TetherKit/Support/Crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <limits>

#include "TetherKit/Support/OpenSSL.hpp"

namespace tetherkit::openssl {
namespace {
// Builds the message for a failed call. The oldest queued entry is used because it is nearest the
// cause; the others are dropped so that a later failure cannot report them. Code 0 means OpenSSL
// recorded no reason, and only the call's name remains.
std::string describe(const std::string& call) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return call + " failed";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return call + " failed: " + text;
}
}  // namespace
Error::Error(const std::string& call) : std::runtime_error(describe(call)) {}
}  // namespace tetherkit::openssl

namespace tetherkit::crypto {
namespace ossl = tetherkit::openssl;

namespace {

const unsigned char* u8(ByteView bytes) { return reinterpret_cast<const unsigned char*>(bytes.data()); }
unsigned char* mu8(std::span<std::byte> bytes) { return reinterpret_cast<unsigned char*>(bytes.data()); }

// Runs an OpenSSL step and turns its failure into CryptoError.
template <class F>
auto guarded(F&& step) {
    // Only ossl::Error is translated. A CryptoError thrown inside the step, such as the one for a
    // wrong key length, passes through unchanged.
    try {
        return step();
    } catch (const ossl::Error& e) {
        throw CryptoError(e.what());
    }
}

PublicKey exportPublicKey(EVP_PKEY* key) {
    PublicKey out;
    // Works both ways: the buffer's capacity goes in, the number of bytes written comes back and
    // is checked below.
    std::size_t length = out.bytes.size();
    ossl::check(EVP_PKEY_get_raw_public_key(key, mu8(std::span(out.bytes)), &length), "EVP_PKEY_get_raw_public_key");
    if (length != PublicKey::size) throw CryptoError("unexpected public key length");
    return out;
}

SecretBytes exportPrivateKey(EVP_PKEY* key) {
    // The key is written straight into storage that wipes itself, so it is erased even when a
    // check below throws.
    SecretBytes out(32);
    std::size_t length = out.size();
    ossl::check(EVP_PKEY_get_raw_private_key(key, mu8(out.mutableView()), &length), "EVP_PKEY_get_raw_private_key");
    if (length != 32) throw CryptoError("unexpected private key length");
    return out;
}

ossl::PKey generateKey(int type) {
    ossl::PKeyContext context(ossl::checkPointer(EVP_PKEY_CTX_new_id(type, nullptr), "EVP_PKEY_CTX_new_id"));
    ossl::check(EVP_PKEY_keygen_init(context.get()), "EVP_PKEY_keygen_init");
    EVP_PKEY* key = nullptr;
    // OpenSSL allocates the key and hands over ownership, which the returned PKey takes.
    ossl::check(EVP_PKEY_keygen(context.get(), &key), "EVP_PKEY_keygen");
    return ossl::PKey(key);
}

ossl::PKey privateKeyFrom(int type, ByteView raw) {
    // An empty key, as in a default-constructed SigningKey or X25519KeyPair, also stops here, so
    // sign() and agree() throw instead of working without a key.
    if (raw.size() != 32) throw CryptoError("a private key has 32 bytes");
    return ossl::PKey(ossl::checkPointer(EVP_PKEY_new_raw_private_key(type, nullptr, u8(raw), raw.size()),
                                         "EVP_PKEY_new_raw_private_key"));
}

}  // namespace

// ---- SecretBytes ----

SecretBytes::SecretBytes(std::size_t size) : bytes_(size) {}
SecretBytes::SecretBytes(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}
SecretBytes::~SecretBytes() { wipe(); }
// Moving the vector hands over its buffer without copying the secret; the wipe then makes sure
// that the source is left empty.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.wipe(); }
SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        // The old secret must be erased before the assignment below gives up its buffer.
        wipe();
        bytes_ = std::move(other.bytes_);
        other.wipe();
    }
    return *this;
}
void SecretBytes::wipe() {
    // A plain memset just before memory is released may be optimised away; OPENSSL_cleanse is not.
    // It must run before clear(), after which size() is 0 and nothing would be erased.
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_.clear();
}

// ---- PublicKey ----

std::optional<PublicKey> PublicKey::from(ByteView raw) {
    if (raw.size() != size) return std::nullopt;
    PublicKey key;
    std::copy(raw.begin(), raw.end(), key.bytes.begin());
    return key;
}

// ---- random, hashes, KDF ----

void randomBytes(std::span<std::byte> out) {
    if (out.empty()) return;
    // RAND_bytes takes its length as an int, so a larger request is refused before the cast could
    // change it.
    if (out.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        RAND_bytes(mu8(out), static_cast<int>(out.size())) != 1)
        throw CryptoError("the secure random source failed");
}

std::uint32_t randomUniform(std::uint32_t upperBound) {
    if (upperBound == 0) throw CryptoError("randomUniform needs a positive bound");
    // Reject the top values that would make some results more likely than others.
    const std::uint32_t limit = std::numeric_limits<std::uint32_t>::max() - std::numeric_limits<std::uint32_t>::max() % upperBound;
    // With upperBound 10, the largest value 4294967295 leaves remainder 5, so limit is 4294967290,
    // a multiple of 10. Values up to 4294967289 give each result equally often; the top six are
    // drawn again. The limit is at least half the range for any bound, so two draws or fewer are
    // needed on average.
    for (;;) {
        std::uint32_t value = 0;
        randomBytes(std::as_writable_bytes(std::span(&value, 1)));
        if (value < limit) return value % upperBound;
    }
}

Digest sha256(ByteView data) {
    Digest out;
    unsigned int length = 0;
    guarded([&] {
        // SHA-256 yields exactly the 32 bytes that Digest holds, so the reported length is not
        // needed.
        ossl::check(EVP_Digest(data.data(), data.size(), mu8(std::span(out)), &length, EVP_sha256(), nullptr), "EVP_Digest");
        return 0;
    });
    return out;
}

Digest hmacSha256(ByteView key, ByteView data) {
    return guarded([&] {
        ossl::Mac mac(ossl::checkPointer(EVP_MAC_fetch(nullptr, "HMAC", nullptr), "EVP_MAC_fetch"));
        ossl::MacContext context(ossl::checkPointer(EVP_MAC_CTX_new(mac.get()), "EVP_MAC_CTX_new"));
        // The parameter list stores a pointer to this name, so the array must live until
        // EVP_MAC_init has read it. Length 0 in the list lets OpenSSL measure the string itself.
        char digest[] = "SHA256";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
        // A zero-length key is legal for HMAC; OpenSSL wants a non-null pointer for it.
        static const unsigned char empty = 0;
        ossl::check(EVP_MAC_init(context.get(), key.empty() ? &empty : u8(key), key.size(), params), "EVP_MAC_init");
        ossl::check(EVP_MAC_update(context.get(), u8(data), data.size()), "EVP_MAC_update");
        Digest out;
        std::size_t length = 0;
        ossl::check(EVP_MAC_final(context.get(), mu8(std::span(out)), &length, out.size()), "EVP_MAC_final");
        return out;
    });
}

SecretBytes hkdfSha256(ByteView inputKey, ByteView salt, ByteView info, std::size_t length) {
    return guarded([&] {
        ossl::Kdf kdf(ossl::checkPointer(EVP_KDF_fetch(nullptr, "HKDF", nullptr), "EVP_KDF_fetch"));
        ossl::KdfContext context(ossl::checkPointer(EVP_KDF_CTX_new(kdf.get()), "EVP_KDF_CTX_new"));
        char digest[] = "SHA256";
        static unsigned char empty = 0;
        // The parameters point at the caller's bytes without copying them, so the views must stay
        // valid until the derive call. The cast only satisfies OpenSSL's non-const signature, as
        // these inputs are just read. An empty salt or info becomes a non-null pointer with size
        // 0.
        auto octets = [](const char* name, ByteView bytes) {
            return OSSL_PARAM_construct_octet_string(
                name, bytes.empty() ? &empty : const_cast<unsigned char*>(u8(bytes)), bytes.size());
        };
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
            octets(OSSL_KDF_PARAM_KEY, inputKey),
            octets(OSSL_KDF_PARAM_SALT, salt),
            octets(OSSL_KDF_PARAM_INFO, info),
            OSSL_PARAM_construct_end(),
        };
        // HKDF-SHA256 yields at most 255 blocks of 32 bytes, 8160 bytes in all; a longer request
        // fails in the derive call and surfaces as CryptoError.
        SecretBytes out(length);
        ossl::check(EVP_KDF_derive(context.get(), mu8(out.mutableView()), length, params), "EVP_KDF_derive");
        return out;
    });
}

bool constantTimeEqual(ByteView a, ByteView b) {
    // Lengths are not hidden, since a mismatch returns early. Only the content is compared in
    // constant time: CRYPTO_memcmp goes through the whole range whatever it finds.
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// ---- X25519 ----

X25519KeyPair X25519KeyPair::generate() {
    return guarded([] {
        auto key = generateKey(EVP_PKEY_X25519);
        X25519KeyPair pair;
        // The pair keeps the raw bytes, not the OpenSSL key, which is freed on return; agree()
        // builds a new one from them.
        pair.private_ = exportPrivateKey(key.get());
        pair.public_ = exportPublicKey(key.get());
        return pair;
    });
}

X25519KeyPair X25519KeyPair::fromRawPrivateKey(ByteView raw) {
    return guarded([&] {
        auto key = privateKeyFrom(EVP_PKEY_X25519, raw);
        X25519KeyPair pair;
        pair.private_ = SecretBytes(raw);
        // The public half is computed from the private one, so the caller cannot supply two halves
        // that disagree.
        pair.public_ = exportPublicKey(key.get());
        return pair;
    });
}

// Combines the own private key with the peer's public key; the peer reaches the same 32 bytes from
// its private key and publicKey(). The result is raw curve output and not uniformly random, so
// derive keys from it, for instance with hkdfSha256(), instead of using it directly.
SecretBytes X25519KeyPair::agree(const PublicKey& peer) const {
    return guarded([&] {
        auto own = privateKeyFrom(EVP_PKEY_X25519, private_.view());
        ossl::PKey theirs(ossl::checkPointer(
            EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u8(peer.view()), PublicKey::size),
            "EVP_PKEY_new_raw_public_key"));
        ossl::PKeyContext context(ossl::checkPointer(EVP_PKEY_CTX_new(own.get(), nullptr), "EVP_PKEY_CTX_new"));
        ossl::check(EVP_PKEY_derive_init(context.get()), "EVP_PKEY_derive_init");
        ossl::check(EVP_PKEY_derive_set_peer(context.get(), theirs.get()), "EVP_PKEY_derive_set_peer");
        SecretBytes shared(32);
        std::size_t length = shared.size();
        ossl::check(EVP_PKEY_derive(context.get(), mu8(shared.mutableView()), &length), "EVP_PKEY_derive");
        if (length != 32) throw CryptoError("unexpected shared secret length");
        return shared;
    });
}

// ---- Ed25519 ----

SigningKey SigningKey::generate() {
    return guarded([] {
        auto key = generateKey(EVP_PKEY_ED25519);
        SigningKey out;
        out.private_ = exportPrivateKey(key.get());
        out.public_ = exportPublicKey(key.get());
        return out;
    });
}

// The 32 bytes are the Ed25519 seed. The 64-byte form used by some libraries, seed followed by
// public key, is refused.
SigningKey SigningKey::fromRawPrivateKey(ByteView raw) {
    return guarded([&] {
        auto key = privateKeyFrom(EVP_PKEY_ED25519, raw);
        SigningKey out;
        out.private_ = SecretBytes(raw);
        out.public_ = exportPublicKey(key.get());
        return out;
    });
}

Bytes SigningKey::sign(ByteView message) const {
    return guarded([&] {
        auto key = privateKeyFrom(EVP_PKEY_ED25519, private_.view());
        ossl::DigestContext context(ossl::checkPointer(EVP_MD_CTX_new(), "EVP_MD_CTX_new"));
        // No digest is named because Ed25519 does its own hashing. For the same reason the message
        // goes in whole through EVP_DigestSign, with no separate update calls.
        ossl::check(EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()), "EVP_DigestSignInit");
        Bytes signature(signatureSize);
        std::size_t length = signature.size();
        ossl::check(EVP_DigestSign(context.get(), mu8(std::span(signature)), &length, u8(message), message.size()),
                    "EVP_DigestSign");
        signature.resize(length);
        return signature;
    });
}

// Gives false not only for a mismatch but also for a wrong length, an unusable key or a failed
// setup, so callers need not catch CryptoError.
bool verifySignature(const PublicKey& key, ByteView message, ByteView signature) {
    if (signature.size() != SigningKey::signatureSize) return false;
    ossl::PKey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, u8(key.view()), PublicKey::size));
    ossl::DigestContext context(EVP_MD_CTX_new());
    if (!pkey || !context) {
        ERR_clear_error();
        return false;
    }
    // EVP_DigestVerify can return 0 or a negative value on failure, so only exactly 1 counts as
    // success.
    bool ok = EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
              EVP_DigestVerify(context.get(), u8(signature), signature.size(), u8(message), message.size()) == 1;
    // A rejected signature may leave entries in the thread's error queue; once cleared, they
    // cannot appear in the message of a later, unrelated failure.
    ERR_clear_error();
    return ok;
}

// ---- ChaCha20-Poly1305 ----

namespace aead {

// Follows the order OpenSSL requires: key and nonce, associated data, plaintext, finish, fetch the
// tag. The result is 16 bytes longer than the plaintext, so 5 bytes become 21. The nonce is not
// included; open() needs the same one. Never use a nonce twice with one key: that reveals the XOR
// of the two plaintexts and makes forged tags possible.
Bytes seal(const SecretBytes& key, const Nonce& nonce, ByteView plaintext, ByteView associatedData) {
    if (key.size() != keySize) throw CryptoError("a ChaCha20-Poly1305 key has 32 bytes");
    return guarded([&] {
        ossl::CipherContext context(ossl::checkPointer(EVP_CIPHER_CTX_new(), "EVP_CIPHER_CTX_new"));
        ossl::check(EVP_EncryptInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, u8(key.view()),
                                       u8(std::span(nonce))),
                    "EVP_EncryptInit_ex");
        int length = 0;
        // A null output pointer marks the input as associated data: the tag covers it, but it is
        // neither encrypted nor returned.
        if (!associatedData.empty())
            ossl::check(EVP_EncryptUpdate(context.get(), nullptr, &length, u8(associatedData),
                                          static_cast<int>(associatedData.size())),
                        "EVP_EncryptUpdate");
        Bytes out(plaintext.size() + tagSize);
        int written = 0;
        if (!plaintext.empty()) {
            ossl::check(EVP_EncryptUpdate(context.get(), mu8(std::span(out)), &written, u8(plaintext),
                                          static_cast<int>(plaintext.size())),
                        "EVP_EncryptUpdate");
        }
        int final = 0;
        // Adds no bytes for this stream cipher but completes the tag, so it must run before the
        // tag is read.
        ossl::check(EVP_EncryptFinal_ex(context.get(), mu8(std::span(out)) + written, &final), "EVP_EncryptFinal_ex");
        ossl::check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tagSize),
                                        mu8(std::span(out)) + plaintext.size()),
                    "EVP_CTRL_AEAD_GET_TAG");
        return out;
    });
}

// Reverses seal(). Input that does not authenticate gives nullopt; a wrong key size or a failed
// cipher setup throws.
std::optional<Bytes> open(const SecretBytes& key, const Nonce& nonce, ByteView sealed, ByteView associatedData) {
    if (key.size() != keySize) throw CryptoError("a ChaCha20-Poly1305 key has 32 bytes");
    if (sealed.size() < tagSize) return std::nullopt;
    // A sealed text of 21 bytes splits into 5 of ciphertext and 16 of tag. Exactly 16 bytes is
    // also valid and gives an empty plaintext if the tag matches.
    const auto ciphertext = sealed.first(sealed.size() - tagSize);
    const auto tag = sealed.last(tagSize);
    ossl::CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) throw CryptoError("EVP_CIPHER_CTX_new failed");
    if (EVP_DecryptInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, u8(key.view()), u8(std::span(nonce))) != 1)
        throw CryptoError("EVP_DecryptInit_ex failed");
    int length = 0;
    if (!associatedData.empty() &&
        EVP_DecryptUpdate(context.get(), nullptr, &length, u8(associatedData), static_cast<int>(associatedData.size())) != 1)
        return std::nullopt;
    Bytes out(ciphertext.size());
    int written = 0;
    if (!ciphertext.empty() &&
        EVP_DecryptUpdate(context.get(), mu8(std::span(out)), &written, u8(ciphertext), static_cast<int>(ciphertext.size())) != 1)
        return std::nullopt;
    // The expected tag must be in place before the final step, which compares it with the computed
    // one.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tagSize),
                            const_cast<unsigned char*>(u8(tag))) != 1)
        return std::nullopt;
    int final = 0;
    // Until this succeeds, `out` holds plaintext that nobody has authenticated. On a mismatch it
    // is erased and withheld, so callers cannot act on altered data.
    if (EVP_DecryptFinal_ex(context.get(), mu8(std::span(out)) + written, &final) <= 0) {
        OPENSSL_cleanse(out.data(), out.size());
        ERR_clear_error();
        return std::nullopt;
    }
    return out;
}

}  // namespace aead
}  // namespace tetherkit::crypto
