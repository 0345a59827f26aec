#pragma once

#include <chrono>
#include <functional>

namespace brindlecue {

/// Work for the GUI thread, in order; never blocks the caller.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    virtual void async(std::function<void()> work) = 0;
    /// Runs `work` on the GUI thread `delay` from now.
    virtual void asyncAfter(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

}  // namespace brindlecue
