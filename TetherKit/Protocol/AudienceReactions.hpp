#pragma once

#include <array>
#include <string_view>

namespace tetherkit {

/// The reaction emoji that the audience page, the presenter's screen and the reaction counts
/// share: a reaction is its position in `allowed`, and counts have one entry per position.
struct AudienceReactions {
    /// Clapping hands, face with tears of joy, fire, red heart (the heart and the emoji
    /// presentation selector, two scalars), exploding head, thumbs up. A constant: built before
    /// any thread runs and never changed.
    static constexpr std::array<std::string_view, 6> allowed{
        "\U0001F44F", "\U0001F602", "\U0001F525", "\u2764\uFE0F", "\U0001F92F", "\U0001F44D"};
};

}  // namespace tetherkit
