#pragma once

#include <array>
#include <string_view>

#include "TetherKit/Protocol/TextEnumeration.hpp"

namespace tetherkit {

/// A media or brightness key the phone asks the computer to press.
/// Travels as its raw text, the case name.
enum class MediaKey { playPause, next, previous, volumeUp, volumeDown, mute, brightnessUp, brightnessDown };

template <>
struct RawValues<MediaKey> {
    static constexpr std::array<std::string_view, 8> texts{"playPause", "next", "previous", "volumeUp", "volumeDown", "mute", "brightnessUp", "brightnessDown"};
    static constexpr bool enumerable = true;
};

}  // namespace tetherkit
