#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "TetherKit/Protocol/TetherError.hpp"
#include "TetherKit/Support/Clock.hpp"
#include "TetherKit/Support/Runtime.hpp"

namespace tetherkit {

namespace detail {

// The shared end of one race between an operation and a timer: whichever settles first
// resumes the waiter; the other finds the handler gone and does nothing.
template <class T>
class TimeoutRace {
public:
    using Handler = asio::any_completion_handler<void(std::exception_ptr, T)>;

    void arm(Handler handler) {
        std::scoped_lock lock(mutex_);
        handler_.emplace(std::move(handler));
    }

    void settle(std::exception_ptr failure, T value) {
        std::optional<Handler> handler;
        {
            std::scoped_lock lock(mutex_);
            handler.swap(handler_);
        }
        if (handler) std::move(*handler)(failure, std::move(value));
    }

private:
    std::mutex mutex_;
    std::optional<Handler> handler_;
};

}  // namespace detail

/// Runs `operation` against a time limit: its value or error when it finishes first, otherwise
/// `TetherError::relay` with "Tempo esgotado esperando o servidor.". An operation that loses is
/// left running and its result is dropped; the caller cuts it short (closing the socket a
/// receive waits on), which is what every user does after a time-out.
template <class T>
    requires(std::is_default_constructible_v<T> && std::is_move_constructible_v<T>)
asio::awaitable<T> withTimeout(Clock::Duration limit, asio::awaitable<T> operation) {
    // Not a coroutine itself: the initiation owns the operation until the wait begins.
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, T)>(
        [limit, operation = std::move(operation)](auto handler) mutable {
            auto executor = asio::get_associated_executor(handler);
            auto race = std::make_shared<detail::TimeoutRace<T>>();
            // The timer lives on a strand of its own: the operation's completion may run on
            // another thread of the pool than the timer's.
            auto timer = std::make_shared<asio::steady_timer>(asio::make_strand(executor), limit);
            // Resume on the caller's executor, never inline on the winner's thread.
            race->arm(typename detail::TimeoutRace<T>::Handler(
                [handler = std::move(handler), executor](std::exception_ptr failure, T value) mutable {
                    asio::post(executor, [handler = std::move(handler), failure, value = std::move(value)]() mutable {
                        std::move(handler)(failure, std::move(value));
                    });
                }));
            timer->async_wait([race](const boost::system::error_code& error) {
                if (error) return;  // cancelled: the operation finished first
                race->settle(std::make_exception_ptr(TetherError::relay("Tempo esgotado esperando o servidor.")), T{});
            });
            asio::co_spawn(executor, std::move(operation), [race, timer](std::exception_ptr failure, T value) {
                asio::post(timer->get_executor(), [timer] { timer->cancel(); });
                race->settle(failure, std::move(value));
            });
        },
        asio::use_awaitable);
}

}  // namespace tetherkit
