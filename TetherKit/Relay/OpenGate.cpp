#include "TetherKit/Relay/OpenGate.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cassert>

#include "TetherKit/Protocol/TetherError.hpp"

namespace tetherkit {

void OpenGate::resolve(std::exception_ptr failure) {
    std::optional<Handler> waiter;
    std::shared_ptr<asio::steady_timer> timer;
    {
        std::scoped_lock lock(mutex_);
        if (result_) return;  // the first outcome wins
        result_ = failure;
        waiter.swap(waiter_);
        ++waitGeneration_;
        timer = std::move(timer_);
    }
    // The timer is touched only on its own strand, never from the resolving thread.
    if (timer) asio::post(timer->get_executor(), [timer] { timer->cancel(); });
    if (waiter) std::move(*waiter)(failure);
}

std::optional<std::exception_ptr> OpenGate::result() const {
    std::scoped_lock lock(mutex_);
    return result_;
}

// Not a coroutine itself: the initiation holds the gate from the moment the wait is made.
asio::awaitable<void> OpenGate::wait(Clock::Duration limit) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
        [self = shared_from_this(), limit](auto handler) {
            // The waiter resumes on its own executor (a coroutine's strand), never inline on the
            // thread that resolved the gate.
            auto executor = asio::get_associated_executor(handler);
            self->startWait(Handler([handler = std::move(handler), executor](std::exception_ptr outcome) mutable {
                                asio::post(executor, [handler = std::move(handler), outcome]() mutable {
                                    std::move(handler)(outcome);
                                });
                            }),
                            executor, limit);
        },
        asio::use_awaitable);
}

void OpenGate::startWait(Handler handler, asio::any_io_executor executor, Clock::Duration limit) {
    // Once the waiter is visible, `resolve` can resume it on another thread, and the resumed
    // caller may drop the last reference to this gate before we return: the time limit is armed
    // before that, under the lock, and the gate keeps itself alive for the rest of the call.
    const auto self = shared_from_this();
    std::optional<std::exception_ptr> settled;
    {
        std::scoped_lock lock(mutex_);
        assert(!waiter_ && "an OpenGate has one waiter at a time");
        if (result_) {
            settled = result_;
        } else {
            const auto generation = ++waitGeneration_;
            timer_ = std::make_shared<asio::steady_timer>(asio::make_strand(executor), limit);
            // `resolve` cancels the timer on its strand only after taking it under this lock, so
            // the wait is armed before anything else can touch the timer.
            timer_->async_wait([weak = weak_from_this(), generation](const boost::system::error_code& error) {
                if (error) return;  // cancelled: the gate was resolved first
                if (auto gate = weak.lock()) gate->expire(generation);
            });
            waiter_.emplace(std::move(handler));
            return;
        }
    }
    std::move(handler)(*settled);
}

void OpenGate::expire(std::uint64_t generation) {
    std::optional<Handler> waiter;
    {
        std::scoped_lock lock(mutex_);
        if (waitGeneration_ != generation || !waiter_) return;
        waiter.swap(waiter_);
        ++waitGeneration_;
        timer_.reset();
    }
    std::move(*waiter)(std::make_exception_ptr(TetherError::relay("Não consegui falar com o servidor (tempo esgotado).")));
}

}  // namespace tetherkit
