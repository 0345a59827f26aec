#include "BrindleCue/Settings/ScriptActions.hpp"

#include <utility>

#include <boost/asio/post.hpp>

#include "BrindleCue/Platform/MainThread.hpp"
#include "BrindleCue/Scripts/HostScripts.hpp"
#include "BrindleCue/Settings/SettingsNav.hpp"
#include "TetherKit/Support/Runtime.hpp"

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
    // The import blocks while the presentation application answers: it runs on the
    // application's pool. Its script is stored and opened whatever became of these actions and
    // of the window meanwhile: the store and the navigation live as long as the application,
    // and the job holds the store. Only the report to these actions needs them still there.
    boost::asio::post(tetherkit::Runtime::shared().executor(),
                      [store = store_, nav = MainReceiver<SettingsNav>(nav_.data()),
                       self = MainReceiver<ScriptActions>(this)]() mutable {
                          auto script = store->importFromKeynote();
                          // The store travels on to the GUI thread, so it is never released on this one.
                          onMain([store = std::move(store), nav = std::move(nav), self = std::move(self),
                                  script = std::move(script)]() mutable {
                              const bool imported = script.has_value();
                              if (script) {
                                  const auto id = script->id;
                                  store->upsert(std::move(*script));
                                  if (auto* n = nav.get()) n->setPage(SettingsPage::forScript(id));
                              }
                              if (auto* actions = self.get()) Q_EMIT actions->importFinished(imported);
                          });
                      });
}

void ScriptActions::deleteScript(const QString& id) {
    if (auto uuid = tetherkit::Uuid::parse(id.toStdString())) store_->deleteScript(*uuid);
    if (nav_) nav_->setPage(SettingsPage::scripts());
}

}  // namespace brindlecue
