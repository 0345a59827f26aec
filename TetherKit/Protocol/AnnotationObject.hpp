#pragma once

#include <array>
#include <string>
#include <string_view>
#include <tuple>

#include "TetherKit/Protocol/AnnotationColor.hpp"
#include "TetherKit/Protocol/TextEnumeration.hpp"
#include "TetherKit/Protocol/Wire.hpp"

namespace tetherkit {

/// One shape or text placed on the slide. Positions and sizes are fractions of the drawing
/// area's width and height; for an arrow (x, y) is its start and (w, h) the vector to its end.
struct AnnotationObject {
    enum class Kind { rectangle, ellipse, text, arrow };

    /// Identity chosen by the phone: an upsert with the same id replaces the shape.
    std::string id;
    Kind kind{};
    double x{};
    double y{};
    double w{};
    double h{};
    AnnotationColor color{};
    /// Line width as a fraction of the drawing area's height.
    double lineWidth{};
    /// The text of a text shape.
    std::string text;
    /// Font size of a text shape as a fraction of the drawing area's height.
    double fontSize{};
    bool filled{};

    static constexpr auto fields() {
        return std::tuple{wire::field("id", &AnnotationObject::id),
                          wire::field("kind", &AnnotationObject::kind),
                          wire::field("x", &AnnotationObject::x),
                          wire::field("y", &AnnotationObject::y),
                          wire::field("w", &AnnotationObject::w),
                          wire::field("h", &AnnotationObject::h),
                          wire::field("color", &AnnotationObject::color),
                          wire::field("lineWidth", &AnnotationObject::lineWidth),
                          wire::field("text", &AnnotationObject::text),
                          wire::field("fontSize", &AnnotationObject::fontSize),
                          wire::field("filled", &AnnotationObject::filled)};
    }
    friend bool operator==(const AnnotationObject& a, const AnnotationObject& b) { return wire::equal(a, b); }
};

template <>
struct RawValues<AnnotationObject::Kind> {
    static constexpr std::array<std::string_view, 4> texts{"rectangle", "ellipse", "text", "arrow"};
    static constexpr bool enumerable = false;
};

}  // namespace tetherkit
