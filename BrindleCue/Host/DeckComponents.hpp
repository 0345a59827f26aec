#pragma once

#include <QObject>

#include "BrindleCue/Host/DeckChoice.hpp"
#include "BrindleCue/Host/HostComponents.hpp"
#include "BrindleCue/Host/InstalledApps.hpp"

namespace brindlecue {

/// Puts this computer's presentation choice and deck pipeline, slide probes, front application,
/// file receiver, Do Not Disturb switch and update checker into `components`, in place of what
/// stood there. On Linux: XDG folders and the application's settings, the X desktop's windows
/// named through `apps` (the index of installed applications), the desktop's default application
/// for opening decks, and no presentation application or shortcuts tool to script. `context` is
/// a GUI-thread object that outlives the components' queued GUI work (the host model);
/// `pressKey` presses a key through the input injector's queue (the viewer's slideshow key).
/// Returns the presentation choice it installed, which also makes the audience's deck PDF.
std::shared_ptr<DeckChoice> installDeckComponents(HostComponents& components, QObject* context, DeckChoice::KeyPresser pressKey,
                                                  std::shared_ptr<const InstalledApps> apps);

}  // namespace brindlecue
