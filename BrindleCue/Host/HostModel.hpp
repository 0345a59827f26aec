#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BrindleCue/Host/HostComponents.hpp"
#include "BrindleCue/Platform/HostName.hpp"
#include "BrindleCue/Platform/UserDefaults.hpp"
#include "TetherKit/Link/HostServer.hpp"
#include "TetherKit/Link/PairingSession.hpp"
#include "TetherKit/Link/PeerStore.hpp"
#include "TetherKit/Link/ServiceAdvertiser.hpp"
#include "TetherKit/Link/TrustedPeer.hpp"
#include "TetherKit/Support/Clock.hpp"

namespace brindlecue {

class HostRouter;

/// Width ÷ height of a display's bounds; 16 ÷ 9 when the height is not above 0.
inline double aspectOf(double width, double height) { return height > 0 ? width / height : 16.0 / 9.0; }

/// The centre of the host: it owns the components and the host server, installs the server's
/// callbacks, turns connection events into the state the panel shows and keeps the permissions
/// and the pairing fresh every two seconds. Its properties are read and written on the GUI
/// thread only; the server's callbacks run on the connection tasks and reach the model through
/// queued calls that are dropped once the model is gone.
class HostModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the one host model.")

    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool hasPhone READ hasPhone NOTIFY phoneNameChanged)
    Q_PROPERTY(QString phoneName READ phoneNameText NOTIFY phoneNameChanged)
    Q_PROPERTY(bool isPairing READ isPairing NOTIFY pairingChanged)
    Q_PROPERTY(QString pairingCode READ pairingCode NOTIFY pairingChanged)
    Q_PROPERTY(QString pairingURL READ pairingURL NOTIFY pairingChanged)
    Q_PROPERTY(int peerCount READ peerCount NOTIFY peersChanged)
    Q_PROPERTY(bool trusted READ trusted NOTIFY trustedChanged)
    Q_PROPERTY(bool canCaptureScreen READ canCaptureScreen NOTIFY canCaptureScreenChanged)
    Q_PROPERTY(bool hasLastError READ hasLastError NOTIFY lastErrorChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)
    Q_PROPERTY(bool hasLastCommand READ hasLastCommand NOTIFY lastCommandChanged)
    Q_PROPERTY(QString lastCommand READ lastCommandText NOTIFY lastCommandChanged)
    Q_PROPERTY(bool internetEnabled READ internetEnabled NOTIFY internetEnabledChanged)
    Q_PROPERTY(QString relayURL READ relayURL NOTIFY relayURLChanged)
    Q_PROPERTY(QString relayStatus READ relayStatus NOTIFY relayStatusChanged)
    Q_PROPERTY(bool relayConnected READ relayConnected NOTIFY relayConnectedChanged)
    Q_PROPERTY(bool focusReady READ focusReady NOTIFY focusReadyChanged)
    Q_PROPERTY(bool hasDeck READ hasDeck NOTIFY deckChanged)
    Q_PROPERTY(QString deckFileName READ deckFileName NOTIFY deckChanged)
    Q_PROPERTY(bool hasUpdate READ hasUpdate NOTIFY updateChanged)
    Q_PROPERTY(QString updateVersion READ updateVersion NOTIFY updateChanged)
    Q_PROPERTY(QString updateURL READ updateURL NOTIFY updateChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)

public:
    /// What the model needs besides its components.
    struct Environment {
        /// The peer store; none makes one under the application's service name.
        std::shared_ptr<tetherkit::PeerStore> store;
        std::shared_ptr<HostName> hostName;
        std::shared_ptr<UserDefaults> defaults;
        /// May be null: nothing is advertised.
        std::shared_ptr<tetherkit::ServiceAdvertiser> advertiser;
        tetherkit::HostServer::Options serverOptions;
        /// Time of the pairing expiry and of the last-command line; must outlive the model.
        const tetherkit::Clock* clock = &tetherkit::Clock::steady();
        /// The period of the permissions and pairing refresh.
        std::chrono::milliseconds tickInterval{2000};
        /// The time between two checks for the Do Not Disturb shortcuts after their installation.
        std::chrono::milliseconds focusPollInterval{2000};
        /// Width ÷ height of the main display; read on the connection tasks.
        std::function<double()> screenAspect;
    };

    /// Builds everything and starts the host, in the documented order.
    HostModel(HostComponents components, Environment environment, QObject* parent = nullptr);
    ~HostModel() override;

    // ---- published state ----
    QString status() const { return status_; }
    bool hasPhone() const { return phoneName_.has_value(); }
    const std::optional<std::string>& phoneName() const { return phoneName_; }
    QString phoneNameText() const;
    const std::shared_ptr<tetherkit::PairingSession>& pairing() const { return pairing_; }
    bool isPairing() const { return pairing_ != nullptr; }
    QString pairingCode() const;
    QString pairingURL() const;
    const std::vector<tetherkit::TrustedPeer>& peers() const { return peers_; }
    int peerCount() const { return static_cast<int>(peers_.size()); }
    bool trusted() const { return trusted_; }
    bool canCaptureScreen() const { return canCaptureScreen_; }
    bool hasLastError() const { return lastError_.has_value(); }
    const std::optional<std::string>& lastError() const { return lastError_; }
    QString lastErrorText() const;
    bool hasLastCommand() const { return lastCommand_.has_value(); }
    const std::optional<std::string>& lastCommand() const { return lastCommand_; }
    QString lastCommandText() const;
    bool internetEnabled() const { return internetEnabled_; }
    QString relayURL() const { return QString::fromStdString(relayURL_); }
    QString relayStatus() const { return relayStatus_; }
    bool relayConnected() const { return relayConnected_; }
    bool focusReady() const { return focusReady_; }
    bool hasDeck() const;
    QString deckFileName() const;
    bool hasUpdate() const;
    QString updateVersion() const;
    QString updateURL() const;
    bool launchAtLogin() const;

    // ---- owned parts ----
    const std::shared_ptr<tetherkit::HostServer>& server() const { return server_; }
    const std::shared_ptr<tetherkit::PeerStore>& store() const { return store_; }
    const HostComponents& components() const { return components_; }
    const std::shared_ptr<HostRouter>& router() const { return router_; }
    const std::string& displayName() const { return displayName_; }
    std::optional<tetherkit::Clock::TimePoint> lastCommandAt() const { return lastCommandAt_; }

    // ---- operations (GUI thread) ----

    /// Broadcasts to every connected phone while the server exists.
    void forwardToServer(const tetherkit::TetherMessage& message);
    /// Broadcasts the scripts JSON saved after a local edit.
    void sendScriptsChange(const tetherkit::Bytes& data);
    /// Removes a paired phone and closes its channels.
    void forget(tetherkit::ByteView key);
    /// Registers or removes the login item; failures are ignored, and the change is always
    /// announced, so views read the system's state again.
    Q_INVOKABLE void setLaunchAtLogin(bool enabled);
    /// Applies one server event.
    void handleEvent(const tetherkit::HostServer::Event& event);
    /// The work of the periodic timer: permissions, then the pairing's expiry.
    void tick();
    /// Asks in the background whether the Do Not Disturb shortcuts are installed.
    void refreshFocusReady();
    /// Up to `attempts` checks, `interval` apart, until the shortcuts are installed. Any thread.
    void pollFocusReady(int attempts = 30, std::chrono::milliseconds interval = std::chrono::seconds(2));
    /// The last-command line for one phone message.
    void noteCommand(const tetherkit::TetherMessage& message);

    // ---- the panel's actions ----
    Q_INVOKABLE void startPairing();
    Q_INVOKABLE void cancelPairing();
    Q_INVOKABLE void requestAccessibility();
    Q_INVOKABLE void requestScreenRecording();
    /// Hands the Do Not Disturb shortcuts over for import, then watches for both to be installed.
    Q_INVOKABLE void installFocusShortcuts();
    Q_INVOKABLE void chooseDeck();
    Q_INVOKABLE void clearDeck();
    /// Opens the offered newer version's download address; nothing while none is offered.
    Q_INVOKABLE void openUpdate();
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void showAbout() { Q_EMIT aboutRequested(); }
    Q_INVOKABLE void quit() { Q_EMIT quitRequested(); }

    /// Stops the server and every callback into the model; the first step of quitting.
    void shutDown();

Q_SIGNALS:
    void statusChanged();
    void phoneNameChanged();
    void pairingChanged();
    void peersChanged();
    void trustedChanged();
    void canCaptureScreenChanged();
    void lastErrorChanged();
    void lastCommandChanged();
    void internetEnabledChanged();
    void relayURLChanged();
    void relayStatusChanged();
    void relayConnectedChanged();
    void focusReadyChanged();
    void deckChanged();
    void updateChanged();
    void launchAtLoginChanged();
    void aboutRequested();
    void quitRequested();

private:
    void setStatus(QString text);
    void setPhoneName(std::optional<std::string> name);
    void setPairing(std::shared_ptr<tetherkit::PairingSession> pairing);
    void setLastError(std::optional<std::string> text);
    void setFocusReady(bool ready);
    void reloadPeers();
    void checkForUpdates();

    HostComponents components_;
    std::shared_ptr<UserDefaults> defaults_;
    const tetherkit::Clock* clock_;
    std::chrono::milliseconds focusPollInterval_;

    QString status_;
    std::optional<std::string> phoneName_;
    std::shared_ptr<tetherkit::PairingSession> pairing_;
    std::vector<tetherkit::TrustedPeer> peers_;
    bool trusted_ = false;
    bool canCaptureScreen_ = false;
    std::optional<std::string> lastError_;
    std::optional<std::string> lastCommand_;
    bool internetEnabled_ = false;
    std::string relayURL_;
    QString relayStatus_;
    bool relayConnected_ = false;
    bool focusReady_ = false;
    // None stands for the distant past.
    std::optional<tetherkit::Clock::TimePoint> lastCommandAt_;

    std::shared_ptr<tetherkit::PeerStore> store_;
    std::string displayName_;
    std::shared_ptr<HostRouter> router_;
    std::shared_ptr<tetherkit::HostServer> server_;
    QTimer* timer_ = nullptr;
};

}  // namespace brindlecue
