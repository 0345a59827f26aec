#pragma once

#include <array>
#include <string_view>

#include "TetherKit/Protocol/TextEnumeration.hpp"

namespace tetherkit {

/// A system action the phone asks for.
/// Travels as its raw text, the case name.
enum class SystemCommand { lockScreen, displaySleep, sleep, missionControl, showDesktop, launchpad };

template <>
struct RawValues<SystemCommand> {
    static constexpr std::array<std::string_view, 6> texts{"lockScreen", "displaySleep", "sleep", "missionControl", "showDesktop", "launchpad"};
    static constexpr bool enumerable = true;
};

}  // namespace tetherkit
