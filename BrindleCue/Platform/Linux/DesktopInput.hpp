#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

#include "BrindleCue/Host/InputInjector.hpp"

namespace brindlecue {

/// The input injector of this desktop: XTEST on the session's X display ($DISPLAY), Qt's
/// clipboard, links and applications opened the desktop's way, logind for locking and sleep, and
/// `apps`, the index of the session's applications. Create it on the GUI thread; `mainContext`
/// (the host model) owns the main-thread steps, which are dropped once it is gone.
/// `displayGeometry` gives the display absolute pointer positions refer to (empty: the main
/// monitor).
std::shared_ptr<InputInjector> makeDesktopInputInjector(
    std::function<bool()> trusted, std::shared_ptr<const InstalledApps> apps, QObject* mainContext = nullptr,
    std::function<std::optional<PixelRect>()> displayGeometry = {});

}  // namespace brindlecue
