#include "BrindleCue/Platform/Linux/OpenFileLimit.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "TetherKit/Support/Log.hpp"

namespace brindlecue {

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
    return static_cast<std::uint64_t>(raised.rlim_cur);
}

}  // namespace brindlecue
