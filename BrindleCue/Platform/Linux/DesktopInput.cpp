/*
 * Builds an InputInjector for the Linux desktop by filling its Services with the X11, Qt and
 * logind implementations and the caller's own callbacks and application list. This is where the
 * concrete classes are chosen; the result is handed back under shared ownership.
 */
#include "BrindleCue/Platform/Linux/DesktopInput.hpp"

#include "BrindleCue/Platform/Linux/DesktopOpener.hpp"
#include "BrindleCue/Platform/Linux/LogindSession.hpp"
#include "BrindleCue/Platform/Linux/QtClipboard.hpp"
#include "BrindleCue/Platform/Linux/QtMainQueue.hpp"
#include "BrindleCue/Platform/Linux/X11InputSink.hpp"

namespace brindlecue {

std::shared_ptr<InputInjector> makeDesktopInputInjector(std::function<bool()> trusted,
                                                        std::shared_ptr<const InstalledApps> apps, QObject* mainContext,
                                                        std::function<std::optional<PixelRect>()> displayGeometry) {
    InputInjector::Services services;
    // Each call makes a new sink, so two injectors do not share one.
    services.sink = std::make_shared<X11InputSink>();
    services.trusted = std::move(trusted);
    services.displayGeometry = std::move(displayGeometry);
    services.clipboard = std::make_shared<QtClipboard>();
    services.opener = std::make_shared<DesktopOpener>();
    services.session = std::make_shared<LogindSession>();
    services.main = std::make_shared<QtMainQueue>(mainContext);
    services.apps = std::move(apps);
    return std::make_shared<InputInjector>(std::move(services));
}

}  // namespace brindlecue
