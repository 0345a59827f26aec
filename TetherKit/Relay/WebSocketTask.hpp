#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/url/url.hpp>

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "TetherKit/Support/Bytes.hpp"
#include "TetherKit/Support/Clock.hpp"
#include "TetherKit/Support/Runtime.hpp"

namespace tetherkit {

/// One client WebSocket to a relay endpoint, "ws" or "wss" as the address says: the socket
/// under `WebSocketTransport` and under the host's control socket. Every operation of the
/// socket runs on the task's own strand; `send` and `cancel` may be called from any thread.
///
/// "wss" always verifies the peer's certificate chain and that the certificate names the
/// address's host (SNI is sent for host names). Tests may hand in a context with their own
/// trust anchors; nothing turns the checks off.
class WebSocketTask : public std::enable_shared_from_this<WebSocketTask> {
public:
    struct Message {
        enum class Kind { text, binary };
        Kind kind = Kind::binary;
        Bytes data;

        friend bool operator==(const Message&, const Message&) = default;
    };

    struct Options {
        /// The largest incoming message; a larger one fails the receive.
        std::size_t maximumMessageSize = 2'097'152;
        /// The trust anchors for "wss"; null means the system's trust store.
        std::shared_ptr<asio::ssl::context> tls;
        /// How long `cancel` waits for queued messages and the closing handshake before it
        /// drops the connection.
        Clock::Duration closeTimeout = seconds(2.0);
    };

    using Executor = asio::strand<asio::any_io_executor>;

    static std::shared_ptr<WebSocketTask> create(boost::urls::url url, Options options,
                                                 asio::any_io_executor executor = Runtime::shared().executor());
    ~WebSocketTask();
    WebSocketTask(const WebSocketTask&) = delete;
    WebSocketTask& operator=(const WebSocketTask&) = delete;

    const boost::urls::url& url() const { return url_; }
    const Executor& executor() const { return strand_; }

    /// Connects, secures ("wss") and upgrades the socket. Throws the network, TLS or WebSocket
    /// error (`boost::system::system_error`); `errc::protocol_not_supported` for a scheme other
    /// than "ws"/"wss", `errc::invalid_argument` for an address without a host, and
    /// `operation_aborted` when `cancel` came first. No time limit of its own. Called once.
    asio::awaitable<void> open();

    /// The next message of the socket, text or binary. Throws the receive's error, also when
    /// the socket is not open or the peer closed it. One receive at a time.
    asio::awaitable<Message> receiveMessage();

    /// Queues one message; messages leave in the order of the calls. Messages queued while
    /// the socket opens leave once it is open. Failures are not reported: a dead socket shows
    /// itself through `receiveMessage`.
    void send(Message message);
    void sendText(std::string text);
    void sendBinary(Bytes data);

    /// Bytes of the messages queued by `send` and not yet written (or dropped); any thread.
    std::size_t pendingBytes() const { return pending_.load(std::memory_order_relaxed); }

    /// Closes with code 1001 (going away): queued messages leave first, then the closing
    /// handshake, all within `closeTimeout`; then the connection is dropped. While opening,
    /// the connection is dropped at once. Idempotent.
    void cancel();

    /// The default "wss" context: the system's trust store, TLS 1.2 or later.
    static std::shared_ptr<asio::ssl::context> systemTLSContext();

private:
    struct Socket;
    enum class Phase { idle, opening, open, closing, closed };

    WebSocketTask(boost::urls::url url, Options options, asio::any_io_executor executor);

    // The coroutines that run on the strand own the task from the moment they are made.
    static asio::awaitable<void> openOnStrand(std::shared_ptr<WebSocketTask> self);
    static asio::awaitable<Message> receiveOnStrand(std::shared_ptr<WebSocketTask> self);
    asio::awaitable<void> openSocket();
    void enqueue(Message message);
    void writeNext();
    void cancelOnStrand();
    void startClose();
    void dropConnection();
    void throwIfCancelled() const;
    void dropOutbox();
    void release(std::size_t bytes) { pending_.fetch_sub(bytes, std::memory_order_relaxed); }

    const boost::urls::url url_;
    const Options options_;
    std::shared_ptr<asio::ssl::context> tls_;
    Executor strand_;
    std::unique_ptr<Socket> socket_;

    // Touched only on the strand.
    Phase phase_ = Phase::idle;
    bool cancelRequested_ = false;
    bool writing_ = false;
    std::deque<Message> outbox_;
    std::atomic<std::size_t> pending_{0};
};

}  // namespace tetherkit
