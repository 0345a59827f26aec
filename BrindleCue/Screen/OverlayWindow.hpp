#pragma once

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QRegion>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QObject;
class QPropertyAnimation;
class QQuickWindow;
class QScreen;

namespace brindlecue {

/// How far above ordinary windows an overlay sits; overlays of a higher level stay above those
/// of a lower one.
enum class OverlayLevel { panel = 1, magnifier = 2, reactions = 3 };

/// The screen that holds `point` among `frames` (in the system's order): the first whose frame
/// contains it (left and top edges in, right and bottom edges out), else `primary`, else the
/// first screen. -1 when there is no screen.
int screenIndexAt(const std::vector<QRect>& frames, QPoint point, int primary);

/// The screen under the pointer by the rule of `screenIndexAt`; null when the system reports no
/// screen at all (then no overlay is made).
QScreen* screenUnderMouse();

/// Makes one overlay window, not yet shown: frameless, never focused, click-through, above
/// ordinary windows at `level`, transparent wherever it paints nothing, on `screen` with `frame`
/// (global, logical pixels). With `startsTransparent` its content starts at opacity 0, ready for
/// `fadeWindow`. GUI thread.
std::unique_ptr<QQuickWindow> makeOverlayPanel(QScreen* screen, const QRect& frame, OverlayLevel level,
                                               bool startsTransparent);

/// Shows an overlay made by `makeOverlayPanel` at the front of its level without activating it.
void orderFront(QQuickWindow& window);

/// Animates the window's content opacity to `target` over `seconds` (ease in and out), then runs
/// `followUp`. The animation keeps itself alive and ends with the window; a duration of 0 or less
/// applies the target and the follow-up at once. Returns the running animation (none when
/// applied at once), for a caller that may have to stop it: a stopped fade runs no follow-up.
/// GUI thread.
QPropertyAnimation* fadeWindow(QQuickWindow& window, double seconds, double target,
                               std::function<void()> followUp = {});

/// Fades the window out over `seconds`, then hides and frees it: the common way an owner lets go
/// of its overlay (it forgets the window before the fade starts).
void fadeOutAndRelease(std::unique_ptr<QQuickWindow> window, double seconds);

/// Whether a compositing manager runs on the display, so that transparent pixels of an overlay
/// show the windows beneath. Without one they come out black, and each overlay is then shaped to
/// what it paints (`shapeToPainted`). Asked once; from the first call on the GUI thread the
/// answer follows a compositor that starts or ends later. Tests may override the answer.
bool compositorRunning();
/// Fixes the answer; none lets the next call ask the display again.
void setCompositorRunningForTesting(std::optional<bool> answer);
/// Runs `react` on the GUI thread after a compositing manager started or ended (the answer of
/// `compositorRunning` changed), for as long as `context` lives. GUI thread.
void onCompositorChange(QObject* context, std::function<void()> react);

/// Without a compositor: restricts the window to `painted` (window coordinates), so that
/// everything outside stays visible. With a compositor: clears any restriction.
void shapeToPainted(QQuickWindow& window, const QRegion& painted);

/// The pixels of `image` that are not fully transparent, as a region (for `shapeToPainted`).
QRegion paintedRegion(const QImage& image);
/// The same within `area` only: the cost follows the area, not the image.
QRegion paintedRegion(const QImage& image, const QRegion& area);

/// The region of a full-window view made of a few cards: the scene rectangles of the items that
/// declare `overlayShape: true` and are visible with some opacity (their transforms applied).
QRegion markedItemsRegion(QQuickWindow& window);

/// Without a compositor, keeps the window shaped to `markedItemsRegion` at every frame (so a
/// transparent full-screen overlay does not cover the screen with black); with one, does nothing.
void keepShapedToMarkedItems(QQuickWindow& window);

/// Keeps the live overlays above the windows a window manager may raise over them: after every
/// show and once a second while any is visible, each is raised in level order.
class OverlayStack {
public:
    static void add(QQuickWindow* window, OverlayLevel level);
    static void raiseAll();
};

}  // namespace brindlecue
