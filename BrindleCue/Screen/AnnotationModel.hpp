#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "TetherKit/Protocol/AnnotationCommand.hpp"

namespace brindlecue {

/// What the phone has drawn on the slides: finished pen and highlighter strokes, the stroke in
/// progress and the shapes. Positions are fractions of the drawing area (x from the left, y from
/// the top); widths and font sizes fractions of its height. Values arrive from the phone and are
/// bounded on the way in, so that no drawing call sees a size beyond the raster's limits.
class AnnotationModel {
public:
    struct Point {
        double x = 0;
        double y = 0;
        friend bool operator==(const Point&, const Point&) = default;
    };
    struct Stroke {
        tetherkit::AnnotationTool tool;
        std::vector<Point> points;
        friend bool operator==(const Stroke& a, const Stroke& b) { return a.tool == b.tool && a.points == b.points; }
    };

    /// Positions are kept within this many drawing areas of the origin.
    static constexpr double maxCoordinate = 10.0;
    /// Widths and font sizes are at most the drawing area's height.
    static constexpr double maxSize = 1.0;
    /// Points kept per stroke; later points of a longer stroke are dropped.
    static constexpr std::size_t maxStrokePoints = 20'000;
    /// The laser's trail.
    static constexpr std::size_t laserPoints = 14;

    /// A new stroke with `tool` at `point`; a stroke in progress is discarded.
    void begin(const tetherkit::AnnotationTool& tool, Point point);
    /// Adds a point to the stroke in progress; nothing without one.
    void addPoint(Point point);
    /// Finishes the stroke in progress: pen and highlighter strokes are kept, the laser and the
    /// spotlight vanish.
    void endStroke();
    /// Removes the last finished stroke (never a shape, never the stroke in progress).
    void undo();
    /// Empties strokes, the stroke in progress and shapes.
    void clear();
    /// Replaces the shape with the same id in place, or appends it on top.
    void upsert(const tetherkit::AnnotationObject& object);
    /// Removes every shape with this id.
    void remove(const std::string& id);

    /// True when a finished stroke or a visible shape (a text shape only with text) is there.
    bool hasContent() const;

    const std::vector<Stroke>& strokes() const { return strokes_; }
    const std::optional<Stroke>& current() const { return current_; }
    const std::vector<tetherkit::AnnotationObject>& objects() const { return objects_; }

    static Point bounded(Point point);
    static double boundedCoordinate(double value);
    static double boundedSize(double value);

private:
    std::vector<Stroke> strokes_;
    std::optional<Stroke> current_;
    std::vector<tetherkit::AnnotationObject> objects_;
};

}  // namespace brindlecue
