#include "BrindleCue/Screen/OverlayWindow.hpp"

#include <QBitmap>
#include <QCursor>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSurfaceFormat>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

#include "TetherKit/Support/Log.hpp"

namespace brindlecue {

int screenIndexAt(const std::vector<QRect>& frames, QPoint point, int primary) {
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (frames[i].contains(point)) return static_cast<int>(i);
    if (primary >= 0 && primary < static_cast<int>(frames.size())) return primary;
    return frames.empty() ? -1 : 0;
}

QScreen* screenUnderMouse() {
    const auto screens = QGuiApplication::screens();
    std::vector<QRect> frames;
    frames.reserve(static_cast<std::size_t>(screens.size()));
    for (const QScreen* screen : screens) frames.push_back(screen->geometry());
    const int index = screenIndexAt(frames, QCursor::pos(), static_cast<int>(screens.indexOf(QGuiApplication::primaryScreen())));
    return index < 0 ? nullptr : screens.at(index);
}

std::unique_ptr<QQuickWindow> makeOverlayPanel(QScreen* screen, const QRect& frame, OverlayLevel level,
                                               bool startsTransparent) {
    auto window = std::make_unique<QQuickWindow>();
    window->setObjectName(QStringLiteral("overlayPanel"));
    // An alpha channel before the window exists: X then gives it a 32-bit visual.
    QSurfaceFormat format = window->format();
    format.setAlphaBufferSize(8);
    window->setFormat(format);
    window->setColor(Qt::transparent);
    // Override-redirect (above managed windows, on every workspace, outside task bars and the
    // window cycle), never focused, and an empty input region so every click reaches the window
    // beneath.
    window->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowStaysOnTopHint |
                     Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput);
    window->setProperty("_q_showWithoutActivating", true);
    if (screen) window->setScreen(screen);
    window->setGeometry(frame);
    if (startsTransparent) window->contentItem()->setOpacity(0.0);
    OverlayStack::add(window.get(), level);
    return window;
}

void orderFront(QQuickWindow& window) {
    window.show();
    OverlayStack::raiseAll();
}

QPropertyAnimation* fadeWindow(QQuickWindow& window, double seconds, double target, std::function<void()> followUp) {
    QQuickItem* content = window.contentItem();
    if (seconds <= 0) {
        content->setOpacity(target);
        if (followUp) followUp();
        return nullptr;
    }
    auto* animation = new QPropertyAnimation(content, "opacity", content);
    animation->setDuration(static_cast<int>(seconds * 1000));
    animation->setStartValue(content->opacity());
    animation->setEndValue(target);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    if (followUp) QObject::connect(animation, &QPropertyAnimation::finished, content, std::move(followUp));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

void fadeOutAndRelease(std::unique_ptr<QQuickWindow> window, double seconds) {
    if (!window) return;
    QQuickWindow* raw = window.release();
    fadeWindow(*raw, seconds, 0.0, [raw] {
        raw->hide();
        raw->deleteLater();
    });
}

namespace {

std::mutex compositorMutex;
std::optional<bool> compositorOverride;
std::optional<bool> compositorAnswer;

// The owner of the selection "_NET_WM_CM_S<screen>" is the compositing manager.
bool askCompositor() {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) return true;  // no X: nothing to shape
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const std::string name = "_NET_WM_CM_S" + std::to_string(screenNumber);
    bool running = false;
    auto* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    if (atom) {
        auto* owner = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
        running = owner && owner->owner != XCB_NONE;
        std::free(owner);
        std::free(atom);
    }
    xcb_disconnect(connection);
    return running;
}

}  // namespace

bool compositorRunning() {
    std::scoped_lock lock(compositorMutex);
    if (compositorOverride) return *compositorOverride;
    if (!compositorAnswer) {
        compositorAnswer = askCompositor();
        if (!*compositorAnswer)
            tetherkit::log("PocketSteer: no compositing manager: overlays are shaped to what they draw and show no "
                           "translucency");
    }
    return *compositorAnswer;
}

void setCompositorRunningForTesting(std::optional<bool> answer) {
    std::scoped_lock lock(compositorMutex);
    compositorOverride = answer;
    if (!answer) compositorAnswer.reset();
}

void shapeToPainted(QQuickWindow& window, const QRegion& painted) {
    if (compositorRunning()) {
        if (!window.mask().isEmpty()) window.setMask(QRegion());
        return;
    }
    // An empty region means "no shape" to Qt; a pixel outside the window shows nothing at all.
    window.setMask(painted.isEmpty() ? QRegion(-1, -1, 1, 1) : painted);
}

QRegion paintedRegion(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QImage mono(argb.size(), QImage::Format_MonoLSB);
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    mono.fill(0);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(row[x]) != 0) mono.setPixel(x, y, 1);
    }
    return QRegion(QBitmap::fromImage(mono));
}

namespace {

void collectMarked(QQuickItem* item, double opacity, QRegion& region) {
    if (!item->isVisible()) return;
    opacity *= item->opacity();
    if (opacity <= 0) return;
    if (item->property("overlayShape").toBool())
        region += item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
    for (QQuickItem* child : item->childItems()) collectMarked(child, opacity, region);
}

}  // namespace

QRegion markedItemsRegion(QQuickWindow& window) {
    QRegion region;
    collectMarked(window.contentItem(), 1.0, region);
    return region & QRect(QPoint(0, 0), window.size());
}

void keepShapedToMarkedItems(QQuickWindow& window) {
    if (compositorRunning()) return;
    shapeToPainted(window, QRegion());
    QObject::connect(&window, &QQuickWindow::afterAnimating, &window, [w = &window] {
        const QRegion region = markedItemsRegion(*w);
        const QRegion wanted = region.isEmpty() ? QRegion(-1, -1, 1, 1) : region;
        if (w->mask() != wanted) shapeToPainted(*w, region);
    });
}

namespace {

bool canRaise() { return QGuiApplication::platformName() == QStringLiteral("xcb"); }

struct StackEntry {
    QPointer<QQuickWindow> window;
    OverlayLevel level;
};

std::vector<StackEntry>& stackEntries() {
    static std::vector<StackEntry> entries;
    return entries;
}

QTimer* stackTimer() {
    static QPointer<QTimer> timer;
    if (!timer) {
        timer = new QTimer(qGuiApp);
        timer->setInterval(1000);
        QObject::connect(timer, &QTimer::timeout, [] { OverlayStack::raiseAll(); });
    }
    return timer;
}

}  // namespace

void OverlayStack::add(QQuickWindow* window, OverlayLevel level) {
    stackEntries().push_back({window, level});
    stackTimer()->start();
}

void OverlayStack::raiseAll() {
    auto& entries = stackEntries();
    std::erase_if(entries, [](const StackEntry& e) { return e.window.isNull(); });
    std::stable_sort(entries.begin(), entries.end(),
                     [](const StackEntry& a, const StackEntry& b) { return a.level < b.level; });
    bool anyVisible = false;
    for (auto& entry : entries) {
        if (!entry.window->isVisible()) continue;
        if (canRaise()) entry.window->raise();
        anyVisible = true;
    }
    if (!anyVisible) stackTimer()->stop();
}

}  // namespace brindlecue
