#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace brindlecue {

/// The running applications and the desktop's way of opening files. Applications are named by
/// their identifier (on Linux the desktop-file id, e.g. "org.gnome.Evince.desktop").
class Workspace {
public:
    virtual ~Workspace() = default;

    /// Identifiers of the running applications that have one. Any thread.
    virtual std::set<std::string> runningApplicationIDs() const = 0;

    /// Identifier of the frontmost application, or none. Any thread.
    virtual std::optional<std::string> frontmostApplicationID() const = 0;

    /// Opens `file` with the application `applicationID`, bringing it forward; when no
    /// application has that identifier, with the file's default application. Returns at once,
    /// without waiting for the application. Call on the GUI thread.
    virtual void openFile(const std::filesystem::path& file, const std::string& applicationID) = 0;
};

}  // namespace brindlecue
