/*
 * Builds the Linux implementations of the host's presentation services and puts them into the
 * given component set. One workspace object is shared by the deck choice, the slide probes, the
 * front-application lookup and the focus switch, and one script runner by the deck choice and the
 * probes. These shared objects are therefore made first and handed to each consumer in turn. The
 * deck choice is both stored in the set and returned, so the caller and the set hold the same
 * object.
 */
#include "BrindleCue/Host/DeckComponents.hpp"

#include <QDir>

#include "BrindleCue/Host/FileReceiver.hpp"
#include "BrindleCue/Host/FocusShortcuts.hpp"
#include "BrindleCue/Host/FrontmostApplication.hpp"
#include "BrindleCue/Host/SlideProbes.hpp"
#include "BrindleCue/Host/UpdateChecker.hpp"
#include "BrindleCue/Platform/Linux/DesktopOpener.hpp"
#include "BrindleCue/Platform/Linux/DesktopWorkspace.hpp"
#include "BrindleCue/Platform/Linux/LinuxScriptRunner.hpp"
#include "BrindleCue/Platform/Linux/SettingsUserDefaults.hpp"
#include "BrindleCue/Platform/Linux/UnavailableShortcutsTool.hpp"
#include "BrindleCue/Platform/Linux/XdgFolders.hpp"

namespace brindlecue {

std::shared_ptr<DeckChoice> installDeckComponents(HostComponents& components, QObject* context, DeckChoice::KeyPresser pressKey,
                                                  std::shared_ptr<const InstalledApps> apps) {
    XdgFolders folders;
    auto workspace = std::make_shared<DesktopWorkspace>(context, std::move(apps));
    auto runner = std::make_shared<LinuxScriptRunner>();
    // Read once, so the deck pipeline and the focus shortcuts work under the same temporary
    // folder.
    const std::filesystem::path temporary = QDir::tempPath().toStdString();

    DeckChoice::Services deck;
    deck.defaults = std::make_shared<SettingsUserDefaults>();
    deck.workspace = workspace;
    deck.runner = runner;
    deck.caches = folders.caches();
    deck.home = QDir::homePath().toStdString();
    deck.temporary = temporary;
    deck.pressKey = std::move(pressKey);
    // The filled struct is moved away here, so a service assigned to it later would not reach the
    // deck choice.
    auto choice = std::make_shared<DeckChoice>(std::move(deck));
    components.deck = choice;

    components.probes = std::make_shared<PresentationProbes>(runner, workspace);
    components.frontApp = std::make_shared<FrontmostApplication>(workspace);
    components.files = std::make_shared<FileReceiver>(folders.downloads());

    FocusShortcuts::Services focus;
    focus.tool = std::make_shared<UnavailableShortcutsTool>();
    focus.workspace = workspace;
    focus.context = context;
    focus.temporary = temporary;
    components.focus = std::make_shared<FocusShortcuts>(std::move(focus));

    components.updates = std::make_shared<UpdateChecker>(nullptr, UpdateChecker::defaultManifestURL(), QString(),
                                                         nullptr, std::make_shared<DesktopOpener>());
    return choice;
}

}  // namespace brindlecue
