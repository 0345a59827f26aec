#pragma once

#include <future>
#include <memory>

#include "TetherKit/Support/SerialQueue.hpp"

namespace tetherkit {

/// Waits until everything queued on `queue` before this call has run. The promise is owned by the
/// queued item, so it outlives the item's last touch of it.
inline void drain(const SerialQueue& queue) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    queue.async([done] { done->set_value(); });
    finished.wait();
}

}  // namespace tetherkit
