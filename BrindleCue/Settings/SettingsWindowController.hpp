#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickView>
#include <QSize>

#include <memory>
#include <optional>

#include "BrindleCue/Host/HostComponents.hpp"
#include "BrindleCue/Settings/SettingsModel.hpp"
#include "BrindleCue/Settings/SettingsNav.hpp"

namespace brindlecue {

class AudienceHome;
class HostModel;
class HostScripts;

/// The one settings window: made on first opening, centred at 1040 × 680 (never smaller than
/// 860 × 540), brought to the front again while it exists, and freed when the user closes it;
/// the next opening makes a new one on the page that was current. GUI thread.
class SettingsWindowController final : public QObject, public SettingsWindow {
    Q_OBJECT
public:
    static constexpr QSize initialSize{1040, 680};
    static constexpr QSize minimumSize{860, 540};

    /// `host` must be set with `setHost` before the first opening; `nav` outlives every window.
    SettingsWindowController(SettingsNav* nav, std::shared_ptr<HostScripts> scripts,
                             std::shared_ptr<AudienceHome> audience, QObject* parent = nullptr);
    ~SettingsWindowController() override;

    void setHost(HostModel* host) { host_ = host; }

    void open() override { open(std::nullopt); }
    /// Switches to `page` when given (also when the window exists), then shows the window.
    void open(const std::optional<SettingsPage>& page);
    /// Closes and frees the window at once (before the host model goes).
    void closeNow();

    /// The window while it exists.
    QQuickView* window() const { return window_; }
    SettingsModel* model() const { return model_; }
    SettingsNav* nav() const { return nav_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    /// A window was made (tests look at it).
    void windowCreated();

private:
    QPointer<SettingsNav> nav_;
    std::shared_ptr<HostScripts> scripts_;
    std::shared_ptr<AudienceHome> audience_;
    QPointer<HostModel> host_;
    QPointer<QQuickView> window_;
    QPointer<SettingsModel> model_;
};

}  // namespace brindlecue
