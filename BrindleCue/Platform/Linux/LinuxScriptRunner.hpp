#pragma once

#include "BrindleCue/Platform/ScriptRunner.hpp"

namespace brindlecue {

/// The runner on Linux. Keynote, PowerPoint and System Events do not exist here, so no script
/// can ever be answered: every run gives none at once, exactly what callers see when the
/// application is not scriptable or refuses.
class LinuxScriptRunner final : public ScriptRunner {
public:
    std::optional<std::string> run(const std::string& source) override;
};

}  // namespace brindlecue
