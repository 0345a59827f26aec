/*
 * Satisfies the ShortcutsTool interface with a run that ignores its arguments.
 */
#include "BrindleCue/Platform/Linux/UnavailableShortcutsTool.hpp"

namespace brindlecue {

std::optional<std::string> UnavailableShortcutsTool::run(const std::vector<std::string>&) { return std::nullopt; }

}  // namespace brindlecue
