#pragma once

#include <array>
#include <string_view>

#include "TetherKit/Protocol/TextEnumeration.hpp"

namespace tetherkit {

/// The colours of strokes and shapes.
/// Travels as its raw text, the case name.
enum class AnnotationColor { red, yellow, green, blue, white, black };

template <>
struct RawValues<AnnotationColor> {
    static constexpr std::array<std::string_view, 6> texts{"red", "yellow", "green", "blue", "white", "black"};
    static constexpr bool enumerable = true;
};

}  // namespace tetherkit
