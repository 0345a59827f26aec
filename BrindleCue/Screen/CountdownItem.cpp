/*
 * Paints text with a horizontal gradient and gives digits a common width, so a changing number
 * does not shift. Changes to text or font go through relayout, which measures the digit cell, sets
 * the implicit size and asks for a repaint; paint then places the characters by the same advances.
 */
#include "BrindleCue/Screen/CountdownItem.hpp"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>

#include <algorithm>
#include <cmath>

namespace brindlecue {

CountdownItem::CountdownItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setFillColor(Qt::transparent);
    setAntialiasing(true);
    font_.setWeight(QFont::Bold);
    font_.setPixelSize(96);
    relayout();
}

void CountdownItem::registerTypes() {
    static const bool registered = [] {
        qmlRegisterType<CountdownItem>("BrindleCue.Overlays", 1, 0, "Countdown");
        return true;
    }();
    (void)registered;
}

void CountdownItem::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    relayout();
    Q_EMIT textChanged();
}

void CountdownItem::setPixelSize(int size) {
    // QFont needs a pixel size above 0. Raising it before the comparison means that setting 0
    // twice signals at most once.
    size = std::max(1, size);
    if (size == font_.pixelSize()) return;
    font_.setPixelSize(size);
    relayout();
    Q_EMIT pixelSizeChanged();
}

void CountdownItem::setFamily(const QString& family) {
    if (family == font_.family()) return;
    font_.setFamily(family);
    relayout();
    Q_EMIT familyChanged();
}

double CountdownItem::advance(QChar c) const {
    return c.isDigit() ? cell_ : QFontMetricsF(font_).horizontalAdvance(c);
}

void CountdownItem::relayout() {
    const QFontMetricsF metrics(font_);
    cell_ = 0;
    // The cell must be known before the sum below, which uses it for digits. With a 50 px cell and
    // a 20 px colon, both "10:05" and "09:59" are 220 px wide.
    for (char d = '0'; d <= '9'; ++d) cell_ = std::max(cell_, metrics.horizontalAdvance(QLatin1Char(d)));
    double width = 0;
    for (QChar c : text_) width += advance(c);
    setImplicitWidth(std::ceil(width));
    setImplicitHeight(std::ceil(metrics.height()));
    setBaselineOffset(metrics.ascent());
    update();
}

void CountdownItem::paint(QPainter* painter) {
    const QFontMetricsF metrics(font_);
    QPainterPath path;
    double x = 0;
    for (QChar c : text_) {
        const double w = advance(c);
        // Centres the glyph: a 30 px digit in a 50 px cell starts 10 px in. addText expects the
        // baseline, hence the ascent.
        path.addText(QPointF(x + (w - metrics.horizontalAdvance(c)) / 2, metrics.ascent()), font_, QString(c));
        x += w;
    }
    QLinearGradient gradient(0, 0, std::max(1.0, width()), 0);
    gradient.setColorAt(0, QColor(255, 199, 51));
    gradient.setColorAt(1, QColor(255, 84, 121));
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(path, gradient);
}

}  // namespace brindlecue
