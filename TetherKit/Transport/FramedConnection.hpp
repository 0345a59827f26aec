#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "TetherKit/Transport/FrameStream.hpp"
#include "TetherKit/Transport/FrameTransport.hpp"
#include "TetherKit/Support/Bytes.hpp"
#include "TetherKit/Support/Runtime.hpp"
#include "TetherKit/Support/SerialQueue.hpp"

namespace tetherkit {

/// A `FrameTransport` over one TCP connection. Each frame is a 4-byte unsigned big-endian payload
/// length followed by the payload; an announced length above `Protocol::maxFrameSize` ends the
/// connection as soon as its 4 header bytes are in.
///
/// Every socket operation runs on the connection's own strand ("tetherkit.connection"): one read
/// of at most `maxReadSize` bytes outstanding at a time, and one writer draining a FIFO of
/// frames. While more than `pauseThreshold` received payload bytes wait unread in `frames()`, no
/// read is armed, so a peer that sends faster than we consume is held back by TCP instead of
/// filling our memory.
///
/// Always held by `std::shared_ptr` (`std::make_shared<FramedConnection>(…)`); the socket's
/// handlers hold it weakly, so dropping the last owner closes the connection.
class FramedConnection final : public FrameTransport, public std::enable_shared_from_this<FramedConnection> {
public:
    /// Where the phone side connects: a numeric address or a host name, and a port.
    struct Endpoint {
        std::string host;
        std::uint16_t port = 0;
    };

    static constexpr std::size_t maxReadSize = 65'536;
    /// Frames queued together that leave in one gather write.
    static constexpr std::size_t maxFramesPerWrite = 16;

    /// Wraps an accepted, connected socket. Starts nothing.
    explicit FramedConnection(asio::ip::tcp::socket socket,
                              std::size_t pauseThreshold = FrameStream::defaultPauseThreshold);

    /// Prepares a connection to `endpoint` (TCP, no-delay on); `start()` resolves and connects.
    explicit FramedConnection(Endpoint endpoint, asio::any_io_executor executor = Runtime::shared().executor(),
                              std::size_t pauseThreshold = FrameStream::defaultPauseThreshold);

    ~FramedConnection() override;
    FramedConnection(const FramedConnection&) = delete;
    FramedConnection& operator=(const FramedConnection&) = delete;

    std::shared_ptr<FrameStream> frames() override { return frames_; }

    /// Returns once the connection is established (at once for an accepted socket). Throws the
    /// network error (`boost::system::system_error`) when resolving or connecting fails, and
    /// `TetherError::closed()` when the connection is closed first. No time limit of its own.
    /// Called once, before anything else.
    asio::awaitable<void> start() override;

    /// Queues one frame; returns at once. Frames leave in the order of `send` calls; a failure
    /// is not reported (a dead connection shows itself through the end of `frames()`).
    void send(Bytes payload) override;

    /// Headers and payloads queued by `send` that the kernel has not taken yet.
    std::size_t pendingBytes() const override { return pending_.load(std::memory_order_relaxed); }

    /// Closes the socket and finishes `frames()`; a pending `start()` fails with
    /// `TetherError::closed()`. Idempotent, any thread.
    void close() override;

    const SerialQueue& queue() const { return queue_; }

private:
    struct StartWaiter;
    struct Outgoing {
        std::array<std::byte, 4> header;
        Bytes payload;
    };

    void beginStart(std::shared_ptr<StartWaiter> waiter);
    void connect(asio::ip::tcp::resolver::results_type addresses);
    // The completion of one step of starting, run on the queue: a connection gone or closed
    // meanwhile fails the start as closed, a network error fails it with that error, and
    // otherwise `next(self, results…)` goes on.
    template <class Next>
    auto startStep(std::shared_ptr<StartWaiter> waiter, Next next);
    void failStart(const boost::system::error_code& error);
    void becomeReady();
    void armRead();
    void onRead(const boost::system::error_code& error, std::size_t count);
    /// Cuts every complete frame out of `buffer_`; false on an oversized length.
    bool cutFrames();
    void writeNext();
    // Writes the rest of the first `count` queued frames asynchronously, `written` bytes of
    // them having left already.
    void writeRest(std::size_t count, std::size_t written);
    void closeOnQueue();
    // Forgets the first `count` queued frames (all of them by default) and their pending bytes.
    void dropFront(std::size_t count);
    void dropAll() { dropFront(outgoing_.size()); }
    void release(std::size_t bytes) { pending_.fetch_sub(bytes, std::memory_order_relaxed); }

    SerialQueue queue_;
    std::shared_ptr<FrameStream> frames_;
    const std::unique_ptr<const Endpoint> endpoint_;  // null for an accepted socket
    // Buffers the socket's operations read into or write from. Declared before the socket: a
    // socket that is destroyed first has withdrawn its operations from the reactor.
    Bytes buffer_;  // received bytes not cut into frames yet: [bufferStart_, bufferEnd_)
    std::size_t bufferStart_ = 0;
    std::size_t bufferEnd_ = 0;
    std::optional<Bytes> largePayload_;  // a large frame being read straight into its payload
    std::size_t largeFilled_ = 0;
    std::deque<Outgoing> outgoing_;
    // Bytes of the front frames that a partial write already took (and no longer pending).
    std::size_t frontWritten_ = 0;
    // Bytes handed to `send` and not yet taken by the kernel or dropped; any thread reads it.
    std::atomic<std::size_t> pending_{0};
    asio::ip::tcp::resolver resolver_;
    asio::ip::tcp::socket socket_;
    // The rest is touched on `queue_` only.
    std::shared_ptr<StartWaiter> startWaiter_;
    bool started_ = false;
    bool ready_ = false;
    bool closed_ = false;
    bool writing_ = false;
    bool writeFailed_ = false;
};

}  // namespace tetherkit
