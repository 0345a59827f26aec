/*
 * Paints the overlay's custom QML items: a glass card with shadows, gradient fills and labels,
 * text with even digit widths, symbols and a blurred text shadow. Setters ignore an unchanged
 * value; otherwise they store it, request a repaint and emit a change signal, and where the
 * natural size depends on the value they recompute it first. Both kinds of shadow are drawn small,
 * blurred by the same box blur, stretched to full size and cached, because blurring on each
 * repaint would be costly. The types must be registered before QML can name them.
 */
#include "BrindleCue/Screen/OverlayShapes.hpp"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QQmlEngine>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace brindlecue {
namespace {

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

// From the top-leading to the bottom-trailing corner of `rect`.
QLinearGradient diagonal(const QRectF& rect, const QColor& from, const QColor& to) {
    QLinearGradient g(rect.topLeft(), rect.bottomRight());
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    return g;
}

QPainterPath roundedPath(const QRectF& rect, double radius) {
    QPainterPath path;
    // A corner cannot be rounder than half the shorter side: a 100 x 20 rectangle with radius 30
    // gets 10. Negative radii become 0 below.
    const double r = std::min({radius, rect.width() / 2, rect.height() / 2});
    path.addRoundedRect(rect, std::max(0.0, r), std::max(0.0, r));
    return path;
}

// One pass of a box blur along rows (`horizontal`) or columns, on premultiplied ARGB32.
void boxPass(std::vector<std::uint32_t>& px, int w, int h, int r, bool horizontal) {
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    // The window covers a pixel and r neighbours on both sides. Its sum is kept running, so the
    // cost per pixel does not grow with r.
    const int window = 2 * r + 1;
    std::vector<std::uint32_t> line(static_cast<std::size_t>(length));
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> std::uint32_t& {
            return horizontal ? px[static_cast<std::size_t>(l) * w + i] : px[static_cast<std::size_t>(i) * w + l];
        };
        // The line is copied first because results are written back in place; the running sum must
        // still subtract and add the original values, not blurred ones.
        for (int i = 0; i < length; ++i) line[static_cast<std::size_t>(i)] = at(i);
        int sum[4] = {0, 0, 0, 0};
        auto add = [&](int i, int sign) {
            if (i < 0 || i >= length) return;  // outside is transparent
            const std::uint32_t v = line[static_cast<std::size_t>(i)];
            for (int c = 0; c < 4; ++c) sum[c] += sign * static_cast<int>((v >> (8 * c)) & 0xff);
        };
        // Fills the window for pixel 0. After each output the loop below drops the pixel leaving
        // on the left and adds the one entering on the right.
        for (int i = -r; i <= r; ++i) add(i, 1);
        for (int i = 0; i < length; ++i) {
            std::uint32_t out = 0;
            // Adding half the window rounds to nearest: with r = 1, a lone 255 gives (255 + 1) / 3
            // = 85 in three pixels. The divisor stays the full window at the borders too, so the
            // picture fades out there. All four channels are treated alike, which keeps colour at
            // or below alpha as premultiplied pixels require.
            for (int c = 0; c < 4; ++c) out |= static_cast<std::uint32_t>((sum[c] + window / 2) / window) << (8 * c);
            at(i) = out;
            add(i - r, -1);
            add(i + r + 1, 1);
        }
    }
}

}  // namespace

QImage boxBlurred(const QImage& image, int radius) {
    QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (radius <= 0 || source.isNull()) return source;
    const int w = source.width();
    const int h = source.height();
    std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        std::copy_n(reinterpret_cast<const std::uint32_t*>(source.constScanLine(y)), w, px.begin() + static_cast<std::ptrdiff_t>(y) * w);
    // Three box passes in each direction come close to a Gaussian. One box has a variance of r(r +
    // 1) / 3, so three add up to r(r + 1): for r = 5 that is 30, a deviation of about 5.5.
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(px, w, h, radius, true);
        boxPass(px, w, h, radius, false);
    }
    // scanLine detaches the image if it still shares its pixels with the caller's, so the input is
    // left unchanged.
    for (int y = 0; y < h; ++y)
        std::copy_n(px.begin() + static_cast<std::ptrdiff_t>(y) * w, w, reinterpret_cast<std::uint32_t*>(source.scanLine(y)));
    return source;
}

// ---- GlassFrameItem

GlassFrameItem::GlassFrameItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setFillColor(Qt::transparent);
    setAntialiasing(true);
}

// The value scales the corner radius, the blur and drop of both shadows and the border width, so
// the look of the card grows and shrinks with it as a whole.
void GlassFrameItem::setU(double u) {
    if (u == u_) return;
    u_ = u;
    update();
    Q_EMIT changed();
}

void GlassFrameItem::setCorner(double corner) {
    if (corner == corner_) return;
    corner_ = corner;
    update();
    Q_EMIT changed();
}

void GlassFrameItem::setMargin(double margin) {
    if (margin == margin_) return;
    margin_ = margin;
    update();
    Q_EMIT changed();
}

QImage GlassFrameItem::shadows(QSize size, QRectF card, double radius) const {
    if (shadowCacheSize_ == size && shadowCacheU_ == u_ && !shadowCache_.isNull()) return shadowCache_;
    // Blurred at a quarter of the size: the blur hides the lost detail and costs a sixteenth.
    constexpr double scale = 0.25;
    // Rounded up so that a partly covered last column or row is kept, and at least 1 because an
    // image without pixels cannot be painted on: 401 wide gives 100.25, so 101.
    const QSize small(std::max(1, static_cast<int>(std::ceil(size.width() * scale))),
                      std::max(1, static_cast<int>(std::ceil(size.height() * scale))));
    QImage result(size, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    struct Shadow {
        QColor colour;
        double blur;
        double dy;
    };
    // The violet glow first, the black shadow over it.
    for (const Shadow& s : {Shadow{withAlpha(Palette::violet(), 0.45), 40 * u_, 12 * u_},
                            Shadow{withAlpha(Qt::black, 0.5), 20 * u_, 8 * u_}}) {
        QImage shape(small, QImage::Format_ARGB32_Premultiplied);
        shape.fill(Qt::transparent);
        {
            // This painter must end before the image is blurred, hence the inner scope.
            QPainter p(&shape);
            p.setRenderHint(QPainter::Antialiasing);
            // With the painter scaled, the card and the offset are given in full-size coordinates
            // and land at a quarter of the size.
            p.scale(scale, scale);
            p.fillPath(roundedPath(card.translated(0, s.dy), radius), s.colour);
        }
        // A shadow's blur radius is about two standard deviations; three box passes of radius
        // r give a deviation of about r.
        const int r = std::max(1, static_cast<int>(std::lround(s.blur / 2 * scale)));
        QPainter p(&result);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), boxBlurred(shape, r));
    }
    shadowCache_ = result;
    shadowCacheSize_ = size;
    shadowCacheU_ = u_;
    return result;
}

void GlassFrameItem::paint(QPainter* painter) {
    const QSizeF full = size();
    // The margin is the room around the card into which its shadows spread; too small a margin
    // cuts them off at the item's edge.
    const QRectF card(margin_, margin_, full.width() - 2 * margin_, full.height() - 2 * margin_);
    if (card.width() <= 0 || card.height() <= 0) return;
    const double radius = corner_ * u_;
    painter->setRenderHint(QPainter::Antialiasing);
    const QSize pixels(static_cast<int>(std::ceil(full.width())), static_cast<int>(std::ceil(full.height())));
    // The shadows fall outside the card only: the card's own body covers the rest.
    painter->drawImage(QPointF(0, 0), shadows(pixels, card, radius));

    const QPainterPath body = roundedPath(card, radius);
    painter->save();
    painter->setClipPath(body);
    // A faint glow of the brand gradient under the dark body.
    painter->fillPath(body, diagonal(card, withAlpha(Palette::violet(), 0.18), withAlpha(Palette::pink(), 0.18)));
    // The body lets 8 percent of what lies beneath show through, so the gradient's 0.18 comes down
    // to about 0.014.
    painter->fillPath(body, withAlpha(Palette::ink(), 0.92));
    // The border inside the edge: a stroke of twice the width along the edge, clipped.
    QPen pen(QBrush(diagonal(card, withAlpha(Palette::violet(), 0.9), withAlpha(Palette::pink(), 0.9))), 2 * 2.5 * u_);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter->strokePath(body, pen);
    painter->restore();
}

// ---- GradientFillItem

GradientFillItem::GradientFillItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setFillColor(Qt::transparent);
    setAntialiasing(true);
}

void GradientFillItem::setFrom(const QColor& c) {
    if (c == from_) return;
    from_ = c;
    update();
    Q_EMIT changed();
}
void GradientFillItem::setTo(const QColor& c) {
    if (c == to_) return;
    to_ = c;
    update();
    Q_EMIT changed();
}
void GradientFillItem::setRadius(double r) {
    if (r == radius_) return;
    radius_ = r;
    update();
    Q_EMIT changed();
}
void GradientFillItem::setHorizontal(bool h) {
    if (h == horizontal_) return;
    horizontal_ = h;
    update();
    Q_EMIT changed();
}

void GradientFillItem::paint(QPainter* painter) {
    const QRectF rect(QPointF(0, 0), size());
    if (rect.isEmpty()) return;
    painter->setRenderHint(QPainter::Antialiasing);
    QLinearGradient g = horizontal_ ? QLinearGradient(rect.topLeft(), rect.topRight()) : diagonal(rect, from_, to_);
    // The horizontal gradient has no stops until here; for the diagonal one these calls set the
    // same two stops again.
    g.setColorAt(0, from_);
    g.setColorAt(1, to_);
    painter->fillPath(roundedPath(rect, radius_), g);
}

// ---- GradientLabelItem

GradientLabelItem::GradientLabelItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setFillColor(Qt::transparent);
    setAntialiasing(true);
    font_.setPixelSize(20);
    font_.setLetterSpacing(QFont::AbsoluteSpacing, 0);
}

// Called by the setters that change the text's measurements; colour setters only repaint. The size
// is rounded up so that a fraction of a pixel at the right or bottom is not cut off.
void GradientLabelItem::relayout() {
    const QFontMetricsF metrics(font_);
    setImplicitSize(std::ceil(metrics.horizontalAdvance(text_)), std::ceil(metrics.height()));
    update();
    Q_EMIT changed();
}

void GradientLabelItem::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    relayout();
}
void GradientLabelItem::setPixelSize(double size) {
    // QFont takes whole pixel sizes above 0, so the value is rounded and kept at 1 or more. The
    // comparison uses the rounded value: going from 20 to 20.3 changes nothing and emits no
    // signal.
    const int px = std::max(1, static_cast<int>(std::lround(size)));
    if (px == font_.pixelSize()) return;
    font_.setPixelSize(px);
    relayout();
}
void GradientLabelItem::setWeight(int weight) {
    if (weight == font_.weight()) return;
    font_.setWeight(static_cast<QFont::Weight>(weight));
    relayout();
}
void GradientLabelItem::setFamily(const QString& family) {
    if (family == font_.family()) return;
    font_.setFamily(family);
    relayout();
}
void GradientLabelItem::setLetterSpacing(double spacing) {
    if (spacing == font_.letterSpacing()) return;
    font_.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    relayout();
}
void GradientLabelItem::setFrom(const QColor& c) {
    if (c == from_) return;
    from_ = c;
    update();
    Q_EMIT changed();
}
void GradientLabelItem::setTo(const QColor& c) {
    if (c == to_) return;
    to_ = c;
    update();
    Q_EMIT changed();
}

void GradientLabelItem::paint(QPainter* painter) {
    if (text_.isEmpty()) return;
    painter->setRenderHint(QPainter::Antialiasing);
    const QFontMetricsF metrics(font_);
    QPainterPath path;
    // Text is placed by its baseline, so the ascent moves the top of the line to y = 0. Turning
    // the glyphs into a path lets one gradient run across the whole item instead of restarting at
    // each letter.
    path.addText(QPointF(0, metrics.ascent()), font_, text_);
    painter->fillPath(path, diagonal(QRectF(QPointF(0, 0), size()), from_, to_));
}

// ---- EvenDigitsTextItem

namespace {

// The widest of the ten digits sets the cell, so any of them fits and a changing number does not
// shift the text after it.
double digitCell(const QFontMetricsF& metrics) {
    double cell = 0;
    for (char d = '0'; d <= '9'; ++d) cell = std::max(cell, metrics.horizontalAdvance(QLatin1Char(d)));
    return cell;
}

}  // namespace

EvenDigitsTextItem::EvenDigitsTextItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setFillColor(Qt::transparent);
    setAntialiasing(true);
    font_.setPixelSize(20);
    // Sets the height and the baseline once, so that they hold even before a setter is called.
    relayout();
}

double EvenDigitsTextItem::evenWidth(const QString& text, const QFont& font) {
    const QFontMetricsF metrics(font);
    const double cell = digitCell(metrics);
    double width = 0;
    // With a cell of 12 and a colon 5 wide, "1:05" measures 3 * 12 + 5 = 41, as does "8:44".
    // Characters are measured one at a time, without kerning, and paint advances by the same
    // amounts; the two must stay in step or the text will not fit its implicit size.
    for (const QChar c : text) width += c.isDigit() ? cell : metrics.horizontalAdvance(c);
    return width;
}

void EvenDigitsTextItem::relayout() {
    const QFontMetricsF metrics(font_);
    setImplicitSize(std::ceil(evenWidth(text_, font_)), std::ceil(metrics.height()));
    // Lets QML align this item with other text by baseline.
    setBaselineOffset(metrics.ascent());
    update();
    Q_EMIT changed();
}

void EvenDigitsTextItem::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    relayout();
}
void EvenDigitsTextItem::setPixelSize(double size) {
    // Rounded before the comparison, as QFont holds whole pixels; animating the size therefore
    // lays out again only when a new whole size is reached.
    const int px = std::max(1, static_cast<int>(std::lround(size)));
    if (px == font_.pixelSize()) return;
    font_.setPixelSize(px);
    relayout();
}
void EvenDigitsTextItem::setWeight(int weight) {
    if (weight == font_.weight()) return;
    font_.setWeight(static_cast<QFont::Weight>(weight));
    relayout();
}
void EvenDigitsTextItem::setFamily(const QString& family) {
    if (family == font_.family()) return;
    font_.setFamily(family);
    relayout();
}
void EvenDigitsTextItem::setColor(const QColor& c) {
    if (c == color_) return;
    color_ = c;
    update();
    Q_EMIT changed();
}

void EvenDigitsTextItem::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::TextAntialiasing);
    painter->setFont(font_);
    painter->setPen(color_);
    const QFontMetricsF metrics(font_);
    const double cell = digitCell(metrics);
    double x = 0;
    for (const QChar c : text_) {
        const double advance = metrics.horizontalAdvance(c);
        if (c.isDigit()) {
            // A digit 8 wide in a cell of 12 is drawn 2 to the right of the cell's start.
            painter->drawText(QPointF(x + (cell - advance) / 2, metrics.ascent()), QString(c));  // centred in its cell
            x += cell;
        } else {
            painter->drawText(QPointF(x, metrics.ascent()), QString(c));
            x += advance;
        }
    }
}

// ---- OverlaySymbolItem

OverlaySymbolItem::OverlaySymbolItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setFillColor(Qt::transparent);
    setAntialiasing(true);
    relayout();
}

void OverlaySymbolItem::relayout() {
    // Like a glyph: about the height of a capital letter plus a little, wider for the wide ones.
    const double h = 0.82 * pixelSize_;
    // At a pixel size of 20 the height is 16.4: the bar chart becomes 17 x 17 and the others 21 x
    // 17 after rounding up.
    const double aspect = name_ == QStringLiteral("chart.bar.fill") ? 1.0 : 1.25;
    setImplicitSize(std::ceil(h * aspect), std::ceil(h));
    update();
    Q_EMIT changed();
}

void OverlaySymbolItem::setName(const QString& name) {
    if (name == name_) return;
    name_ = name;
    relayout();
}
void OverlaySymbolItem::setPixelSize(double size) {
    // Kept as a fraction, unlike a font's size, because it is used only for geometry.
    if (size == pixelSize_) return;
    pixelSize_ = size;
    relayout();
}
void OverlaySymbolItem::setColor(const QColor& c) {
    if (c == color_) return;
    color_ = c;
    update();
    Q_EMIT changed();
}
void OverlaySymbolItem::setGradient(bool g) {
    if (g == gradient_) return;
    gradient_ = g;
    update();
    Q_EMIT changed();
}
void OverlaySymbolItem::setFrom(const QColor& c) {
    if (c == from_) return;
    from_ = c;
    update();
    Q_EMIT changed();
}
void OverlaySymbolItem::setTo(const QColor& c) {
    if (c == to_) return;
    to_ = c;
    update();
    Q_EMIT changed();
}

void OverlaySymbolItem::paint(QPainter* painter) {
    const QRectF box(QPointF(0, 0), size());
    if (box.isEmpty()) return;
    painter->setRenderHint(QPainter::Antialiasing);
    const double w = box.width();
    const double h = box.height();
    QPainterPath shape;
    if (name_ == QStringLiteral("wifi.exclamationmark")) {
        // Three arcs of a fan rising from a dot, with an exclamation mark beside them.
        const double fanWidth = 0.78 * w;
        // The fan's centre is also the centre of the dot, near the bottom of the box, and the arcs
        // rise from there.
        const QPointF centre(fanWidth / 2, 0.9 * h);
        const double stroke = 0.11 * h;
        QPainterPathStroker stroker;
        stroker.setWidth(stroke);
        stroker.setCapStyle(Qt::RoundCap);
        for (double r : {0.3, 0.55, 0.8}) {
            // A quarter circle of radius R is 2 * R * sin(45°) wide, so half the fan's width
            // divided by that sine is the largest radius that fits; 0.85 * h limits it in a narrow
            // height. For a 125 x 100 box this gives min(68.9, 85) = 68.9, and arcs of about 20.7,
            // 37.9 and 55.2.
            const double radius = r * std::min(fanWidth / 2 / std::sin(M_PI / 4), 0.85 * h);
            QPainterPath arc;
            const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
            // Angles count anticlockwise from three o'clock, so 45 plus a sweep of 90 opens
            // upwards. Without this move the path would begin with a line from the origin.
            arc.arcMoveTo(circle, 45);
            arc.arcTo(circle, 45, 90);
            // The stroke is converted to an outline because the finished symbol is filled, not
            // stroked.
            shape.addPath(stroker.createStroke(arc));
        }
        shape.addEllipse(centre, 0.08 * h, 0.08 * h);
        const double ex = 0.9 * w;
        // The bar of the mark ends at 0.66 * h and its dot starts at 0.785 * h, which leaves the
        // gap between them.
        shape.addRoundedRect(QRectF(ex - 0.055 * h, 0.08 * h, 0.11 * h, 0.58 * h), 0.055 * h, 0.055 * h);
        shape.addEllipse(QPointF(ex, 0.86 * h), 0.075 * h, 0.075 * h);
    } else if (name_ == QStringLiteral("bubble.left.and.bubble.right.fill")) {
        // Two speech bubbles: one at the back on the right, one in front on the left.
        QPainterPath back;
        back.addRoundedRect(QRectF(0.38 * w, 0.04 * h, 0.6 * w, 0.56 * h), 0.2 * h, 0.2 * h);
        QPainterPath backTail;
        backTail.moveTo(0.82 * w, 0.5 * h);
        backTail.lineTo(0.96 * w, 0.74 * h);
        backTail.lineTo(0.7 * w, 0.56 * h);
        backTail.closeSubpath();
        QPainterPath front;
        front.addRoundedRect(QRectF(0.02 * w, 0.3 * h, 0.62 * w, 0.56 * h), 0.2 * h, 0.2 * h);
        QPainterPath frontTail;
        frontTail.moveTo(0.14 * w, 0.78 * h);
        frontTail.lineTo(0.04 * w, 0.99 * h);
        frontTail.lineTo(0.3 * w, 0.84 * h);
        frontTail.closeSubpath();
        // Bubble and tail are merged first; stroking them separately would cut the gap along the
        // hidden edges inside the bubble too.
        QPainterPath frontAll = front.united(frontTail);
        // A gap around the front bubble separates the two.
        QPainterPathStroker gap;
        gap.setWidth(0.12 * h);
        // The stroke is centred on the outline, so half of its 0.12 * h lies outside and forms a
        // gap of 0.06 * h. The order matters: the front bubble and its gap are cut from the back
        // one, and only then is the front added.
        shape = back.united(backTail).subtracted(frontAll.united(gap.createStroke(frontAll))).united(frontAll);
    } else if (name_ == QStringLiteral("chart.bar.fill")) {
        const double bar = 0.24 * w;
        // Three bars take 0.72 of the width and the two gaps share the rest. For a width of 100
        // the bars are 24 wide and start at 0, 38 and 76, so the last one ends at the right edge.
        const double gapWidth = (w - 3 * bar) / 2;
        const double heights[3] = {0.45, 0.75, 1.0};
        for (int i = 0; i < 3; ++i) {
            const double bh = heights[i] * h;
            // Item coordinates run downwards, so h - bh stands each bar on the bottom edge.
            shape.addRoundedRect(QRectF(i * (bar + gapWidth), h - bh, bar, bh), 0.06 * h, 0.06 * h);
        }
    } else {
        // An unknown name draws nothing, though relayout still gives the item a size.
        return;
    }
    // Overlapping parts stay filled; under a path's default odd-even rule an overlap could turn
    // into a hole.
    shape.setFillRule(Qt::WindingFill);
    if (gradient_)
        painter->fillPath(shape, diagonal(box, from_, to_));
    else
        painter->fillPath(shape, color_);
}

// ---- TextShadowItem

TextShadowItem::TextShadowItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setFillColor(Qt::transparent);
    setAntialiasing(true);
}

// Shared by all the setters of this item: the cached picture depends on each of these values, so
// it is dropped and the next paint renders it again. A change of the item's size needs no call
// here, because paint compares the sizes itself.
void TextShadowItem::changedLook() {
    cache_ = QImage();
    update();
    Q_EMIT changed();
}

void TextShadowItem::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    changedLook();
}

void TextShadowItem::setFont(const QFont& font) {
    if (font == font_) return;
    font_ = font;
    changedLook();
}

void TextShadowItem::setTextWidth(double width) {
    if (width == textWidth_) return;
    textWidth_ = width;
    changedLook();
}

void TextShadowItem::setMaximumLineCount(int count) {
    if (count == maximumLineCount_) return;
    maximumLineCount_ = count;
    changedLook();
}

void TextShadowItem::setColor(const QColor& c) {
    if (c == color_) return;
    color_ = c;
    changedLook();
}

void TextShadowItem::setRadius(double radius) {
    if (radius == radius_) return;
    radius_ = radius;
    changedLook();
}

void TextShadowItem::setOffsetY(double offset) {
    if (offset == offsetY_) return;
    offsetY_ = offset;
    changedLook();
}

void TextShadowItem::setMargin(double margin) {
    if (margin == margin_) return;
    margin_ = margin;
    changedLook();
}

void TextShadowItem::paint(QPainter* painter) {
    const QSize pixels(static_cast<int>(std::ceil(width())), static_cast<int>(std::ceil(height())));
    if (pixels.isEmpty() || text_.isEmpty()) return;
    // True after changedLook as well: an empty image has size 0 x 0, which cannot equal the
    // non-empty size checked above.
    if (cache_.size() != pixels) {
        // Blurred at half the size: the blur hides the lost detail, and the text keeps its place
        // within a pixel.
        constexpr double scale = 0.5;
        const QSize small(std::max(1, static_cast<int>(std::ceil(pixels.width() * scale))),
                          std::max(1, static_cast<int>(std::ceil(pixels.height() * scale))));
        QImage shape(small, QImage::Format_ARGB32_Premultiplied);
        shape.fill(Qt::transparent);
        {
            QPainter p(&shape);
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::TextAntialiasing);
            // Font, line width and offsets below stay in full-size units; the painter halves them.
            p.scale(scale, scale);
            p.setPen(color_);
            QTextLayout layout(text_, font_);
            QTextOption option;
            // Lines break between words where possible and inside a word otherwise, so a long word
            // does not run past the width.
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            double y = 0;
            // Text beyond the line limit is not laid out and casts no shadow.
            for (int n = 0; n < maximumLineCount_; ++n) {
                QTextLine line = layout.createLine();
                if (!line.isValid()) break;
                // The width must be set before the height is read, since this call decides which
                // characters the line holds.
                line.setLineWidth(std::max(1.0, textWidth_));
                line.setPosition(QPointF(0, y));
                y += line.height();
            }
            layout.endLayout();
            // The margin leaves room for the blur on the left and top, and the offset moves the
            // shadow down against the text.
            layout.draw(&p, QPointF(margin_, margin_ + offsetY_));
        }
        // A radius of 8 gives 8 / 2 * 0.5 = 2 at half size. At least 1, so even a radius of 0 is
        // softened slightly.
        const int r = std::max(1, static_cast<int>(std::lround(radius_ / 2 * scale)));
        cache_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        cache_.fill(Qt::transparent);
        QPainter p(&cache_);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(QPointF(0, 0), QSizeF(pixels)), boxBlurred(shape, r));
    }
    painter->drawImage(QPointF(0, 0), cache_);
}

void registerOverlayShapes() {
    // The initializer of a function's static variable runs once, so repeated calls register
    // nothing again. The module, version and type names are what the QML files must import and
    // use; changing one here means changing them there.
    static const bool registered = [] {
        qmlRegisterType<GlassFrameItem>("BrindleCue.Overlays", 1, 0, "GlassFrame");
        qmlRegisterType<GradientFillItem>("BrindleCue.Overlays", 1, 0, "GradientFill");
        qmlRegisterType<GradientLabelItem>("BrindleCue.Overlays", 1, 0, "GradientLabel");
        qmlRegisterType<OverlaySymbolItem>("BrindleCue.Overlays", 1, 0, "OverlaySymbol");
        qmlRegisterType<EvenDigitsTextItem>("BrindleCue.Overlays", 1, 0, "EvenDigitsText");
        qmlRegisterType<TextShadowItem>("BrindleCue.Overlays", 1, 0, "TextShadow");
        return true;
    }();
    (void)registered;
}

}  // namespace brindlecue
