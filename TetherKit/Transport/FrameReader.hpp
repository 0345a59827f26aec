#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>

#include "TetherKit/Transport/FrameStream.hpp"
#include "TetherKit/Support/Bytes.hpp"
#include "TetherKit/Support/Clock.hpp"

namespace tetherkit {

/// The one reading position in a transport's frames. Made once per connection, used for every
/// wait of the handshake and then handed to the secure channel, so that each frame of the
/// connection is read exactly once and none is lost between the two. Copies share the position.
class FrameReader {
public:
    /// The shared reading position.
    struct Box {
        std::shared_ptr<FrameStream> iterator;
    };

    explicit FrameReader(std::shared_ptr<FrameStream> frames);

    /// The next payload, or nothing when `timeout` passes first or the stream has ended (the two
    /// are not told apart). A payload already waiting is returned at once. A payload that
    /// arrives as the limit passes is either returned now or by the next call, never lost and
    /// never returned twice.
    asio::awaitable<std::optional<Bytes>> next(Clock::Duration timeout) const;

    /// The next payload without a time limit, or nothing once the stream has ended.
    asio::awaitable<std::optional<Bytes>> next() const;

    const std::shared_ptr<FrameStream>& stream() const { return box_->iterator; }

private:
    std::shared_ptr<Box> box_;
};

}  // namespace tetherkit
