#include "BrindleCue/Audience/Http/AudienceHTTPServer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <future>
#include <vector>

#include "TetherKit/Support/AcceptErrors.hpp"
#include "TetherKit/Support/Log.hpp"
#include "TetherKit/Support/Runtime.hpp"

namespace brindlecue {

using asio::ip::tcp;
using tetherkit::log;
using tetherkit::LogLevel;

namespace {

constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

/// The answer to a request the parser refused: its status, the word "bad".
AudienceHTTPResponse refusal(int status) {
    return AudienceHTTPResponse(status, "application/json; charset=utf-8", std::string(R"({"error":"bad"})"));
}

/// Tells the processor that the thread spins, so that it spends less on it.
void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

/// The audience server's network thread, shared by every server of the process.
asio::any_io_executor serverThread() {
    static tetherkit::Runtime thread(1);
    return thread.executor();
}

}  // namespace

std::string remoteIPString(const tcp::endpoint& peer) {
    const auto address = peer.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

struct AudienceHTTPServer::Connection {
    Connection(std::uint64_t id_, tcp::socket socket_, std::string remoteIP_)
        : id(id_), socket(std::move(socket_)), remoteIP(std::move(remoteIP_)) {}
    std::uint64_t id;
    tcp::socket socket;
    std::string remoteIP;
    /// Changes with each limit the connection is put under: an entry of an earlier one does
    /// nothing when it comes due.
    std::uint64_t generation = 0;
    std::string buffer;
    bool replying = false;
};

/// The event counter other threads write to wake the queue, and what its read fills: both
/// outlive the server until the read has ended.
struct AudienceHTTPServer::Wake {
    explicit Wake(const tetherkit::SerialQueue::Executor& executor) : descriptor(executor) {}
    asio::posix::stream_descriptor descriptor;
    std::uint64_t count = 0;
};

std::shared_ptr<AudienceHTTPServer> AudienceHTTPServer::create(Options options, Handler handler) {
    return std::shared_ptr<AudienceHTTPServer>(new AudienceHTTPServer(std::move(options), std::move(handler)));
}

AudienceHTTPServer::AudienceHTTPServer(Options options, Handler handler)
    : options_(std::move(options)),
      handler_(std::move(handler)),
      queue_("brindlecue.audience.http", options_.executor ? options_.executor : serverThread()),
      sweepTimer_(std::make_shared<asio::steady_timer>(queue_.executor())),
      wakeFD_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      wake_(std::make_shared<Wake>(queue_.executor())) {
    if (wakeFD_ < 0) return;
    boost::system::error_code error;
    wake_->descriptor.assign(wakeFD_, error);
    if (error) {
        ::close(wakeFD_);
        wakeFD_ = -1;
    }
}

AudienceHTTPServer::~AudienceHTTPServer() {
    // The accept loop, the connections, the timer and the wake-up wait hold only weak
    // references to us: close what they wait on, on the queue that owns it, so the port, the
    // sockets and the event counter are given back.
    asio::post(queue_.executor(), [listener = listener_, connections = std::move(connections_),
                                   sweepTimer = sweepTimer_, wake = wake_] {
        boost::system::error_code ignored;
        if (listener) listener->close(ignored);
        for (const auto& [id, connection] : connections) connection->socket.close(ignored);
        sweepTimer->cancel();
        wake->descriptor.close(ignored);
    });
}

void AudienceHTTPServer::start() {
    queue_.async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        if (self->wakeFD_ < 0) {
            // Without its event counter no response could be written: no port is offered.
            log("PocketSteer: audience server cannot start (no event counter)", LogLevel::error);
            if (!std::exchange(self->failedReported_, true) && self->onFailed) self->onFailed();
            return;
        }
        if (!std::exchange(self->awaiting_, true)) self->awaitDelivered();
        self->startListener();
    });
}

void AudienceHTTPServer::stop() {
    // Before the close is queued: a request the queue completes ahead of it (the queue may be
    // held up past `stopWait`) must not reach the handler, whose owner may be going.
    stopped_.store(true);
    if (queue_.isCurrent()) {
        closeAll();
        return;
    }
    // The queued close holds the server, so it runs even when the caller lets go of it first.
    auto closed = std::make_shared<std::promise<void>>();
    auto done = closed->get_future();
    queue_.async([self = shared_from_this(), closed] {
        self->closeAll();
        closed->set_value();
    });
    if (done.wait_for(options_.stopWait) == std::future_status::timeout)
        log("PocketSteer: audience server is still busy; it closes its connections when free", LogLevel::error);
}

void AudienceHTTPServer::closeAll() {
    boost::system::error_code ignored;
    if (listener_) listener_->close(ignored);
    listener_.reset();
    while (!connections_.empty()) close(connections_.begin()->first);
    for (auto& entries : due_) entries.clear();
    sweepTimer_->cancel();
    sweepAt_.reset();
}

std::size_t AudienceHTTPServer::connectionCount() const {
    return queue_.sync([&] { return connections_.size(); });
}

std::size_t AudienceHTTPServer::replyingCount() const {
    return queue_.sync([&] {
        std::size_t count = 0;
        for (const auto& entry : connections_) count += entry.second->replying ? 1 : 0;
        return count;
    });
}

std::size_t AudienceHTTPServer::limitEntryCount() const {
    return queue_.sync([&] {
        std::size_t count = 0;
        for (const auto& entries : due_) count += entries.size();
        return count;
    });
}

// ---- listener ----

void AudienceHTTPServer::startListener() {
    if (stopped_) return;
    while (attempt_ < options_.portCount) {
        const auto port = static_cast<std::uint16_t>(options_.basePort + attempt_);
        auto acceptor = std::make_shared<tcp::acceptor>(queue_.executor());
        boost::system::error_code error;
        auto address = options_.bindAddress;
        acceptor->open(tcp::endpoint(address, port).protocol(), error);
        if (error && address == asio::ip::address(asio::ip::address_v6::any())) {
            // No IPv6 on this system: listen on every IPv4 address instead.
            address = asio::ip::address_v4::any();
            error.clear();
            acceptor->open(tcp::v4(), error);
        }
        if (!error && address.is_v6() && address.to_v6().is_unspecified())
            acceptor->set_option(asio::ip::v6_only(false), error);
        // SO_REUSEADDR only: a port still in TIME_WAIT can be taken again, but a port another
        // process listens on cannot (SO_REUSEPORT would share it, and the next port would
        // never be tried).
        if (!error) acceptor->set_option(asio::socket_base::reuse_address(true), error);
        // Accepted sockets inherit it: the one write of a response never waits for an ACK.
        if (!error) acceptor->set_option(tcp::no_delay(true), error);
        if (!error) acceptor->bind(tcp::endpoint(address, port), error);
        if (!error) acceptor->listen(asio::socket_base::max_listen_connections, error);
        if (error) {
            boost::system::error_code ignored;
            acceptor->close(ignored);
            ++attempt_;
            continue;
        }
        listener_ = acceptor;
        const auto listening = acceptor->local_endpoint(error);
        const auto readyPort = error ? port : listening.port();
        asio::co_spawn(
            queue_.executor(),
            [weak = weak_from_this(), acceptor]() -> asio::awaitable<void> {
                bool shortOfResources = false;
                for (;;) {
                    tcp::endpoint peer;
                    auto [acceptError, socket] = co_await acceptor->async_accept(peer, tuple);
                    if (acceptError == asio::error::operation_aborted || !acceptor->is_open()) co_return;
                    auto self = weak.lock();
                    if (!self) co_return;
                    if (!acceptError) {
                        shortOfResources = false;
                        self->accept(std::move(socket), peer);
                        continue;
                    }
                    if (tetherkit::isConnectionGone(acceptError)) continue;
                    if (tetherkit::isResourceShortage(acceptError)) {
                        if (!shortOfResources) {
                            log("PocketSteer: audience server cannot accept a connection (" + acceptError.message() +
                                    "); trying again shortly",
                                LogLevel::error);
                            shortOfResources = true;
                        }
                        asio::steady_timer pause(acceptor->get_executor(), self->options_.acceptRetryDelay);
                        self.reset();
                        co_await pause.async_wait(tuple);
                        continue;
                    }
                    self->listenerFailed(acceptor);
                    co_return;
                }
            },
            asio::detached);
        if (onReady) onReady(readyPort);
        return;
    }
    if (!failedReported_) {
        failedReported_ = true;
        if (onFailed) onFailed();
    }
}

void AudienceHTTPServer::listenerFailed(const std::shared_ptr<tcp::acceptor>& acceptor) {
    boost::system::error_code ignored;
    acceptor->close(ignored);
    if (listener_ != acceptor) return;
    listener_.reset();
    ++attempt_;
    startListener();
}

// ---- connections ----

void AudienceHTTPServer::accept(tcp::socket socket, const tcp::endpoint& peer) {
    boost::system::error_code ignored;
    if (stopped_ || connections_.size() >= options_.maxConnections) {
        socket.close(ignored);  // not tracked, not a byte sent
        return;
    }
    // Non-blocking for our own reads and writes too: a response that fits the send buffer is
    // written at once instead of through a wait.
    boost::system::error_code error;
    socket.non_blocking(true, error);
    if (error) {
        socket.close(ignored);
        return;
    }
    const auto id = nextID_++;  // never reused, so a late response cannot reach another client
    auto connection = std::make_shared<Connection>(id, std::move(socket), remoteIPString(peer));
    connections_.emplace(id, connection);
    limit(*connection, deadlineLimit);
    // A client sends its request right after connecting, so it is usually here already: read it
    // now and hand it on, before the accept loop waits again.
    scratch_.resize(options_.receiveSize);
    const auto count = connection->socket.read_some(asio::buffer(scratch_), error);
    if (error == asio::error::would_block || consume(connection, std::string_view(scratch_.data(), count), error))
        received(connection);
}

void AudienceHTTPServer::received(const std::shared_ptr<Connection>& connection) {
    asio::co_spawn(
        queue_.executor(),
        [weak = weak_from_this(), connection]() -> asio::awaitable<void> {
            std::vector<char> chunk;
            for (;;) {
                {
                    auto self = weak.lock();
                    if (!self) co_return;
                    chunk.resize(self->options_.receiveSize);
                }
                auto [error, count] = co_await connection->socket.async_read_some(asio::buffer(chunk), tuple);
                auto self = weak.lock();
                if (!self || !self->connections_.contains(connection->id)) co_return;
                if (!self->consume(connection, std::string_view(chunk.data(), count), error)) co_return;
            }
        },
        asio::detached);
}

bool AudienceHTTPServer::consume(const std::shared_ptr<Connection>& connection, std::string_view bytes,
                                 const boost::system::error_code& error) {
    connection->buffer.append(bytes);
    auto result = parseHTTPRequest(connection->buffer, options_.headerLimit, options_.bodyLimit);
    if (auto status = result.errorStatus()) {
        send(connection->id, refusal(status));
        return false;
    }
    if (auto* complete = std::get_if<AudienceHTTPParseResult::Complete>(&result.value)) {
        if (stopped_.load()) {  // stopping: the queued close follows
            close(connection->id);
            return false;
        }
        AudienceHTTPRequest request = std::move(complete->request);
        request.remoteIP = connection->remoteIP;
        connection->buffer.clear();
        connection->buffer.shrink_to_fit();
        Respond respond = [weak = weak_from_this(), id = connection->id](AudienceHTTPResponse response) {
            if (auto server = weak.lock()) server->deliver(id, std::move(response));
        };
        handler_(std::move(request), std::move(respond));
        if (connections_.size() == 1) awaitAnswer();
        return false;
    }
    if (error) {  // end of stream or a receive error before the request was whole
        close(connection->id);
        return false;
    }
    return true;
}

// ---- responses from other threads ----

void AudienceHTTPServer::deliver(std::uint64_t id, AudienceHTTPResponse response) {
    bool wake = false;
    {
        std::scoped_lock lock(outboxLock_);
        outbox_.emplace_back(id, std::move(response));
        if (waitingAwake_) answered_.store(true, std::memory_order_release);
        else wake = !std::exchange(outboxPosted_, true);
    }
    if (!wake) return;
    const std::uint64_t one = 1;
    // Cannot fail: the counter would have to reach its maximum first.
    [[maybe_unused]] const auto written = ::write(wakeFD_, &one, sizeof one);
}

void AudienceHTTPServer::awaitDelivered() {
    // A read, not a readiness wait: it takes a count written before it started as well.
    wake_->descriptor.async_read_some(
        asio::buffer(&wake_->count, sizeof wake_->count),
        [weak = weak_from_this(), wake = wake_](boost::system::error_code error, std::size_t) {
            auto self = weak.lock();
            if (!self || error == asio::error::operation_aborted) return;
            if (error) {
                log("PocketSteer: audience server lost its wake-up (" + error.message() + ")", LogLevel::error);
                return;
            }
            self->sendDelivered();
            self->awaitDelivered();
        });
}

void AudienceHTTPServer::sendDelivered() {
    std::vector<std::pair<std::uint64_t, AudienceHTTPResponse>> batch;
    {
        std::scoped_lock lock(outboxLock_);
        batch.swap(outbox_);
        outboxPosted_ = false;
    }
    for (auto& [id, response] : batch) send(id, std::move(response));
}

void AudienceHTTPServer::awaitAnswer() {
    if (options_.answerWait <= Duration::zero()) return;
    {
        std::scoped_lock lock(outboxLock_);
        if (outboxPosted_) return;  // a wake-up is on its way already
        waitingAwake_ = true;
        answered_.store(false, std::memory_order_relaxed);
    }
    const auto until = std::chrono::steady_clock::now() + options_.answerWait;
    while (!answered_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) relax();
    std::vector<std::pair<std::uint64_t, AudienceHTTPResponse>> batch;
    {
        std::scoped_lock lock(outboxLock_);
        waitingAwake_ = false;
        // Everything given while we waited is here, none of it announced by a wake-up.
        batch.swap(outbox_);
    }
    for (auto& [id, response] : batch) send(id, std::move(response));
}

// ---- writing and closing ----

void AudienceHTTPServer::send(std::uint64_t id, AudienceHTTPResponse response) {
    auto found = connections_.find(id);
    // Closed by its deadline (or answered already): the response has nowhere to go, and no
    // table is touched.
    if (found == connections_.end() || found->second->replying) return;
    auto connection = found->second;
    connection->replying = true;
    std::string head = response.serializedHead();
    const std::size_t total = head.size() + response.body->size();
    boost::system::error_code error;
    const std::size_t written = connection->socket.write_some(
        std::array<asio::const_buffer, 2>{asio::buffer(head), asio::buffer(*response.body)}, error);
    if (error && error != asio::error::would_block) {
        close(id);
        return;
    }
    if (written == total) {
        sent(connection);
        return;
    }
    // The send buffer is full: the rest goes out as the client takes it.
    asio::co_spawn(
        queue_.executor(),
        [weak = weak_from_this(), connection, head = std::move(head), body = response.body,
         written]() -> asio::awaitable<void> {
            std::array<asio::const_buffer, 2> rest{asio::buffer(head), asio::buffer(*body)};
            std::size_t skip = written;
            for (auto& buffer : rest) {
                const auto cut = std::min(skip, buffer.size());
                buffer += cut;
                skip -= cut;
            }
            auto [writeError, count] = co_await asio::async_write(connection->socket, rest, tuple);
            (void)count;
            auto self = weak.lock();
            if (!self || !self->connections_.contains(connection->id)) co_return;
            if (writeError) self->close(connection->id);
            else self->sent(connection);
        },
        asio::detached);
}

void AudienceHTTPServer::sent(const std::shared_ptr<Connection>& connection) {
    // Half-close, then read and discard what the client still sends for a bounded time:
    // closing with unread input would reset the connection, and the client could lose the
    // response (a 413 while it is still sending its body).
    boost::system::error_code error;
    connection->socket.shutdown(tcp::socket::shutdown_send, error);
    if (error) {
        close(connection->id);
        return;
    }
    limit(*connection, drainLimit);
    drain(connection, 0);
}

void AudienceHTTPServer::drain(const std::shared_ptr<Connection>& connection, std::size_t drained) {
    // The request is answered: its buffer holds what is discarded.
    connection->buffer.resize(4096);
    connection->socket.async_read_some(
        asio::buffer(connection->buffer),
        [weak = weak_from_this(), connection, drained](boost::system::error_code error, std::size_t count) {
            auto self = weak.lock();
            if (!self || !self->connections_.contains(connection->id)) return;
            // The client has closed, or has sent enough: nothing is left to wait for.
            if (error || drained + count >= self->options_.drainBytes) self->close(connection->id);
            else self->drain(connection, drained + count);
        });
}

void AudienceHTTPServer::close(std::uint64_t id) {
    auto found = connections_.find(id);
    if (found == connections_.end()) return;
    auto connection = found->second;
    connections_.erase(found);
    ++connection->generation;
    boost::system::error_code ignored;
    connection->socket.close(ignored);
}

// ---- time limits ----

void AudienceHTTPServer::limit(Connection& connection, Limit which) {
    static constexpr Duration Options::*durations[limitCount] = {&Options::deadline, &Options::replyGrace,
                                                                 &Options::drainTime};
    auto& entries = due_[which];
    while (!entries.empty() && isStale(entries.front())) entries.pop_front();
    // A connection holds at most one entry that is not stale, so the stale ones are at most
    // this many beside them and memory stays bounded whatever the traffic.
    if (entries.size() > 2 * options_.maxConnections + 64)
        std::erase_if(entries, [this](const Due& due) { return isStale(due); });
    const auto at = std::chrono::steady_clock::now() + options_.*durations[which];
    entries.push_back(Due{at, connection.id, ++connection.generation});
    armSweep(at);
}

bool AudienceHTTPServer::isStale(const Due& due) const {
    auto found = connections_.find(due.id);
    return found == connections_.end() || found->second->generation != due.generation;
}

void AudienceHTTPServer::armSweep(std::chrono::steady_clock::time_point at) {
    // Only an earlier end moves the timer: a later one is reached by the sweep that runs first.
    if (sweepAt_ && *sweepAt_ <= at) return;
    sweepAt_ = at;
    const auto generation = ++sweepGeneration_;
    sweepTimer_->expires_at(at);
    sweepTimer_->async_wait([weak = weak_from_this(), generation](boost::system::error_code error) {
        auto self = weak.lock();
        if (error || !self || self->sweepGeneration_ != generation) return;
        self->sweepAt_.reset();
        self->sweep();
    });
}

void AudienceHTTPServer::sweep() {
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t which = 0; which < limitCount; ++which) {
        auto& entries = due_[which];
        while (!entries.empty()) {
            const Due due = entries.front();
            const bool stale = isStale(due);
            if (!stale && due.at > now) break;
            entries.pop_front();
            if (stale) continue;
            auto connection = connections_.at(due.id);
            // A response still being written when the deadline comes gets the grace period.
            if (which == deadlineLimit && connection->replying) limit(*connection, graceLimit);
            else close(due.id);
        }
    }
    for (const auto& entries : due_)
        if (!entries.empty()) armSweep(entries.front().at);
}

}  // namespace brindlecue
