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
    std::optional<std::exception_ptr> settled;
    std::uint64_t generation = 0;
    std::shared_ptr<asio::steady_timer> timer;
    {
        std::scoped_lock lock(mutex_);
        assert(!waiter_ && "an OpenGate has one waiter at a time");
        if (result_) {
            settled = result_;
        } else {
            waiter_.emplace(std::move(handler));
            generation = ++waitGeneration_;
            timer_ = std::make_shared<asio::steady_timer>(asio::make_strand(executor), limit);
            timer = timer_;
        }
    }
    if (settled) {
        std::move(handler)(*settled);
        return;
    }
    std::weak_ptr<OpenGate> weak = weak_from_this();
    timer->async_wait([weak, generation](const boost::system::error_code& error) {
        if (error) return;  // cancelled: the gate was resolved first
        auto self = weak.lock();
        if (!self) return;
        std::optional<Handler> waiter;
        {
            std::scoped_lock lock(self->mutex_);
            if (self->waitGeneration_ != generation || !self->waiter_) return;
            waiter.swap(self->waiter_);
            ++self->waitGeneration_;
            self->timer_.reset();
        }
        std::move(*waiter)(std::make_exception_ptr(
            TetherError::relay("Não consegui falar com o servidor (tempo esgotado).")));
    });
}

}  // namespace tetherkit
