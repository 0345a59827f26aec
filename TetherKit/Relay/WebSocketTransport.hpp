#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/url/url.hpp>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "TetherKit/Transport/FrameStream.hpp"
#include "TetherKit/Transport/FrameTransport.hpp"
#include "TetherKit/Protocol/TetherError.hpp"
#include "TetherKit/Relay/OpenGate.hpp"
#include "TetherKit/Relay/WebSocketTask.hpp"
#include "TetherKit/Support/Bytes.hpp"
#include "TetherKit/Support/Clock.hpp"

namespace tetherkit {

/// The relay's `FrameTransport`: one frame per binary WebSocket message on a "/session" or
/// "/phone" socket, after the relay's start-up exchange. Made with `create`, always held by
/// `std::shared_ptr`; started once, never reopened.
class WebSocketTransport final : public FrameTransport, public std::enable_shared_from_this<WebSocketTransport> {
public:
    struct Options {
        /// Limit for the socket to open (connection, TLS, upgrade).
        Clock::Duration openTimeout = seconds(10.0);
        /// Limit for each message of the start-up exchange.
        Clock::Duration messageTimeout = seconds(15.0);
        /// Limit for the whole start, counted from the call of `start()`, so that a relay that
        /// keeps sending messages the exchange ignores cannot hold it forever.
        Clock::Duration startDeadline = seconds(60.0);
        /// The largest incoming message; a larger one ends `frames()`.
        std::size_t maximumMessageSize = 2'097'152;
        /// How long `close()` lets queued frames and the closing handshake take.
        Clock::Duration closeTimeout = seconds(2.0);
        /// Unread payload bytes above which the socket is not read until the reader catches up.
        std::size_t pauseThreshold = FrameStream::defaultPauseThreshold;
        /// Trust anchors for "wss"; null means the system's trust store. Verification of the
        /// chain and of the host name is always on.
        std::shared_ptr<asio::ssl::context> tls;
        /// Where the socket's work runs; empty means the shared runtime.
        asio::any_io_executor executor;
    };

    /// The transport for one endpoint address (`RelayEndpoint::makeURL`); opens nothing.
    static std::shared_ptr<WebSocketTransport> create(boost::urls::url url);
    static std::shared_ptr<WebSocketTransport> create(boost::urls::url url, Options options);
    ~WebSocketTransport() override;
    WebSocketTransport(const WebSocketTransport&) = delete;
    WebSocketTransport& operator=(const WebSocketTransport&) = delete;

    const boost::urls::url& url() const { return url_; }

    std::shared_ptr<FrameStream> frames() override { return frames_; }

    /// Opens the socket and completes the start-up exchange: a binary first message is the
    /// first frame; `{"ready":true}` starts the frames; `{"error":<reason>}` fails with
    /// `relayErrorText(reason)`; any other message is ignored. Throws the socket's error when it
    /// fails to open or a receive fails, `TetherError::closed` when `close()` came first, and
    /// `TetherError::relay` on a time limit. A failed start closes the socket.
    asio::awaitable<void> start() override;

    /// Sends one binary message; nothing before `start()` or after `close()`.
    void send(Bytes payload) override;

    /// The socket's queued bytes not yet written; 0 before `start()`.
    std::size_t pendingBytes() const override;

    /// Closes the socket with code 1001 and ends `frames()`. Idempotent.
    void close() override;

    /// The user-visible error for a relay's refusal reason.
    static TetherError relayErrorText(std::string_view reason);

    /// What one text message of the start-up exchange says.
    struct StartReply {
        enum class Kind { ignored, ready, refused };
        Kind kind = Kind::ignored;
        /// The refusal reason, for `refused`.
        std::string reason;
    };
    /// Reads a text message of the start-up exchange: an object whose "ready" is true is
    /// `ready` (looked at first); else one whose "error" is a string is `refused`; anything else,
    /// including text that is not JSON, is `ignored`.
    static StartReply readStartReply(std::string_view text);

private:
    WebSocketTransport(boost::urls::url url, Options options);

    // The start as a coroutine that owns the transport from the moment it is made.
    static asio::awaitable<void> run(std::shared_ptr<WebSocketTransport> self);
    asio::awaitable<void> exchange(std::shared_ptr<WebSocketTask> task, std::shared_ptr<OpenGate> gate,
                                   Clock::TimePoint deadline);
    void receiveNext();
    bool isClosed() const;

    const boost::urls::url url_;
    const Options options_;
    const std::shared_ptr<FrameStream> frames_;

    mutable std::mutex mutex_;
    bool started_ = false;
    bool closed_ = false;
    std::shared_ptr<WebSocketTask> task_;
    std::shared_ptr<OpenGate> gate_;
};

}  // namespace tetherkit
