#pragma once

#include <atomic>
#include <chrono>

namespace tetherkit {

/// Monotonic time, injectable so that tests never wait for real time limits.
class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;

    /// The process-wide real clock.
    static const Clock& steady();
};

class SteadyClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

inline const Clock& Clock::steady() {
    static const SteadyClock clock;
    return clock;
}

/// A clock that moves only when told to. Thread-safe.
class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start = TimePoint{} + std::chrono::hours(1)) : now_(start.time_since_epoch().count()) {}
    TimePoint now() const override { return TimePoint(Duration(now_.load())); }
    void advance(Duration by) { now_ += by.count(); }
    void set(TimePoint to) { now_ = to.time_since_epoch().count(); }

private:
    std::atomic<Duration::rep> now_;
};

/// Converts a duration in seconds (floating, as time limits are given) to a clock duration.
inline Clock::Duration seconds(double value) {
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(value));
}

}  // namespace tetherkit
