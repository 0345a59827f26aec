#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "BrindleCue/Host/HostComponents.hpp"
#include "BrindleCue/Platform/Workspace.hpp"

namespace brindlecue {

/// The application in front as the workspace names it: the answer to the phone's `activeApp`.
class FrontmostApplication final : public FrontApplication {
public:
    explicit FrontmostApplication(std::shared_ptr<const Workspace> workspace) : workspace_(std::move(workspace)) {}

    std::optional<std::string> frontmostID() override { return workspace_->frontmostApplicationID(); }

private:
    const std::shared_ptr<const Workspace> workspace_;
};

}  // namespace brindlecue
