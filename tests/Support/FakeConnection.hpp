#pragma once

// One phone connection as replies see it, for tests that have no network: it keeps what is sent
// to it, reports the pending bytes the test sets, and ends when the test closes (or drops) it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "TetherKit/Link/Reply.hpp"
#include "TetherKit/Protocol/TetherMessage.hpp"

namespace testsupport {

class FakeConnection final : public tetherkit::ReplyTarget, public std::enable_shared_from_this<FakeConnection> {
public:
    /// `onSend`, when given, also sees each message, on the thread that sends it.
    static std::shared_ptr<FakeConnection> make(std::function<void(const tetherkit::TetherMessage&)> onSend = {}) {
        return std::shared_ptr<FakeConnection>(new FakeConnection(std::move(onSend)));
    }

    tetherkit::Reply reply() { return tetherkit::Reply(shared_from_this()); }

    void send(const tetherkit::TetherMessage& message) override {
        if (onSend_) onSend_(message);
        std::scoped_lock lock(mutex_);
        messages_.push_back(message);
        changed_.notify_all();
    }

    std::size_t pendingBytes() const override {
        std::function<std::size_t()> source;
        {
            std::scoped_lock lock(mutex_);
            source = pendingSource_;
        }
        return source ? source() : pending_.load();
    }

    void setPending(std::size_t bytes) { pending_ = bytes; }
    /// Asked for each `pendingBytes()` instead of the set value.
    void setPendingSource(std::function<std::size_t()> source) {
        std::scoped_lock lock(mutex_);
        pendingSource_ = std::move(source);
    }

    std::vector<tetherkit::TetherMessage> messages() const {
        std::scoped_lock lock(mutex_);
        return messages_;
    }

    /// Waits until `matches` holds for the messages received (bounded so a broken build cannot
    /// hang); returns the messages.
    std::vector<tetherkit::TetherMessage> waitUntil(
        const std::function<bool(const std::vector<tetherkit::TetherMessage>&)>& matches,
        std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return matches(messages_); });
        return messages_;
    }

private:
    explicit FakeConnection(std::function<void(const tetherkit::TetherMessage&)> onSend) : onSend_(std::move(onSend)) {}

    const std::function<void(const tetherkit::TetherMessage&)> onSend_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<tetherkit::TetherMessage> messages_;
    std::atomic<std::size_t> pending_{0};
    std::function<std::size_t()> pendingSource_;
};

}  // namespace testsupport
