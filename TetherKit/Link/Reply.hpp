#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

#include "TetherKit/Protocol/TetherMessage.hpp"

namespace tetherkit {

/// The function through which a request is answered: sends one message to the phone that made
/// the request, from any thread, any number of times, also long after the request was handled.
/// It also tells how many bytes already handed to that phone's channel are not yet written to
/// the network, so a producer of large messages (pictures) can wait instead of queueing them
/// behind a slow phone. Without a way to know, and once the phone is gone, that count is 0.
class Reply {
public:
    using Send = std::function<void(const TetherMessage&)>;
    using Pending = std::function<std::size_t()>;

    Reply() = default;

    /// Any callable that takes a message; such a reply reports no pending bytes.
    template <class F>
        requires(!std::same_as<std::remove_cvref_t<F>, Reply> && std::invocable<F&, const TetherMessage&>)
    Reply(F send) : send_(std::move(send)) {}

    Reply(Send send, Pending pending) : send_(std::move(send)), pending_(std::move(pending)) {}

    void operator()(const TetherMessage& message) const {
        if (send_) send_(message);
    }

    /// Bytes handed to the channel and not yet written; 0 when unknown or the phone is gone.
    std::size_t pendingBytes() const { return pending_ ? pending_() : 0; }

    explicit operator bool() const { return static_cast<bool>(send_); }

private:
    Send send_;
    Pending pending_;
};

}  // namespace tetherkit
