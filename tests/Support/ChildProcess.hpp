#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace brindlecue::test {

/// Waits for the child to end until the deadline; true when it was reaped (or is gone).
bool reapBefore(pid_t pid, std::chrono::steady_clock::time_point deadline, int* status);

/// Ends a child and reaps it: SIGTERM, SIGKILL after five seconds. A stopped child is continued
/// first, so that it can act on SIGTERM.
void endChild(pid_t pid);

/// This process's environment with DISPLAY set to `display`, and each of `extra` ("NAME=value")
/// in place of the variable it names.
std::vector<std::string> environmentWith(const std::string& display, const std::vector<std::string>& extra = {});

/// The texts as the null-ended pointer array that exec and posix_spawn take; valid while `texts`
/// is unchanged.
std::vector<char*> pointers(std::vector<std::string>& texts);

}  // namespace brindlecue::test
