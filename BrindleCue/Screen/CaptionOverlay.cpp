/*
 * Shows caption text in an overlay window that is built on first use, kept for later texts and
 * given up through a fade-out. Showing a text trims it, creates the window if needed, lays it out
 * and sets the hide timer. Layout cuts the text to the line limit, sizes the panel around the
 * result and passes both to the view. Cutting and sizing wrap at the same width, so their line
 * counts agree.
 */
#include "BrindleCue/Screen/CaptionOverlay.hpp"

#include <QPainterPath>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

#include "BrindleCue/Screen/OverlayEngine.hpp"
#include "BrindleCue/Screen/OverlayWindow.hpp"

namespace brindlecue {

CaptionOverlay::Options CaptionOverlay::desktopOptions() {
    Options o;
    o.screen = screenUnderMouse;
    return o;
}

CaptionOverlay::CaptionOverlay(MainTimers& timers, Options options) : timers_(timers), options_(std::move(options)) {}

// The window disappears at once here, without the fade that hide() starts.
CaptionOverlay::~CaptionOverlay() {
    if (window_) window_->hide();
}

// A height of 1080 gives 38.88, rounded to 39 px; 600 would give 21.6 and gets the minimum of 26.
QFont CaptionOverlay::captionFont(double screenHeight) {
    QFont font;
    font.setPixelSize(static_cast<int>(std::lround(std::max(26.0, 0.036 * screenHeight))));
    font.setWeight(QFont::DemiBold);
    return font;
}

// Wraps line by line and reports the widest line's natural width, so a short text yields a narrow
// size. Rounding up keeps a fraction of a pixel from being cut off.
CaptionOverlay::Measure CaptionOverlay::measure(const QString& text, const QFont& font, double width) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(Qt::AlignHCenter);
    layout.setTextOption(option);
    Measure result;
    double height = 0;
    double widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        widest = std::max(widest, line.naturalTextWidth());
        height += line.height();
        ++result.lines;
    }
    layout.endLayout();
    result.size = QSizeF(std::ceil(widest), std::ceil(height));
    return result;
}

QString CaptionOverlay::headTruncated(const QString& text, const QFont& font, double width, int maxLines) {
    if (measure(text, font, width).lines <= maxLines) return text;
    const QString ellipsis(QChar(0x2026));
    // The smallest start whose end still fits: ends grow shorter as the start moves right.
    qsizetype low = 1;
    qsizetype high = text.size();
    while (low < high) {
        const qsizetype mid = low + (high - low) / 2;
        if (measure(ellipsis + text.mid(mid), font, width).lines <= maxLines)
            high = mid;
        else
            low = mid + 1;
    }
    qsizetype start = low;
    // Stepping forward, not back, only shortens a text already found to fit.
    if (start < text.size() && text.at(start).isLowSurrogate()) ++start;  // never half a character
    return ellipsis + text.mid(start);
}

// On a 1920 by 1080 screen the panel is 576 to 1497.6 px wide and ends 64.8 px above the bottom.
// With a 39 px font its height is at most 101.4 + 30 = 131.4 px.
QRectF CaptionOverlay::panelFrame(const QRect& screen, const QFont& font, const QString& text) {
    const double maxWidth = 0.78 * screen.width();
    const Measure measured = measure(text, font, maxWidth - 48);
    const double w = std::min(std::max(0.3 * screen.width(), measured.size.width() + 48), maxWidth);
    const double h = std::min(2.6 * font.pixelSize(), measured.size.height()) + 30;
    const double x = screen.x() + screen.width() / 2.0 - w / 2;
    const double y = screen.y() + screen.height() - 0.06 * screen.height() - h;
    return {x, y, w, h};
}

void CaptionOverlay::show(const std::string& text) {
    const QString trimmed = QString::fromStdString(text).trimmed();
    if (trimmed.isEmpty()) {
        hide();
        return;
    }
    if (!window_) makeWindow();
    // Without a screen or a view there is no window, and the text is dropped before a timer is
    // set.
    if (!window_) return;
    text_ = trimmed;
    // Runs for each text, so the panel also follows when the screen callback returns another
    // screen.
    layout();
    hideTimer_ = timers_.after(std::chrono::duration_cast<tetherkit::Clock::Duration>(hideAfter), [this] { hide(); });
}

void CaptionOverlay::makeWindow() {
    QScreen* screen = options_.screen ? options_.screen() : nullptr;
    if (!screen) return;
    // The font is chosen once per window and stays the same if the panel later moves to a screen
    // of another height.
    font_ = captionFont(screen->geometry().height());
    window_ = makeOverlayPanel(screen, QRect(), OverlayLevel::panel, true);
    window_->setObjectName(QStringLiteral("captions"));
    view_ = makeOverlayView(QStringLiteral("CaptionView"),
                            {{QStringLiteral("text"), QString()}, {QStringLiteral("fontPixelSize"), font_.pixelSize()}},
                            window_->contentItem());
    if (!view_) {
        window_.reset();
        return;
    }
    // The window was created with an empty rectangle, so it gets its geometry before it comes to
    // the front.
    layout();
    orderFront(*window_);
    fadeWindow(*window_, options_.fadeInSeconds, 1.0);
}

void CaptionOverlay::layout() {
    if (!window_ || !view_) return;
    QScreen* screen = options_.screen ? options_.screen() : nullptr;
    if (!screen) return;
    const QRect frame = screen->geometry();
    shown_ = headTruncated(text_, font_, 0.78 * frame.width() - 48);
    const QRectF panel = panelFrame(frame, font_, shown_);
    if (window_->screen() != screen) window_->setScreen(screen);
    // Rounds outwards to whole pixels; window, view and shape all use this same rectangle.
    window_->setGeometry(panel.toAlignedRect());
    view_->setSize(panel.toAlignedRect().size());
    view_->setProperty("text", shown_);
    // Without a compositor the corners cannot be transparent, so the window itself is cut to the
    // rounded shape.
    if (!compositorRunning()) {
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(QPointF(0, 0), panel.toAlignedRect().size()), 18, 18);
        shapeToPainted(*window_, QRegion(rounded.toFillPolygon().toPolygon()));
    }
}

void CaptionOverlay::hide() {
    hideTimer_.cancel();
    if (!window_) return;
    // The view sits in the window that is handed over next, so the pointer must not outlast it
    // here.
    view_ = nullptr;
    fadeOutAndRelease(std::move(window_), options_.fadeOutSeconds);
}

}  // namespace brindlecue
