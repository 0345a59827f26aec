#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "TetherKit/Link/FrameCipher.hpp"
#include "TetherKit/Protocol/TetherError.hpp"

using namespace tetherkit;

namespace {

crypto::SecretBytes key(std::uint8_t fill) {
    crypto::SecretBytes out(crypto::aead::keySize);
    for (auto& b : out.mutableView()) b = std::byte{fill};
    return out;
}

// Two ends of one connection: what `a` seals, `b` opens, and the other way round.
struct CipherPair {
    FrameCipher a{key(1), key(2)};
    FrameCipher b{key(2), key(1)};
};

TEST(FrameCipher, NonceIsFourZeroBytesThenTheCounterLittleEndian) {
    struct Case {
        std::uint64_t counter;
        std::string hex;
    };
    const Case cases[] = {
        {0, "000000000000000000000000"},
        {1, "000000000100000000000000"},
        {256, "000000000001000000000000"},
        {0x0102030405060708, "000000000807060504030201"},
        {UINT64_MAX, "00000000ffffffffffffffff"},
    };
    for (const auto& c : cases) EXPECT_EQ(hexLower(FrameCipher::nonce(c.counter)), c.hex) << c.counter;
}

TEST(FrameCipher, SealsInOrderAndOpensWhatTheOtherSideSealed) {
    CipherPair pair;
    const auto first = pair.a.seal(asBytes("first"));
    const auto empty = pair.a.seal({});
    EXPECT_EQ(first.size(), 5u + 16u);
    EXPECT_EQ(empty.size(), 16u);  // an empty plaintext is just the tag
    EXPECT_EQ(pair.a.sendCounter(), 2u);
    // The counter is the nonce: the same plaintext never seals the same way twice.
    EXPECT_NE(pair.a.seal(asBytes("first")), first);

    EXPECT_EQ(toString(pair.b.open(first)), "first");
    EXPECT_EQ(pair.b.open(empty), Bytes{});
    EXPECT_EQ(pair.b.receiveCounter(), 2u);
    // Directions have their own keys: a frame does not open on the side that sealed it.
    auto reply = pair.b.seal(asBytes("reply"));
    EXPECT_THROW(pair.b.open(reply), crypto::CryptoError);
    EXPECT_EQ(toString(pair.a.open(reply)), "reply");
}

TEST(FrameCipher, RefusedFramesLeaveTheReceiveCounterAlone) {
    CipherPair pair;
    const auto frame0 = pair.a.seal(asBytes("zero"));
    const auto frame1 = pair.a.seal(asBytes("one"));

    // Shorter than a tag.
    try {
        pair.b.open(ByteView(frame0).first(15));
        FAIL() << "a 15-byte frame opened";
    } catch (const TetherError& error) {
        EXPECT_EQ(error, TetherError::handshake("quadro curto"));
        EXPECT_EQ(error.description(), "Falha na conexão segura: quadro curto");
    }
    EXPECT_EQ(pair.b.receiveCounter(), 0u);

    // Out of order: frame 1 first fails and frame 0 still opens after it.
    EXPECT_THROW(pair.b.open(frame1), crypto::CryptoError);
    EXPECT_EQ(pair.b.receiveCounter(), 0u);
    auto altered = frame0;
    altered.back() ^= std::byte{0x80};
    EXPECT_THROW(pair.b.open(altered), crypto::CryptoError);
    EXPECT_EQ(toString(pair.b.open(frame0)), "zero");

    // Replayed: its nonce is used up.
    EXPECT_THROW(pair.b.open(frame0), crypto::CryptoError);
    EXPECT_EQ(pair.b.receiveCounter(), 1u);
    EXPECT_EQ(toString(pair.b.open(frame1)), "one");
    EXPECT_EQ(pair.b.receiveCounter(), 2u);
}

TEST(FrameCipher, HandOverReceivesTheFrameUnderTheLock) {
    CipherPair pair;
    Bytes handed;
    const auto left = pair.a.seal(asBytes("x"), [&](Bytes&& frame) {
        // Still inside the seal: the counter has moved, and the frame is this seal's.
        handed = std::move(frame);
    });
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(toString(pair.b.open(handed)), "x");
    // A hand-over that does not take the frame leaves it to the return value.
    const auto kept = pair.a.seal(asBytes("y"), [](Bytes&&) {});
    EXPECT_EQ(toString(pair.b.open(kept)), "y");
}

// Two threads seal concurrently; a fake transport collects what the hand-overs give it. The peer
// opens strictly in counter order, so every frame must arrive in the order of its counter.
TEST(FrameCipher, ConcurrentSealsReachTheTransportInCounterOrder) {
    CipherPair pair;
    std::mutex transportLock;
    std::vector<Bytes> transport;
    auto send = [&](Bytes&& frame) {
        std::scoped_lock guard(transportLock);
        transport.push_back(std::move(frame));
    };
    constexpr int perThread = 2000;
    auto sender = [&](char tag) {
        for (int i = 0; i < perThread; ++i) pair.a.seal(asBytes(std::string(1, tag) + std::to_string(i)), send);
    };
    std::thread first(sender, 'a');
    std::thread second(sender, 'b');
    first.join();
    second.join();

    ASSERT_EQ(transport.size(), 2u * perThread);
    int nextA = 0, nextB = 0;
    for (const auto& frame : transport) {
        const auto text = toString(pair.b.open(frame));  // throws at the first gap
        int& next = text[0] == 'a' ? nextA : nextB;
        EXPECT_EQ(text.substr(1), std::to_string(next++));
    }
    EXPECT_EQ(nextA, perThread);
    EXPECT_EQ(nextB, perThread);
}

}  // namespace
