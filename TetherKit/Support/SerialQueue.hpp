#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include <functional>
#include <future>
#include <string>
#include <type_traits>
#include <utility>

#include "TetherKit/Support/Clock.hpp"
#include "TetherKit/Support/Runtime.hpp"

namespace tetherkit {

/// A labelled serial queue: work items run one at a time, in the order they were queued, on the
/// shared runtime's threads (a strand). The label names the queue in logs and in
/// `currentLabel()`, which tests use to check where a callback ran.
class SerialQueue {
public:
    using Executor = asio::strand<asio::any_io_executor>;

    explicit SerialQueue(std::string label, asio::any_io_executor executor = Runtime::shared().executor());

    const std::string& label() const { return label_; }
    const Executor& executor() const { return strand_; }

    /// True while the calling thread runs an item of this queue.
    bool isCurrent() const { return strand_.running_in_this_thread(); }

    /// Queues `work`; returns at once.
    void async(std::function<void()> work) const;

    /// Queues `work` to run after `delay` (measured on the steady clock).
    void asyncAfter(Clock::Duration delay, std::function<void()> work) const;

    /// Runs `work` on the queue and waits for its result (or exception). Called from the queue
    /// itself, it runs inline rather than deadlock.
    template <class F>
    std::invoke_result_t<F> sync(F&& work) const {
        using R = std::invoke_result_t<F>;
        if (isCurrent()) return std::forward<F>(work)();
        std::promise<R> promise;
        auto future = promise.get_future();
        async([&] {
            try {
                if constexpr (std::is_void_v<R>) {
                    work();
                    promise.set_value();
                } else {
                    promise.set_value(work());
                }
            } catch (...) {
                promise.set_exception(std::current_exception());
            }
        });
        return future.get();
    }

    /// The label of the queue whose item the calling thread runs, or "" outside any queue.
    static std::string currentLabel();

private:
    std::string label_;
    Executor strand_;
};

}  // namespace tetherkit
