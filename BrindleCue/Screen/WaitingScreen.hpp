#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BrindleCue/Host/HostComponents.hpp"
#include "BrindleCue/Platform/MainTimers.hpp"
#include "BrindleCue/Screen/AudienceAddressSource.hpp"
#include "TetherKit/Support/Clock.hpp"

class QQuickWindow;
class QTimer;

namespace brindlecue {

/// "MM:SS" below an hour, "H:MM:SS" from an hour on; negative counts as 0.
QString countdownText(std::int64_t seconds);

/// The unit of the 1920 × 1080 design for a window of this size.
double designUnit(double width, double height);

/// What the waiting screen shows; shared by the windows of every screen.
class WaitingScreenModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString shownTitle READ shownTitle NOTIFY changed)
    Q_PROPERTY(bool showQR READ showQR NOTIFY changed)
    Q_PROPERTY(QString url READ url NOTIFY changed)
    Q_PROPERTY(QString shortAddress READ shortAddress NOTIFY changed)
    Q_PROPERTY(bool hasQRCard READ hasQRCard NOTIFY changed)
    Q_PROPERTY(QString startText READ startText NOTIFY changed)
    Q_PROPERTY(qint64 remaining READ remaining NOTIFY tick)
    Q_PROPERTY(QString countdown READ countdown NOTIFY tick)

public:
    /// Seconds until the start are bounded to this, so that no time or count overflows.
    static constexpr double maxSecondsLeft = 1e9;

    explicit WaitingScreenModel(const tetherkit::Clock& clock, QObject* parent = nullptr)
        : QObject(parent), clock_(clock), startsAt_(clock.now()), date_(startsAt_) {}

    /// New values; `wallNow` is the local time now, for the start time shown. The countdown
    /// counts from the date last shown.
    void set(const QString& title, double secondsLeft, bool showQR, const QString& url, const QDateTime& wallNow);
    /// The countdown as of `date`: the screen shows it when it opens and once a second after.
    void showAt(tetherkit::Clock::TimePoint date);

    QString title() const { return title_; }
    QString shownTitle() const;
    bool showQR() const { return showQR_; }
    QString url() const { return url_; }
    QString shortAddress() const;
    bool hasQRCard() const;
    QString startText() const { return startText_; }
    /// Whole seconds until the start, rounded up; 0 or less once it is time.
    qint64 remaining() const { return remaining_; }
    QString countdown() const { return countdownText(remaining_); }

    /// The title's pixel size: `fullSize`, or the largest size down to 0.4 of it at which `text`
    /// wraps into at most three lines at `width` (the smallest when none does).
    Q_INVOKABLE int titlePixelSize(const QString& text, double width, int fullSize, const QString& family) const;

Q_SIGNALS:
    void changed();
    void tick();

private:
    const tetherkit::Clock& clock_;
    QString title_;
    tetherkit::Clock::TimePoint startsAt_;
    bool showQR_ = false;
    QString url_;
    QString startText_;
    tetherkit::Clock::TimePoint date_;
    qint64 remaining_ = 0;
};

/// The full-screen waiting screen on every screen, until the phone closes it, the show starts,
/// a navigation key arrives, or the presenter presses Escape or double-clicks. GUI thread only.
class WaitingScreen final : public QObject, public WaitingDisplay {
public:
    struct Options {
        const tetherkit::Clock* clock = &tetherkit::Clock::steady();
        /// The countdown's once-a-second ticks; none: Qt timers of the screen's own.
        MainTimers* timers = nullptr;
        std::function<QDateTime()> wallNow = [] { return QDateTime::currentDateTime(); };
        /// Hides the pointer until the mouse moves (the desktop's; tests leave it off).
        bool hidePointer = true;
    };

    WaitingScreen(std::shared_ptr<AudienceAddressSource> audience, Options options, QObject* parent = nullptr);
    ~WaitingScreen() override;

    void show(const std::string& title, double secondsLeft, bool showQR) override;
    void close() override;

    const std::vector<std::unique_ptr<QQuickWindow>>& windows() const { return windows_; }
    WaitingScreenModel& model() { return model_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restorePointer();
    void scheduleTick();

    std::shared_ptr<AudienceAddressSource> audience_;
    Options options_;
    std::unique_ptr<QtMainTimers> ownTimers_;
    MainTimers& timers_;
    WaitingScreenModel model_;
    std::vector<std::unique_ptr<QQuickWindow>> windows_;
    QTimer* backgroundTimer_ = nullptr;
    MainTimers::Handle tick_;
    tetherkit::Clock::TimePoint opened_;
    std::int64_t ticks_ = 0;
    bool pointerHidden_ = false;
};

}  // namespace brindlecue
