#include "BrindleCue/Settings/ScriptActions.hpp"

#include <thread>
#include <utility>

#include "BrindleCue/Platform/MainThread.hpp"
#include "BrindleCue/Scripts/HostScripts.hpp"
#include "BrindleCue/Settings/SettingsNav.hpp"

namespace brindlecue {

ScriptActions::ScriptActions(std::shared_ptr<HostScripts> store, SettingsNav* nav, QObject* parent)
    : QObject(parent), store_(std::move(store)), nav_(nav) {}

void ScriptActions::open(const QString& id) {
    if (nav_) nav_->showScript(id);
}

void ScriptActions::newScript() {
    tetherkit::Script script(tetherkit::Uuid::random(), "Nova apresentação", {}, tetherkit::Script::now(), false);
    const auto id = script.id;
    store_->upsert(std::move(script));
    if (nav_) nav_->setPage(SettingsPage::forScript(id));
}

void ScriptActions::importFromKeynote() {
    // The store is held by the thread, so it outlives the import; the result comes back only
    // while these actions (and so the window) still exist.
    std::thread([store = store_, main = MainReceiver(this)]() mutable {
        auto script = store->importFromKeynote();
        // The store travels on to the GUI thread, so it is never released on this one.
        main.post([store = std::move(store), script = std::move(script)](ScriptActions& actions) mutable {
            if (script) {
                const auto id = script->id;
                store->upsert(std::move(*script));
                if (actions.nav_) actions.nav_->setPage(SettingsPage::forScript(id));
            }
            Q_EMIT actions.importFinished(script.has_value());
        });
    }).detach();
}

void ScriptActions::deleteScript(const QString& id) {
    if (auto uuid = tetherkit::Uuid::parse(id.toStdString())) store_->deleteScript(*uuid);
    if (nav_) nav_->setPage(SettingsPage::scripts());
}

}  // namespace brindlecue
