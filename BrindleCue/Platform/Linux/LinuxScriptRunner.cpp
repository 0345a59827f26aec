/*
 * Answers every script with none, without looking at its source.
 */
#include "BrindleCue/Platform/Linux/LinuxScriptRunner.hpp"

namespace brindlecue {

std::optional<std::string> LinuxScriptRunner::run(const std::string&) { return std::nullopt; }

}  // namespace brindlecue
