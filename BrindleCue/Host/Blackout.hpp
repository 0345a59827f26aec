#pragma once

#include <memory>
#include <vector>

#include "BrindleCue/Host/HostComponents.hpp"

class QQuickWindow;

namespace brindlecue {

/// Hides and shows the pointer for the whole desktop.
class PointerVisibility {
public:
    virtual ~PointerVisibility() = default;
    virtual void hide() = 0;
    virtual void show() = 0;
};

/// Black windows over every screen, above full-screen presentations, letting clicks through,
/// with the pointer hidden while they are up. GUI thread only.
class Blackout final : public ScreenCovering {
public:
    explicit Blackout(std::shared_ptr<PointerVisibility> pointer);
    ~Blackout() override;

    /// On: one cover per screen present now (rebuilt when already on). Off: uncovers.
    void setEnabled(bool on) override;

    /// The covers shown, in the order of the screen list.
    const std::vector<std::unique_ptr<QQuickWindow>>& windows() const { return windows_; }

private:
    std::shared_ptr<PointerVisibility> pointer_;
    std::vector<std::unique_ptr<QQuickWindow>> windows_;
};

}  // namespace brindlecue
