/*
 * Runs the one-shot gate and the time limit wrapper on a real two-thread Runtime. The helpers turn
 * coroutines into blocking calls: run() hands back the value or rethrows the failure, and
 * failureText() reduces the outcome to a string. Waits that should end by an outcome get a limit
 * of 1h, far beyond the 20 s guard in run(), so they cannot pass by timing out.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include <stdexcept>
#include <thread>

#include "TetherKit/Protocol/TetherError.hpp"
#include "TetherKit/Relay/OpenGate.hpp"
#include "TetherKit/Relay/WithTimeout.hpp"

using namespace tetherkit;
using namespace std::chrono_literals;

namespace {

template <class T>
T run(Runtime& runtime, asio::awaitable<T> operation) {
    auto future = asio::co_spawn(runtime.executor(), std::move(operation), asio::use_future);
    // The guard turns a hang into a test failure. It does not cancel the coroutine, which stays on
    // the runtime.
    if (future.wait_for(20s) != std::future_status::ready) throw std::runtime_error("operation did not finish");
    // An exception thrown inside the coroutine is stored in the future and rethrown here, on the
    // test's thread.
    return future.get();
}

std::string failureText(Runtime& runtime, asio::awaitable<void> operation) {
    try {
        run(runtime, std::move(operation));
    } catch (const std::exception& error) {
        return error.what();
    }
    return "<no failure>";
}

asio::awaitable<int> after(Clock::Duration delay, int value) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
    co_return value;
}

// The unreachable co_return is what makes this a coroutine: the throw then happens when the
// operation is awaited, not while the argument of withTimeout() is built.
asio::awaitable<int> failing() {
    throw std::runtime_error("operation failed");
    co_return 0;
}

TEST(OpenGate, FirstOutcomeWinsAndAnEarlyOutcomeAnswersAtOnce) {
    Runtime runtime(2);
    auto gate = OpenGate::create();
    gate->resolve(std::make_exception_ptr(std::runtime_error("refused")));
    gate->resolve();  // ignored
    EXPECT_EQ(failureText(runtime, gate->wait(1h)), "refused");
    EXPECT_EQ(failureText(runtime, gate->wait(1h)), "refused");  // settled for good

    auto opened = OpenGate::create();
    opened->resolve();
    opened->resolve(std::make_exception_ptr(std::runtime_error("late")));
    EXPECT_NO_THROW(run(runtime, opened->wait(1h)));
}

TEST(OpenGate, WaiterIsResumedFromAnotherThread) {
    Runtime runtime(2);
    auto gate = OpenGate::create();
    auto waiting = asio::co_spawn(runtime.executor(), gate->wait(1h), asio::use_future);
    std::thread resolver([&] {
        std::this_thread::sleep_for(5ms);
        gate->resolve();
    });
    ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
    EXPECT_NO_THROW(waiting.get());
    resolver.join();
}

TEST(OpenGate, TimeLimitFailsTheWaitAndALaterOutcomeStillCounts) {
    Runtime runtime(2);
    auto gate = OpenGate::create();
    EXPECT_EQ(failureText(runtime, gate->wait(10ms)), "Não consegui falar com o servidor (tempo esgotado).");
    // Running out of time belongs to that one wait and does not settle the gate, so the resolve()
    // below still counts as the first outcome.
    EXPECT_FALSE(gate->result().has_value());
    gate->resolve();
    EXPECT_NO_THROW(run(runtime, gate->wait(1h)));
}

TEST(WithTimeout, OperationThatFinishesFirstGivesItsValueOrError) {
    Runtime runtime(2);
    EXPECT_EQ(run(runtime, withTimeout(1h, after(1ms, 7))), 7);
    EXPECT_THROW(run(runtime, withTimeout(1h, failing())), std::runtime_error);
}

TEST(WithTimeout, TimerThatFinishesFirstGivesTheRelayTimeOut) {
    Runtime runtime(2);
    try {
        run(runtime, withTimeout(10ms, after(1h, 7)));  // the loser stays behind; the runtime ends it
        ADD_FAILURE() << "no time-out";
    } catch (const TetherError& error) {
        EXPECT_EQ(error.kind(), TetherError::Kind::relay);
        EXPECT_EQ(error.description(), "Tempo esgotado esperando o servidor.");
    }
}

}  // namespace
