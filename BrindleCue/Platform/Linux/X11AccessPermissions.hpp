#pragma once

#include <atomic>
#include <string_view>

#include "BrindleCue/Host/HostComponents.hpp"

namespace brindlecue {

/// Input control is allowed on an X11 session whose server has the XTEST extension; screen
/// capture when a pixel of the root window can be read. Linux keeps no per-application privacy
/// decisions, so there is nothing to reset and no prompt to show: the rows of the panel follow
/// the next refresh.
class X11AccessPermissions final : public AccessPermissions {
public:
    /// GUI thread; asks through Qt's own X connection (none on other platforms: both false).
    void refresh() override;
    bool trusted() const override { return trusted_.load(); }
    bool canCaptureScreen() const override { return canCapture_.load(); }
    void resetPrivacyPermission(std::string_view) override {}
    void requestAccessibility() override {}
    void requestScreenRecording() override {}

private:
    std::atomic<bool> trusted_{false};
    std::atomic<bool> canCapture_{false};
};

}  // namespace brindlecue
