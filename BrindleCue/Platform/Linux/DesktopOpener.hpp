#pragma once

#include <string>

#include "BrindleCue/Platform/Opener.hpp"

namespace brindlecue {

/// Links through the desktop's default applications for their schemes, applications through
/// GIO's desktop-entry launcher. GUI thread only.
class DesktopOpener final : public Opener {
public:
    void openURL(const std::string& url) override;
    void launchApplication(const std::filesystem::path& desktopEntry) override;
};

/// Opens a URI (a link, or a file:// URI of a file or folder) with the desktop's default
/// application for it: the one for its scheme, else the one for the file's type (the user's
/// mimeapps.list choices). The program is started with the open-file limit the application
/// started with. False when no application opens it or it cannot be started. Any thread.
bool openWithDefaultApplication(const std::string& uri);

}  // namespace brindlecue
