/*
 * Paints the annotation model with QPainter and computes the rectangle that each stroke or shape
 * can touch when painted. Stored fractions become pixels here through the canvas size, with
 * minimum pixel sizes for small values. A repaint clears its area, draws the strokes and shapes
 * that reach into it in stacking order, and puts the spotlight over them. Drawing and area
 * functions share the helpers for radii, widths and text placement; a change to what is drawn must
 * be matched in the area functions, or partial repaints leave remnants or cut edges.
 */
#include "BrindleCue/Screen/AnnotationPainter.hpp"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace brindlecue {

using tetherkit::AnnotationColor;
using tetherkit::AnnotationKind;
using tetherkit::AnnotationObject;

QColor annotationColor(AnnotationColor color) {
    switch (color) {
    case AnnotationColor::red: return QColor::fromRgbF(1.0f, 0.17f, 0.2f);
    case AnnotationColor::yellow: return QColor::fromRgbF(1.0f, 0.85f, 0.1f);
    case AnnotationColor::green: return QColor::fromRgbF(0.2f, 0.85f, 0.35f);
    case AnnotationColor::blue: return QColor::fromRgbF(0.2f, 0.5f, 1.0f);
    case AnnotationColor::white: return QColor(Qt::white);
    case AnnotationColor::black: return QColor(Qt::black);
    }
    // Reached only by a value outside the cases above.
    return QColor(Qt::black);
}

namespace {

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// x scales with the width and y with the height, so (0.5, 0.5) on a 1920 by 1080 canvas is (960,
// 540).
QPointF mapped(const AnnotationModel::Point& p, QSizeF size) { return {p.x * size.width(), p.y * size.height()}; }

void fillCircle(QPainter& painter, QPointF centre, double radius, const QBrush& brush) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(brush);
    painter.drawEllipse(centre, radius, radius);
}

// In pixels: a height of 1080 gives 12.96, and heights below about 667 get the minimum of 8.
double laserRadius(QSizeF size) { return std::max(8.0, 0.012 * size.height()); }
// The stored width is a fraction of the height: 0.005 at 1080 is 5.4 pixels, while 0.001 would be
// 1.08 and is raised to 2. The minimum also catches zero and negative widths.
double lineWidth(QSizeF size, const AnnotationModel::Stroke& stroke) { return std::max(2.0, stroke.tool.width * size.height()); }
double spotlightRadius(QSizeF size, double width) { return std::max(20.0, width * size.height()); }

void drawLaser(QPainter& painter, QSizeF size, const AnnotationModel::Stroke& stroke) {
    const QColor colour = annotationColor(stroke.tool.color);
    const double r = laserRadius(size);
    const auto n = stroke.points.size();
    // Counting from 1 keeps f above 0 and makes it exactly 1 at the newest point. With 14 points
    // the oldest has f = 1/14, so about 0.44 of the radius and an opacity near 0.04; the newest
    // has the full radius and 0.55.
    for (std::size_t i = 1; i <= n; ++i) {
        const double f = static_cast<double>(i) / static_cast<double>(n);
        fillCircle(painter, mapped(stroke.points[i - 1], size), (0.4 + 0.6 * f) * r, withAlpha(colour, 0.55 * f));
    }
    // The head's glow: a soft disc of the colour about twice the head's radius.
    const QPointF head = mapped(stroke.points.back(), size);
    QRadialGradient glow(head, 2 * r);
    glow.setColorAt(0, withAlpha(colour, 0.8));
    glow.setColorAt(1, withAlpha(colour, 0.0));
    // This disc is the laser's widest reach, and strokeArea grows its box by the same 2 * r.
    fillCircle(painter, head, 2 * r, glow);
    fillCircle(painter, head, r, colour);
}

void drawLine(QPainter& painter, QSizeF size, const AnnotationModel::Stroke& stroke) {
    const bool pen = stroke.tool.kind == AnnotationKind::pen;
    const double w = lineWidth(size, stroke);
    const QColor colour = withAlpha(annotationColor(stroke.tool.color), pen ? 1.0 : 0.35);
    const auto& points = stroke.points;
    // A lone point has no length to stroke, and the highlighter's flat caps would leave nothing
    // visible, so a dot of the line's width stands in.
    if (points.size() == 1) {
        fillCircle(painter, mapped(points[0], size), w / 2, colour);
        return;
    }
    QPainterPath path(mapped(points[0], size));
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const QPointF a = mapped(points[i], size);
        const QPointF b = mapped(points[i + 1], size);
        // Each curve ends halfway to the next point and uses the recorded point as its control, so
        // neighbouring curves meet with the same direction and corners are rounded. For points at
        // x = 0, 10 and 20 the curves end at 5 and 15, and the closing lineTo covers the rest up
        // to 20.
        path.quadTo(a, (a + b) / 2);
    }
    path.lineTo(mapped(points.back(), size));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colour, w, Qt::SolidLine, pen ? Qt::RoundCap : Qt::FlatCap, Qt::RoundJoin));
    // The whole path is stroked in one call so that the translucent highlighter keeps an even
    // tint; segments drawn one by one would darken where they overlap.
    painter.drawPath(path);
}

void drawStroke(QPainter& painter, QSizeF size, const AnnotationModel::Stroke& stroke) {
    // The drawing functions below this check read the first or last point without testing for one.
    if (stroke.points.empty()) return;
    switch (stroke.tool.kind) {
    case AnnotationKind::laser: drawLaser(painter, size, stroke); break;
    case AnnotationKind::spotlight: break;  // drawn last, over everything
    case AnnotationKind::pen:
    case AnnotationKind::highlighter: drawLine(painter, size, stroke); break;
    }
}

// Where a text shape goes: its font, the text's box and the frame around it (inset p).
struct TextPlace {
    QFont font;
    QString text;
    double size = 0;
    QRectF textBox;
    QRectF frame;
};

// Used both for drawing and for objectArea, so that the frame painted and the area repainted come
// from the same calculation. A fontSize of 0.05 at a height of 1080 gives a size of 54 and an
// inset p of 13.5.
TextPlace placeText(QFont font, QSizeF size, const AnnotationObject& object) {
    TextPlace place;
    place.size = std::max(8.0, object.fontSize * size.height());
    const double p = 0.25 * place.size;
    // Pixel sizes are whole numbers of at least 1 for QFont, whereas place.size stays unrounded
    // for the inset and the corner radius.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(place.size))));
    font.setWeight(QFont::DemiBold);
    place.font = font;
    place.text = QString::fromStdString(object.text);
    // Flags of 0 let newlines break the text here and in drawText alike, so the box fits text of
    // several lines.
    const QSizeF t = QFontMetricsF(font).size(0, place.text);
    const QPointF o(object.x * size.width(), object.y * size.height());
    place.textBox = QRectF(o.x() + p, o.y() + p, t.width(), t.height());
    place.frame = QRectF(o, QSizeF(t.width() + 2 * p, t.height() + 2 * p));
    return place;
}

void drawText(QPainter& painter, QSizeF size, const AnnotationObject& object, const QColor& colour) {
    // Without text not even a filled frame is drawn, which agrees with the empty area objectArea
    // returns.
    if (object.text.empty()) return;
    const TextPlace place = placeText(painter.font(), size, object);
    painter.setFont(place.font);
    if (object.filled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 140));
        painter.drawRoundedRect(place.frame, 0.3 * place.size, 0.3 * place.size);
    } else {
        // The shadow: the text in translucent black one pixel lower, beneath it.
        painter.setPen(QColor(0, 0, 0, 153));
        painter.drawText(place.textBox.translated(0, 1), 0, place.text);
    }
    painter.setPen(colour);
    painter.drawText(place.textBox, 0, place.text);
}

double arrowLineWidth(QSizeF size, const AnnotationObject& object) { return std::max(3.0, object.lineWidth * size.height()); }
// The head grows with the line: 5.4 pixels wide gives 24.3 long. Lines up to 4 pixels wide keep
// the minimum of 18.
double arrowHeadLength(double lineWidth) { return std::max(18.0, 4.5 * lineWidth); }

void drawArrow(QPainter& painter, QSizeF size, const AnnotationObject& object, const QColor& colour) {
    const QPointF s(object.x * size.width(), object.y * size.height());
    const QPointF e((object.x + object.w) * size.width(), (object.y + object.h) * size.height());
    const QPointF d = e - s;
    // Start and end this close give no useful direction, so an arrow of up to 2 pixels is not
    // drawn.
    if (std::hypot(d.x(), d.y()) <= 2) return;
    const double a = std::atan2(d.y(), d.x());
    const double l = arrowLineWidth(size, object);
    const double k = arrowHeadLength(l);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colour, l, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The shaft stops 0.7 * k before the tip, or its round cap would stick out beyond the point.
    // The head's base lies about 0.9 * k behind the tip, so the two still overlap: with k = 24.3
    // the shaft ends 17 pixels back and the base is about 21.9 back.
    painter.drawLine(s, e - 0.7 * k * QPointF(std::cos(a), std::sin(a)));
    QPainterPath head;
    head.setFillRule(Qt::WindingFill);
    head.moveTo(e);
    // The two rear corners lie k from the tip, 0.45 radians (about 26 degrees) to either side of
    // the shaft.
    head.lineTo(e - k * QPointF(std::cos(a - 0.45), std::sin(a - 0.45)));
    head.lineTo(e - k * QPointF(std::cos(a + 0.45), std::sin(a + 0.45)));
    head.closeSubpath();
    painter.fillPath(head, colour);
}

double outlineWidth(QSizeF size, const AnnotationObject& object) { return std::max(2.0, object.lineWidth * size.height()); }

// A negative extent is turned round: x = 0.6 and w = -0.2 on a canvas 1000 wide give a box from
// 400 to 600.
QRectF shapeBox(QSizeF size, const AnnotationObject& object) {
    return QRectF(object.x * size.width(), object.y * size.height(), object.w * size.width(), object.h * size.height())
        .normalized();
}

void drawObject(QPainter& painter, QSizeF size, const AnnotationObject& object) {
    const QColor colour = annotationColor(object.color);
    switch (object.kind) {
    case AnnotationObject::Kind::rectangle:
    case AnnotationObject::Kind::ellipse: {
        const QRectF box = shapeBox(size, object);
        const bool ellipse = object.kind == AnnotationObject::Kind::ellipse;
        if (object.filled) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withAlpha(colour, 0.28));
            ellipse ? painter.drawEllipse(box) : painter.drawRect(box);
        }
        // The outline comes after the fill, and is centred on the box's edge, so half its width
        // lies outside; objectArea adds that half.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(colour, outlineWidth(size, object)));
        ellipse ? painter.drawEllipse(box) : painter.drawRect(box);
        break;
    }
    case AnnotationObject::Kind::text: drawText(painter, size, object, colour); break;
    case AnnotationObject::Kind::arrow: drawArrow(painter, size, object, colour); break;
    }
}

// Dims the canvas except for a soft-edged hole round the point. A width of 0.1 at a height of 1080
// gives r = 108 and f = 27: fully clear up to 94.5 pixels from the centre, fully dim from 135 on.
void drawSpotlight(QPainter& painter, QSizeF size, double width, const AnnotationModel::Point& point) {
    const QPointF c = mapped(point, size);
    const double r = spotlightRadius(size, width);
    const double f = 0.25 * r;
    const QColor dim(0, 0, 0, 179);
    painter.save();
    QPainterPath outside;
    // With the odd-even rule the circle inside the rectangle counts as a hole; a winding fill
    // could dim it too.
    outside.setFillRule(Qt::OddEvenFill);
    outside.addRect(QRectF(QPointF(0, 0), size));
    outside.addEllipse(c, r + f, r + f);
    painter.fillPath(outside, dim);
    // The soft edge: clear inside r - f/2, darkening to the dim level at r + f.
    QPainterPath disc;
    disc.addEllipse(c, r + f, r + f);
    painter.setClipPath(disc);
    QRadialGradient edge(c, r + f, c, r - 0.5 * f);
    edge.setColorAt(0, QColor(0, 0, 0, 0));
    edge.setColorAt(1, dim);
    painter.fillPath(disc, edge);
    painter.restore();
}

// Antialiasing reaches about a pixel beyond the geometry.
constexpr double edge = 2.0;

// Bounds the points from index `from` to the end. The infinities let the first point set all four
// sides. A single point or a level line gives a box without width or height, so callers grow the
// result before testing it.
QRectF pointsBox(QSizeF size, const std::vector<AnnotationModel::Point>& points, std::size_t from) {
    double left = std::numeric_limits<double>::infinity();
    double top = left;
    double right = -left;
    double bottom = -left;
    for (std::size_t i = from; i < points.size(); ++i) {
        const QPointF p = mapped(points[i], size);
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    // Still inverted when there was no point to measure.
    if (left > right) return {};
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

QRectF grown(const QRectF& box, double by) { return box.adjusted(-by, -by, by, by); }

}  // namespace

QRectF strokeArea(QSizeF size, const AnnotationModel::Stroke& stroke) {
    if (stroke.points.empty()) return {};
    switch (stroke.tool.kind) {
    case AnnotationKind::laser: return grown(pointsBox(size, stroke.points, 0), 2 * laserRadius(size) + edge);
    // The dimming covers the whole canvas, so a spotlight that appears or vanishes changes all of
    // it.
    case AnnotationKind::spotlight: return QRectF(QPointF(0, 0), size);
    case AnnotationKind::pen:
    // Round joins and either kind of cap reach no further sideways than half the line's width.
    case AnnotationKind::highlighter: return grown(pointsBox(size, stroke.points, 0), lineWidth(size, stroke) / 2 + edge);
    }
    return {};
}

QRectF strokeTipArea(QSizeF size, const AnnotationModel::Stroke& stroke) {
    // The curve through the midpoints stays within the polygon of its control points: adding a
    // point changes the path only from the midpoint before the previous point on.
    const std::size_t n = stroke.points.size();
    // With five points the box spans indices 2, 3 and 4: the newest curve starts at the midpoint
    // of 2 and 3.
    return grown(pointsBox(size, stroke.points, n > 3 ? n - 3 : 0), lineWidth(size, stroke) / 2 + edge);
}

// Moving the spotlight changes only the old and the new hole, as the dimming beyond them stays
// equal; a caller needs this area for both positions. The factor 1.25 matches r + f in
// drawSpotlight.
QRectF spotlightHoleArea(QSizeF size, double width, const AnnotationModel::Point& point) {
    const double r = spotlightRadius(size, width);
    const double outer = 1.25 * r + edge;
    const QPointF c = mapped(point, size);
    return QRectF(c.x() - outer, c.y() - outer, 2 * outer, 2 * outer);
}

QRectF objectArea(QSizeF size, const AnnotationObject& object) {
    switch (object.kind) {
    case AnnotationObject::Kind::rectangle:
    case AnnotationObject::Kind::ellipse: return grown(shapeBox(size, object), outlineWidth(size, object) / 2 + edge);
    case AnnotationObject::Kind::text: {
        if (object.text.empty()) return {};
        const TextPlace place = placeText(QFont(), size, object);
        // The frame, and the shadow one pixel below the text.
        return grown(place.frame.united(place.textBox.translated(0, 1)), edge);
    }
    case AnnotationObject::Kind::arrow: {
        const QPointF s(object.x * size.width(), object.y * size.height());
        const QPointF e((object.x + object.w) * size.width(), (object.y + object.h) * size.height());
        const double l = arrowLineWidth(size, object);
        // The head's corners can lie outside the box from tail to tip, and a level arrow's box has
        // no height at all. Growing it by the head's length and the line's width covers both head
        // and shaft.
        return grown(QRectF(s, e).normalized(), arrowHeadLength(l) + l + edge);
    }
    }
    return {};
}

void paintAnnotations(QPainter& painter, QSizeF size, const AnnotationModel& model) {
    paintAnnotations(painter, size, model, QRectF(QPointF(0, 0), size));
}

// Strokes and shapes that touch the area are drawn whole, not cut to it. A caller repainting only
// part of an image must therefore set a clip first, or translucent content would build up outside
// the cleared area.
void paintAnnotations(QPainter& painter, QSizeF size, const AnnotationModel& model, const QRectF& area) {
    painter.save();
    // Painting transparent pixels in the usual SourceOver mode would change nothing; Clear really
    // erases the old drawing.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillRect(area, Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    for (const auto& stroke : model.strokes())
        if (strokeArea(size, stroke).intersects(area)) drawStroke(painter, size, stroke);
    // The stroke in progress comes right after the finished ones, the place it takes once
    // endStroke appends it, so finishing a pen stroke does not alter the picture.
    if (model.current() && strokeArea(size, *model.current()).intersects(area)) drawStroke(painter, size, *model.current());
    for (const auto& object : model.objects())
        if (objectArea(size, object).intersects(area)) drawObject(painter, size, object);
    const auto& current = model.current();
    // Drawn last so that it dims strokes and shapes too. Only the latest point counts, and no area
    // test is needed because the dimming spans the canvas.
    if (current && current->tool.kind == AnnotationKind::spotlight && !current->points.empty())
        drawSpotlight(painter, size, current->tool.width, current->points.back());
    painter.restore();
}

}  // namespace brindlecue
