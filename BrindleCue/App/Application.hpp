#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class QQuickView;
class QSystemTrayIcon;

namespace brindlecue {

/// The application shell: the tray icon and its panel. Without a system tray the panel opens
/// as an ordinary window, so the application stays reachable.
class Application : public QObject {
    Q_OBJECT
public:
    explicit Application(QObject* parent = nullptr);
    ~Application() override;

    QQuickView* panel() const { return panel_.get(); }
    bool hasTrayIcon() const { return tray_ != nullptr; }

    /// Shows the panel if hidden, hides it if shown.
    void togglePanel();

private:
    void createPanel();
    void createTrayIcon();

    std::unique_ptr<QQuickView> panel_;
    QSystemTrayIcon* tray_ = nullptr;
};

}  // namespace brindlecue
