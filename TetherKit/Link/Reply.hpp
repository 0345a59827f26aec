#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "TetherKit/Protocol/TetherMessage.hpp"

namespace tetherkit {

/// Tells the connections of one process apart: every connection gets its own, never reused.
/// `ConnectionId{}` belongs to no connection.
enum class ConnectionId : std::uint64_t {};

/// One connection as the replies to its requests see it. Whoever owns the connection (the host
/// server for a phone) makes it, keeps it while the connection lives and calls `close()` when
/// the connection has ended; replies hold it only weakly, so a reply kept by a stream never keeps
/// a phone's connection alive.
class ReplyTarget {
public:
    virtual ~ReplyTarget();
    ReplyTarget(const ReplyTarget&) = delete;
    ReplyTarget& operator=(const ReplyTarget&) = delete;

    ConnectionId id() const { return id_; }

    /// Hands one message to the connection; returns at once.
    virtual void send(const TetherMessage& message) = 0;
    /// Bytes handed to the connection and not yet written to the network.
    virtual std::size_t pendingBytes() const = 0;

    /// The connection has ended: replies send nothing from now on and report no pending bytes,
    /// and the callbacks given to `whenClosed` run, each once, on this thread. Idempotent; the
    /// destructor does the same for an owner that never called it.
    void close();
    bool isClosed() const;

    /// Runs `callback` once when the connection has ended: on the thread that closes it, or at
    /// once on this thread when it already has.
    void whenClosed(std::function<void()> callback);

protected:
    ReplyTarget();

private:
    const ConnectionId id_;
    mutable std::mutex lock_;
    bool closed_ = false;
    std::vector<std::function<void()>> onClosed_;
};

/// The answer path of one request: sends messages to the connection the request came from,
/// from any thread, any number of times, also long after the request was handled. A small value
/// (copy it freely) that holds its connection weakly: once the connection has ended, sending is
/// a silent no-op and the pending bytes are 0.
///
/// It also names its connection (`connection()`, equal for every reply of one connection) and
/// tells when that connection ends (`whenClosed`), so that state kept per phone can be told
/// apart and let go of.
class Reply {
public:
    /// Belongs to no connection: sends nothing.
    Reply() = default;
    explicit Reply(const std::shared_ptr<ReplyTarget>& target) : target_(target), id_(target ? target->id() : ConnectionId{}) {}

    /// Sends one message to the connection; nothing once it has ended.
    void operator()(const TetherMessage& message) const;

    /// Bytes already handed to the connection and not yet written to the network; 0 once the
    /// connection has ended.
    std::size_t pendingBytes() const;

    /// The connection this reply belongs to; stays the same after the connection has ended.
    ConnectionId connection() const { return id_; }

    /// Runs `callback` once when the connection has ended (at once when it already has, or when
    /// this reply belongs to no connection).
    void whenClosed(std::function<void()> callback) const;

    /// True when the reply belongs to a connection, open or not.
    explicit operator bool() const { return id_ != ConnectionId{}; }

private:
    std::weak_ptr<ReplyTarget> target_;
    ConnectionId id_{};
};

}  // namespace tetherkit
