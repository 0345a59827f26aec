#pragma once

#include <mutex>
#include <utility>

#include "TetherKit/Support/Bytes.hpp"

namespace tetherkit {

/// Bytes replaced whole on one thread and copied on any other: a copy taken while a replacement
/// runs is the old bytes or the new ones, never a mix. The lock is held for the swap and the copy
/// only; the replaced bytes are freed after it is released.
class SharedSnapshot {
public:
    explicit SharedSnapshot(Bytes initial) : bytes_(std::move(initial)) {}
    SharedSnapshot(const SharedSnapshot&) = delete;
    SharedSnapshot& operator=(const SharedSnapshot&) = delete;

    void replace(Bytes next) {
        {
            std::scoped_lock guard(lock_);
            bytes_.swap(next);
        }
        // `next` now holds the old bytes, freed here, outside the lock.
    }

    Bytes copy() const {
        std::scoped_lock guard(lock_);
        return bytes_;
    }

private:
    mutable std::mutex lock_;
    Bytes bytes_;  // guarded by lock_
};

}  // namespace tetherkit
