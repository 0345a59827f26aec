/*
 * Covers each screen with a frameless window on top of the others, counting down to the start over
 * slowly drifting colour clouds. A single model serves all the windows: show() fills it on each
 * call, but opens windows and starts the timers only when none are open. From then on a one-second
 * tick moves the model's date, from which the remaining seconds follow, and a 33 ms timer repaints
 * the backgrounds. Escape and double-click, caught by the event filter, end in the same close() as
 * an outside call; it stops both timers before the windows go.
 */
#include "BrindleCue/Screen/WaitingScreen.hpp"

#include <QCursor>
#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRadialGradient>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "BrindleCue/Host/QRImage.hpp"
#include "BrindleCue/Screen/OverlayEngine.hpp"
#include "BrindleCue/Screen/PaintedOverlayItem.hpp"
#include "BrindleCue/Screen/TextFitting.hpp"

namespace brindlecue {

// Splits by remainders: 3725 s gives 3725 / 3600 = 1, 125 / 60 = 2 and 3725 % 60 = 5, so
// "1:02:05", while 3599 s stays in the short form as "59:59". The hours are not padded.
QString countdownText(std::int64_t seconds) {
    const std::int64_t s = std::max<std::int64_t>(0, seconds);
    const auto two = [](std::int64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (s < 3600) return two(s % 3600 / 60) + QLatin1Char(':') + two(s % 60);
    return QString::number(s / 3600) + QLatin1Char(':') + two(s % 3600 / 60) + QLatin1Char(':') + two(s % 60);
}

// The smaller ratio wins so that the design fits in both directions: 2560 × 1080 gives min(1.33,
// 1) = 1. Windows below 960 × 540 stay at 0.5.
double designUnit(double width, double height) { return std::max(0.5, std::min(width / 1920.0, height / 1080.0)); }

void WaitingScreenModel::set(const QString& title, double secondsLeft, bool showQR, const QString& url,
                             const QDateTime& wallNow) {
    // Not a number, negative or beyond a billion seconds: bounded before any time is formed.
    const double seconds = std::isnan(secondsLeft) ? 0.0 : std::clamp(secondsLeft, 0.0, maxSecondsLeft);
    // Trimmed so that a title of blanks alone counts as empty and shownTitle() puts its default
    // text in place.
    title_ = title.trimmed();
    // The countdown runs on `clock_` and the start time shown on `wallNow`; both use the same
    // bounded seconds.
    startsAt_ = clock_.now() + tetherkit::seconds(seconds);
    showQR_ = showQR;
    url_ = url;
    const QDateTime start = wallNow.addMSecs(static_cast<qint64>(std::llround(seconds * 1000)));
    startText_ = QStringLiteral("Início às %1").arg(QLocale().toString(start.time(), QLocale::ShortFormat));
    Q_EMIT changed();
    // `startsAt_` has moved, so the count is taken again at once instead of waiting for the next
    // tick.
    showAt(date_);
}

void WaitingScreenModel::showAt(tetherkit::Clock::TimePoint date) {
    date_ = date;
    const auto left = std::chrono::duration<double>(startsAt_ - date).count();
    // Rounding up holds 1 until the start itself: 0.2 s left gives 1, exactly 0 gives 0, and 1.5 s
    // past the start gives -1.
    const qint64 rounded = static_cast<qint64>(std::ceil(left));
    // Signals only a changed whole second, so repeated calls within one second do not make the
    // bindings read the countdown again.
    if (rounded != remaining_) {
        remaining_ = rounded;
        Q_EMIT tick();
    }
}

int WaitingScreenModel::titlePixelSize(const QString& text, double width, int fullSize, const QString& family) const {
    QFont font(family);
    font.setWeight(QFont::Black);
    // At most three lines, shrinking to four tenths of the full size at the most.
    return largestFittingPixelSize(text, width, font, static_cast<int>(std::floor(0.4 * fullSize)), fullSize, 3);
}

QString WaitingScreenModel::shownTitle() const {
    return title_.isEmpty() ? QStringLiteral("A apresentação já vai começar") : title_;
}

// Cuts the plain http scheme and the slashes at both ends for display: host/show/ becomes
// host/show. Slashes inside stay, and so does an https scheme.
QString WaitingScreenModel::shortAddress() const {
    QString address = url_;
    if (address.startsWith(QStringLiteral("http://"))) address.remove(0, 7);
    while (address.startsWith(QLatin1Char('/'))) address.remove(0, 1);
    while (address.endsWith(QLatin1Char('/'))) address.chop(1);
    return address;
}

// Builds the code on each read just to learn whether the address yields an image; the two cheap
// tests come first to spare that work.
bool WaitingScreenModel::hasQRCard() const { return showQR_ && !url_.isEmpty() && makeQRImage(url_).has_value(); }

namespace {

// The drifting colour clouds behind the texts: three soft discs on the night colour, drawn small
// and scaled up (the software scene graph has no blur).
void paintBackground(QPainter& painter, QSizeF size, double t) {
    const double w = size.width();
    const double h = size.height();
    if (w <= 0 || h <= 0) return;
    // An eighth of the size each way, 240 × 135 for 1920 × 1080, is 1/64 of the pixels to fill. At
    // least one pixel, because a window narrower than 8 would otherwise give an empty image.
    const QSize small(std::max(1, static_cast<int>(w / 8)), std::max(1, static_cast<int>(h / 8)));
    QImage image(small, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor::fromRgbF(0.05f, 0.04f, 0.11f));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // From here on everything is drawn in window coordinates; the painter shrinks it to the small
    // image.
    p.scale(small.width() / w, small.height() / h);
    const double blur = 0.16 * std::min(w, h);
    struct Circle {
        QColor colour;
        double width, dx, dy;
    };
    // Offsets are from the window's centre. The divisors of `t` all differ, so the discs drift out
    // of step; t / 11 takes about 69 s for a full turn.
    const Circle circles[] = {
        {QColor(90, 61, 245, static_cast<int>(0.75 * 255)), 0.75 * w, 0.1 * w * std::cos(t / 11) - 0.25 * w,
         0.12 * h * std::sin(t / 13) - 0.25 * h},
        {QColor(255, 84, 121, static_cast<int>(0.5 * 255)), 0.6 * w, 0.3 * w + 0.08 * w * std::sin(t / 9),
         0.3 * h + 0.1 * h * std::cos(t / 12)},
        {QColor(255, 199, 51, static_cast<int>(0.16 * 255)), 0.35 * w, 0.05 * w + 0.15 * w * std::cos(t / 7),
         0.05 * h + 0.15 * h * std::sin(t / 8)},
    };
    for (const auto& c : circles) {
        // Full colour reaches to r - blur and fades out at r + blur. For the first disc at 1920 ×
        // 1080, r = min(1440, 1080) / 2 = 540 and blur = 172.8, so the fade begins at 367.2 /
        // 712.8 = 0.52 of the gradient.
        const double r = std::min(c.width, h) / 2;
        const QPointF centre(w / 2 + c.dx, h / 2 + c.dy);
        QRadialGradient soft(centre, r + blur);
        QColor clear = c.colour;
        clear.setAlpha(0);
        soft.setColorAt(0, c.colour);
        soft.setColorAt(std::max(0.0, (r - blur) / (r + blur)), c.colour);
        soft.setColorAt(1, clear);
        p.setPen(Qt::NoPen);
        p.setBrush(soft);
        p.drawEllipse(centre, r + blur, r + blur);
    }
    // Painting on the image has to end before the image is itself drawn.
    p.end();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(0, 0), size), image);
}

// Wall-clock seconds less a fixed offset. They serve only as the phase of the drift, so windows
// painted at the same moment show the clouds in the same place.
double referenceSeconds() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - 978'307'200.0;
}

}  // namespace

// Relies on the order in which the members are declared: `options_` is filled first, `ownTimers_`
// is made only when no timers were given, and `timers_` then binds to whichever exists.
WaitingScreen::WaitingScreen(std::shared_ptr<AudienceAddressSource> audience, Options options, QObject* parent)
    : QObject(parent),
      audience_(std::move(audience)),
      options_(std::move(options)),
      ownTimers_(options_.timers ? nullptr : std::make_unique<QtMainTimers>(this)),
      timers_(options_.timers ? *options_.timers : *ownTimers_),
      model_(*options_.clock, this) {}

// The override cursor belongs to the application and would outlast this object, so it is given
// back here along with the windows.
WaitingScreen::~WaitingScreen() {
    close();
}

// While the screen is open, a further call only refreshes the model; the windows, the tick count
// and the timers carry on undisturbed.
void WaitingScreen::show(const std::string& title, double secondsLeft, bool showQR) {
    if (showQR && audience_) audience_->start();
    const QString url = audience_ ? QString::fromStdString(audience_->address()) : QString();
    const bool opening = windows_.empty();
    if (opening) {
        // The countdown ticks once a second from this moment on.
        opened_ = options_.clock->now();
        ticks_ = 0;
        // The model still holds the date of an earlier showing; it moves to the opening first, so
        // that set() counts from there.
        model_.showAt(opened_);
    }
    model_.set(QString::fromStdString(title), secondsLeft, showQR, url, options_.wallNow());
    if (!opening) return;

    for (QScreen* screen : QGuiApplication::screens()) {
        auto window = std::make_unique<QQuickWindow>();
        window->setObjectName(QStringLiteral("waitingScreen"));
        window->setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        window->setColor(Qt::black);
        window->setScreen(screen);
        window->setGeometry(screen->geometry());
        // Created before the view, so it lies beneath it as the earlier sibling.
        auto* background = new PaintedOverlayItem(
            [](QPainter& painter, QSizeF size) { paintBackground(painter, size, referenceSeconds()); },
            window->contentItem());
        background->setObjectName(QStringLiteral("waitingBackground"));
        QQuickItem* view = makeOverlayView(QStringLiteral("WaitingScreenView"),
                                           {{QStringLiteral("model"), QVariant::fromValue<QObject*>(&model_)}},
                                           window->contentItem());
        const auto fit = [window = window.get(), background, view] {
            background->setSize(window->size());
            if (view) view->setSize(window->size());
        };
        // Called once by hand, since the connections report only later changes of size. A missing
        // view is tolerated and leaves the background alone.
        fit();
        connect(window.get(), &QWindow::widthChanged, background, fit);
        connect(window.get(), &QWindow::heightChanged, background, fit);
        window->installEventFilter(this);
        window->showFullScreen();
        window->setGeometry(screen->geometry());
        windows_.push_back(std::move(window));
    }
    // Keys reach only the focused window: the one under the pointer takes them.
    if (QScreen* under = QGuiApplication::screenAt(QCursor::pos())) {
        for (auto& window : windows_)
            if (window->screen() == under) window->requestActivate();
    } else if (!windows_.empty()) {
        windows_.front()->requestActivate();
    }
    // The drifting background, at most 30 times a second.
    if (!backgroundTimer_) {
        backgroundTimer_ = new QTimer(this);
        backgroundTimer_->setInterval(33);
        connect(backgroundTimer_, &QTimer::timeout, this, [this] {
            for (auto& window : windows_)
                if (auto* bg = window->contentItem()->findChild<QQuickItem*>(QStringLiteral("waitingBackground")))
                    bg->update();
        });
    }
    backgroundTimer_->start();
    scheduleTick();
    if (options_.hidePointer && !pointerHidden_) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
        pointerHidden_ = true;
    }
}

void WaitingScreen::scheduleTick() {
    // Each tick is due a whole number of seconds after the opening: a late one does not shift
    // the next.
    const auto due = opened_ + std::chrono::seconds(ticks_ + 1);
    // With the opening at 100 s and three ticks done, the fourth is due at 104 s; if it runs at
    // 104.3 s, the next is set 0.7 s ahead. The model gets the due second and not the actual time,
    // so its date advances by exactly one second a tick.
    tick_ = timers_.after(due - options_.clock->now(), [this] {
        ++ticks_;
        model_.showAt(opened_ + std::chrono::seconds(ticks_));
        scheduleTick();
    });
}

// Does nothing when no window is open, so repeated calls are fine.
void WaitingScreen::close() {
    if (windows_.empty()) return;
    tick_.cancel();
    if (backgroundTimer_) backgroundTimer_->stop();
    // Emptied before any window hides, so that a close() arriving meanwhile finds nothing to do.
    // The windows themselves are freed when this function returns.
    auto closing = std::move(windows_);
    windows_.clear();
    for (auto& window : closing) {
        window->removeEventFilter(this);
        window->hide();
    }
    restorePointer();
}

// Override cursors stack up in Qt, so the flag pairs one restore with one hide.
void WaitingScreen::restorePointer() {
    if (!pointerHidden_) return;
    pointerHidden_ = false;
    QGuiApplication::restoreOverrideCursor();
}

bool WaitingScreen::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            // Closing frees the window that is delivering this event: leave it for later.
            QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
            return true;
        }
        break;
    case QEvent::MouseButtonDblClick:
        // Queued for the same reason as Escape.
        QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
        return true;
    case QEvent::MouseMove:
        // The first movement brings the pointer back, and it stays visible until the screen is
        // opened anew. The event itself goes on to the window.
        restorePointer();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace brindlecue
