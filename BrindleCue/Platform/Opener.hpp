#pragma once

#include <filesystem>
#include <string>

namespace brindlecue {

/// Opens links and applications the way the desktop does. Called on the GUI thread only.
class Opener {
public:
    virtual ~Opener() = default;
    /// Hands a checked link to the system's default handler for its scheme.
    virtual void openURL(const std::string& url) = 0;
    /// Starts the application a desktop entry describes (a running single-instance application
    /// comes forward). Errors are ignored.
    virtual void launchApplication(const std::filesystem::path& desktopEntry) = 0;
};

}  // namespace brindlecue
