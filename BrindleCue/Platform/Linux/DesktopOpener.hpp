#pragma once

#include "BrindleCue/Platform/Opener.hpp"

namespace brindlecue {

/// Links through the desktop's default handlers (QDesktopServices), applications through GIO's
/// desktop-entry launcher. GUI thread only.
class DesktopOpener final : public Opener {
public:
    void openURL(const std::string& url) override;
    void launchApplication(const std::filesystem::path& desktopEntry) override;
};

}  // namespace brindlecue
