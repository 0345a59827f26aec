#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BrindleCue/Audience/Http/AudienceHTTP.hpp"
#include "TetherKit/Support/SerialQueue.hpp"

namespace brindlecue {

namespace asio = boost::asio;

/// The peer's address text: dotted IPv4 (also for an IPv4-mapped IPv6 peer), IPv6 as Asio
/// prints it, "?" when the socket has no peer.
std::string remoteIPString(const asio::ip::tcp::socket& socket);

/// The minimal HTTP/1.1 server of the audience page: one request per connection, answered
/// with "Connection: close". It listens on the first usable of ten ports from `basePort`.
/// Everything it owns (acceptor, sockets, timers, connection table, buffers) lives on one
/// serial queue, "brindlecue.audience.http", which by default runs on a network thread of its
/// own: every step of a connection then runs on that one thread, without waking another.
/// Responses given from other threads are gathered: one wake-up of the queue writes every
/// response given since the last one.
class AudienceHTTPServer : public std::enable_shared_from_this<AudienceHTTPServer> {
public:
    using Duration = std::chrono::steady_clock::duration;
    /// Sends the response for one request; may be called once, from any thread. A response for
    /// a connection that is gone (its deadline closed it) is dropped.
    using Respond = std::function<void(AudienceHTTPResponse)>;
    /// Called on the server's queue with each complete request. It must return at once and
    /// answer later through `respond`.
    using Handler = std::function<void(AudienceHTTPRequest, Respond)>;

    struct Options {
        /// Where to listen: the unspecified IPv6 address serves both families.
        asio::ip::address bindAddress = asio::ip::address_v6::any();
        std::uint16_t basePort = 8765;
        int portCount = 10;
        /// A connection beyond this many tracked ones is closed at once without a byte.
        std::size_t maxConnections = 64;
        std::size_t headerLimit = 8192;
        std::size_t bodyLimit = 8192;
        std::size_t receiveSize = 16384;
        /// From accept: no complete request and no response by then closes the connection.
        Duration deadline = std::chrono::seconds(10);
        /// A response being written at the deadline gets this much longer.
        Duration replyGrace = std::chrono::seconds(180);
        /// After a response: how long, and how many bytes, the server reads and discards what
        /// the client still sends before it closes, so the client reads the response instead
        /// of a reset.
        Duration drainTime = std::chrono::seconds(1);
        std::size_t drainBytes = 65536;
        /// Pause of the accept loop when the process is short of descriptors or memory.
        Duration acceptRetryDelay = std::chrono::milliseconds(100);
        /// Where the queue runs; none: the audience server's own thread.
        asio::any_io_executor executor;
    };

    static std::shared_ptr<AudienceHTTPServer> create(Options options, Handler handler);
    ~AudienceHTTPServer();
    AudienceHTTPServer(const AudienceHTTPServer&) = delete;
    AudienceHTTPServer& operator=(const AudienceHTTPServer&) = delete;

    /// Called on the queue each time a listener is ready, with its port.
    std::function<void(std::uint16_t)> onReady;
    /// Called once on the queue when none of the ports could be used.
    std::function<void()> onFailed;

    /// Starts listening on the queue; returns at once.
    void start();
    /// Closes the listener and every connection and waits until that is done (at quit).
    void stop();

    const tetherkit::SerialQueue& queue() const { return queue_; }
    /// Connections tracked right now (read on the queue).
    std::size_t connectionCount() const;
    /// Connections whose response is being written or drained right now.
    std::size_t replyingCount() const;

private:
    struct Connection;
    AudienceHTTPServer(Options options, Handler handler);

    void startListener();
    void listenerFailed(const std::shared_ptr<asio::ip::tcp::acceptor>& acceptor);
    void accept(asio::ip::tcp::socket socket);
    void armDeadline(const std::shared_ptr<Connection>& connection);
    void received(const std::shared_ptr<Connection>& connection);
    void send(std::uint64_t id, AudienceHTTPResponse response);
    void close(std::uint64_t id);
    /// Any thread: queues a response for `send` on the queue.
    void deliver(std::uint64_t id, AudienceHTTPResponse response);
    void sendDelivered();

    Options options_;
    Handler handler_;
    tetherkit::SerialQueue queue_;
    std::shared_ptr<asio::ip::tcp::acceptor> listener_;
    int attempt_ = 0;
    bool failedReported_ = false;
    bool stopped_ = false;
    std::uint64_t nextID_ = 1;
    std::map<std::uint64_t, std::shared_ptr<Connection>> connections_;

    // Responses given from any thread and not yet taken by the queue; `outboxPosted_` is true
    // while a wake-up of the queue is on its way to take them.
    std::mutex outboxLock_;
    std::vector<std::pair<std::uint64_t, AudienceHTTPResponse>> outbox_;
    bool outboxPosted_ = false;
};

}  // namespace brindlecue
