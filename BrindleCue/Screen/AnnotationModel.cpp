/*
 * Keeps the drawing as plain data: finished strokes, at most one stroke in progress, and shapes. A
 * stroke is opened by begin, extended by addPoint under rules that depend on its tool, and either
 * moved to the finished strokes or discarded by endStroke. Coordinates, widths and font sizes pass
 * through the bounding helpers before they are stored, so whoever paints the model meets finite
 * numbers there.
 */
#include "BrindleCue/Screen/AnnotationModel.hpp"

#include <algorithm>
#include <cmath>

namespace brindlecue {

using tetherkit::AnnotationKind;
using tetherkit::AnnotationObject;

// Non-finite input becomes 0 first, since std::clamp does not catch a NaN. Finite values are cut
// to the range: 12.5 becomes 10.
double AnnotationModel::boundedCoordinate(double value) {
    if (!std::isfinite(value)) return 0;
    return std::clamp(value, -maxCoordinate, maxCoordinate);
}

double AnnotationModel::boundedSize(double value) {
    if (!std::isfinite(value)) return 0;
    return std::clamp(value, -maxSize, maxSize);
}

AnnotationModel::Point AnnotationModel::bounded(Point point) {
    return {boundedCoordinate(point.x), boundedCoordinate(point.y)};
}

void AnnotationModel::begin(const tetherkit::AnnotationTool& tool, Point point) {
    Stroke stroke{tool, {bounded(point)}};
    stroke.tool.width = boundedSize(tool.width);
    current_ = std::move(stroke);
}

void AnnotationModel::addPoint(Point point) {
    if (!current_) return;
    auto& points = current_->points;
    switch (current_->tool.kind) {
    case AnnotationKind::laser:
        points.push_back(bounded(point));
        // A 15th point pushes out the oldest, so the trail stays at 14.
        if (points.size() > laserPoints) points.erase(points.begin());
        break;
    case AnnotationKind::spotlight:
        points.push_back(bounded(point));
        // The spotlight keeps just its newest position.
        if (points.size() >= 2) points.erase(points.begin());
        break;
    case AnnotationKind::pen:
    case AnnotationKind::highlighter:
        if (points.size() < maxStrokePoints) points.push_back(bounded(point));
        break;
    }
}

void AnnotationModel::endStroke() {
    if (current_ && (current_->tool.kind == AnnotationKind::pen || current_->tool.kind == AnnotationKind::highlighter))
        strokes_.push_back(std::move(*current_));
    // Moving the stroke out leaves current_ engaged, so it needs this reset.
    current_.reset();
}

void AnnotationModel::undo() {
    if (!strokes_.empty()) strokes_.pop_back();
}

void AnnotationModel::clear() {
    strokes_.clear();
    current_.reset();
    objects_.clear();
}

void AnnotationModel::upsert(const AnnotationObject& object) {
    AnnotationObject kept = object;
    kept.x = boundedCoordinate(object.x);
    kept.y = boundedCoordinate(object.y);
    // Extents may be negative, as for an arrow pointing left, and are bounded like positions.
    kept.w = boundedCoordinate(object.w);
    kept.h = boundedCoordinate(object.h);
    kept.lineWidth = boundedSize(object.lineWidth);
    kept.fontSize = boundedSize(object.fontSize);
    auto it = std::find_if(objects_.begin(), objects_.end(), [&](const AnnotationObject& o) { return o.id == object.id; });
    if (it != objects_.end())
        *it = std::move(kept);
    else
        objects_.push_back(std::move(kept));
}

void AnnotationModel::remove(const std::string& id) {
    std::erase_if(objects_, [&](const AnnotationObject& o) { return o.id == id; });
}

bool AnnotationModel::hasContent() const {
    // A stroke in progress does not count as content.
    if (!strokes_.empty()) return true;
    return std::any_of(objects_.begin(), objects_.end(), [](const AnnotationObject& o) {
        return o.kind != AnnotationObject::Kind::text || !o.text.empty();
    });
}

}  // namespace brindlecue
