#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <vector>

#include "BrindleCue/Host/HostModel.hpp"
#include "BrindleCue/Scripts/HostScripts.hpp"
#include "BrindleCue/Scripts/ScriptDetailModel.hpp"
#include "BrindleCue/Settings/HomePaneModel.hpp"
#include "BrindleCue/Settings/PeerListModel.hpp"
#include "BrindleCue/Settings/ScriptActions.hpp"
#include "BrindleCue/Settings/ScriptTileModel.hpp"
#include "BrindleCue/Settings/SettingsNav.hpp"
#include "BrindleCue/Settings/SidebarModel.hpp"
#include "TetherKit/Scripts/Script.hpp"

namespace brindlecue {

class AudienceHome;

/// The settings window's root: the sidebar, which page the detail shows and the models of the
/// pages. One per window; the navigation it follows outlives it.
class SettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the settings window")
    Q_PROPERTY(brindlecue::HostModel* host READ host CONSTANT)
    Q_PROPERTY(brindlecue::SettingsNav* nav READ nav CONSTANT)
    Q_PROPERTY(brindlecue::SidebarModel* sidebar READ sidebar CONSTANT)
    /// The scripts store: its save error is shown on the scripts pages.
    Q_PROPERTY(brindlecue::HostScripts* scripts READ scriptStore CONSTANT)
    /// "home", "scripts", "script", "devices" or "about": the page the detail shows.
    Q_PROPERTY(QString detail READ detail NOTIFY detailChanged)
    /// The home pane's model while the detail shows it; a new one each time it comes back.
    Q_PROPERTY(brindlecue::HomePaneModel* homePane READ homePane NOTIFY detailChanged)
    /// The editor while the detail shows a script; a new one for each script.
    Q_PROPERTY(brindlecue::ScriptDetailModel* editor READ editor NOTIFY detailChanged)
    Q_PROPERTY(brindlecue::PeerListModel* peers READ peers CONSTANT)
    Q_PROPERTY(brindlecue::ScriptTileModel* scriptTiles READ scriptTiles CONSTANT)
    Q_PROPERTY(brindlecue::ScriptActions* scriptActions READ scriptActions CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)

public:
    enum class Detail { home, scripts, script, devices, about };

    SettingsModel(HostModel* host, SettingsNav* nav, std::shared_ptr<HostScripts> scripts, AudienceHome* audience,
                  QObject* parent = nullptr);
    ~SettingsModel() override;

    /// The page the detail shows for `page`: a script page only for a stored script that is not
    /// deleted (else the scripts page), the home pane also for `internet`.
    static Detail detailFor(const SettingsPage& page, const std::vector<tetherkit::Script>& all);
    static QString detailName(Detail detail);

    HostModel* host() const { return host_; }
    SettingsNav* nav() const { return nav_; }
    SidebarModel* sidebar() const { return sidebar_; }
    HostScripts* scriptStore() const { return scripts_.get(); }
    QString detail() const { return detailName(detail_); }
    HomePaneModel* homePane() const { return homePane_; }
    ScriptDetailModel* editor() const { return editor_; }
    PeerListModel* peers() const { return peers_; }
    ScriptTileModel* scriptTiles() const { return tiles_; }
    ScriptActions* scriptActions() const { return actions_; }
    QString version() const;

Q_SIGNALS:
    void detailChanged();

private:
    void update();

    QPointer<HostModel> host_;
    QPointer<SettingsNav> nav_;
    std::shared_ptr<HostScripts> scripts_;
    QPointer<AudienceHome> audience_;
    ScriptActions* actions_;
    SidebarModel* sidebar_;
    PeerListModel* peers_;
    ScriptTileModel* tiles_;
    Detail detail_ = Detail::home;
    std::optional<tetherkit::Uuid> editing_;
    HomePaneModel* homePane_ = nullptr;
    ScriptDetailModel* editor_ = nullptr;
};

}  // namespace brindlecue
