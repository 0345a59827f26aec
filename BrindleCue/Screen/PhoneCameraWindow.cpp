/*
 * Shows incoming JPEG pictures in a small overlay window. The first picture that decodes makes the
 * window; later ones replace the stored picture and ask for a repaint, and a new corner starts a
 * slide. The window's geometry is derived from the panel rectangle, which placement computes and
 * windowRect widens by the shadow margin. A timer that rearms itself hides the window once
 * pictures stop, and hiding hands the window to a fade, so that the next picture builds a new one.
 */
#include "BrindleCue/Screen/PhoneCameraWindow.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QScreen>
#include <QVariantAnimation>

#include <turbojpeg.h>

#include <algorithm>
#include <chrono>

#include "BrindleCue/Screen/OverlayWindow.hpp"
#include "BrindleCue/Screen/PaintedOverlayItem.hpp"

namespace brindlecue {

namespace {

constexpr double edgeGap = 32;
constexpr double cornerRadius = 22;
constexpr auto watchdogPeriod = std::chrono::seconds(1);
constexpr auto staleAfter = std::chrono::seconds(4);

// Rounds outward to whole pixels before adding the margin, so a fractional panel is not cut. A
// panel at x 10.4, 100.2 wide, spans 10 to 111, and the window then starts at -6 and is 133 wide.
QRect windowRect(const QRectF& panel) {
    const int m = PhoneCameraWindow::shadowMargin;
    return panel.toAlignedRect().adjusted(-m, -m, m, m);
}

}  // namespace

PhoneCameraWindow::Options PhoneCameraWindow::desktopOptions() {
    Options o;
    o.screen = screenUnderMouse;
    return o;
}

PhoneCameraWindow::PhoneCameraWindow(const tetherkit::Clock& clock, MainTimers& timers, Options options)
    : clock_(clock), timers_(timers), options_(std::move(options)) {}

// Hides at once, without the fade that hide() runs; the window itself is freed with the member.
PhoneCameraWindow::~PhoneCameraWindow() {
    if (window_) window_->hide();
}

std::optional<QImage> PhoneCameraWindow::decodePicture(const tetherkit::Bytes& jpeg) {
    if (jpeg.empty()) return std::nullopt;
    tjhandle handle = tjInitDecompress();
    if (!handle) return std::nullopt;
    auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourspace = 0;
    std::optional<QImage> result;
    // The header is read first, so the size limit is checked before memory for the pixels is
    // taken.
    if (tjDecompressHeader3(handle, data, static_cast<unsigned long>(jpeg.size()), &width, &height, &subsampling,
                            &colourspace) == 0 &&
        width > 0 && height > 0 && width <= maxPictureSide && height <= maxPictureSide) {
        QImage image(width, height, QImage::Format_RGB32);
        // BGRA is the byte order of Format_RGB32 on a little-endian machine, so the pixels land in
        // the image without conversion. A nonzero return leaves the result empty, and a partly
        // decoded image is dropped.
        if (tjDecompress2(handle, data, static_cast<unsigned long>(jpeg.size()), image.bits(), width,
                          static_cast<int>(image.bytesPerLine()), height, TJPF_BGRA, 0) == 0)
            result = std::move(image);
    }
    tjDestroy(handle);
    return result;
}

// On a 1920 × 1080 screen at the origin, aspect 4:3 and corner 3 give a width of 499.2 and a
// height of 374.4, at x 1388.8 and y 673.6. The lower bound on the aspect also keeps the division
// from meeting zero and a narrow picture from becoming very tall.
QRectF PhoneCameraWindow::placement(const QRect& screen, double aspect, std::int64_t corner) {
    const double a = std::max(0.3, aspect);
    const double w = 0.26 * screen.width();
    const double h = w / a;
    const bool left = corner == 0 || corner == 2;
    const bool bottom = corner > 1;
    const double x = left ? screen.x() + edgeGap : screen.x() + screen.width() - w - edgeGap;
    const double y = bottom ? screen.y() + screen.height() - h - edgeGap : screen.y() + edgeGap;
    return {x, y, w, h};
}

void PhoneCameraWindow::show(const tetherkit::Bytes& jpeg, std::int64_t corner) {
    if (jpeg.empty()) {
        hide();
        return;
    }
    auto picture = decodePicture(jpeg);
    // A picture that does not decode leaves the old one in place and does not renew lastFrame_, so
    // a run of broken pictures ends in the watchdog hiding the window.
    if (!picture) return;
    // The first picture alone sets the panel's aspect; later ones of another shape are fitted
    // inside it by paint().
    if (!window_) makeWindow(static_cast<double>(picture->width()) / std::max(1, picture->height()));
    if (!window_) return;
    picture_ = std::move(picture);
    if (item_) item_->update();
    lastFrame_ = clock_.now();
    // A new window opens at the corner kept from before, so a first picture for another corner
    // slides there from the old one. The aspect of 0 passed here is not used, because the panel
    // keeps its current shape.
    if (corner != corner_) {
        corner_ = corner;
        place(true, 0, true);
    }
}

void PhoneCameraWindow::makeWindow(double aspect) {
    QScreen* screen = options_.screen ? options_.screen() : nullptr;
    if (!screen) return;
    // The empty rectangle is a placeholder: place() below sets the real geometry before the window
    // is shown. The content starts transparent for the fade in.
    window_ = makeOverlayPanel(screen, QRect(), OverlayLevel::panel, true);
    window_->setObjectName(QStringLiteral("phoneCamera"));
    // The item belongs to the window's content and the animation to the item, so both are freed
    // with the window; item_ and move_ merely point at them.
    auto* item = new PaintedOverlayItem([this](QPainter& p, QSizeF s) { paint(p, s); }, window_->contentItem());
    item->setObjectName(QStringLiteral("phoneCameraView"));
    QObject::connect(window_.get(), &QWindow::widthChanged, item, [item, w = window_.get()] { item->setSize(w->size()); });
    QObject::connect(window_.get(), &QWindow::heightChanged, item, [item, w = window_.get()] { item->setSize(w->size()); });
    item_ = item;
    move_ = new QVariantAnimation(item);
    move_->setDuration(static_cast<int>(options_.moveSeconds * 1000));
    move_->setEasingCurve(QEasingCurve::InOutQuad);
    QObject::connect(move_, &QVariantAnimation::valueChanged, item, [this](const QVariant& value) {
        if (window_) window_->setGeometry(windowRect(value.toRectF()));
    });
    place(false, aspect, false);
    orderFront(*window_);
    fadeWindow(*window_, options_.fadeSeconds, 1.0);
    scheduleWatchdog();
}

void PhoneCameraWindow::place(bool animated, double aspect, bool fromCurrentFrame) {
    if (!window_) return;
    // The screen is asked for again at each placement, so a change of corner also takes the panel
    // to the screen the pointer is on by then.
    QScreen* screen = options_.screen ? options_.screen() : nullptr;
    if (!screen) return;
    double a = aspect;
    if (fromCurrentFrame) a = panel_.height() > 0 ? panel_.width() / panel_.height() : 4.0 / 3.0;
    const QRectF from = panel_;
    panel_ = placement(screen->geometry(), a, corner_);
    const QRect rect = windowRect(panel_);
    if (window_->screen() != screen) window_->setScreen(screen);
    // The shape is in window coordinates, so it moves along with the window during a slide.
    if (!compositorRunning()) {
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(shadowMargin, shadowMargin, panel_.width(), panel_.height()), cornerRadius,
                               cornerRadius);
        shapeToPainted(*window_, QRegion(rounded.toFillPolygon().toPolygon()));
    }
    // The first placement has no earlier rectangle to slide from, so it jumps. The animation is
    // stopped first, or a running slide would overwrite the new geometry.
    if (!animated || options_.moveSeconds <= 0 || from.isEmpty()) {
        move_->stop();
        window_->setGeometry(rect);
        if (item_) item_->setSize(rect.size());
        return;
    }
    move_->stop();
    move_->setStartValue(from);
    move_->setEndValue(panel_);
    move_->start();
}

void PhoneCameraWindow::scheduleWatchdog() {
    watchdog_ = timers_.after(watchdogPeriod, [this] {
        // With a check each second and a limit of 4 seconds, the window begins to fade about 4 to
        // 5 seconds after the last good picture. Returning without rearming ends the chain;
        // makeWindow() starts a new one.
        if (lastFrame_ && clock_.now() - *lastFrame_ > staleAfter) {
            hide();
            return;
        }
        scheduleWatchdog();
    });
}

void PhoneCameraWindow::hide() {
    watchdog_.cancel();
    if (!window_) return;
    // The slide to a corner stops here: it would otherwise keep moving whichever window the
    // owner holds next.
    if (move_) move_->stop();
    // These must be cleared before the window is given away, since the item and the animation die
    // with it after the fade. corner_ is kept for the next window.
    item_ = nullptr;
    move_ = nullptr;
    picture_.reset();
    fadeOutAndRelease(std::move(window_), options_.fadeSeconds);
}

void PhoneCameraWindow::paint(QPainter& painter, QSizeF size) const {
    const QRectF panel(shadowMargin, shadowMargin, size.width() - 2 * shadowMargin, size.height() - 2 * shadowMargin);
    if (panel.width() <= 0 || panel.height() <= 0) return;
    painter.setRenderHint(QPainter::Antialiasing);
    if (compositorRunning()) {
        // A soft shadow a few pixels below the panel, in the margin.
        for (int i = 0; i < 6; ++i) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, 14));
            // The six faint layers overlap near the panel and thin out away from it, which makes
            // the soft edge. The largest grows by 10 and sits 4 lower, so it reaches 14 pixels
            // below the panel, within the margin of 16.
            const double grow = 2.0 * i;
            painter.drawRoundedRect(panel.adjusted(-grow, -grow + 4, grow, grow + 4), cornerRadius + grow,
                                    cornerRadius + grow);
        }
    }
    QPainterPath rounded;
    rounded.addRoundedRect(panel, cornerRadius, cornerRadius);
    // The clip rounds the corners of the picture; restoring drops it before the border is drawn,
    // which would otherwise lose part of its smooth edge.
    painter.save();
    painter.setClipPath(rounded);
    painter.fillRect(panel, Qt::black);
    if (picture_ && !picture_->isNull()) {
        // Fitted inside, letterboxed on black.
        QSizeF fitted = QSizeF(picture_->size()).scaled(panel.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(0, 0), fitted);
        target.moveCenter(panel.center());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, *picture_);
    }
    painter.restore();
    painter.setPen(QPen(QColor(255, 255, 255, 217), 3));
    painter.setBrush(Qt::NoBrush);
    // The inset is half the pen's width of 3, so the outer edge of the stroke falls on the panel's
    // edge.
    painter.drawRoundedRect(panel.adjusted(1.5, 1.5, -1.5, -1.5), cornerRadius - 1.5, cornerRadius - 1.5);
}

QImage PhoneCameraWindow::render() const {
    // Without a window the size is invalid, which gives a null image, and no painter is opened on
    // it.
    const QSize size = window_ ? window_->size() : QSize();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (!size.isEmpty()) {
        QPainter painter(&image);
        paint(painter, QSizeF(size));
    }
    return image;
}

}  // namespace brindlecue
