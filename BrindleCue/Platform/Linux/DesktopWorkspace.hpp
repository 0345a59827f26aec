#pragma once

#include <QObject>

#include <memory>
#include <mutex>
#include <string>

#include "BrindleCue/Host/InstalledApps.hpp"
#include "BrindleCue/Platform/MainThread.hpp"
#include "BrindleCue/Platform/Workspace.hpp"

namespace brindlecue {

/// The desktop as the deck features and the phone see it. The running applications are the
/// windows the window manager lists (_NET_CLIENT_LIST), the frontmost one its active window
/// (_NET_ACTIVE_WINDOW); each window is named by the desktop-file id of its application, found in
/// the index of installed applications from what the window says (application id, WM_CLASS, the
/// executable of its process). Without a window manager that says so, without an active window,
/// or for a window of no installed application, there is none. Files open with the desktop's
/// default application for their type.
///
/// X is read on a connection of the workspace's own (xcb, safe from any thread); Qt's
/// connection is never used.
class DesktopWorkspace final : public Workspace {
public:
    /// `context` owns the queued opening: once it is gone, an open still queued is dropped.
    /// `display` names the X display; empty for $DISPLAY.
    DesktopWorkspace(QObject* context, std::shared_ptr<const InstalledApps> apps, std::string display = {});
    ~DesktopWorkspace() override;
    DesktopWorkspace(const DesktopWorkspace&) = delete;
    DesktopWorkspace& operator=(const DesktopWorkspace&) = delete;

    /// Any thread; reads the X server's state afresh.
    std::set<std::string> runningApplicationIDs() const override;
    /// Any thread; reads the X server's state afresh. None while the applications have not been
    /// read yet (just after start), rather than waiting for them.
    std::optional<std::string> frontmostApplicationID() const override;
    /// Queued to the GUI thread; the file's default application opens it.
    void openFile(const std::filesystem::path& file, const std::string& applicationID) override;

private:
    struct Connection;
    /// The open connection, made again after it broke; null when the display cannot be reached.
    /// Under `lock_`.
    Connection* connection() const;

    MainReceiver<QObject> context_;
    const std::shared_ptr<const InstalledApps> apps_;
    const std::string display_;
    mutable std::mutex lock_;
    mutable std::unique_ptr<Connection> connection_;
};

}  // namespace brindlecue
