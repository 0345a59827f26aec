#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "BrindleCue/Host/HostComponents.hpp"

class QQuickView;
class QSystemTrayIcon;

namespace brindlecue {

class AudienceHome;
class HostModel;
class HostScripts;
class SettingsNav;
class SettingsWindowController;

/// The application shell: it makes the one host model, the tray icon that shows whether a
/// phone is connected, and the panel the icon opens. Without a system tray the panel opens as
/// an ordinary window, so the application stays reachable, and closing that window ends the
/// application.
class Application : public QObject {
    Q_OBJECT
public:
    struct Options {
        /// Where the pairing data lives; none is the user's data folder.
        std::optional<std::filesystem::path> dataFolder;
        /// The settings file; empty is the application's default one.
        QString settingsFile;
        /// The address the host and the audience server listen on; none is every address.
        std::optional<boost::asio::ip::address> listenAddress;
        /// The first of the audience server's ten ports.
        std::uint16_t audienceBasePort = 8765;
        /// The address announced for the audience page; empty: this computer's LAN address.
        std::function<std::optional<std::string>()> audienceLANAddress;
        /// Announce the service on the local network.
        bool advertise = true;
        /// Replaces the components the application would make (tests); a missing settings
        /// window is the real one.
        std::optional<HostComponents> components;
        /// With `components`: the audience's address and QR test for the home page; none: no
        /// audience server.
        std::shared_ptr<AudienceHome> audienceHome;
        /// The scripts store; none: the one in the user's data folder.
        std::shared_ptr<HostScripts> scripts;
        std::chrono::milliseconds tickInterval{2000};
        /// Whether the desktop shows a system tray; empty asks Qt.
        std::function<bool()> systemTrayAvailable;
    };

    explicit Application(Options options, QObject* parent = nullptr);
    explicit Application(QObject* parent = nullptr) : Application(Options{}, parent) {}
    ~Application() override;

    HostModel* model() const { return model_.get(); }
    QQuickView* panel() const { return panel_.get(); }
    SettingsWindowController* settingsWindow() const { return settingsWindow_.get(); }
    SettingsNav* nav() const { return nav_.get(); }
    const std::shared_ptr<HostScripts>& scripts() const { return scripts_; }
    bool hasTrayIcon() const { return tray_ != nullptr; }

    /// Shows the panel if hidden, hides it if shown.
    void togglePanel();
    /// The standard About box with the credits.
    void showAboutPanel();
    /// Stops the host, then ends the event loop.
    void quit();

    /// The tray icon: the phone symbol in `label`, and when `connected` 5 pixels wider with a
    /// green dot at the top right.
    static QImage menuBarIcon(bool connected, const QColor& label);

    /// The About box's credits, paragraphs separated by a blank line.
    static QString credits();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createPanel();
    void createTrayIcon();
    void updateTrayIcon();
    void fitPanel();

    std::atomic<double> screenAspect_{16.0 / 9.0};
    std::unique_ptr<SettingsNav> nav_;
    std::shared_ptr<HostScripts> scripts_;
    std::shared_ptr<SettingsWindowController> settingsWindow_;
    std::unique_ptr<HostModel> model_;
    std::unique_ptr<QQuickView> panel_;
    QSystemTrayIcon* tray_ = nullptr;
    std::chrono::steady_clock::time_point hiddenAt_{};
};

}  // namespace brindlecue
