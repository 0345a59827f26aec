/*
 * Runs both ends of a `SecureChannel` against each other over loopback TCP and checks messages,
 * log lines and cipher counters. The fixture links two `FramedConnection`s, gives each side a
 * `FrameCipher` with matching keys, and `connect()` exchanges one sealed proof per direction
 * before the tests use the channels. A message is encoded and sealed by one channel, travels as a
 * frame, and is opened and decoded when the other side asks for its next one. Each direction has
 * its own counter that must stay in step at both ends, so frames have to arrive in the order they
 * were sealed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../Transport/Loopback.hpp"
#include "TetherKit/Link/FrameCipher.hpp"
#include "TetherKit/Transport/FrameReader.hpp"
#include "TetherKit/Transport/FramedConnection.hpp"
#include "TetherKit/Link/SecureChannel.hpp"
#include "TetherKit/Protocol/Protocol.hpp"
#include "TetherKit/Protocol/TetherMessage.hpp"
#include "TetherKit/Support/Json.hpp"
#include "TetherKit/Support/Log.hpp"

using namespace tetherkit;
using namespace tetherkit::testing;
using namespace std::chrono_literals;

namespace {

// The tests compare these lines as whole strings, so a change of wording in the channel must be
// repeated here.
const std::string ended = "TetherKit: message stream ended";
const std::string failedToDecrypt = "TetherKit: frame failed to decrypt; closing channel";

crypto::SecretBytes randomKey() {
    crypto::SecretBytes key(crypto::aead::keySize);
    crypto::randomBytes(key.mutableView());
    return key;
}

// The result serves only as a recognisable peer identity; the ciphers get their keys from
// `randomKey()` and encryption does not depend on this value.
crypto::PublicKey keyOf(unsigned char fill) {
    crypto::PublicKey key;
    key.bytes.fill(std::byte{fill});
    return key;
}

// Both ends of one link over loopback TCP, as the handshake leaves them: each side has sealed
// and opened one proof (counters at 1), each reads through the reader its handshake used.
class ChannelPair : public ::testing::Test {
protected:
    void SetUp() override {
        phoneConnection = std::make_shared<FramedConnection>(listener.endpoint(), runtime.executor());
        // Runs on the runtime's threads so that this thread can go on to accept the connection.
        // The later `get()` rethrows anything `start()` threw.
        auto started = asio::co_spawn(runtime.executor(), phoneConnection->start(), asio::use_future);
        macConnection = std::make_shared<FramedConnection>(listener.accept());
        await(runtime.executor(), macConnection->start());
        ASSERT_EQ(started.wait_for(patience), std::future_status::ready);
        started.get();

        // One key per direction. The two ciphers take them in opposite order, so what one side
        // seals the other can open; the same order on both would make every proof fail.
        auto upstream = randomKey(), downstream = randomKey();
        phoneCipher = std::make_shared<FrameCipher>(crypto::SecretBytes(upstream.view()), crypto::SecretBytes(downstream.view()));
        macCipher = std::make_shared<FrameCipher>(crypto::SecretBytes(downstream.view()), crypto::SecretBytes(upstream.view()));
        phoneReader.emplace(phoneConnection->frames());
        macReader.emplace(macConnection->frames());
    }

    // The phone sends its proof and takes its channel at once; `beforeMac` runs before the
    // computer has even read that proof.
    void connect(const std::function<void()>& beforeMac = {}) {
        phoneConnection->send(phoneCipher->seal(asBytes("phone proof")));
        // Creating the channel must not take a frame by itself: the computer's proof is still read
        // through `phoneReader` further down.
        phone = SecureChannel::create(phoneConnection, phoneCipher, *phoneReader, keyOf(0xBB), std::nullopt);
        if (beforeMac) beforeMac();

        auto proof = await(runtime.executor(), macReader->next(8s));
        ASSERT_TRUE(proof);
        ASSERT_EQ(macCipher->open(*proof), toBytes("phone proof"));
        macConnection->send(macCipher->seal(asBytes("mac proof")));
        mac = SecureChannel::create(macConnection, macCipher, *macReader, keyOf(0xAA), "iPhone de Ana");

        auto macProof = await(runtime.executor(), phoneReader->next(8s));
        ASSERT_TRUE(macProof);
        ASSERT_EQ(phoneCipher->open(*macProof), toBytes("mac proof"));
    }

    // Drops the link (and the lines its end logs) and makes a new one.
    void relink() {
        // The old channels log their end as they go, so the log is cleared last. `SetUp()` then
        // supplies fresh keys, ciphers and readers, which puts all counters back to zero.
        phone.reset();
        mac.reset();
        phoneConnection.reset();
        macConnection.reset();
        SetUp();
        logs.clear();
    }

    // Seals any plaintext on the phone's side, as a peer with other ideas about messages would.
    void phoneSendsPlaintext(std::string_view plaintext) {
        // Skips only the message encoding. The frame is sealed with the phone's own cipher, so it
        // opens normally at the other end and uses a counter like any message.
        phoneCipher->seal(asBytes(plaintext), [&](Bytes&& frame) { phoneConnection->send(std::move(frame)); });
    }

    std::optional<TetherMessage> macNext() { return await(runtime.executor(), mac->next()); }
    std::optional<TetherMessage> phoneNext() { return await(runtime.executor(), phone->next()); }

    std::vector<std::string> logLines() const { return logs.linesStartingWith("TetherKit:"); }

    // Members are destroyed in reverse order: the channels go first, then the connections, while
    // the runtime and this sink still exist.
    CapturingLogSink logs;
    Runtime runtime{4};
    Listener listener{runtime.executor()};
    std::shared_ptr<FramedConnection> phoneConnection, macConnection;
    std::shared_ptr<FrameCipher> phoneCipher, macCipher;
    std::optional<FrameReader> phoneReader, macReader;
    std::shared_ptr<SecureChannel> phone, mac;
};

TEST_F(ChannelPair, CarriesMessagesBothWaysStartingWithFramesSentRightAfterTheProof) {
    connect([&] {
        phone->send(message::Text{"sent before the computer read the proof"});
        phone->send(message::Ping{});
    });
    EXPECT_EQ(mac->peerName(), "iPhone de Ana");
    EXPECT_EQ(phone->peerName(), std::nullopt);
    EXPECT_EQ(mac->peerKey(), keyOf(0xAA));
    EXPECT_EQ(mac->peerKeyData(), Bytes(32, std::byte{0xAA}));

    EXPECT_EQ(macNext(), TetherMessage(message::Text{"sent before the computer read the proof"}));
    EXPECT_EQ(macNext(), TetherMessage(message::Ping{}));
    mac->send(message::Pong{});
    EXPECT_EQ(phoneNext(), TetherMessage(message::Pong{}));
    // The proof took counter 0 of each direction; the messages came after it.
    EXPECT_EQ(phoneCipher->sendCounter(), 3u);
    // One proof plus the text and the ping make three. The pong belongs to the other direction and
    // does not count here.
    EXPECT_EQ(macCipher->receiveCounter(), 3u);
    EXPECT_TRUE(logLines().empty());
}

TEST_F(ChannelPair, UndecodablePlaintextsAreSkippedWithOneLineEachAndTheNextMessageArrives) {
    connect();
    // These all decrypt correctly and fail only at decoding, so the counters stay in step and the
    // stream survives. The log gives just the size: "not json at all" is reported as 15 bytes.
    const std::vector<std::string> plaintexts{
        R"({"futureFeature":{"level":3}})",  // a case this side does not know
        "not json at all",
        R"({"click":{"count":2}})",          // a known case without its required value
        "{}",                                // no case
        R"({"ping":{},"pong":{}})",          // two cases
    };
    for (const auto& plaintext : plaintexts) phoneSendsPlaintext(plaintext);
    phone->send(message::Notice{"still here"});

    // A single call has to pass over all five bad plaintexts before it returns the notice.
    EXPECT_EQ(macNext(), TetherMessage(message::Notice{"still here"}));
    std::vector<std::string> expected;
    for (const auto& plaintext : plaintexts)
        expected.push_back("TetherKit: ignoring unknown message (" + std::to_string(plaintext.size()) + " bytes)");
    EXPECT_EQ(logLines(), expected);
}

// `make` receives the phone's live cipher, so a case can use the right keys and also move the send
// counter.
struct BadFrame {
    const char* name;
    std::function<Bytes(FrameCipher&)> make;
};

TEST_F(ChannelPair, AFrameThatDoesNotOpenEndsTheStreamWithTwoLinesInOrder) {
    const std::vector<BadFrame> cases{
        {"altered", [](FrameCipher& cipher) {
             Bytes frame = cipher.seal(asBytes(R"({"ping":{}})"));
             // One flipped bit is enough, because the tag authenticates the whole frame.
             frame[3] ^= std::byte{0x01};
             return frame;
         }},
        {"shorter than a tag", [](FrameCipher&) { return Bytes(15, std::byte{7}); }},
        {"sealed with a skipped counter", [](FrameCipher& cipher) {
             // The proof took counter 0 and the ping 1. This discarded frame takes 2, so the
             // returned one is sealed with 3 while the computer still expects 2.
             cipher.seal(asBytes("lost"));
             return cipher.seal(asBytes(R"({"ping":{}})"));
         }},
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.name);
        // Each case ends its stream for good, so the next one needs a new link and an empty log.
        relink();
        connect();
        phone->send(message::Ping{});
        phoneConnection->send(bad.make(*phoneCipher));
        phone->send(message::Pong{});  // never opens: the counter is stuck behind the bad frame

        // The ping was sealed before the bad frame and must still be delivered; the failure
        // affects only what comes after it.
        EXPECT_EQ(macNext(), TetherMessage(message::Ping{}));
        EXPECT_EQ(macNext(), std::nullopt);
        EXPECT_EQ(macNext(), std::nullopt);  // stays ended, nothing more is logged
        EXPECT_EQ(logLines(), (std::vector<std::string>{failedToDecrypt, ended}));
    }
}

TEST_F(ChannelPair, ThePeerEndingTheConnectionLogsOnlyTheEndOfTheStream) {
    connect();
    phone->send(message::Ping{});
    phone->close();
    // Closing right after a send must not lose the message already on its way.
    EXPECT_EQ(macNext(), TetherMessage(message::Ping{}));
    EXPECT_EQ(macNext(), std::nullopt);
    EXPECT_EQ(logLines(), std::vector<std::string>{ended});
}

TEST_F(ChannelPair, AConsumerThatLetsGoEndsTheStreamWithOneLine) {
    connect();
    phone->send(message::Ping{});
    EXPECT_EQ(macNext(), TetherMessage(message::Ping{}));
    phone->send(message::Ping{});  // never read
    mac.reset();
    // Nothing is awaited in between, so the line has to be logged by the time `reset()` returns,
    // even with a ping left unread.
    EXPECT_EQ(logLines(), std::vector<std::string>{ended});
}

// Sealing and queueing must be one step across threads. If one thread sealed with counter 5 and
// another with 6 but 6 were queued first, the computer would fail to open it and end the stream.
TEST_F(ChannelPair, TwoThreadsSendingAThousandMessagesEachAreAllOpenedInOrder) {
    connect();
    constexpr int perThread = 1000;
    auto sender = [&](char tag) {
        for (int i = 0; i < perThread; ++i) phone->send(message::Text{std::string(1, tag) + std::to_string(i)});
    };
    std::thread a(sender, 'a'), b(sender, 'b');
    a.join();
    b.join();
    int nextA = 0, nextB = 0;
    for (int n = 0; n < 2 * perThread; ++n) {
        auto message = macNext();
        ASSERT_TRUE(message) << "after " << n << " messages";
        const auto* text = message->getIf<message::Text>();
        ASSERT_NE(text, nullptr);
        // The threads may interleave in any way, but each one's own numbers must arrive without
        // gaps. The reference makes the increment below advance the count of the thread that sent
        // this text.
        int& expected = text->value[0] == 'a' ? nextA : nextB;
        ASSERT_EQ(text->value.substr(1), std::to_string(expected));
        ++expected;
    }
    EXPECT_EQ(nextA, perThread);
    EXPECT_EQ(nextB, perThread);
    EXPECT_EQ(macCipher->receiveCounter(), 1u + 2 * perThread);
    EXPECT_TRUE(logLines().empty());
}

// The largest message that fits goes out; one byte more is dropped on the sending side with one
// line that carries no content, and the link goes on.
TEST_F(ChannelPair, AMessageTooLargeForOneFrameIsDroppedAndTheLinkStaysUsable) {
    connect();
    // The JSON around an empty text. The letters used below need no escaping, so each adds exactly
    // one byte.
    const std::size_t overhead = json::dump(encodeMessage(message::Text{""})).size();
    // The limit covers the sealed frame, tag included: overhead, text and tag together come to
    // exactly `maxFrameSize`.
    const std::size_t fits = Protocol::maxFrameSize - crypto::aead::tagSize - overhead;
    const std::string largest(fits, 'x'), tooLarge(fits + 1, 'y');

    // Sent first, so that a dropped message which used a counter or ended the channel would also
    // stop the two after it.
    phone->send(message::Text{tooLarge});
    phone->send(message::Text{largest});
    phone->send(message::Ping{});

    auto first = macNext();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->is<message::Text>());
    EXPECT_EQ(first->getIf<message::Text>()->value.size(), fits);
    EXPECT_EQ(macNext(), TetherMessage(message::Ping{}));
    EXPECT_EQ(phoneCipher->sendCounter(), 3u);  // the dropped message used no counter

    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    // The reported size is that of the sealed frame, one byte above the limit, or 1048577.
    EXPECT_EQ(lines[0], "TetherKit: dropping outgoing text message of " + std::to_string(Protocol::maxFrameSize + 1) +
                            " bytes, above the frame limit of 1048576");
    EXPECT_EQ(lines[0].find("yyyy"), std::string::npos);
}

TEST_F(ChannelPair, AMessageWithoutAJsonFormIsDroppedSilently) {
    connect();
    // JSON has no way to write NaN, so this message cannot be encoded. Unlike an oversized one it
    // leaves no log line, and the next move arrives as usual.
    phone->send(message::MouseMove{std::numeric_limits<double>::quiet_NaN(), 1.0});
    phone->send(message::MouseMove{2.0, 3.0});
    EXPECT_EQ(macNext(), TetherMessage(message::MouseMove{2.0, 3.0}));
    EXPECT_TRUE(logLines().empty());
}

}  // namespace
