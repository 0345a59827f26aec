#pragma once

#include <string>
#include <tuple>

#include "TetherKit/Protocol/Wire.hpp"

namespace tetherkit {

/// What the waiting screen before a talk shows.
struct WaitingScreenInfo {
    std::string title;
    /// Seconds until the talk starts (the countdown).
    double secondsLeft{};
    /// Whether the waiting screen shows the audience page's QR code.
    bool showQR{};

    static constexpr auto fields() {
        return std::tuple{wire::field("title", &WaitingScreenInfo::title),
                          wire::field("secondsLeft", &WaitingScreenInfo::secondsLeft),
                          wire::field("showQR", &WaitingScreenInfo::showQR)};
    }
    friend bool operator==(const WaitingScreenInfo& a, const WaitingScreenInfo& b) { return wire::equal(a, b); }
};

}  // namespace tetherkit
