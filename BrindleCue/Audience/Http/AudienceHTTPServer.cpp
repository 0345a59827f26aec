#include "BrindleCue/Audience/Http/AudienceHTTPServer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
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

/// The audience server's network thread, shared by every server of the process.
asio::any_io_executor serverThread() {
    static tetherkit::Runtime thread(1);
    return thread.executor();
}

}  // namespace

std::string remoteIPString(const tcp::socket& socket) {
    boost::system::error_code error;
    auto endpoint = socket.remote_endpoint(error);
    if (error) return "?";
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

struct AudienceHTTPServer::Connection {
    Connection(std::uint64_t id_, tcp::socket socket_)
        : id(id_), socket(std::move(socket_)), timer(socket.get_executor()) {}
    std::uint64_t id;
    tcp::socket socket;
    asio::steady_timer timer;
    /// Each arming of `timer` gets a new number; a wake-up for an older one does nothing.
    std::uint64_t timerGeneration = 0;
    std::string buffer;
    bool replying = false;
};

std::shared_ptr<AudienceHTTPServer> AudienceHTTPServer::create(Options options, Handler handler) {
    return std::shared_ptr<AudienceHTTPServer>(new AudienceHTTPServer(std::move(options), std::move(handler)));
}

AudienceHTTPServer::AudienceHTTPServer(Options options, Handler handler)
    : options_(std::move(options)),
      handler_(std::move(handler)),
      queue_("brindlecue.audience.http", options_.executor ? options_.executor : serverThread()) {}

AudienceHTTPServer::~AudienceHTTPServer() {
    // The accept loop and the connections hold only weak references to us: close what they
    // wait on, on the queue that owns it, so the port and the sockets are given back.
    asio::post(queue_.executor(), [listener = listener_, connections = std::move(connections_)] {
        boost::system::error_code ignored;
        if (listener) listener->close(ignored);
        for (const auto& [id, connection] : connections) {
            connection->timer.cancel();
            connection->socket.close(ignored);
        }
    });
}

void AudienceHTTPServer::start() {
    queue_.async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->startListener();
    });
}

void AudienceHTTPServer::stop() {
    queue_.sync([&] {
        stopped_ = true;
        boost::system::error_code ignored;
        if (listener_) listener_->close(ignored);
        listener_.reset();
        while (!connections_.empty()) close(connections_.begin()->first);
    });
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
                    auto [acceptError, socket] = co_await acceptor->async_accept(tuple);
                    if (acceptError == asio::error::operation_aborted || !acceptor->is_open()) co_return;
                    auto self = weak.lock();
                    if (!self) co_return;
                    if (!acceptError) {
                        shortOfResources = false;
                        self->accept(std::move(socket));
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

void AudienceHTTPServer::accept(tcp::socket socket) {
    boost::system::error_code ignored;
    if (stopped_ || connections_.size() >= options_.maxConnections) {
        socket.close(ignored);  // not tracked, not a byte sent
        return;
    }
    socket.set_option(tcp::no_delay(true), ignored);
    const auto id = nextID_++;  // never reused, so a late response cannot reach another client
    auto connection = std::make_shared<Connection>(id, std::move(socket));
    connections_.emplace(id, connection);
    armDeadline(connection);
    received(connection);
}

void AudienceHTTPServer::armDeadline(const std::shared_ptr<Connection>& connection) {
    const auto generation = ++connection->timerGeneration;
    connection->timer.expires_after(options_.deadline);
    connection->timer.async_wait([weak = weak_from_this(), held = std::weak_ptr(connection), generation](auto error) {
        auto self = weak.lock();
        auto c = held.lock();
        if (error || !self || !c || c->timerGeneration != generation || !self->connections_.contains(c->id)) return;
        if (!c->replying) {
            self->close(c->id);
            return;
        }
        // The response is on its way: it gets the grace period, then the connection goes.
        const auto graceGeneration = ++c->timerGeneration;
        c->timer.expires_after(self->options_.replyGrace);
        c->timer.async_wait([weak, held, graceGeneration](auto graceError) {
            auto server = weak.lock();
            auto graced = held.lock();
            if (graceError || !server || !graced || graced->timerGeneration != graceGeneration) return;
            server->close(graced->id);
        });
    });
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
                connection->buffer.append(chunk.data(), count);
                auto result = parseHTTPRequest(connection->buffer, self->options_.headerLimit, self->options_.bodyLimit);
                if (auto status = result.errorStatus()) {
                    self->send(connection->id, refusal(status));
                    co_return;
                }
                if (auto* complete = std::get_if<AudienceHTTPParseResult::Complete>(&result.value)) {
                    AudienceHTTPRequest request = std::move(complete->request);
                    request.remoteIP = remoteIPString(connection->socket);
                    connection->buffer.clear();
                    connection->buffer.shrink_to_fit();
                    Respond respond = [weak, id = connection->id](AudienceHTTPResponse response) {
                        if (auto server = weak.lock()) server->deliver(id, std::move(response));
                    };
                    self->handler_(std::move(request), std::move(respond));
                    co_return;
                }
                if (error) {  // end of stream or a receive error before the request was whole
                    self->close(connection->id);
                    co_return;
                }
            }
        },
        asio::detached);
}

void AudienceHTTPServer::deliver(std::uint64_t id, AudienceHTTPResponse response) {
    bool post = false;
    {
        std::scoped_lock lock(outboxLock_);
        outbox_.emplace_back(id, std::move(response));
        post = !std::exchange(outboxPosted_, true);
    }
    if (post)
        asio::post(queue_.executor(), [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->sendDelivered();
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

void AudienceHTTPServer::send(std::uint64_t id, AudienceHTTPResponse response) {
    auto found = connections_.find(id);
    // Closed by its deadline (or answered already): the response has nowhere to go, and no
    // table is touched.
    if (found == connections_.end() || found->second->replying) return;
    auto connection = found->second;
    connection->replying = true;
    asio::co_spawn(
        queue_.executor(),
        [weak = weak_from_this(), connection, response = std::move(response)]() -> asio::awaitable<void> {
            const std::string head = response.serializedHead();
            const std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(*response.body)};
            auto [error, written] = co_await asio::async_write(connection->socket, buffers, tuple);
            (void)written;
            auto self = weak.lock();
            if (!self || !self->connections_.contains(connection->id)) co_return;
            if (error) {
                self->close(connection->id);
                co_return;
            }
            // Half-close, then read and discard what the client still sends for a bounded time:
            // closing with unread input would reset the connection, and the client could lose
            // the response (a 413 while it is still sending its body).
            boost::system::error_code ignored;
            connection->socket.shutdown(tcp::socket::shutdown_send, ignored);
            const auto generation = ++connection->timerGeneration;
            connection->timer.expires_after(self->options_.drainTime);
            connection->timer.async_wait([weak, held = std::weak_ptr(connection), generation](auto timerError) {
                auto server = weak.lock();
                auto c = held.lock();
                if (timerError || !server || !c || c->timerGeneration != generation) return;
                server->close(c->id);
            });
            const auto limit = self->options_.drainBytes;
            self.reset();
            std::array<char, 4096> sink{};
            std::size_t drained = 0;
            for (;;) {
                auto [readError, count] = co_await connection->socket.async_read_some(asio::buffer(sink), tuple);
                drained += count;
                if (readError || drained >= limit) break;
            }
            if (auto server = weak.lock(); server && server->connections_.contains(connection->id))
                server->close(connection->id);
        },
        asio::detached);
}

void AudienceHTTPServer::close(std::uint64_t id) {
    auto found = connections_.find(id);
    if (found == connections_.end()) return;
    auto connection = found->second;
    connections_.erase(found);
    ++connection->timerGeneration;
    connection->timer.cancel();
    boost::system::error_code ignored;
    connection->socket.close(ignored);
}

}  // namespace brindlecue
