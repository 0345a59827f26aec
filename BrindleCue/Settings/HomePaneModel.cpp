/*
 * Gathers what the home page shows from the host model and the audience server, and passes the
 * page's actions back to them. System-dependent values go through refresh, which reads a snapshot,
 * compares it with the held one and announces a difference. The phone's name and the chosen deck
 * are read live instead, so their signals are forwarded directly. The readiness rows, their count
 * and the audience address all derive from the one snapshot.
 */
#include "BrindleCue/Settings/HomePaneModel.hpp"

#include <QVariantMap>

#include "BrindleCue/Host/HostModel.hpp"
#include "BrindleCue/Settings/AudienceHome.hpp"
#include "BrindleCue/Settings/PeerListModel.hpp"
#include "BrindleCue/Settings/ScriptActions.hpp"
#include "BrindleCue/Settings/ScriptTileModel.hpp"
#include "BrindleCue/Settings/SettingsNav.hpp"

namespace brindlecue {

HomePaneModel::HomePaneModel(HostModel* model, SettingsNav* nav, HostScripts* scripts, ScriptActions* actions,
                             AudienceHome* audience, QObject* parent)
    : QObject(parent),
      model_(model),
      nav_(nav),
      audience_(audience),
      actions_(actions),
      peers_(new PeerListModel(model, listedPeers, this)),
      tiles_(new ScriptTileModel(scripts, listedScripts, false, this)) {
    // Fills the snapshot at construction, so the first bindings read real values and not the
    // defaults.
    refresh();
    // The tick announces both permission flags every time, changed or not.
    connect(model, &HostModel::trustedChanged, this, &HomePaneModel::refresh);
    connect(model, &HostModel::canCaptureScreenChanged, this, &HomePaneModel::refresh);
    connect(model, &HostModel::focusReadyChanged, this, &HomePaneModel::refresh);
    connect(model, &HostModel::launchAtLoginChanged, this, &HomePaneModel::refresh);
    // The status text reads the phone's name on each call, so forwarding the signal is enough and
    // no refresh is needed.
    connect(model, &HostModel::phoneNameChanged, this, &HomePaneModel::statusChanged);
    connect(model, &HostModel::deckChanged, this, &HomePaneModel::deckChanged);
    // The audience server is optional; without it the address stays empty and its readiness row is
    // not ready.
    if (audience) connect(audience, &AudienceHome::changed, this, &HomePaneModel::refresh);
}

void HomePaneModel::refresh() {
    // The pointer turns null when the host model is destroyed; the last snapshot is then kept.
    if (!model_) return;
    ReadinessState next{model_->trusted(), model_->canCaptureScreen(), model_->focusReady(),
                        audience_ ? audience_->address() : std::string()};
    const bool login = model_->launchAtLogin();
    // Views rebuild the checklist on the announcement: only a change is announced. The switch
    // rebinds itself to the system's state after a click, so it needs no announcement either.
    if (next == state_ && login == loginItem_) return;
    // Both values are stored before the signal, since bindings read them back while it is being
    // emitted.
    state_ = std::move(next);
    loginItem_ = login;
    Q_EMIT refreshed();
}

QString HomePaneModel::hostName() const { return model_ ? QString::fromStdString(model_->displayName()) : QString(); }

QString HomePaneModel::statusText() const {
    if (model_ && model_->phoneName()) return QStringLiteral("Conectado: ") + QString::fromStdString(*model_->phoneName());
    return QStringLiteral("Aguardando o iPhone");
}

QVariantList HomePaneModel::readinessRowList() const {
    QVariantList rows;
    for (const auto& row : readinessRows(state_)) {
        rows.push_back(QVariantMap{
            {QStringLiteral("symbol"), QString::fromStdString(row.symbol)},
            {QStringLiteral("ready"), row.ready},
            {QStringLiteral("title"), QString::fromStdString(row.title)},
            {QStringLiteral("subtitle"), QString::fromStdString(row.subtitle)},
            {QStringLiteral("actionTitle"), QString::fromStdString(row.actionTitle.value_or(""))},
        });
    }
    return rows;
}

QString HomePaneModel::testQRTitle() const {
    return testingQR_ ? QStringLiteral("Esconder QR") : QStringLiteral("Testar QR na tela");
}
QString HomePaneModel::testQRSymbol() const {
    return testingQR_ ? QStringLiteral("eye.slash") : QStringLiteral("qrcode.viewfinder");
}

bool HomePaneModel::hasDeck() const { return model_ && model_->components().deck->chosenPath().has_value(); }

QString HomePaneModel::deckName() const {
    auto path = model_ ? model_->components().deck->chosenPath() : std::nullopt;
    return path ? QString::fromStdString(deckDisplayName(*path)) : QStringLiteral("A que estiver aberta");
}

QString HomePaneModel::deckKind() const {
    auto path = model_ ? model_->components().deck->chosenPath() : std::nullopt;
    // The qualified name is required: inside the class, the member deckKind hides the free
    // function.
    return path ? QString::fromStdString(brindlecue::deckKind(*path)) : QStringLiteral("Keynote ou PowerPoint na frente");
}

QString HomePaneModel::deckSymbol() const {
    auto path = model_ ? model_->components().deck->chosenPath() : std::nullopt;
    return path ? QString::fromStdString(brindlecue::deckSymbol(*path)) : QStringLiteral("sparkles.rectangle.stack");
}

// The focus check and the server's start come before refresh, so that the snapshot takes in
// whatever they have already changed. A server that gets ready later is picked up through its
// changed signal.
void HomePaneModel::appear() {
    if (model_) model_->refreshFocusReady();
    if (audience_) audience_->start();
    refresh();
}

void HomePaneModel::runReadinessAction(int row) {
    if (!model_ || row < 0) return;
    // The rows are rebuilt from the same snapshot the page shows, so the index means the row that
    // was clicked.
    const auto rows = readinessRows(state_);
    if (static_cast<std::size_t>(row) >= rows.size()) return;
    using A = ReadinessRow::Action;
    switch (rows[static_cast<std::size_t>(row)].action) {
    case A::accessibility: model_->requestAccessibility(); break;
    case A::screenRecording: model_->requestScreenRecording(); break;
    case A::focusShortcuts: model_->installFocusShortcuts(); break;
    case A::none: break;
    }
}

void HomePaneModel::toggleTestQR() {
    testingQR_ = !testingQR_;
    Q_EMIT testingQRChanged();
    if (!audience_) return;
    audience_->start();
    // The address is read again after the start, because showTestQR is handed the snapshot's copy,
    // which may date from before the server ran.
    refresh();
    audience_->showTestQR(testingQR_, state_.audienceURL);
}

void HomePaneModel::setLoginItem(bool enabled) {
    if (model_) model_->setLaunchAtLogin(enabled);
    // Reads the system's state back: if the change did not take effect, the switch's value stays
    // as it was.
    refresh();
}

void HomePaneModel::manageDevices() {
    if (nav_) nav_->setPage(SettingsPage::devices());
}

}  // namespace brindlecue
