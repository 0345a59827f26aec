#include "BrindleCue/Platform/Linux/OpenFileLimit.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "TetherKit/Support/Log.hpp"

namespace brindlecue {

namespace {

// The soft limit this process had before it raised it. All bits set until then: no limit that
// could be raised is unlimited. Read in child processes after fork, so a lock-free atomic.
constexpr std::uint64_t notRaised = std::numeric_limits<std::uint64_t>::max();
std::atomic<std::uint64_t> softLimitBeforeRaise{notRaised};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

}  // namespace

std::optional<std::uint64_t> raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        tetherkit::log(std::string("PocketSteer: cannot read the open-file limit: ") + std::strerror(errno),
                       tetherkit::LogLevel::error);
        return std::nullopt;
    }
    if (limit.rlim_cur == limit.rlim_max) return static_cast<std::uint64_t>(limit.rlim_cur);
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        tetherkit::log("PocketSteer: cannot raise the open-file limit from " + std::to_string(limit.rlim_cur) +
                           " to " + std::to_string(limit.rlim_max) + ": " + std::strerror(errno),
                       tetherkit::LogLevel::error);
        return static_cast<std::uint64_t>(limit.rlim_cur);
    }
    softLimitBeforeRaise.store(static_cast<std::uint64_t>(limit.rlim_cur));
    return static_cast<std::uint64_t>(raised.rlim_cur);
}

void restoreOpenFileLimitInChild(void*) {
    // Only plain system calls here: this runs between fork and exec of a threaded process.
    const std::uint64_t before = softLimitBeforeRaise.load(std::memory_order_relaxed);
    if (before == notRaised) return;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = std::min(static_cast<rlim_t>(before), limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace brindlecue
