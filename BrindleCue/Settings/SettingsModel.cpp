/*
 * Works out from the navigation's page and the stored scripts which detail the settings window
 * shows, and holds the models behind it. A page change and a store change both lead to update(),
 * which compares the result with the last one, makes or retires the home pane and the script
 * editor, and emits at most one detailChanged at its end. The sidebar, peer list, tiles and
 * actions are made once in the constructor.
 */
#include "BrindleCue/Settings/SettingsModel.hpp"

#include <QCoreApplication>

#include "BrindleCue/Host/HostModel.hpp"
#include "BrindleCue/Scripts/HostScripts.hpp"
#include "BrindleCue/Scripts/ScriptDetailModel.hpp"
#include "BrindleCue/Settings/AudienceHome.hpp"
#include "BrindleCue/Settings/HomePaneModel.hpp"
#include "BrindleCue/Settings/PeerListModel.hpp"
#include "BrindleCue/Settings/ScriptActions.hpp"
#include "BrindleCue/Settings/ScriptTileModel.hpp"
#include "BrindleCue/Settings/SidebarModel.hpp"

namespace brindlecue {

// Members are initialised in the order the class declares them, so scripts_ already holds the
// store when the actions, sidebar and tiles receive it. The parameter itself has been moved from
// by then.
SettingsModel::SettingsModel(HostModel* host, SettingsNav* nav, std::shared_ptr<HostScripts> scripts,
                             AudienceHome* audience, QObject* parent)
    : QObject(parent),
      host_(host),
      nav_(nav),
      scripts_(std::move(scripts)),
      audience_(audience),
      actions_(new ScriptActions(scripts_, nav, this)),
      sidebar_(new SidebarModel(nav, scripts_.get(), this)),
      peers_(new PeerListModel(host, -1, this)),
      tiles_(new ScriptTileModel(scripts_.get(), -1, true, this)) {
    detail_ = detailFor(nav_->current(), scripts_->scripts());
    // Setting detail_ alone makes no page model; this first call creates the home pane or the
    // editor that the starting page needs.
    update();
    connect(nav, &SettingsNav::pageChanged, this, &SettingsModel::update);
    // A phone's merge may delete the script on screen: the detail then turns to the scripts page.
    connect(scripts_.get(), &HostScripts::scriptsChanged, this, &SettingsModel::update);
}

SettingsModel::~SettingsModel() = default;

SettingsModel::Detail SettingsModel::detailFor(const SettingsPage& page, const std::vector<tetherkit::Script>& all) {
    using K = SettingsPage::Kind;
    switch (page.kind) {
    case K::home:
    case K::internet: return Detail::home;
    case K::scripts: return Detail::scripts;
    case K::devices: return Detail::devices;
    case K::about: return Detail::about;
    case K::script:
        for (const auto& script : all)
            if (script.id == page.script) return script.deleted ? Detail::scripts : Detail::script;
        return Detail::scripts;
    }
    return Detail::home;
}

QString SettingsModel::detailName(Detail detail) {
    switch (detail) {
    case Detail::home: return QStringLiteral("home");
    case Detail::scripts: return QStringLiteral("scripts");
    case Detail::script: return QStringLiteral("script");
    case Detail::devices: return QStringLiteral("devices");
    case Detail::about: return QStringLiteral("about");
    }
    return QStringLiteral("home");
}

QString SettingsModel::version() const { return QCoreApplication::applicationVersion(); }

void SettingsModel::update() {
    if (!nav_ || !host_) return;
    const auto page = nav_->current();
    const auto next = detailFor(page, scripts_->scripts());
    bool changed = next != detail_;

    // The home pane is made anew each time it comes back (its QR test starts off), and kept
    // while it stays.
    if (next == Detail::home && !homePane_) {
        homePane_ = new HomePaneModel(host_, nav_, scripts_.get(), actions_, audience_, this);
        changed = true;
    } else if (next != Detail::home && homePane_) {
        // QML may still be bound to the old pane until detailChanged is emitted below, so it is
        // deleted later from the event loop and not here.
        homePane_->deleteLater();
        homePane_ = nullptr;
    }

    // One editor per script identifier shown.
    std::optional<tetherkit::Uuid> editing;
    // Set only when the detail really is a script. If the page names script A and A gets deleted,
    // next is scripts, editing stays empty and differs from editing_, so A's editor is retired.
    if (next == Detail::script) editing = page.script;
    if (editing != editing_) {
        if (editor_) editor_->deleteLater();
        editor_ = editing ? ScriptDetailModel::forStore(*scripts_, *editing, this) : nullptr;
        editing_ = editing;
        changed = true;
    }
    // Stored before the signal, because whoever receives it reads detail(), homePane() and
    // editor() straight away.
    detail_ = next;
    if (changed) Q_EMIT detailChanged();
}

}  // namespace brindlecue
