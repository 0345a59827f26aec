#include "TetherKit/Transport/FrameReader.hpp"

#include <cassert>

namespace tetherkit {

FrameReader::FrameReader(std::shared_ptr<FrameStream> frames)
    : box_(std::make_shared<Box>(Box{std::move(frames)})) {
    assert(box_->iterator && "a FrameReader reads an existing stream");
}

asio::awaitable<std::optional<Bytes>> FrameReader::next(Clock::Duration timeout) const {
    // The stream decides "frame or time-out" under its own lock, so the race cannot drop or
    // repeat a payload; keep the box alive across the wait.
    auto box = box_;
    co_return co_await box->iterator->next(timeout);
}

asio::awaitable<std::optional<Bytes>> FrameReader::next() const {
    auto box = box_;
    co_return co_await box->iterator->next();
}

}  // namespace tetherkit
