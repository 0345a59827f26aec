/*
 * Gives out process-wide connection ids and runs the end-of-connection callbacks. A Reply reaches
 * its target through a weak pointer, and the target's lock decides whether a callback is stored
 * for close() or run at once.
 */
#include "TetherKit/Link/Reply.hpp"

#include <atomic>
#include <utility>

namespace tetherkit {

namespace {

ConnectionId nextConnectionId() {
    static std::atomic<std::uint64_t> next{1};
    // Counting starts at 1 because 0 is the id of a reply without a connection.
    return ConnectionId{next.fetch_add(1, std::memory_order_relaxed)};
}

}  // namespace

ReplyTarget::ReplyTarget() : id_(nextConnectionId()) {}

ReplyTarget::~ReplyTarget() { close(); }

void ReplyTarget::close() {
    std::vector<std::function<void()>> callbacks;
    {
        std::scoped_lock guard(lock_);
        if (closed_) return;
        closed_ = true;
        // Moved out under the lock that whenClosed() takes, so each callback is either in this
        // batch or sees closed_ and runs itself, never both.
        callbacks.swap(onClosed_);
    }
    // Outside the lock: a callback may ask this connection anything.
    for (auto& callback : callbacks) callback();
}

bool ReplyTarget::isClosed() const {
    std::scoped_lock guard(lock_);
    return closed_;
}

void ReplyTarget::whenClosed(std::function<void()> callback) {
    if (!callback) return;
    {
        std::scoped_lock guard(lock_);
        if (!closed_) {
            onClosed_.push_back(std::move(callback));
            return;
        }
    }
    // Reached only when already closed, with the lock released, so the callback may call back into
    // this target.
    callback();
}

void Reply::operator()(const TetherMessage& message) const {
    if (auto target = target_.lock(); target && !target->isClosed()) target->send(message);
}

std::size_t Reply::pendingBytes() const {
    auto target = target_.lock();
    return target && !target->isClosed() ? target->pendingBytes() : 0;
}

void Reply::whenClosed(std::function<void()> callback) const {
    if (!callback) return;
    if (auto target = target_.lock()) {
        target->whenClosed(std::move(callback));
        return;
    }
    callback();
}

}  // namespace tetherkit
