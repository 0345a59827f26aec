#pragma once

#include "BrindleCue/Platform/ShortcutsTool.hpp"

namespace brindlecue {

/// Linux has no Shortcuts application: every call answers none and nothing is started, which
/// is how a missing or failing tool shows itself to its callers.
class UnavailableShortcutsTool final : public ShortcutsTool {
public:
    std::optional<std::string> run(const std::vector<std::string>& arguments) override;
};

}  // namespace brindlecue
