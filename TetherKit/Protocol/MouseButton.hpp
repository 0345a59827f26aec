#pragma once

#include <array>
#include <string_view>

#include "TetherKit/Protocol/TextEnumeration.hpp"

namespace tetherkit {

/// A mouse button the phone presses, releases or clicks.
/// Travels as its raw text, the case name.
enum class MouseButton { left, right, middle };

template <>
struct RawValues<MouseButton> {
    static constexpr std::array<std::string_view, 3> texts{"left", "right", "middle"};
    static constexpr bool enumerable = false;
};

}  // namespace tetherkit
