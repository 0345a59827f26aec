#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>

#include "TetherKit/Transport/FrameStream.hpp"
#include "TetherKit/Support/Bytes.hpp"

namespace tetherkit {

/// A carrier of discrete binary frames in both directions: length-prefixed TCP
/// (`FramedConnection`) or one WebSocket message per frame (`WebSocketTransport`). Always held
/// by `std::shared_ptr`.
class FrameTransport {
public:
    virtual ~FrameTransport() = default;

    /// The incoming frame payloads, in arrival order. Finishes when nothing more can be
    /// delivered; it never fails.
    virtual std::shared_ptr<FrameStream> frames() = 0;

    /// Returns once frames can travel both ways; throws on failure. Called once, first.
    virtual asio::awaitable<void> start() = 0;

    /// Hands one frame to the transport; returns at once, reports nothing. Frames leave in the
    /// order of `send` calls.
    virtual void send(Bytes payload) = 0;

    /// Bytes handed to `send` and not yet written to the network (frame headers included), so
    /// that a producer of large frames can tell a peer that reads slowly. Any thread; a snapshot.
    /// Frames dropped because the transport ended no longer count.
    virtual std::size_t pendingBytes() const = 0;

    /// Ends the transport; `frames()` finishes. Idempotent.
    virtual void close() = 0;
};

}  // namespace tetherkit
