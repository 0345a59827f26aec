#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "BrindleCue/Settings/HomeRules.hpp"
#include "BrindleCue/Settings/PeerListModel.hpp"
#include "BrindleCue/Settings/ScriptActions.hpp"
#include "BrindleCue/Settings/ScriptTileModel.hpp"

namespace brindlecue {

class AudienceHome;
class HostModel;
class HostScripts;
class SettingsNav;

/// The presenter's home page: the header with the pairing, the readiness checklist, the
/// presentation and phones cards, the live features and the first scripts. One object per shown
/// pane: the QR test's flag starts false with every new pane.
///
/// Values that depend on the system rather than on a model (the audience address, the ready
/// count, the login item) are recomputed on the host model's 2-second tick, on the audience
/// server's changes and after every action that may change them.
class HomePaneModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the settings window")
    Q_PROPERTY(QString hostName READ hostName CONSTANT)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(QString audienceURL READ audienceURL NOTIFY refreshed)
    /// One map per readiness row: symbol, ready, title, subtitle, actionTitle ("" for none).
    Q_PROPERTY(QVariantList readinessRows READ readinessRowList NOTIFY refreshed)
    Q_PROPERTY(int readyCount READ readyCount NOTIFY refreshed)
    Q_PROPERTY(QString readinessBadge READ badge NOTIFY refreshed)
    Q_PROPERTY(bool loginItemEnabled READ loginItemEnabled NOTIFY refreshed)
    Q_PROPERTY(bool testingQR READ testingQR NOTIFY testingQRChanged)
    Q_PROPERTY(QString testQRTitle READ testQRTitle NOTIFY testingQRChanged)
    Q_PROPERTY(QString testQRSymbol READ testQRSymbol NOTIFY testingQRChanged)
    Q_PROPERTY(bool hasDeck READ hasDeck NOTIFY deckChanged)
    Q_PROPERTY(QString deckName READ deckName NOTIFY deckChanged)
    Q_PROPERTY(QString deckKind READ deckKind NOTIFY deckChanged)
    Q_PROPERTY(QString deckSymbol READ deckSymbol NOTIFY deckChanged)
    Q_PROPERTY(brindlecue::PeerListModel* peers READ peers CONSTANT)
    Q_PROPERTY(brindlecue::ScriptTileModel* scriptTiles READ scriptTiles CONSTANT)
    Q_PROPERTY(brindlecue::ScriptActions* scriptActions READ scriptActions CONSTANT)

public:
    static constexpr int listedPeers = 3;
    static constexpr int listedScripts = 5;

    HomePaneModel(HostModel* model, SettingsNav* nav, HostScripts* scripts, ScriptActions* actions,
                  AudienceHome* audience, QObject* parent = nullptr);

    QString hostName() const;
    QString statusText() const;
    QString audienceURL() const { return QString::fromStdString(state_.audienceURL); }
    const ReadinessState& readiness() const { return state_; }
    QVariantList readinessRowList() const;
    int readyCount() const { return brindlecue::readyCount(state_); }
    QString badge() const { return QString::fromStdString(readinessBadge(readyCount())); }
    bool loginItemEnabled() const { return loginItem_; }
    bool testingQR() const { return testingQR_; }
    QString testQRTitle() const;
    QString testQRSymbol() const;
    bool hasDeck() const;
    QString deckName() const;
    QString deckKind() const;
    QString deckSymbol() const;
    PeerListModel* peers() const { return peers_; }
    ScriptTileModel* scriptTiles() const { return tiles_; }
    ScriptActions* scriptActions() const { return actions_; }

    /// Each time the pane comes on screen: the Do Not Disturb check again, then the audience
    /// server's start.
    Q_INVOKABLE void appear();
    /// The button of readiness row `row` (0 to 3); nothing for a row without one.
    Q_INVOKABLE void runReadinessAction(int row);
    /// The audience QR test on this computer's screen, on or off.
    Q_INVOKABLE void toggleTestQR();
    /// The login-item switch; afterwards the switch shows the system's state, not `enabled`.
    Q_INVOKABLE void setLoginItem(bool enabled);
    /// "Gerenciar": the paired devices page.
    Q_INVOKABLE void manageDevices();
    /// Reads the system-dependent values again.
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void refreshed();
    void statusChanged();
    void testingQRChanged();
    void deckChanged();

private:
    QPointer<HostModel> model_;
    QPointer<SettingsNav> nav_;
    QPointer<AudienceHome> audience_;
    ScriptActions* actions_;
    PeerListModel* peers_;
    ScriptTileModel* tiles_;
    ReadinessState state_;
    bool loginItem_ = false;
    bool testingQR_ = false;
};

}  // namespace brindlecue
