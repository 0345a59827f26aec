#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "BrindleCue/Audience/Http/AudienceHTTP.hpp"
#include "TetherKit/Support/SerialQueue.hpp"

namespace brindlecue {

namespace asio = boost::asio;

/// The peer's address text: dotted IPv4 (also for an IPv4-mapped IPv6 peer), IPv6 as Asio
/// prints it.
std::string remoteIPString(const asio::ip::tcp::endpoint& peer);

/// The minimal HTTP/1.1 server of the audience page: one request per connection, answered
/// with "Connection: close". It listens on the first usable of ten ports from `basePort`.
/// Everything it owns (acceptor, sockets, timers, connection table, buffers) lives on one
/// serial queue, "brindlecue.audience.http", which by default runs on a network thread of its
/// own: every step of a connection then runs on that one thread, without waking another.
/// Responses given from other threads are gathered: one wake-up of the queue writes every
/// response given since the last one. The time limits of all connections share one timer.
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
        /// How long the network thread stays awake for the answer to a request while no other
        /// connection needs it; zero: it sleeps at once. Waking a sleeping thread costs more
        /// than the GUI thread takes to answer a request.
        Duration answerWait = std::chrono::microseconds(100);
        /// Pause of the accept loop when the process is short of descriptors or memory.
        Duration acceptRetryDelay = std::chrono::milliseconds(100);
        /// The longest `stop` waits for the queue to close everything. Each step on the queue
        /// is short (no step blocks; the awake wait is `answerWait`), so the close normally
        /// comes after well under a millisecond; the limit only keeps the caller (the GUI thread
        /// at quit) from hanging behind a queue that is held up.
        Duration stopWait = std::chrono::milliseconds(500);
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
    /// Closes the listener and every connection, on the queue, and waits until that is done
    /// (at quit), but no longer than `stopWait`: after that it returns and the close still
    /// happens when the queue comes to it. No request reaches the handler once it is called.
    /// Any thread.
    void stop();

    const tetherkit::SerialQueue& queue() const { return queue_; }
    /// Connections tracked right now (read on the queue).
    std::size_t connectionCount() const;
    /// Connections whose response is being written or drained right now.
    std::size_t replyingCount() const;
    /// Time-limit entries kept right now, current or not (read on the queue).
    std::size_t limitEntryCount() const;

private:
    struct Connection;
    struct Wake;
    /// The time limits a connection can be under; each has one duration for every connection.
    enum Limit : std::size_t { deadlineLimit, graceLimit, drainLimit, limitCount };
    /// When a connection's limit ends; it holds only while the connection keeps that generation.
    struct Due {
        std::chrono::steady_clock::time_point at;
        std::uint64_t id;
        std::uint64_t generation;
    };
    AudienceHTTPServer(Options options, Handler handler);

    /// On the queue: what `stop` does.
    void closeAll();
    void startListener();
    void listenerFailed(const std::shared_ptr<asio::ip::tcp::acceptor>& acceptor);
    void accept(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer);
    /// Reads the rest of the connection's request as it comes.
    void received(const std::shared_ptr<Connection>& connection);
    /// Adds bytes read to the connection's request and acts on what they make: a refusal, the
    /// handler for a whole request, a close at the end of the stream. True: more is needed.
    bool consume(const std::shared_ptr<Connection>& connection, std::string_view bytes,
                 const boost::system::error_code& error);
    void send(std::uint64_t id, AudienceHTTPResponse response);
    void sent(const std::shared_ptr<Connection>& connection);
    void drain(const std::shared_ptr<Connection>& connection, std::size_t drained);
    void close(std::uint64_t id);
    /// Puts the connection under the limit `which` from now on, in place of the one it was under.
    void limit(Connection& connection, Limit which);
    bool isStale(const Due& due) const;
    void armSweep(std::chrono::steady_clock::time_point at);
    /// Ends every limit that is due and arms the timer for the next.
    void sweep();
    /// Any thread: queues a response for `send` on the queue.
    void deliver(std::uint64_t id, AudienceHTTPResponse response);
    void awaitDelivered();
    void sendDelivered();
    /// On the queue: waits awake, up to `answerWait`, for a response to be given, and writes
    /// what was given.
    void awaitAnswer();

    Options options_;
    Handler handler_;
    tetherkit::SerialQueue queue_;
    std::shared_ptr<asio::ip::tcp::acceptor> listener_;
    int attempt_ = 0;
    bool failedReported_ = false;
    /// Set by `stop` before it queues the close, read on the queue: from then on no request
    /// reaches the handler and no connection is taken, even while the close still waits behind
    /// a held queue after `stop` has returned.
    std::atomic<bool> stopped_{false};
    bool awaiting_ = false;
    std::uint64_t nextID_ = 1;
    std::map<std::uint64_t, std::shared_ptr<Connection>> connections_;
    /// Where a request that is already there at accept is read (on the queue, never held).
    std::vector<char> scratch_;

    // Each limit's entries in the order they end (one duration each, so in the order they were
    // made); an entry whose connection moved on or went stays until it is reached or swept out.
    std::array<std::deque<Due>, limitCount> due_;
    std::shared_ptr<asio::steady_timer> sweepTimer_;
    std::optional<std::chrono::steady_clock::time_point> sweepAt_;
    std::uint64_t sweepGeneration_ = 0;

    // Responses given from any thread and not yet taken by the queue; `outboxPosted_` is true
    // while a wake-up of the queue is on its way to take them. The wake-up is a write to an
    // event counter the queue reads: the giving thread never touches the queue's own locks.
    std::mutex outboxLock_;
    std::vector<std::pair<std::uint64_t, AudienceHTTPResponse>> outbox_;
    bool outboxPosted_ = false;
    // True while the queue waits awake for a response: one given then needs no wake-up, and
    // `answered_` tells the waiting queue without the lock.
    bool waitingAwake_ = false;
    std::atomic<bool> answered_{false};
    int wakeFD_ = -1;
    std::shared_ptr<Wake> wake_;
};

}  // namespace brindlecue
