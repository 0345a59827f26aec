#pragma once

#include <cstdint>
#include <optional>

namespace brindlecue {

/// Raises this process's soft limit on open descriptors to its hard limit. Every phone, audience
/// connection, file transfer and deck load holds descriptors, and a desktop session's usual soft
/// limit of 1,024 is far below the hard one. The application calls it once at start. Returns the
/// soft limit in force afterwards (unchanged, and logged, when it cannot be raised); none when
/// the limits cannot be read. The soft limit found is kept for the programs the application
/// starts (`restoreOpenFileLimitInChild`).
std::optional<std::uint64_t> raiseOpenFileLimit();

/// The set-up every program the application starts runs in its child process, between fork and
/// exec (a GLib child set-up function; the argument is unused): it lowers the soft limit on open
/// descriptors back to the one this process had before `raiseOpenFileLimit` raised it. Programs
/// that close every descriptor up to the limit at start, or hand descriptors to select(),
/// misbehave with a raised one. Nothing when the limit was never raised. Async-signal-safe.
void restoreOpenFileLimitInChild(void* unused = nullptr);

}  // namespace brindlecue
