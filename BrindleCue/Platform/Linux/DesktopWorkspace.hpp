#pragma once

#include <QObject>

#include "BrindleCue/Platform/MainThread.hpp"
#include "BrindleCue/Platform/Workspace.hpp"

namespace brindlecue {

/// The desktop as the deck features see it. The presentation applications and viewer that the
/// host looks for by identifier do not exist on Linux, so none of them is ever reported running
/// or frontmost; files open with the desktop's default application for their type.
class DesktopWorkspace final : public Workspace {
public:
    /// `context` owns the queued opening: once it is gone, an open still queued is dropped.
    explicit DesktopWorkspace(QObject* context);

    std::set<std::string> runningApplicationIDs() const override;
    std::optional<std::string> frontmostApplicationID() const override;
    /// Queued to the GUI thread; a desktop-file id names no application here, so the file's
    /// default application opens it.
    void openFile(const std::filesystem::path& file, const std::string& applicationID) override;

private:
    MainReceiver<QObject> context_;
};

}  // namespace brindlecue
