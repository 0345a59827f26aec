/*
 * Pins the cryptographic wrappers to published test vectors, then checks how they refuse bad
 * input. Data that fails authentication or verification comes back as an empty optional or false,
 * while key material that cannot be used throws CryptoError. Keys and signatures made at run time
 * have no known answer, so they are checked against each other. The random source is checked by
 * its distribution and by two draws differing.
 */
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "TetherKit/Support/Bytes.hpp"
#include "TetherKit/Support/Crypto.hpp"

using namespace tetherkit;
using namespace tetherkit::crypto;

namespace {

// Takes two digits at a time, so the text needs an even length: a last single digit would be left
// out. std::stoi throws on a pair that holds no number.
Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::byte>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// Published vectors: RFC 8439 §2.8.2, RFC 5869 case 1, RFC 8032 test 1, RFC 7748 §6.1.
TEST(Crypto, ChaCha20Poly1305MatchesRfc8439AndRejectsTampering) {
    // 0x80 up to 0x9f gives the 32 key bytes of the vector.
    Bytes rawKey;
    for (int i = 0x80; i < 0xa0; ++i) rawKey.push_back(static_cast<std::byte>(i));
    SecretBytes key(rawKey);
    aead::Nonce nonce;
    auto nonceBytes = fromHex("070000004041424344454647");
    // Copies all twelve bytes without a bounds check, so the nonce must be at least that long.
    std::copy(nonceBytes.begin(), nonceBytes.end(), nonce.begin());
    auto aad = fromHex("50515253c0c1c2c3c4c5c6c7");
    std::string plaintext =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.";
    auto sealed = aead::seal(key, nonce, asBytes(plaintext), aad);
    // The sealed form is the ciphertext with the 16-byte tag behind it. This must hold before
    // first(16) and last(16) below are taken.
    ASSERT_EQ(sealed.size(), plaintext.size() + 16);
    EXPECT_EQ(hexLower(ByteView(sealed).first(16)), "d31a8d34648e60db7b86afbc53ef7ec2");
    EXPECT_EQ(hexLower(ByteView(sealed).last(16)), "1ae10b594f09e26a7e902ecbd0600691");
    EXPECT_EQ(toString(*aead::open(key, nonce, sealed, aad)), plaintext);

    auto flipped = sealed;
    // Changes one bit of the ciphertext and leaves the tag alone; open must give nothing back, not
    // a plaintext with one wrong letter.
    flipped[3] ^= std::byte{1};
    EXPECT_EQ(aead::open(key, nonce, flipped, aad), std::nullopt);
    EXPECT_EQ(aead::open(key, nonce, sealed, {}), std::nullopt);                        // other associated data
    EXPECT_EQ(aead::open(key, nonce, ByteView(sealed).first(15), aad), std::nullopt);  // shorter than a tag

    // An empty plaintext seals to exactly the tag.
    auto empty = aead::seal(key, nonce, {});
    EXPECT_EQ(hexLower(empty), "a0784d7a4716f3feb4f64e7f4b39bf04");
    // Success with no content is an optional holding empty Bytes, which differs from the nullopt
    // of a failure.
    EXPECT_EQ(aead::open(key, nonce, empty), Bytes{});
}

TEST(Crypto, HashesAndKeyDerivation) {
    EXPECT_EQ(hexLower(sha256(asBytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hexLower(hmacSha256(asBytes("key"), asBytes("The quick brown fox jumps over the lazy dog"))),
              "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
    // The arguments are input key, salt, info and output length. 42 bytes need a second 32-byte
    // SHA-256 block, of which ten bytes are used, so the chaining between blocks is tested too.
    auto okm = hkdfSha256(fromHex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), fromHex("000102030405060708090a0b0c"),
                          fromHex("f0f1f2f3f4f5f6f7f8f9"), 42);
    EXPECT_EQ(hexLower(okm.view()),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    EXPECT_TRUE(constantTimeEqual(asBytes("abc"), asBytes("abc")));
    EXPECT_FALSE(constantTimeEqual(asBytes("abc"), asBytes("abd")));
    // Different lengths compare as unequal, even when one text is the start of the other.
    EXPECT_FALSE(constantTimeEqual(asBytes("abc"), asBytes("ab")));
}

TEST(Crypto, Ed25519SignsAndVerifies) {
    auto key = SigningKey::fromRawPrivateKey(fromHex("9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f"));
    EXPECT_EQ(hexLower(key.publicKey().view()), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    // Ed25519 signatures are deterministic, so the signature of the empty message can be compared
    // with a fixed text.
    auto signature = key.sign({});
    EXPECT_EQ(hexLower(signature),
              "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    EXPECT_TRUE(verifySignature(key.publicKey(), {}, signature));
    EXPECT_FALSE(verifySignature(key.publicKey(), asBytes("x"), signature));
    // A signature one byte short is answered with false, whereas the 31-byte private key below
    // throws.
    EXPECT_FALSE(verifySignature(key.publicKey(), {}, ByteView(signature).first(63)));
    auto other = SigningKey::generate();
    EXPECT_FALSE(verifySignature(other.publicKey(), {}, signature));
    EXPECT_THROW(SigningKey::fromRawPrivateKey(ByteView(signature).first(31)), CryptoError);
    // A generated key must survive export and import: the same public key has to follow from the
    // raw private bytes.
    auto reloaded = SigningKey::fromRawPrivateKey(other.rawPrivateKey().view());
    EXPECT_EQ(reloaded.publicKey(), other.publicKey());
}

TEST(Crypto, X25519AgreesAndRefusesLowOrderKeys) {
    auto alice = X25519KeyPair::fromRawPrivateKey(fromHex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
    auto bob = X25519KeyPair::fromRawPrivateKey(fromHex("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6"));
    EXPECT_EQ(hexLower(alice.publicKey().view()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    // Each side combines its own private key with the other's public key, and both must reach the
    // same secret.
    EXPECT_EQ(hexLower(alice.agree(bob.publicKey()).view()),
              "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    EXPECT_EQ(hexLower(bob.agree(alice.publicKey()).view()),
              "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    EXPECT_THROW(alice.agree(PublicKey{}), CryptoError);  // all zeros: low order
    // A public key of the wrong length gives an empty result here, not an exception.
    EXPECT_FALSE(PublicKey::from(fromHex("00")));
}

TEST(Crypto, RandomUniformCoversTheRangeWithoutBias) {
    std::map<std::uint32_t, int> counts;
    for (int i = 0; i < 6000; ++i) ++counts[randomUniform(6)];
    // Six distinct values that are all below 6 can only be 0 to 5. With 6000 draws a count strays
    // from 1000 by about 29 (one standard deviation), so a fair source practically never falls to
    // 800.
    ASSERT_EQ(counts.size(), 6u);
    for (auto [value, count] : counts) {
        EXPECT_LT(value, 6u);
        EXPECT_GT(count, 800);  // expected 1000; a stuck or biased source falls far below
    }
    // Both arrays start out equal, so a randomBytes that wrote nothing would fail the comparison.
    std::array<std::byte, 32> a{}, b{};
    randomBytes(a);
    randomBytes(b);
    EXPECT_NE(a, b);
}

}  // namespace
