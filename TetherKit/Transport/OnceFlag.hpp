#pragma once

#include <mutex>

namespace tetherkit {

/// Lets exactly one of several racing parties finish a one-time step (resuming the caller of
/// `FramedConnection::start()`), whichever event arrives first.
class OnceFlag {
public:
    /// True for the first caller only; every later call returns false.
    bool set() {
        std::scoped_lock guard(lock_);
        if (done_) return false;
        done_ = true;
        return true;
    }

    bool isSet() const {
        std::scoped_lock guard(lock_);
        return done_;
    }

private:
    mutable std::mutex lock_;
    bool done_ = false;
};

}  // namespace tetherkit
