#pragma once

#include <array>
#include <string_view>

#include "TetherKit/Protocol/TextEnumeration.hpp"

namespace tetherkit {

/// The kind of a freehand stroke.
/// Travels as its raw text, the case name.
enum class AnnotationKind { pen, highlighter, laser, spotlight };

template <>
struct RawValues<AnnotationKind> {
    static constexpr std::array<std::string_view, 4> texts{"pen", "highlighter", "laser", "spotlight"};
    static constexpr bool enumerable = false;
};

}  // namespace tetherkit
