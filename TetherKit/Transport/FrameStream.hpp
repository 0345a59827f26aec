#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "TetherKit/Support/Bytes.hpp"
#include "TetherKit/Support/Clock.hpp"
#include "TetherKit/Support/Runtime.hpp"

namespace tetherkit {

/// The incoming frame payloads of one transport, in arrival order: filled by the transport,
/// read by one consumer at a time.
///
/// "Frame or time-out" is decided under the stream's lock by whichever of the two comes first,
/// so a payload is never lost or delivered twice when both happen together. The buffer has no
/// limit on the number of payloads, but a producer is asked to stop reading its socket while
/// more than `pauseThreshold` payload bytes wait unread (`acceptsMore()` / `whenDrained()`), so a
/// peer that has proved nothing cannot make us hold unlimited memory.
class FrameStream : public std::enable_shared_from_this<FrameStream> {
public:
    static constexpr std::size_t defaultPauseThreshold = 4 * 1024 * 1024;
    using Handler = asio::any_completion_handler<void(std::optional<Bytes>)>;

    static std::shared_ptr<FrameStream> create(asio::any_io_executor executor,
                                               std::size_t pauseThreshold = defaultPauseThreshold);
    ~FrameStream();
    FrameStream(const FrameStream&) = delete;
    FrameStream& operator=(const FrameStream&) = delete;

    // ---- producer side (any thread) ----

    /// Appends one payload; ignored once the stream has finished.
    void yield(Bytes payload);
    /// Ends the stream: a waiting reader and every later read get nothing once the buffered
    /// payloads are consumed. Idempotent.
    void finish();
    /// False while more than the threshold of payload bytes is buffered.
    bool acceptsMore() const;
    /// Runs `resume` once on the stream's executor when the consumer has brought the buffered
    /// bytes back under the threshold (at once, posted, if they already are).
    void whenDrained(std::function<void()> resume);

    // ---- consumer side ----

    /// The next payload, or nothing when the stream has finished.
    asio::awaitable<std::optional<Bytes>> next();
    /// The next payload, or nothing when `timeout` passes first or the stream has finished.
    asio::awaitable<std::optional<Bytes>> next(Clock::Duration timeout);

    /// Initiating form for any completion token.
    template <class Token>
    auto asyncNext(std::optional<Clock::Duration> timeout, Token&& token) {
        return asio::async_initiate<Token, void(std::optional<Bytes>)>(
            [self = shared_from_this(), timeout](auto handler) {
                // Completion runs on the handler's own executor (a coroutine's strand), never
                // inline on the thread that produced the payload. It is deferred rather than
                // posted: it continues the producer's short handler (a read completion), so on a
                // pool thread it runs right after that handler on the same thread instead of
                // waking another one.
                auto executor = asio::get_associated_executor(handler, self->executor_);
                self->startWait(Handler([handler = std::move(handler), executor](std::optional<Bytes> value) mutable {
                                    asio::defer(executor, [handler = std::move(handler), value = std::move(value)]() mutable {
                                        std::move(handler)(std::move(value));
                                    });
                                }),
                                timeout);
            },
            token);
    }

    bool finished() const;
    std::size_t bufferedBytes() const;

private:
    FrameStream(asio::any_io_executor executor, std::size_t pauseThreshold);
    void startWait(Handler handler, std::optional<Clock::Duration> timeout);
    // The time limit of the wait with this generation passed.
    void expire(std::uint64_t generation);
    // Called with the lock held: takes the waiter and cancels its time limit.
    std::optional<Handler> takeWaiterLocked();
    // Static: runs after the lock is released, when this stream may already be gone.
    static void complete(Handler handler, std::optional<Bytes> value);
    // Called with the lock held after bytes left the buffer; returns the resume callback to run.
    std::function<void()> takeDrainCallbackLocked();

    asio::any_io_executor executor_;
    const std::size_t pauseThreshold_;
    mutable std::mutex mutex_;
    std::deque<Bytes> payloads_;
    std::size_t bufferedBytes_ = 0;
    bool finished_ = false;
    std::optional<Handler> waiter_;
    std::uint64_t waitGeneration_ = 0;
    std::unique_ptr<asio::steady_timer> timer_;  // the pending wait's time limit
    std::function<void()> onDrained_;
};

}  // namespace tetherkit
