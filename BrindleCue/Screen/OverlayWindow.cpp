/*
 * Builds frameless, click-through overlay windows, fades them, keeps them stacked by level and,
 * where no compositing manager runs, cuts each window to the pixels or items it shows. A window is
 * made hidden and entered in the stack, then shown and raised, and at the end faded out and
 * deleted. The compositor answer is cached under a mutex and kept current by an X event filter,
 * which queues the registered reactions on the GUI thread. Shaping consults that answer each time,
 * so windows gain or lose their masks as a compositor comes and goes.
 */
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
#include <QAbstractNativeEventFilter>
#include <QThread>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "TetherKit/Support/Log.hpp"

namespace brindlecue {

// A point in a gap between monitors belongs to no frame and falls back to the primary, then to the
// first. With two frames and such a point, primary 1 gives 1 and primary -1 gives 0; with no
// frames the result is -1. Where frames overlap, the lower index wins.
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
    // indexOf gives -1 when the primary screen is not in the list, which screenIndexAt accepts as
    // no primary.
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
    // The content item's opacity is what fadeWindow animates, so a later fade to 1 starts from
    // this 0.
    if (startsTransparent) window->contentItem()->setOpacity(0.0);
    // The stack holds only a guarded pointer; the caller owns the window and may destroy it
    // without telling the stack. The window is still hidden here and appears with orderFront.
    OverlayStack::add(window.get(), level);
    return window;
}

void orderFront(QQuickWindow& window) {
    // Show comes first because raiseAll passes over windows that are not visible.
    window.show();
    OverlayStack::raiseAll();
}

// Returns null when the change is immediate, with followUp already run. Otherwise the animation
// deletes itself when it stops, so a caller that keeps the pointer must guard it.
QPropertyAnimation* fadeWindow(QQuickWindow& window, double seconds, double target, std::function<void()> followUp) {
    QQuickItem* content = window.contentItem();
    if (seconds <= 0) {
        content->setOpacity(target);
        if (followUp) followUp();
        return nullptr;
    }
    // Being a child of the content item, the animation dies with the window and cannot touch a
    // deleted item.
    auto* animation = new QPropertyAnimation(content, "opacity", content);
    animation->setDuration(static_cast<int>(seconds * 1000));
    // Starting from the current opacity lets a fade that begins halfway, say at 0.4, go on from
    // there without a jump.
    animation->setStartValue(content->opacity());
    animation->setEndValue(target);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    // This runs when the animation reaches its end; stopping it early skips the follow-up.
    if (followUp) QObject::connect(animation, &QPropertyAnimation::finished, content, std::move(followUp));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

void fadeOutAndRelease(std::unique_ptr<QQuickWindow> window, double seconds) {
    if (!window) return;
    // From here the window owns itself until the follow-up deletes it.
    QQuickWindow* raw = window.release();
    fadeWindow(*raw, seconds, 0.0, [raw] {
        raw->hide();
        // The follow-up can run inside a signal of an animation that belongs to this window, so
        // deletion waits for the event loop.
        raw->deleteLater();
    });
}

namespace {

// Guards the two values below, which compositorRunning may read from any thread.
std::mutex compositorMutex;
std::optional<bool> compositorOverride;
// Empty until the first question; afterwards the event filter overwrites it when the selection
// changes hands.
std::optional<bool> compositorAnswer;

std::string compositorSelection(int screenNumber) { return "_NET_WM_CM_S" + std::to_string(screenNumber); }

// The atom of the compositing manager's selection on that screen; none when the server did not answer.
std::optional<xcb_atom_t> compositorAtom(xcb_connection_t* connection, int screenNumber) {
    const std::string name = compositorSelection(screenNumber);
    // The 0 asks the server to create the atom if it does not exist, so the selection can be
    // watched before any compositor has ever claimed it.
    auto* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    if (!reply) return std::nullopt;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// The owner of the selection "_NET_WM_CM_S<screen>" is the compositing manager.
bool askCompositor() {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) return true;  // no X: nothing to shape
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        // xcb_connect returns an object even when it fails, and that object must be released too.
        xcb_disconnect(connection);
        return false;
    }
    bool running = false;
    if (const auto atom = compositorAtom(connection, screenNumber)) {
        auto* owner = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, *atom), nullptr);
        running = owner && owner->owner != XCB_NONE;
        // The reply is null on an error, which free accepts.
        std::free(owner);
    }
    xcb_disconnect(connection);
    return running;
}

void logNoCompositor() {
    static std::once_flag once;
    std::call_once(once, [] {
        tetherkit::log("PocketSteer: no compositing manager: overlays are shaped to what they draw and show no "
                       "translucency");
    });
}

struct CompositorReaction {
    QPointer<QObject> context;
    std::function<void()> react;
};

// GUI thread only.
std::vector<CompositorReaction>& compositorReactions() {
    static std::vector<CompositorReaction> reactions;
    return reactions;
}

void announceCompositorChange() {
    auto& reactions = compositorReactions();
    // Entries whose context object has been destroyed are dropped here, at the next change, rather
    // than at the moment of destruction.
    std::erase_if(reactions, [](const CompositorReaction& r) { return r.context.isNull(); });
    // A reaction may add another: walk a copy.
    const auto current = reactions;
    for (const auto& r : current)
        if (r.context) r.react();
}

// Hears from the X server when the compositing manager's selection changes hands: a compositor
// that starts or ends while overlays are up.
class CompositorWatch final : public QAbstractNativeEventFilter {
public:
    // Sets up the watch once. Each early return leaves watch null, so the next call tries again.
    static void start() {
        static CompositorWatch* watch = nullptr;
        if (watch || QGuiApplication::platformName() != QStringLiteral("xcb") || !qGuiApp) return;
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
        if (!connection) return;
        const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
        if (!xfixes || !xfixes->present) return;
        // XFixes expects a client to negotiate the version before it sends other requests; the
        // reply's content is not needed.
        auto* version = xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 5, 0), nullptr);
        std::free(version);
        // Qt's connection is to the default screen of DISPLAY, as ours in askCompositor.
        int screenNumber = 0;
        if (const char* display = std::getenv("DISPLAY")) {
            const std::string text(display);
            const auto dot = text.rfind('.');
            // Only a dot after the colon separates a screen number: ":0.1" gives 1, while in
            // "box.lan:0" the dot belongs to the host name and the screen stays 0.
            if (dot != std::string::npos && text.find(':') < dot) screenNumber = std::atoi(text.c_str() + dot + 1);
        }
        auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
        // Walks to the root window of that screen; rem reaches 0 when the server has fewer
        // screens.
        for (int i = 0; i < screenNumber && roots.rem > 0; ++i) xcb_screen_next(&roots);
        if (roots.rem <= 0) return;
        const auto atom = compositorAtom(connection, screenNumber);
        if (!atom) return;
        // Qt does not take ownership of a native event filter, and this one stays for the rest of
        // the process.
        watch = new CompositorWatch(*atom, xfixes->first_event);
        qGuiApp->installNativeEventFilter(watch);
        xcb_xfixes_select_selection_input(connection, roots.data->root, watch->selection_,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        xcb_flush(connection);
    }

    // Returns false on every path, so Qt still handles the event itself.
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit only marks events sent by another client, so it is masked off before the
        // type is compared.
        if ((event->response_type & 0x7f) != firstEvent_ + XCB_XFIXES_SELECTION_NOTIFY) return false;
        const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
        if (notify->selection != selection_) return false;
        // The two other subtypes, owner window destroyed and owner client closed, both mean that
        // the compositor is gone.
        const bool running = notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER && notify->owner != XCB_NONE;
        {
            std::scoped_lock lock(compositorMutex);
            // An empty answer differs from either value, so a first notification is stored and
            // announced. The lock ends with this block, before the reactions, which may call
            // compositorRunning and take the same mutex.
            if (compositorAnswer == running) return false;
            compositorAnswer = running;
        }
        if (!running) logNoCompositor();
        // Outside the event filter: the reactions reshape windows.
        QMetaObject::invokeMethod(qGuiApp, [] { announceCompositorChange(); }, Qt::QueuedConnection);
        return false;
    }

private:
    CompositorWatch(xcb_atom_t selection, std::uint8_t firstEvent) : selection_(selection), firstEvent_(firstEvent) {}

    xcb_atom_t selection_;
    std::uint8_t firstEvent_;
};

}  // namespace

// The test override wins, then the cached answer; only an empty cache leads to a round trip to the
// X server. The lock is held during that trip, so threads that ask at the same time share one
// question.
bool compositorRunning() {
    const bool guiThread = qGuiApp && QThread::currentThread() == qGuiApp->thread();
    // Listening starts before the first question, so that no change between the two is missed.
    if (guiThread) CompositorWatch::start();
    std::scoped_lock lock(compositorMutex);
    if (compositorOverride) return *compositorOverride;
    if (!compositorAnswer) {
        compositorAnswer = askCompositor();
        if (!*compositorAnswer) logNoCompositor();
    }
    return *compositorAnswer;
}

void setCompositorRunningForTesting(std::optional<bool> answer) {
    std::scoped_lock lock(compositorMutex);
    compositorOverride = answer;
    // Taking the override away also forgets the cached answer, so the next call asks the server
    // afresh.
    if (!answer) compositorAnswer.reset();
}

void onCompositorChange(QObject* context, std::function<void()> react) {
    compositorReactions().push_back({context, std::move(react)});
}

void shapeToPainted(QQuickWindow& window, const QRegion& painted) {
    if (compositorRunning()) {
        // With a compositor the alpha channel does the work, and a mask left from before would
        // still clip the window.
        if (!window.mask().isEmpty()) window.setMask(QRegion());
        return;
    }
    // An empty region means "no shape" to Qt; a pixel outside the window shows nothing at all.
    window.setMask(painted.isEmpty() ? QRegion(-1, -1, 1, 1) : painted);
}

// Any pixel with non-zero alpha counts as painted, however faint. In a row with alphas 0, 255, 80,
// 0, 9 the runs are x = 1 with width 2 and x = 4 with width 1.
QRegion paintedRegion(const QImage& image, const QRegion& area) {
    const bool argb = image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_ARGB32_Premultiplied;
    const QImage pixels = argb ? image : image.convertToFormat(QImage::Format_ARGB32);
    // Runs of painted pixels, row by row: already in the banded order a region is made of.
    std::vector<QRect> runs;
    QRegion painted;
    // The intersection keeps the scan within the image, whatever area was passed.
    for (const QRect& rect : area & pixels.rect()) {
        runs.clear();
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
            int x = rect.left();
            while (x <= rect.right()) {
                while (x <= rect.right() && qAlpha(row[x]) == 0) ++x;
                const int start = x;
                while (x <= rect.right() && qAlpha(row[x]) != 0) ++x;
                // No run is left when the transparent pixels reach the right edge.
                if (x > start) runs.emplace_back(start, y, x - start, 1);
            }
        }
        if (runs.empty()) continue;
        QRegion part;
        // setRects needs its rectangles sorted and free of overlap. That holds within one
        // rectangle of the area but not across several, so each gets its own region and they are
        // united.
        part.setRects(runs.data(), static_cast<int>(runs.size()));
        painted += part;
    }
    return painted;
}

QRegion paintedRegion(const QImage& image) { return paintedRegion(image, QRegion(image.rect())); }

namespace {

void collectMarked(QQuickItem* item, double opacity, QRegion& region) {
    if (!item->isVisible()) return;
    // An item's opacity does not include its ancestors', so the product is carried down: 0.5
    // inside 0.5 arrives as 0.25. A product of 0 ends the walk for the whole subtree.
    opacity *= item->opacity();
    if (opacity <= 0) return;
    // The dynamic property overlayShape marks an item, whose full bounds then count. The rectangle
    // is rounded outwards: x 10.4 with width 5.2 covers pixels 10 to 15.
    if (item->property("overlayShape").toBool())
        region += item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
    for (QQuickItem* child : item->childItems()) collectMarked(child, opacity, region);
}

}  // namespace

QRegion markedItemsRegion(QQuickWindow& window) {
    QRegion region;
    // Starting at the content item includes the opacity that fadeWindow animates, so a window
    // faded to 0 has an empty region.
    collectMarked(window.contentItem(), 1.0, region);
    return region & QRect(QPoint(0, 0), window.size());
}

void keepShapedToMarkedItems(QQuickWindow& window) {
    // Until the first frame has placed the marked items, the window shows nothing.
    if (!compositorRunning()) shapeToPainted(window, QRegion());
    // Also while a compositor runs: one may end later.
    QObject::connect(&window, &QQuickWindow::afterAnimating, &window, [w = &window] {
        if (compositorRunning()) {
            if (!w->mask().isEmpty()) w->setMask(QRegion());
            return;
        }
        const QRegion region = markedItemsRegion(*w);
        // The same one-pixel region outside the window that shapeToPainted sets for an empty one,
        // so that the comparison below finds them equal and the mask is not set again on every
        // frame.
        const QRegion wanted = region.isEmpty() ? QRegion(-1, -1, 1, 1) : region;
        if (w->mask() != wanted) shapeToPainted(*w, region);
    });
    // An idle window draws no frames; asking for one makes the handler above run and correct the
    // mask.
    onCompositorChange(&window, [w = &window] { w->update(); });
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
    // The timer belongs to the application object and goes with it; the guarded pointer then turns
    // null and a new timer is made on the next call.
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
    // Raising goes from the lowest level to the highest, so the highest ends on top. The stable
    // sort keeps windows of the same level in the order they were added, the latest uppermost.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const StackEntry& a, const StackEntry& b) { return a.level < b.level; });
    bool anyVisible = false;
    for (auto& entry : entries) {
        if (!entry.window->isVisible()) continue;
        if (canRaise()) entry.window->raise();
        anyVisible = true;
    }
    // With nothing visible there is nothing to raise, so the timer rests; add starts it again.
    if (!anyVisible) stackTimer()->stop();
}

}  // namespace brindlecue
