#pragma once

#include <tuple>

#include "TetherKit/Protocol/AnnotationColor.hpp"
#include "TetherKit/Protocol/AnnotationKind.hpp"
#include "TetherKit/Protocol/Wire.hpp"

namespace tetherkit {

/// The tool of one freehand stroke.
struct AnnotationTool {
    AnnotationKind kind{};
    AnnotationColor color{};
    /// Line width as a fraction of the drawing area's height.
    double width{};

    static constexpr auto fields() {
        return std::tuple{wire::field("kind", &AnnotationTool::kind), wire::field("color", &AnnotationTool::color),
                          wire::field("width", &AnnotationTool::width)};
    }
    friend bool operator==(const AnnotationTool& a, const AnnotationTool& b) { return wire::equal(a, b); }
};

}  // namespace tetherkit
