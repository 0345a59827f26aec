#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brindlecue {

/// How long a child process may run before it is killed.
inline constexpr std::chrono::milliseconds defaultProcessTimeLimit{15'000};

/// Runs the executable at the absolute path `executable` with `arguments` (an argument vector,
/// never a shell string), its standard input and error on /dev/null and the open-file limit the
/// application started with, and reads its standard output to the end. Blocks the caller. Returns the output as UTF-8 (invalid sequences
/// replaced) when the process exits with status 0; none when it cannot be started, exits with
/// another status, is killed by a signal, or is still running when `timeLimit` has passed (it
/// is then killed and reaped).
std::optional<std::string> runProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                      std::chrono::milliseconds timeLimit = defaultProcessTimeLimit);

}  // namespace brindlecue
