/*
 * Joins the host server and the components to the state that the panel shows. The constructor
 * reads the stored settings, gives the server its callbacks, starts it, and then starts the timer.
 * Phone messages and requests go from the server to the router. Connection events, and results
 * worked out in the background, come back through the router's withModel and are applied by the
 * model's own methods. The setters store a value before they emit its signal, so a view that reads
 * on the signal sees the new value. The server, the router and the components can outlive the
 * model, so their callbacks hold the router, a weak pointer or a QPointer instead of a plain
 * pointer to the model.
 */
#include "BrindleCue/Host/HostModel.hpp"

#include <QPointer>

#include <boost/system/system_error.hpp>

#include <exception>
#include <filesystem>
#include <thread>
#include <utility>

#include "BrindleCue/Host/HostRouter.hpp"
#include "BrindleCue/Host/PairingURL.hpp"
#include "TetherKit/Relay/RelayDefaults.hpp"
#include "TetherKit/Support/Log.hpp"

namespace brindlecue {

using tetherkit::HostServer;
using tetherkit::TetherMessage;
namespace message = tetherkit::message;

namespace {

const QString readyText = QStringLiteral("Pronto para parear ou conectar");

// The format is UTF-8 and needs the place marker %1. For example, "Conectado: %1" with "Ana" gives
// "Conectado: Ana".
QString withName(const char* format, const std::string& text) {
    return QString::fromUtf8(format).arg(QString::fromStdString(text));
}

// For a Boost system error, what() can put context in front of the message, so the text is taken
// from the error code alone.
std::string describe(const std::exception& error) {
    if (const auto* system = dynamic_cast<const boost::system::system_error*>(&error))
        return system->code().message();
    return error.what();
}

}  // namespace

HostModel::HostModel(HostComponents components, Environment env, QObject* parent)
    : QObject(parent),
      components_(std::move(components)),
      defaults_(env.defaults),
      clock_(env.clock),
      focusPollInterval_(env.focusPollInterval) {
    // Published state, in order.
    status_ = QStringLiteral("Iniciando…");
    // The permission getters answer from the last refresh, so this call has to come before the two
    // reads.
    components_.permissions->refresh();
    trusted_ = components_.permissions->trusted();
    canCaptureScreen_ = components_.permissions->canCaptureScreen();
    internetEnabled_ = defaults_->boolean("internetEnabled");
    relayURL_ = defaults_->string("relayURL").value_or(std::string(tetherkit::RelayDefaults::url));
    relayStatus_ = QStringLiteral("Desligado");

    // The model and the server work on the same store object, which is why reading the peers again
    // after a pairing event is enough to show the new phone.
    store_ = env.store ? env.store : std::make_shared<tetherkit::PeerStore>();
    router_ = std::make_shared<HostRouter>(components_, HostRouter::Options{.clock = clock_});
    router_->attach(this);

    displayName_ = brindlecue::displayName(*env.hostName);
    auto server = HostServer::create(store_, displayName_, env.advertiser, env.serverOptions);
    // The scripts store, the audience features and the presenter roll keep callbacks that
    // broadcast. A weak pointer lets them do so without keeping the server alive; once it is gone,
    // the callbacks do nothing.
    std::weak_ptr<HostServer> weakServer = server;
    auto router = router_;

    // Callbacks are installed before start, so the first connection already finds them in place.
    server->setOnMessage([router](const TetherMessage& m) { router->handleMessage(m); });
    auto aspect = env.screenAspect ? env.screenAspect : [] { return 16.0 / 9.0; };
    server->setScreenAspect(aspect);
    server->setOnRequest([router](const TetherMessage& m, const tetherkit::Reply& reply) {
        return router->handleRequest(m, reply);
    });
    // The greeting is built on a connection task, so it captures the two components it needs and
    // does not touch the model.
    server->setGreeting([probes = components_.probes, scripts = components_.scripts] {
        return std::vector<TetherMessage>{message::WakeInfo{probes->wakeMACAddresses()},
                                          message::Scripts{scripts->snapshotData()}};
    });
    components_.scripts->setOnLocalChange([weakServer](tetherkit::Bytes data) {
        if (auto s = weakServer.lock()) s->broadcast(message::Scripts{std::move(data)});
    });
    server->setResponder([router](const TetherMessage& m) { return router->respond(m); });
    // The event is copied into the inner function because that function runs later on the GUI
    // thread, when the server's reference may no longer be valid.
    server->setOnEvent([router](const HostServer::Event& event) {
        router->withModel([event](HostModel& model) { model.handleEvent(event); });
    });
    auto broadcast = [weakServer](const TetherMessage& m) {
        if (auto s = weakServer.lock()) s->broadcast(m);
    };
    components_.audience->setSend(broadcast);
    components_.presenters->setSend(broadcast);

    // A failed start does not abort construction: the error becomes the status line, and server_
    // is still set below, so the other methods find a server object.
    try {
        server->start(true);
    } catch (const std::exception& error) {
        status_ = withName("Erro: %1", describe(error));
        tetherkit::log("PocketSteer: the listener could not start: " + describe(error), tetherkit::LogLevel::error);
    }
    server_ = server;
    peers_ = store_->peers();

    // The deck component is shared and may outlive the model. QPointer becomes null when the model
    // is destroyed, which turns a late call into nothing.
    components_.deck->setOnChange([self = QPointer<HostModel>(this)] {
        if (self) Q_EMIT self->deckChanged();
    });
    checkForUpdates();
    refreshFocusReady();
    server_->stopRelay();

    timer_ = new QTimer(this);
    timer_->setInterval(env.tickInterval);
    connect(timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_->start();
}

HostModel::~HostModel() { shutDown(); }

// The router is detached before the server stops, so events raised while connections close no
// longer reach the model. Clearing the callbacks afterwards drops the references they hold to the
// router. server_ itself is kept, so the destructor repeats these steps after an explicit call.
void HostModel::shutDown() {
    if (timer_) timer_->stop();
    router_->detach();
    if (!server_) return;
    server_->stop();
    server_->setOnEvent({});
    server_->setOnMessage({});
    server_->setOnRequest({});
    server_->setResponder({});
}

// ---- published state ----

QString HostModel::phoneNameText() const { return phoneName_ ? QString::fromStdString(*phoneName_) : QString(); }
QString HostModel::pairingCode() const { return pairing_ ? QString::fromStdString(pairing_->code()) : QString(); }
QString HostModel::pairingURL() const {
    // The namespace is spelled out because the member function of the same name hides the free
    // function here.
    return pairing_ ? QString::fromStdString(brindlecue::pairingURL(pairing_->code(), displayName_)) : QString();
}
QString HostModel::lastErrorText() const { return lastError_ ? QString::fromStdString(*lastError_) : QString(); }
QString HostModel::lastCommandText() const {
    return lastCommand_ ? QString::fromStdString(*lastCommand_) : QString();
}

bool HostModel::hasDeck() const { return components_.deck->chosenPath().has_value(); }
QString HostModel::deckFileName() const {
    auto path = components_.deck->chosenPath();
    if (!path) return {};
    std::filesystem::path p(*path);
    auto name = p.filename().string();
    // A path that ends in a separator has an empty filename, so the name comes from the parent
    // path: "/a/Talk.key/" gives "Talk.key", just as "/a/Talk.key" does.
    if (name.empty()) name = p.parent_path().filename().string();
    return QString::fromStdString(name);
}

bool HostModel::hasUpdate() const { return components_.updates->available().has_value(); }
QString HostModel::updateVersion() const {
    auto offer = components_.updates->available();
    return offer ? QString::fromStdString(offer->version) : QString();
}
QString HostModel::updateURL() const {
    auto offer = components_.updates->available();
    return offer ? QString::fromStdString(offer->url) : QString();
}
bool HostModel::launchAtLogin() const { return components_.loginItem->isEnabled(); }

void HostModel::setStatus(QString text) {
    if (status_ == text) return;
    status_ = std::move(text);
    Q_EMIT statusChanged();
}

void HostModel::setPhoneName(std::optional<std::string> name) {
    if (phoneName_ == name) return;
    phoneName_ = std::move(name);
    Q_EMIT phoneNameChanged();
}

void HostModel::setPairing(std::shared_ptr<tetherkit::PairingSession> pairing) {
    // This compares the pointers, so a new session counts as a change even if its contents match
    // the old one.
    if (pairing_ == pairing) return;
    pairing_ = std::move(pairing);
    Q_EMIT pairingChanged();
}

void HostModel::setLastError(std::optional<std::string> text) {
    if (lastError_ == text) return;
    lastError_ = std::move(text);
    Q_EMIT lastErrorChanged();
}

void HostModel::setFocusReady(bool ready) {
    if (focusReady_ == ready) return;
    focusReady_ = ready;
    Q_EMIT focusReadyChanged();
}

void HostModel::reloadPeers() {
    peers_ = store_->peers();
    Q_EMIT peersChanged();
}

// ---- operations ----

void HostModel::forwardToServer(const TetherMessage& m) {
    if (server_) server_->broadcast(m);
}

void HostModel::sendScriptsChange(const tetherkit::Bytes& data) {
    if (server_) server_->broadcast(message::Scripts{data});
}

// A failed removal is only logged: the phone is still disconnected, and the reloaded list shows
// what the store really holds. The key is a view, so it must be used before reloadPeers replaces
// peers_, in case it points into that list. The relay authorisations are refreshed last, after the
// removal.
void HostModel::forget(tetherkit::ByteView key) {
    try {
        store_->remove(key);
    } catch (const std::exception& error) {
        tetherkit::log(std::string("PocketSteer: could not remove the paired phone: ") + error.what(),
                       tetherkit::LogLevel::error);
    }
    if (server_) server_->disconnectPeer(key);
    reloadPeers();
    if (server_) server_->refreshRelayAuths();
}

void HostModel::setLaunchAtLogin(bool enabled) {
    components_.loginItem->setEnabled(enabled);
    Q_EMIT launchAtLoginChanged();
}

// Runs on the GUI thread, since it changes published state and calls components that require main.
// An event of a kind not listed here changes nothing.
void HostModel::handleEvent(const HostServer::Event& event) {
    using E = HostServer::Event;
    if (const auto* paired = event.getIf<E::Paired>()) {
        setPairing(nullptr);
        reloadPeers();
        setStatus(withName("%1 pareado", paired->name));
    } else if (const auto* connected = event.getIf<E::PhoneConnected>()) {
        // Called for each connection: the first call starts the audience server, and later ones
        // announce its address again, so a phone that joins late learns it too.
        components_.audience->start();
        setPhoneName(connected->name);
        setLastError(std::nullopt);
        setStatus(withName("Conectado: %1", connected->name));
    } else if (const auto* rejected = event.getIf<E::Rejected>()) {
        setLastError(rejected->text);
    } else if (const auto* failed = event.getIf<E::Failed>()) {
        setStatus(withName("Erro: %1", failed->text));
    } else if (const auto* relay = event.getIf<E::Relay>()) {
        // The flag and the detail text have separate signals, so each is compared and announced on
        // its own.
        if (relayConnected_ != relay->connected) {
            relayConnected_ = relay->connected;
            Q_EMIT relayConnectedChanged();
        }
        auto detail = QString::fromStdString(relay->detail);
        if (relayStatus_ != detail) {
            relayStatus_ = detail;
            Q_EMIT relayStatusChanged();
        }
    } else if (event.is<E::Listening>()) {
        setStatus(readyText);
    } else if (event.is<E::PhoneDisconnected>()) {
        // A dropped connection must never leave a key or a button held on this computer.
        components_.input->phoneDisconnected();
        // What the phone may have left on screen or running is ended here. The empty caption also
        // clears the translations on the audience page.
        components_.annotations->handle(tetherkit::AnnotationCommand(tetherkit::AnnotationCommand::Close{}));
        components_.screen->stop();
        components_.focus->setEnabled(false);
        components_.magnifier->hide();
        components_.phoneCamera->hide();
        components_.captions->hide();
        components_.audienceCaptions->setCaption("");
        setPhoneName(std::nullopt);
        setStatus(readyText);
    }
}

void HostModel::tick() {
    // Both flags are assigned and announced on every tick, so the views re-read them.
    components_.permissions->refresh();
    trusted_ = components_.permissions->trusted();
    Q_EMIT trustedChanged();
    canCaptureScreen_ = components_.permissions->canCaptureScreen();
    Q_EMIT canCaptureScreenChanged();
    // Expiry is noticed only on a tick. With ticks at 9 s and 11 s, a pairing that expires at 10 s
    // stays shown until 11 s. The server's pairing is ended as well, not just the displayed code.
    if (pairing_ && pairing_->expires() < clock_->now()) {
        if (server_) server_->endPairing();
        setPairing(nullptr);
    }
}

// The check may run a tool and block, so it gets its own thread. That thread holds the component
// and the router, not the model, and its result is dropped if the model has gone.
void HostModel::refreshFocusReady() {
    std::thread([focus = components_.focus, router = router_] {
        bool ready = focus->isInstalled();
        router->withModel([ready](HostModel& model) { model.setFocusReady(ready); });
    }).detach();
}

// Each round hops to the GUI thread, waits one interval there, checks on a new thread and hops
// back with the answer. With 30 attempts 2 s apart, the first check comes after 2 s and the last
// after at least 60 s. The rounds end early once the shortcuts are found.
void HostModel::pollFocusReady(int attempts, std::chrono::milliseconds interval) {
    if (attempts <= 0) return;
    router_->withModel([attempts, interval](HostModel& model) {
        // The model is the timer's context object, so destroying it cancels the wait. That is what
        // keeps the captured reference valid when the function runs.
        QTimer::singleShot(interval, &model, [&model, attempts, interval] {
            std::thread([focus = model.components_.focus, router = model.router_, attempts, interval] {
                bool ready = focus->isInstalled();
                router->withModel([ready, attempts, interval](HostModel& m) {
                    m.setFocusReady(ready);
                    if (!ready) m.pollFocusReady(attempts - 1, interval);
                });
            }).detach();
        });
    });
}

void HostModel::checkForUpdates() {
    components_.updates->check([self = QPointer<HostModel>(this)] {
        if (self) Q_EMIT self->updateChanged();
    });
}

void HostModel::noteCommand(const TetherMessage& m) {
    auto now = clock_->now();
    // Limits how often the line changes. With messages at 0, 0.2 and 0.4 s, the second is skipped
    // and the third is taken, because a skipped message does not move the stored time.
    if (lastCommandAt_ && now - *lastCommandAt_ <= tetherkit::seconds(0.3)) return;
    lastCommandAt_ = now;
    auto text = brindlecue::lastCommandText(m);
    // A message without a text leaves the old line standing, though it has already restarted the
    // 0.3 s wait.
    if (text && lastCommand_ != text) {
        lastCommand_ = std::move(text);
        Q_EMIT lastCommandChanged();
    }
}

// ---- the panel's actions ----

void HostModel::startPairing() {
    setPairing(server_ ? server_->beginPairing() : nullptr);
    setLastError(std::nullopt);
}

void HostModel::cancelPairing() {
    if (server_) server_->endPairing();
    setPairing(nullptr);
}

void HostModel::requestAccessibility() {
    auto& permissions = *components_.permissions;
    permissions.refresh();
    // The stored decision is cleared only while access is missing, so that the system asks again;
    // clearing it when access is granted would take that away. The refresh above matters because
    // the snapshot can be as old as the last tick.
    if (!permissions.trusted()) permissions.resetPrivacyPermission("Accessibility");
    permissions.requestAccessibility();
}

void HostModel::requestScreenRecording() {
    auto& permissions = *components_.permissions;
    permissions.refresh();
    if (!permissions.canCaptureScreen()) permissions.resetPrivacyPermission("ScreenCapture");
    permissions.requestScreenRecording();
}

void HostModel::installFocusShortcuts() {
    // The completion runs on the installation's queue; the poll hops to the model by itself and
    // is dropped once the model is gone. Whether the hand-over worked does not matter: the poll
    // looks at what the user actually added.
    components_.focus->install([router = router_, interval = focusPollInterval_](bool) {
        router->withModel([interval](HostModel& model) { model.pollFocusReady(30, interval); });
    });
}

// Returns before a file is picked; the panel learns of the choice through deckChanged, which the
// callback set in the constructor emits.
void HostModel::chooseDeck() { components_.deck->choose(); }
void HostModel::clearDeck() { components_.deck->clear(); }
void HostModel::openUpdate() { components_.updates->openOffer(); }
void HostModel::openSettings() { components_.settings->open(); }

}  // namespace brindlecue
