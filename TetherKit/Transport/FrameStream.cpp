#include "TetherKit/Transport/FrameStream.hpp"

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

// Destroying the timer cancels a time-out still pending, which would otherwise keep the runtime
// busy until it expires.
FrameStream::~FrameStream() = default;

void FrameStream::yield(Bytes payload) {
    std::optional<Handler> waiter;
    {
        std::scoped_lock lock(mutex_);
        if (finished_) return;
        if (waiter_) {
            waiter = takeWaiterLocked();
        } else {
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
        finished_ = true;
        if (waiter_) waiter = takeWaiterLocked();
    }
    if (waiter) complete(std::move(*waiter), std::nullopt);
}

bool FrameStream::acceptsMore() const {
    std::scoped_lock lock(mutex_);
    return bufferedBytes_ <= pauseThreshold_;
}

void FrameStream::whenDrained(std::function<void()> resume) {
    {
        std::scoped_lock lock(mutex_);
        if (bufferedBytes_ > pauseThreshold_) {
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
    if (onDrained_ && bufferedBytes_ <= pauseThreshold_) return std::exchange(onDrained_, nullptr);
    return nullptr;
}

void FrameStream::startWait(Handler handler, std::optional<Clock::Duration> timeout) {
    // Once the waiter is visible, a payload or the end can complete it on another thread, and
    // the resumed reader may drop the last reference to this stream before we return: every
    // step of the set-up happens before that, under the lock, and the stream keeps itself alive
    // for the rest of the call.
    const auto self = shared_from_this();
    std::optional<Bytes> ready;
    std::function<void()> resume;
    {
        std::scoped_lock lock(mutex_);
        assert(!waiter_ && "a FrameStream has one reader at a time");
        if (!payloads_.empty()) {
            ready = std::move(payloads_.front());
            payloads_.pop_front();
            bufferedBytes_ -= ready->size();
            resume = takeDrainCallbackLocked();
        } else if (!finished_) {
            const auto generation = ++waitGeneration_;
            if (timeout) {
                // Armed and cancelled only under the lock, so the timer is never touched by two
                // threads at once.
                timer_ = std::make_unique<asio::steady_timer>(executor_, *timeout);
                timer_->async_wait([weak = weak_from_this(), generation](const boost::system::error_code& error) {
                    if (error) return;  // cancelled: a payload or the end came first
                    if (auto stream = weak.lock()) stream->expire(generation);
                });
            }
            waiter_.emplace(std::move(handler));
            return;
        }
    }
    if (resume) asio::post(executor_, std::move(resume));
    complete(std::move(handler), std::move(ready));  // answered at once: a buffered payload, or the end
}

void FrameStream::expire(std::uint64_t generation) {
    std::optional<Handler> waiter;
    {
        std::scoped_lock lock(mutex_);
        if (waitGeneration_ != generation || !waiter_) return;  // a payload won the race
        waiter = takeWaiterLocked();
    }
    complete(std::move(*waiter), std::nullopt);
}

std::optional<FrameStream::Handler> FrameStream::takeWaiterLocked() {
    std::optional<Handler> waiter;
    waiter.swap(waiter_);
    ++waitGeneration_;  // a time-out still on its way now does nothing
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
    return waiter;
}

void FrameStream::complete(Handler handler, std::optional<Bytes> value) { std::move(handler)(std::move(value)); }

}  // namespace tetherkit
