#pragma once

#include <chrono>
#include <thread>

namespace brindlecue::testing {

/// Polls `done` until it holds; false after `bound`, which only guards against a hang. For state
/// that another thread changes just after the event a test waits for (a server's counters, a
/// timer's work), without an event loop of its own.
template <class Done>
bool eventually(Done&& done, std::chrono::steady_clock::duration bound = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace brindlecue::testing
