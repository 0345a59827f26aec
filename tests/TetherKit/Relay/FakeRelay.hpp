#pragma once

// A relay server for the tests: Beast WebSocket ("ws" or "wss") on 127.0.0.1, port 0, on a
// thread of its own. Each accepted socket runs the test's script; once the script returns, the
// server keeps reading until the client goes, recording what it sent and how it closed.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/url/url.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TetherKit/Relay/WebSocketTask.hpp"
#include "TetherKit/Support/Bytes.hpp"

namespace relaytest {

namespace asio = boost::asio;
using tetherkit::Bytes;
using Message = tetherkit::WebSocketTask::Message;

/// The server's end of one WebSocket, as a script sees it.
class ServerSocket {
public:
    virtual ~ServerSocket() = default;
    virtual asio::awaitable<void> sendText(std::string text) = 0;
    virtual asio::awaitable<void> sendBinary(Bytes data) = 0;
    /// The next message; nullopt once the client closed or the connection broke.
    virtual asio::awaitable<std::optional<Message>> receive() = 0;
    /// Closes with code 1000 (normal).
    virtual asio::awaitable<void> close() = 0;
    /// The request target of the upgrade ("/phone?room=…").
    virtual const std::string& target() const = 0;
};

class FakeRelay {
public:
    using Script = std::function<asio::awaitable<void>(ServerSocket&)>;

    enum class Mode {
        webSocket,   // TLS when a context is given, the upgrade, then the script
        silentTCP,   // accepts the TCP connection and never answers
        closeAtOnce  // accepts and closes at once
    };

    explicit FakeRelay(Script script, std::shared_ptr<asio::ssl::context> tls = nullptr, Mode mode = Mode::webSocket);
    explicit FakeRelay(Mode mode) : FakeRelay(nullptr, nullptr, mode) {}
    ~FakeRelay();
    FakeRelay(const FakeRelay&) = delete;
    FakeRelay& operator=(const FakeRelay&) = delete;

    std::uint16_t port() const { return port_; }
    /// "ws://127.0.0.1:<port><target>", or "wss://…" when the relay speaks TLS.
    boost::urls::url url(std::string_view target = "/phone?room=r&token=t") const;

    // ---- what the server saw (thread-safe) ----
    int connections() const;
    std::vector<std::string> targets() const;
    /// Messages the client sent after the script returned.
    std::vector<Message> received() const;
    /// The close code of every WebSocket the client closed with a closing handshake.
    std::vector<std::uint16_t> closeCodes() const;
    /// Connections whose client end went away (closing handshake, EOF or reset).
    int disconnects() const;

    /// Waits until `condition` holds (checked whenever the record changes); false after
    /// `limit`, which only guards against a hang.
    bool waitUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    bool waitForConnections(int count) const;
    bool waitForDisconnects(int count) const;

private:
    asio::awaitable<void> acceptLoop();
    asio::awaitable<void> serve(asio::ip::tcp::socket socket);
    template <class Stream>
    asio::awaitable<void> runWebSocket(Stream stream);
    void record(const std::function<void()>& change);

    Script script_;
    std::shared_ptr<asio::ssl::context> tls_;
    Mode mode_;
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int connections_ = 0;
    int disconnects_ = 0;
    std::vector<std::string> targets_;
    std::vector<Message> received_;
    std::vector<std::uint16_t> closeCodes_;
};

/// Runs a coroutine on `executor` and waits for its result; a hang fails with an exception
/// after a generous guard instead of blocking the suite.
template <class T>
T await(asio::any_io_executor executor, asio::awaitable<T> operation,
        std::chrono::seconds guard = std::chrono::seconds(20));

}  // namespace relaytest

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <stdexcept>

namespace relaytest {

template <class T>
T await(asio::any_io_executor executor, asio::awaitable<T> operation, std::chrono::seconds guard) {
    auto future = asio::co_spawn(executor, std::move(operation), asio::use_future);
    if (future.wait_for(guard) != std::future_status::ready) throw std::runtime_error("operation did not finish");
    return future.get();
}

}  // namespace relaytest
