#include "TetherKit/Link/SecureChannel.hpp"

#include <cassert>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "TetherKit/Protocol/Protocol.hpp"
#include "TetherKit/Support/Json.hpp"
#include "TetherKit/Support/Log.hpp"

namespace tetherkit {

std::shared_ptr<SecureChannel> SecureChannel::create(std::shared_ptr<FrameTransport> transport,
                                                     std::shared_ptr<FrameCipher> cipher, FrameReader reader,
                                                     crypto::PublicKey peerKey, std::optional<std::string> peerName) {
    return std::shared_ptr<SecureChannel>(new SecureChannel(std::move(transport), std::move(cipher), std::move(reader),
                                                            peerKey, std::move(peerName)));
}

SecureChannel::SecureChannel(std::shared_ptr<FrameTransport> transport, std::shared_ptr<FrameCipher> cipher,
                             FrameReader reader, crypto::PublicKey peerKey, std::optional<std::string> peerName)
    : transport_(std::move(transport)),
      cipher_(std::move(cipher)),
      reader_(std::move(reader)),
      peerKey_(peerKey),
      peerName_(std::move(peerName)) {
    assert(transport_ && cipher_);
}

SecureChannel::~SecureChannel() {
    // The consumer let go of a stream that was still open: it ends here.
    endStream();
}

void SecureChannel::endStream() {
    if (!ended_.exchange(true)) log("TetherKit: message stream ended");
}

asio::awaitable<std::optional<TetherMessage>> SecureChannel::next() {
    auto self = shared_from_this();  // alive while the consumer waits
    while (!ended_.load()) {
        std::optional<Bytes> frame = co_await reader_.next();
        if (!frame) {
            endStream();
            break;
        }
        Bytes plaintext;
        try {
            plaintext = cipher_->open(*frame);
        } catch (const std::exception&) {
            // The receive counter did not move, so no later frame could open: the stream ends.
            // The owner closes the transport when it sees the end.
            log("TetherKit: frame failed to decrypt; closing channel", LogLevel::error);
            endStream();
            break;
        }
        std::optional<TetherMessage> message;
        try {
            // Parsed where it lies: a picture's plaintext is close to a megabyte.
            message.emplace(decodeMessage(
                json::parse(std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()))));
        } catch (const std::exception&) {
            // Most likely a case a newer peer knows; the counter has moved on, the next frame opens.
            log("TetherKit: ignoring unknown message (" + std::to_string(plaintext.size()) + " bytes)");
            continue;
        }
        co_return message;
    }
    co_return std::nullopt;
}

void SecureChannel::send(const TetherMessage& message) {
    std::string text;
    try {
        text = json::dump(encodeMessage(message));
    } catch (const std::exception&) {
        return;  // a value without a JSON form (a NaN) is dropped
    }
    // The receiver ends the connection on a frame above the limit; dropping this one message
    // keeps the link. Checked before sealing, so no counter is used up.
    const std::size_t sealedSize = text.size() + crypto::aead::tagSize;
    if (sealedSize > Protocol::maxFrameSize) {
        log("TetherKit: dropping outgoing " + std::string(caseName(message.kind())) + " message of " +
                std::to_string(sealedSize) + " bytes, above the frame limit of " +
                std::to_string(Protocol::maxFrameSize),
            LogLevel::error);
        return;
    }
    try {
        // The hand-over runs under the cipher's lock and only enqueues on the transport.
        cipher_->seal(asBytes(text), [this](Bytes&& frame) { transport_->send(std::move(frame)); });
    } catch (const std::exception&) {
        // Not reported: a lost message shows only in the peer's behaviour.
    }
}

void SecureChannel::close() { transport_->close(); }

}  // namespace tetherkit
