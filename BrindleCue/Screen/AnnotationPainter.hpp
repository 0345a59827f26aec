#pragma once

#include <QColor>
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

}  // namespace brindlecue
