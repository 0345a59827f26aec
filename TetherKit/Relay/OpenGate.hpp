#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "TetherKit/Support/Clock.hpp"
#include "TetherKit/Support/Runtime.hpp"

namespace tetherkit {

/// A one-shot latch for the outcome of opening a socket: the first `resolve` wins and every
/// later one is ignored. Held by `std::shared_ptr`.
class OpenGate : public std::enable_shared_from_this<OpenGate> {
public:
    static std::shared_ptr<OpenGate> create() { return std::shared_ptr<OpenGate>(new OpenGate()); }

    /// Settles the gate: success with no error, failure with one. Only the first call counts.
    /// A waiter is resumed after the lock is released, on its own executor.
    void resolve(std::exception_ptr failure = nullptr);

    /// Returns once the gate opened, throws its failure, or throws `TetherError::relay` with
    /// "Não consegui falar com o servidor (tempo esgotado)." when `limit` passes first. An
    /// outcome that is already there answers at once. One waiter at a time.
    asio::awaitable<void> wait(Clock::Duration limit);

    /// The outcome, once settled: nullopt while pending; an empty pointer means success.
    std::optional<std::exception_ptr> result() const;

private:
    using Handler = asio::any_completion_handler<void(std::exception_ptr)>;

    OpenGate() = default;
    void startWait(Handler handler, asio::any_io_executor executor, Clock::Duration limit);
    // The time limit of the wait with this generation passed.
    void expire(std::uint64_t generation);

    mutable std::mutex mutex_;
    std::optional<std::exception_ptr> result_;
    std::optional<Handler> waiter_;
    std::uint64_t waitGeneration_ = 0;
    std::shared_ptr<asio::steady_timer> timer_;
};

}  // namespace tetherkit
