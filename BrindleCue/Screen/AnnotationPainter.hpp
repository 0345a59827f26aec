#pragma once

#include <QColor>
#include <QRectF>
#include <QSizeF>

#include "BrindleCue/Screen/AnnotationModel.hpp"
#include "TetherKit/Protocol/AnnotationColor.hpp"

class QPainter;

namespace brindlecue {

/// The opaque colour of each annotation colour.
QColor annotationColor(tetherkit::AnnotationColor color);

/// Draws the whole drawing into an area of `size` (y down, origin top left): finished strokes,
/// the stroke in progress, the shapes in order, and last the spotlight's dimming. The area is
/// cleared to transparent first. Works on any paint device, so tests paint into an image.
void paintAnnotations(QPainter& painter, QSizeF size, const AnnotationModel& model);
/// The same within `area` only: clears it and draws what reaches into it, for a painter clipped
/// to it (what lies wholly outside is skipped).
void paintAnnotations(QPainter& painter, QSizeF size, const AnnotationModel& model, const QRectF& area);

/// Where painting a stroke at `size` can leave pixels (a spotlight dims everything); empty for a
/// stroke without points.
QRectF strokeArea(QSizeF size, const AnnotationModel::Stroke& stroke);
/// Where a pen or highlighter stroke's painting changed when its newest point was added.
QRectF strokeTipArea(QSizeF size, const AnnotationModel::Stroke& stroke);
/// The spotlight's soft-edged hole around `point`; outside it the dimming is the same everywhere.
QRectF spotlightHoleArea(QSizeF size, double width, const AnnotationModel::Point& point);
/// Where painting a shape at `size` can leave pixels; empty for a text shape without text.
QRectF objectArea(QSizeF size, const tetherkit::AnnotationObject& object);

}  // namespace brindlecue
