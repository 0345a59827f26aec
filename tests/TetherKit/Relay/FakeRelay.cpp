/*
 * Runs a small WebSocket server on the loopback address, in its own thread, and records what
 * clients do. acceptLoop starts one serve coroutine per connection; serve either acts out a
 * failure mode or hands the plain or TLS stream to runWebSocket, which does the upgrade, runs the
 * script and then reads until the connection ends. The records are changed on the server's thread
 * through record and copied out by the accessors, both under mutex_. waitUntil lets a test block
 * until they reach a wanted state.
 */
#include "TetherKit/Relay/FakeRelay.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace relaytest {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;
// Makes an awaited operation return its error code as the first tuple element instead of throwing,
// so a disconnect is handled as a plain value.
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

namespace {

// Adapts a plain or TLS stream to the interface a script talks to. It only refers to the stream,
// which must outlive it; runWebSocket declares the stream first for that reason.
template <class Stream>
class WebSocketEnd final : public ServerSocket {
public:
    WebSocketEnd(websocket::stream<Stream>& ws, std::string target) : ws_(ws), target_(std::move(target)) {}

    // The text is taken by value, so it stays alive in the coroutine frame during the write. A
    // failed write throws, and runWebSocket catches that if the script lets it through.
    asio::awaitable<void> sendText(std::string text) override {
        ws_.text(true);
        co_await ws_.async_write(asio::buffer(text), asio::use_awaitable);
    }
    asio::awaitable<void> sendBinary(Bytes data) override {
        ws_.binary(true);
        co_await ws_.async_write(asio::buffer(data), asio::use_awaitable);
    }
    asio::awaitable<std::optional<Message>> receive() override {
        beast::flat_buffer buffer;
        auto [error, size] = co_await ws_.async_read(buffer, tuple);
        // Any read error, including the client's normal close, becomes nullopt, which means that
        // the connection has ended.
        if (error) co_return std::nullopt;
        Message message;
        message.kind = ws_.got_text() ? Message::Kind::text : Message::Kind::binary;
        const auto* first = static_cast<const std::byte*>(buffer.cdata().data());
        message.data.assign(first, first + size);
        co_return message;
    }
    asio::awaitable<void> close() override {
        // The result is dropped, so closing a connection the client has already left does not
        // throw.
        co_await ws_.async_close(websocket::close_code::normal, tuple);
    }
    const std::string& target() const override { return target_; }

private:
    websocket::stream<Stream>& ws_;
    std::string target_;
};

}  // namespace

FakeRelay::FakeRelay(Script script, std::shared_ptr<asio::ssl::context> tls, Mode mode)
    : script_(std::move(script)), tls_(std::move(tls)), mode_(mode), acceptor_(io_) {
    // Port 0 asks the system for a free port; the real number is read back after binding and used
    // by url.
    const tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor_.open(loopback.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(loopback);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // Queued before the thread starts, because run() returns at once when it has no work. The
    // acceptor already listens, so a client may connect as soon as the constructor returns.
    asio::co_spawn(io_, acceptLoop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
}

FakeRelay::~FakeRelay() {
    // stop() makes run() return even with coroutines still waiting. The join must come before the
    // members are destroyed, since the thread uses them.
    io_.stop();
    thread_.join();
}

boost::urls::url FakeRelay::url(std::string_view target) const {
    return boost::urls::url((tls_ ? "wss://127.0.0.1:" : "ws://127.0.0.1:") + std::to_string(port_) + std::string(target));
}

void FakeRelay::record(const std::function<void()>& change) {
    {
        std::scoped_lock lock(mutex_);
        change();
    }
    changed_.notify_all();
}

asio::awaitable<void> FakeRelay::acceptLoop() {
    for (;;) {
        auto [error, socket] = co_await acceptor_.async_accept(tuple);
        if (error) co_return;
        record([&] { ++connections_; });
        // Detached, so the loop goes straight back to accepting and several clients can be served
        // side by side.
        asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> FakeRelay::serve(tcp::socket socket) {
    // A connection ended here counts in connections_ but not in disconnects_, so
    // waitForDisconnects does not see it.
    if (mode_ == Mode::closeAtOnce) {
        socket.close();
        co_return;
    }
    if (mode_ == Mode::silentTCP) {
        // Read nothing meaningful; only notice when the client drops the connection.
        char sink[4096];
        for (;;) {
            auto [error, size] = co_await socket.async_read_some(asio::buffer(sink), tuple);
            if (error) break;
        }
        record([&] { ++disconnects_; });
        co_return;
    }
    if (tls_) {
        beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls_);
        auto [error] = co_await stream.async_handshake(asio::ssl::stream_base::server, tuple);
        if (error) {  // the client refused our certificate
            record([&] { ++disconnects_; });
            co_return;
        }
        co_await runWebSocket(std::move(stream));
    } else {
        co_await runWebSocket(beast::tcp_stream(std::move(socket)));
    }
}

template <class Stream>
asio::awaitable<void> FakeRelay::runWebSocket(Stream stream) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    auto [readError, readSize] = co_await http::async_read(stream, buffer, request, tuple);
    if (readError) {
        record([&] { ++disconnects_; });
        co_return;
    }
    websocket::stream<Stream> ws(std::move(stream));
    // Allows 4 * 1024 * 1024 = 4194304 bytes per incoming message; a larger one fails the read and
    // so ends the loop below.
    ws.read_message_max(4 * 1024 * 1024);
    auto [acceptError] = co_await ws.async_accept(request, tuple);
    if (acceptError) co_return;
    const std::string target(request.target());
    record([&] { targets_.push_back(target); });

    WebSocketEnd<Stream> end(ws, target);
    bool scriptFailed = false;
    if (script_) {
        try {
            co_await script_(end);
        } catch (const std::exception&) {
            scriptFailed = true;  // the client went away while the script wrote
        }
    }
    // Messages the script took with receive() are not in received_; only those read here are.
    // After a failed script the end is recorded without reading further.
    if (!scriptFailed) {
        for (;;) {
            auto message = co_await end.receive();
            if (!message) break;
            record([&] { received_.push_back(std::move(*message)); });
        }
    }
    // Taken after the loop, since the reason is filled in when the client's close frame arrives. A
    // connection dropped without one leaves the code at none, so it counts as a disconnect but
    // adds no close code.
    const auto reason = ws.reason();
    record([&] {
        if (reason.code != websocket::close_code::none) closeCodes_.push_back(static_cast<std::uint16_t>(reason.code));
        ++disconnects_;
    });
}

int FakeRelay::connections() const {
    std::scoped_lock lock(mutex_);
    return connections_;
}

std::vector<std::string> FakeRelay::targets() const {
    std::scoped_lock lock(mutex_);
    return targets_;
}

std::vector<Message> FakeRelay::received() const {
    std::scoped_lock lock(mutex_);
    return received_;
}

std::vector<std::uint16_t> FakeRelay::closeCodes() const {
    std::scoped_lock lock(mutex_);
    return closeCodes_;
}

int FakeRelay::disconnects() const {
    std::scoped_lock lock(mutex_);
    return disconnects_;
}

// Calls condition without holding mutex_, so it may use the accessors. A change between the check
// and the wait would go unnoticed, so each wait is capped at 5 ms. The condition is tested before
// the deadline, so a limit of 0 still checks once.
bool FakeRelay::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
}

bool FakeRelay::waitForConnections(int count) const {
    // The count runs from construction and never falls, so >= still succeeds when more clients
    // connected than were waited for.
    return waitUntil([&] { return connections() >= count; });
}

bool FakeRelay::waitForDisconnects(int count) const {
    return waitUntil([&] { return disconnects() >= count; });
}

}  // namespace relaytest
