#include "TetherKit/Transport/FramedConnection.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <exception>
#include <span>
#include <vector>
#include <limits>
#include <utility>

#include "TetherKit/Transport/OnceFlag.hpp"
#include "TetherKit/Protocol/Protocol.hpp"
#include "TetherKit/Protocol/TetherError.hpp"

namespace tetherkit {

namespace {

constexpr std::size_t headerSize = 4;
const char* const queueLabel = "tetherkit.connection";

std::uint32_t readLength(const std::byte* header) {
    return (std::to_integer<std::uint32_t>(header[0]) << 24) | (std::to_integer<std::uint32_t>(header[1]) << 16) |
           (std::to_integer<std::uint32_t>(header[2]) << 8) | std::to_integer<std::uint32_t>(header[3]);
}

}  // namespace

/// The suspended caller of `start()`. Held by every handler that may end the start, independently
/// of the connection, so that the caller is resumed exactly once even when the connection is
/// dropped while it connects.
struct FramedConnection::StartWaiter {
    using Handler = asio::any_completion_handler<void(std::exception_ptr)>;

    StartWaiter(asio::any_io_executor callerExecutor, Handler suspended)
        : executor(std::move(callerExecutor)), handler(std::move(suspended)) {}

    void resume(std::exception_ptr error) {
        if (!flag.set()) return;
        asio::post(executor, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
    }

    OnceFlag flag;
    asio::any_io_executor executor;
    Handler handler;
};

FramedConnection::FramedConnection(asio::ip::tcp::socket socket, std::size_t pauseThreshold)
    : queue_(queueLabel, socket.get_executor()),
      frames_(FrameStream::create(queue_.executor(), pauseThreshold)),
      resolver_(socket.get_executor()),
      socket_(std::move(socket)) {}

FramedConnection::FramedConnection(Endpoint endpoint, asio::any_io_executor executor, std::size_t pauseThreshold)
    : queue_(queueLabel, executor),
      frames_(FrameStream::create(queue_.executor(), pauseThreshold)),
      endpoint_(std::make_unique<const Endpoint>(std::move(endpoint))),
      resolver_(executor),
      socket_(executor) {}

FramedConnection::~FramedConnection() {
    // No handler can be running: each one holds the connection while it works. Closing the
    // socket here aborts its operations; a pending start() is resumed with "closed" by them.
    boost::system::error_code ignored;
    resolver_.cancel();
    socket_.close(ignored);
    frames_->finish();
}

// ---- start ----

asio::awaitable<void> FramedConnection::start() {
    // Not a coroutine itself: the awaitable comes from the completion token.
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
        [self = shared_from_this()](auto handler) {
            auto executor = asio::get_associated_executor(handler, self->queue_.executor());
            auto waiter = std::make_shared<StartWaiter>(std::move(executor), StartWaiter::Handler(std::move(handler)));
            asio::post(self->queue_.executor(), [self, waiter] { self->beginStart(waiter); });
        },
        asio::use_awaitable);
}

template <class Next>
auto FramedConnection::startStep(std::shared_ptr<StartWaiter> waiter, Next next) {
    return asio::bind_executor(
        queue_.executor(), [weak = weak_from_this(), waiter = std::move(waiter), next = std::move(next)](
                               const boost::system::error_code& error, auto&&... results) {
            auto self = weak.lock();
            if (!self || self->closed_) {
                waiter->resume(std::make_exception_ptr(TetherError::closed()));
                return;
            }
            if (error) {
                self->failStart(error);
                return;
            }
            next(*self, std::forward<decltype(results)>(results)...);
        });
}

void FramedConnection::beginStart(std::shared_ptr<StartWaiter> waiter) {
    assert(!started_ && "start() is called once per connection");
    started_ = true;
    startWaiter_ = waiter;
    if (closed_) {
        waiter->resume(std::make_exception_ptr(TetherError::closed()));
        return;
    }
    if (!endpoint_) {  // accepted: already connected
        becomeReady();
        return;
    }
    resolver_.async_resolve(endpoint_->host, std::to_string(endpoint_->port), asio::ip::tcp::resolver::numeric_service,
                            startStep(waiter, [](FramedConnection& self, asio::ip::tcp::resolver::results_type addresses) {
                                self.connect(std::move(addresses));
                            }));
}

void FramedConnection::connect(asio::ip::tcp::resolver::results_type addresses) {
    asio::async_connect(socket_, addresses, startStep(startWaiter_, [](FramedConnection& self, const asio::ip::tcp::endpoint&) {
                            self.becomeReady();
                        }));
}

void FramedConnection::failStart(const boost::system::error_code& error) {
    // Nothing is retried: the caller gets the network error, the connection is over.
    startWaiter_->resume(std::make_exception_ptr(boost::system::system_error(error)));
    closeOnQueue();
}

void FramedConnection::becomeReady() {
    boost::system::error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    socket_.non_blocking(true, ignored);  // writes try the kernel at once (see writeNext)
    ready_ = true;
    startWaiter_->resume(nullptr);
    armRead();
    if (!outgoing_.empty() && !writing_) writeNext();
}

// ---- receiving ----
// Bytes are read straight into `buffer_` (between `bufferStart_` and `bufferEnd_`), and each
// small frame is copied once from there into its own payload. A large frame gets its payload
// buffer as soon as its header is in, and the rest of it is read straight into that buffer, so
// its bytes are copied once at most (only the part that came with the header).

void FramedConnection::armRead() {
    asio::mutable_buffer target;
    if (largePayload_) {
        const std::size_t missing = largePayload_->size() - largeFilled_;
        target = asio::buffer(largePayload_->data() + largeFilled_, std::min(missing, maxReadSize));
    } else {
        if (bufferStart_ > 0) {  // move the partial frame to the front: room for a whole read
            std::memmove(buffer_.data(), buffer_.data() + bufferStart_, bufferEnd_ - bufferStart_);
            bufferEnd_ -= bufferStart_;
            bufferStart_ = 0;
        }
        if (buffer_.size() < bufferEnd_ + maxReadSize) buffer_.resize(bufferEnd_ + maxReadSize);
        target = asio::buffer(buffer_.data() + bufferEnd_, maxReadSize);
    }
    std::weak_ptr<FramedConnection> weak = weak_from_this();
    socket_.async_read_some(target, asio::bind_executor(queue_.executor(),
                                                        [weak](const boost::system::error_code& error, std::size_t count) {
                                                            if (auto self = weak.lock()) self->onRead(error, count);
                                                        }));
}

void FramedConnection::onRead(const boost::system::error_code& error, std::size_t count) {
    if (count > 0) {
        if (largePayload_) {
            largeFilled_ += count;
            if (largeFilled_ == largePayload_->size()) {
                frames_->yield(std::move(*largePayload_));
                largePayload_.reset();
                largeFilled_ = 0;
            }
        } else {
            bufferEnd_ += count;
            if (!cutFrames()) {
                closeOnQueue();
                return;
            }
        }
    }
    if (error || closed_) {
        // End of stream or a receive error: what came before is delivered, a trailing partial
        // frame is dropped. The owner closes the connection when it sees the end.
        frames_->finish();
        return;
    }
    if (frames_->acceptsMore()) {
        armRead();
        return;
    }
    // Too much unread: leave the bytes in the kernel (TCP holds the peer back) until the
    // consumer has caught up. The stream runs this on our strand.
    std::weak_ptr<FramedConnection> weak = weak_from_this();
    frames_->whenDrained([weak] {
        auto self = weak.lock();
        if (self && !self->closed_) self->armRead();
    });
}

bool FramedConnection::cutFrames() {
    while (bufferEnd_ - bufferStart_ >= headerSize) {
        const std::size_t length = readLength(buffer_.data() + bufferStart_);
        if (length > Protocol::maxFrameSize) return false;  // decided before any payload arrives
        const std::size_t available = bufferEnd_ - bufferStart_ - headerSize;
        const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(bufferStart_ + headerSize);
        if (available >= length) {
            frames_->yield(Bytes(first, first + static_cast<std::ptrdiff_t>(length)));
            bufferStart_ += headerSize + length;
            continue;
        }
        if (length > maxReadSize) {
            // A large frame: what came of it moves to its own buffer, the rest is read into it.
            // Everything in `buffer_` belongs to it, since it is incomplete.
            largePayload_.emplace(length);
            std::copy(first, first + static_cast<std::ptrdiff_t>(available), largePayload_->begin());
            largeFilled_ = available;
            bufferStart_ = bufferEnd_ = 0;
        }
        break;
    }
    if (bufferStart_ == bufferEnd_) bufferStart_ = bufferEnd_ = 0;
    return true;
}

// ---- sending ----

void FramedConnection::send(Bytes payload) {
    if (payload.size() > std::numeric_limits<std::uint32_t>::max()) {
        assert(false && "a payload of 4 GiB or more cannot be framed");
        return;
    }
    const auto length = static_cast<std::uint32_t>(payload.size());
    Outgoing frame{{std::byte(length >> 24), std::byte(length >> 16), std::byte(length >> 8), std::byte(length)},
                   std::move(payload)};
    // Counted before it reaches the strand, so a producer sees it at once.
    const std::size_t bytes = headerSize + frame.payload.size();
    pending_.fetch_add(bytes, std::memory_order_relaxed);
    // Dispatched, not posted: on a thread of the pool while the strand is idle the frame is
    // queued and written on this thread at once (the write never blocks), instead of waking
    // another thread for it; anywhere else it is queued on the strand as before. Either way the
    // strand alone touches the socket, in the order of the calls.
    std::weak_ptr<FramedConnection> weak = weak_from_this();
    asio::dispatch(queue_.executor(), [weak, bytes, frame = std::move(frame)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        if (self->closed_ || self->writeFailed_) {
            self->release(bytes);
            return;
        }
        self->outgoing_.push_back(std::move(frame));
        if (self->ready_ && !self->writing_ && !self->writeFailed_) self->writeNext();
    });
}

void FramedConnection::writeNext() {
    // Frames queued together leave in one gather write, and one system call carries a frame's
    // header and payload. The socket is non-blocking: a write the kernel takes whole needs no
    // completion; whatever it does not take goes on asynchronously.
    while (!outgoing_.empty()) {
        const std::size_t count = std::min(outgoing_.size(), maxFramesPerWrite);
        std::array<asio::const_buffer, 2 * maxFramesPerWrite> buffers;
        std::size_t total = 0;
        for (std::size_t i = 0; i < count; ++i) {
            buffers[2 * i] = asio::buffer(outgoing_[i].header);
            buffers[2 * i + 1] = asio::buffer(outgoing_[i].payload);
            total += outgoing_[i].header.size() + outgoing_[i].payload.size();
        }
        const std::span<const asio::const_buffer> batch(buffers.data(), 2 * count);
        boost::system::error_code error;
        const std::size_t written = socket_.write_some(batch, error);
        if (!error && written == total) {
            dropFront(count);
            continue;
        }
        if (error && error != asio::error::would_block && error != asio::error::try_again) {
            // Not reported: the dead connection shows itself through the end of its frames.
            writeFailed_ = true;
            dropAll();
            return;
        }
        release(written);
        frontWritten_ = written;
        writeRest(count, written);
        return;
    }
}

void FramedConnection::writeRest(std::size_t count, std::size_t written) {
    writing_ = true;
    std::vector<asio::const_buffer> rest;
    rest.reserve(2 * count);
    std::size_t skip = written;
    for (std::size_t i = 0; i < count; ++i) {
        for (const ByteView part : {ByteView(outgoing_[i].header), ByteView(outgoing_[i].payload)}) {
            if (skip >= part.size()) {
                skip -= part.size();
                continue;
            }
            rest.push_back(asio::buffer(part.data() + skip, part.size() - skip));
            skip = 0;
        }
    }
    std::weak_ptr<FramedConnection> weak = weak_from_this();
    asio::async_write(socket_, rest,
                      asio::bind_executor(queue_.executor(), [weak, count](const boost::system::error_code& error, std::size_t) {
                          auto self = weak.lock();
                          if (!self) return;
                          self->writing_ = false;
                          if (error || self->closed_) {
                              // Not reported: the dead connection shows itself through the end
                              // of its frames. Later sends go nowhere.
                              self->writeFailed_ = true;
                              self->dropAll();
                              return;
                          }
                          self->dropFront(count);
                          self->writeNext();
                      }));
}

void FramedConnection::dropFront(std::size_t count) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) bytes += outgoing_[i].header.size() + outgoing_[i].payload.size();
    outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(count));
    release(bytes - frontWritten_);
    frontWritten_ = 0;
}

// ---- closing ----

void FramedConnection::close() {
    // The stream is thread-safe: a reader sees the end at once, and whatever the socket still
    // delivers before it is closed on the strand is ignored.
    frames_->finish();
    std::weak_ptr<FramedConnection> weak = weak_from_this();
    asio::post(queue_.executor(), [weak] {
        if (auto self = weak.lock()) self->closeOnQueue();
    });
}

void FramedConnection::closeOnQueue() {
    if (!closed_) {
        closed_ = true;
        boost::system::error_code ignored;
        resolver_.cancel();
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        // A write in flight still refers to the front frame; its handler empties the queue.
        if (!writing_) dropAll();
    }
    frames_->finish();
    if (startWaiter_) startWaiter_->resume(std::make_exception_ptr(TetherError::closed()));
}

}  // namespace tetherkit
