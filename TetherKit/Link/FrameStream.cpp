/*
 * Queues byte payloads from a producer for a single asynchronous reader. `yield` hands a payload
 * straight to a waiting reader or buffers it, and `startWait` takes from the buffer or stores the
 * reader's handler. One mutex guards this state, and handlers are called after it is released
 * because they may call back into the stream. A producer can watch `acceptsMore` and use
 * `whenDrained` to learn when to go on.
 */
#include "TetherKit/Link/FrameStream.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cassert>

namespace tetherkit {

std::shared_ptr<FrameStream> FrameStream::create(asio::any_io_executor executor, std::size_t pauseThreshold) {
    return std::shared_ptr<FrameStream>(new FrameStream(std::move(executor), pauseThreshold));
}

FrameStream::FrameStream(asio::any_io_executor executor, std::size_t pauseThreshold)
    : executor_(std::move(executor)), pauseThreshold_(pauseThreshold) {}

void FrameStream::yield(Bytes payload) {
    std::optional<Handler> waiter;
    {
        std::scoped_lock lock(mutex_);
        if (finished_) return;
        if (waiter_) {
            waiter.swap(waiter_);
            ++waitGeneration_;  // a pending time-out of this wait now does nothing
        } else {
            // Only buffered payloads count towards the threshold; one handed directly to a waiter
            // never does.
            bufferedBytes_ += payload.size();
            payloads_.push_back(std::move(payload));
            return;
        }
    }
    complete(std::move(*waiter), std::move(payload));
}

void FrameStream::finish() {
    std::optional<Handler> waiter;
    {
        std::scoped_lock lock(mutex_);
        if (finished_) return;
        // Payloads already buffered stay readable, and the end is reported only after they are
        // gone.
        finished_ = true;
        if (waiter_) {
            waiter.swap(waiter_);
            ++waitGeneration_;
        }
    }
    if (waiter) complete(std::move(*waiter), std::nullopt);
}

bool FrameStream::acceptsMore() const {
    std::scoped_lock lock(mutex_);
    // The limit is advisory, since `yield` does not enforce it. With a threshold of 100, 100
    // buffered bytes still accept more and 101 do not.
    return bufferedBytes_ <= pauseThreshold_;
}

void FrameStream::whenDrained(std::function<void()> resume) {
    {
        std::scoped_lock lock(mutex_);
        if (bufferedBytes_ > pauseThreshold_) {
            // One callback is held at a time, so a second call replaces the first.
            onDrained_ = std::move(resume);
            return;
        }
    }
    asio::post(executor_, std::move(resume));
}

asio::awaitable<std::optional<Bytes>> FrameStream::next() { return asyncNext(std::nullopt, asio::use_awaitable); }

asio::awaitable<std::optional<Bytes>> FrameStream::next(Clock::Duration timeout) {
    return asyncNext(timeout, asio::use_awaitable);
}

bool FrameStream::finished() const {
    std::scoped_lock lock(mutex_);
    return finished_;
}

std::size_t FrameStream::bufferedBytes() const {
    std::scoped_lock lock(mutex_);
    return bufferedBytes_;
}

std::function<void()> FrameStream::takeDrainCallbackLocked() {
    // The caller must hold `mutex_`. The exchange empties the field, so a callback runs once per
    // `whenDrained`.
    if (onDrained_ && bufferedBytes_ <= pauseThreshold_) return std::exchange(onDrained_, nullptr);
    return nullptr;
}

void FrameStream::startWait(Handler handler, std::optional<Clock::Duration> timeout) {
    std::optional<Bytes> ready;
    std::function<void()> resume;
    std::uint64_t generation = 0;
    {
        std::scoped_lock lock(mutex_);
        assert(!waiter_ && "a FrameStream has one reader at a time");
        if (!payloads_.empty()) {
            ready = std::move(payloads_.front());
            payloads_.pop_front();
            bufferedBytes_ -= ready->size();
            resume = takeDrainCallbackLocked();
        } else if (!finished_) {
            // The handler is moved only on this path, which also sets `generation`; on the other
            // paths it is still intact for the immediate answer below.
            waiter_.emplace(std::move(handler));
            generation = ++waitGeneration_;
        }
    }
    if (resume) asio::post(executor_, std::move(resume));
    if (generation == 0) {  // answered at once: a buffered payload, or the end
        complete(std::move(handler), std::move(ready));
        return;
    }
    if (!timeout) return;
    // The timer's own handler holds the timer alive, while the weak pointer lets the stream go
    // before the time is up. The timer is not cancelled when a payload arrives.
    auto timer = std::make_shared<asio::steady_timer>(executor_, *timeout);
    std::weak_ptr<FrameStream> weak = weak_from_this();
    timer->async_wait([timer, weak, generation](const boost::system::error_code&) {
        auto self = weak.lock();
        if (!self) return;
        std::optional<Handler> waiter;
        {
            std::scoped_lock lock(self->mutex_);
            // If wait 5 was answered, the generation became 6 and the next wait is 7, so the timer
            // of wait 5 cannot end wait 7.
            if (self->waitGeneration_ != generation || !self->waiter_) return;  // a payload won the race
            waiter.swap(self->waiter_);
            ++self->waitGeneration_;
        }
        // A time-out yields nullopt just as the end does; `finished` helps tell them apart.
        self->complete(std::move(*waiter), std::nullopt);
    });
}

void FrameStream::complete(Handler handler, std::optional<Bytes> value) { std::move(handler)(std::move(value)); }

}  // namespace tetherkit
