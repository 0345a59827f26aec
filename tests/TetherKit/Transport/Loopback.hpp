#pragma once

// Helpers for tests that run over a real TCP connection on 127.0.0.1.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>

#include "TetherKit/Transport/FrameStream.hpp"
#include "TetherKit/Transport/FramedConnection.hpp"
#include "TetherKit/Support/Bytes.hpp"
#include "TetherKit/Support/Runtime.hpp"

namespace tetherkit::testing {

using tcp = asio::ip::tcp;

/// How long a test waits for something that should happen at once before calling it a failure.
/// Not a time limit of the system: only a guard against a hanging test.
inline constexpr auto patience = std::chrono::seconds(10);

/// Runs an awaitable on `executor` and waits for its result (rethrowing its exception).
template <class T>
T await(asio::any_io_executor executor, asio::awaitable<T> awaitable) {
    auto future = asio::co_spawn(executor, std::move(awaitable), asio::use_future);
    if (future.wait_for(patience) != std::future_status::ready) {
        ADD_FAILURE() << "operation did not complete";
        throw std::runtime_error("operation did not complete");
    }
    return future.get();
}

/// The next payload of a stream (or nothing), waiting at most `timeout`.
inline std::optional<Bytes> nextFrame(const std::shared_ptr<FrameStream>& frames,
                                      std::optional<Clock::Duration> timeout = std::nullopt) {
    auto future = frames->asyncNext(timeout, asio::use_future);
    if (future.wait_for(patience) != std::future_status::ready) {
        ADD_FAILURE() << "no frame and no end of stream";
        return std::nullopt;
    }
    return future.get();
}

/// The length header followed by the payload, as a peer puts it on the wire.
inline Bytes framed(ByteView payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    Bytes out{std::byte(n >> 24), std::byte(n >> 16), std::byte(n >> 8), std::byte(n)};
    append(out, payload);
    return out;
}

inline Bytes pattern(std::size_t size, unsigned seed = 0) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = std::byte(static_cast<unsigned char>(i * 131 + seed));
    return out;
}

/// A listener on 127.0.0.1, port 0.
class Listener {
public:
    explicit Listener(asio::any_io_executor executor) : acceptor_(executor, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    FramedConnection::Endpoint endpoint() const { return {"127.0.0.1", port()}; }
    tcp::socket accept() { return acceptor_.accept(); }
    tcp::acceptor& acceptor() { return acceptor_; }

private:
    tcp::acceptor acceptor_;
};

/// A plain blocking socket for the far end, driven byte by byte by the test.
class RawPeer {
public:
    explicit RawPeer(std::uint16_t port) : socket_(context_) {
        socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
        socket_.set_option(tcp::no_delay(true));
    }
    void write(ByteView bytes) { asio::write(socket_, asio::buffer(bytes.data(), bytes.size())); }
    Bytes read(std::size_t count) {
        Bytes out(count);
        asio::read(socket_, asio::buffer(out));
        return out;
    }
    Bytes readFrame() {
        auto header = read(4);
        std::size_t n = (std::to_integer<std::size_t>(header[0]) << 24) | (std::to_integer<std::size_t>(header[1]) << 16) |
                        (std::to_integer<std::size_t>(header[2]) << 8) | std::to_integer<std::size_t>(header[3]);
        return read(n);
    }
    /// True when the far end has closed: a read ends with end of stream or a reset.
    bool seesEnd() {
        std::byte one;
        boost::system::error_code error;
        socket_.read_some(asio::buffer(&one, 1), error);
        return error == asio::error::eof || error == asio::error::connection_reset;
    }
    void shutdownSend() { socket_.shutdown(tcp::socket::shutdown_send); }
    tcp::socket& socket() { return socket_; }

private:
    asio::io_context context_;
    tcp::socket socket_;
};

/// A `FramedConnection` over an accepted socket, with the raw far end.
struct AcceptedPair {
    explicit AcceptedPair(Runtime& runtime, std::size_t pauseThreshold = FrameStream::defaultPauseThreshold)
        : listener(runtime.executor()), peer(listener.port()) {
        connection = std::make_shared<FramedConnection>(listener.accept(), pauseThreshold);
        await(runtime.executor(), connection->start());
    }
    Listener listener;
    RawPeer peer;
    std::shared_ptr<FramedConnection> connection;
};

}  // namespace tetherkit::testing
