/*
 * Shows a zoomable still of one screen in an overlay window. The first update with a real zoom
 * takes the snapshot and builds the window; each later one computes a target frame and either
 * jumps there or animates towards it. The animation writes the current frame and requests a
 * repaint, and painting draws the snapshot stretched to that frame. Hiding drops the snapshot and
 * hands the window to the fade, so the next zoom starts with a fresh picture.
 */
#include "BrindleCue/Screen/Magnifier.hpp"

#include <QEasingCurve>
#include <QPainter>
#include <QQuickWindow>
#include <QScreen>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "BrindleCue/Screen/OneShotGrab.hpp"
#include "BrindleCue/Screen/OverlayWindow.hpp"
#include "BrindleCue/Screen/PaintedOverlayItem.hpp"

namespace brindlecue {

Magnifier::Options Magnifier::desktopOptions() {
    Options o;
    o.screen = screenUnderMouse;
    o.snapshot = [](QScreen* screen) -> std::optional<QImage> {
        if (!screen) return std::nullopt;
        return snapshotDisplay(displayIdOfScreen(screen->name()));
    };
    return o;
}

Magnifier::Magnifier(Options options) : options_(std::move(options)) {}

Magnifier::~Magnifier() {
    if (window_) window_->hide();
}

QRectF Magnifier::layerFrame(QSizeF size, double x, double y, double scale) {
    const double w = size.width();
    const double h = size.height();
    const double sw = scale * w;
    const double sh = scale * h;
    // On a 1000 wide screen at scale 2, x = 0.9 asks for 500 - 1800 = -1300, but the 2000 wide
    // picture must still reach the right edge, so left stops at 1000 - 2000 = -1000. The scale
    // must be at least 1: below that the lower bound would exceed the upper one, which std::clamp
    // does not allow.
    const double left = std::clamp(w / 2 - x * sw, w - sw, 0.0);
    const double top = std::clamp(h / 2 - y * sh, h - sh, 0.0);
    return {left, top, sw, sh};
}

void Magnifier::update(double x, double y, double scale) {
    // Written as a negation so that a NaN scale also hides the magnifier.
    if (!(scale > 1.01)) {
        hide();
        return;
    }
    if (!window_) makeWindow();
    if (!window_ || !image_) return;
    const double s = std::min(scale, maxZoom);
    // Points from the phone are fractions; anything outside is pulled to the nearest edge by the
    // clamping of the frame, and a non-finite one counts as the middle.
    const double fx = std::isfinite(x) ? x : 0.5;
    const double fy = std::isfinite(y) ? y : 0.5;
    target_ = layerFrame(size_, fx, fy, s);
    animation_->stop();
    if (options_.zoomSeconds <= 0) {
        shown_ = target_;
        item_->update();
        return;
    }
    // Starting from the frame now shown lets an update in the middle of an animation go on without
    // a jump.
    animation_->setStartValue(shown_);
    animation_->setEndValue(target_);
    animation_->start();
}

void Magnifier::makeWindow() {
    QScreen* screen = options_.screen ? options_.screen() : nullptr;
    if (!screen) return;
    auto snapshot = options_.snapshot ? options_.snapshot(screen) : std::nullopt;
    if (!snapshot || snapshot->isNull()) return;  // nothing shown; the next update tries again
    image_ = std::move(snapshot);
    size_ = screen->geometry().size();
    // Both frames begin as the whole screen, so the first zoom grows out of the unzoomed picture.
    shown_ = target_ = QRectF(QPointF(0, 0), size_);
    window_ = makeOverlayPanel(screen, screen->geometry(), OverlayLevel::magnifier, true);
    window_->setObjectName(QStringLiteral("magnifier"));
    auto* item = new PaintedOverlayItem([this](QPainter& p, QSizeF s) { paint(p, s); }, window_->contentItem());
    item->setObjectName(QStringLiteral("magnifierView"));
    item->setSize(size_);
    item_ = item;
    animation_ = new QVariantAnimation(item);
    animation_->setDuration(static_cast<int>(options_.zoomSeconds * 1000));
    QEasingCurve easeOut(QEasingCurve::BezierSpline);
    easeOut.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    animation_->setEasingCurve(easeOut);
    QObject::connect(animation_, &QVariantAnimation::valueChanged, item, [this](const QVariant& value) {
        shown_ = value.toRectF();
        if (item_) item_->update();
    });
    shapeToPainted(*window_, QRegion(QRect(QPoint(0, 0), size_.toSize())));
    orderFront(*window_);
    fadeWindow(*window_, options_.fadeInSeconds, 1.0);
}

void Magnifier::hide() {
    if (!window_) return;
    if (animation_) animation_->stop();
    // The item and the animation belong to the window, so these pointers must not outlive its
    // release.
    item_ = nullptr;
    animation_ = nullptr;  // goes with the window
    image_.reset();
    fadeOutAndRelease(std::move(window_), options_.fadeOutSeconds);
}

void Magnifier::paint(QPainter& painter, QSizeF size) const {
    painter.fillRect(QRectF(QPointF(0, 0), size), Qt::black);
    if (image_) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(shown_, *image_);
    }
    // The border, 6 wide, inside the window's edge.
    painter.setPen(QPen(QColor::fromRgbF(0.55f, 0.36f, 0.96f, 0.85f), 6));
    painter.setBrush(Qt::NoBrush);
    // Inset by half the pen's width of 6, so the outer edge of the stroke meets the window's edge.
    painter.drawRect(QRectF(QPointF(3, 3), size - QSizeF(6, 6)));
}

QImage Magnifier::render() const {
    QImage image(size_.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter, size_);
    return image;
}

}  // namespace brindlecue
