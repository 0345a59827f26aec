#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "TetherKit/Support/Clock.hpp"

namespace brindlecue {

/// One-shot timers on the GUI thread. Controllers schedule through this seam only, so tests
/// run their time limits on a manual clock without waiting.
class MainTimers {
public:
    /// A scheduled task; it is cancelled when the handle is reset or destroyed.
    class Handle {
    public:
        Handle() = default;
        explicit Handle(std::shared_ptr<bool> cancelled) : cancelled_(std::move(cancelled)) {}
        Handle(Handle&&) noexcept = default;
        Handle& operator=(Handle&& other) noexcept {
            if (this != &other) {
                cancel();
                cancelled_ = std::move(other.cancelled_);
            }
            return *this;
        }
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
        ~Handle() { cancel(); }

        void cancel() {
            if (cancelled_) *cancelled_ = true;
            cancelled_.reset();
        }
        /// True while the task is scheduled and not cancelled (it may have run already).
        explicit operator bool() const { return cancelled_ && !*cancelled_; }

    private:
        std::shared_ptr<bool> cancelled_;
    };

    virtual ~MainTimers() = default;
    /// Runs `task` on the GUI thread after `delay`, unless the handle is gone by then.
    [[nodiscard]] virtual Handle after(tetherkit::Clock::Duration delay, std::function<void()> task) = 0;
};

/// Single-shot QTimers owned by a context object: nothing runs once the context is gone.
class QtMainTimers final : public MainTimers {
public:
    explicit QtMainTimers(QObject* context) : context_(context) {}
    Handle after(tetherkit::Clock::Duration delay, std::function<void()> task) override {
        auto cancelled = std::make_shared<bool>(false);
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
        QTimer::singleShot(std::chrono::milliseconds(ms < 0 ? 0 : ms), context_.data(),
                           [cancelled, task = std::move(task)] {
                               if (!*cancelled) task();
                           });
        return Handle(cancelled);
    }

private:
    QPointer<QObject> context_;
};

/// Timers on a ManualClock: `advance` moves the clock and runs every task that falls due, in
/// time order (tasks due at the same time in the order they were scheduled), each with the
/// clock set to its time.
class ManualMainTimers final : public MainTimers {
public:
    explicit ManualMainTimers(tetherkit::ManualClock& clock) : clock_(clock) {}

    Handle after(tetherkit::Clock::Duration delay, std::function<void()> task) override {
        auto cancelled = std::make_shared<bool>(false);
        tasks_.emplace(std::pair{clock_.now() + delay, next_++}, Entry{cancelled, std::move(task)});
        return Handle(cancelled);
    }

    void advance(tetherkit::Clock::Duration by) {
        const auto end = clock_.now() + by;
        while (!tasks_.empty() && tasks_.begin()->first.first <= end) {
            auto node = tasks_.extract(tasks_.begin());
            if (node.key().first > clock_.now()) clock_.set(node.key().first);
            if (!*node.mapped().cancelled) node.mapped().task();
        }
        clock_.set(end);
    }

    /// Tasks still scheduled and not cancelled.
    std::size_t pending() const {
        std::size_t count = 0;
        for (const auto& [key, entry] : tasks_) count += *entry.cancelled ? 0 : 1;
        return count;
    }

private:
    struct Entry {
        std::shared_ptr<bool> cancelled;
        std::function<void()> task;
    };
    tetherkit::ManualClock& clock_;
    std::uint64_t next_ = 0;
    std::map<std::pair<tetherkit::Clock::TimePoint, std::uint64_t>, Entry> tasks_;
};

}  // namespace brindlecue
