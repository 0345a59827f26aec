#pragma once

#include <cstdint>
#include <optional>

namespace brindlecue {

/// Raises this process's soft limit on open descriptors to its hard limit. Every phone, audience
/// connection, file transfer and deck load holds descriptors, and a desktop session's usual soft
/// limit of 1,024 is far below the hard one. The application calls it once at start. Returns the
/// soft limit in force afterwards (unchanged, and logged, when it cannot be raised); none when
/// the limits cannot be read.
std::optional<std::uint64_t> raiseOpenFileLimit();

}  // namespace brindlecue
