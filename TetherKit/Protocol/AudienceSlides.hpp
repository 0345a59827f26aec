#pragma once

#include <tuple>

#include "TetherKit/Protocol/Wire.hpp"

namespace tetherkit {

/// The slide-sharing settings of the audience page.
struct AudienceSlides {
    /// The audience page shows the current slide.
    bool share{};
    /// The audience may download the slides as a PDF now.
    bool download{};
    /// Offer the download once the talk has reached its last slide while sharing.
    bool downloadAtEnd{};

    static constexpr auto fields() {
        return std::tuple{wire::field("share", &AudienceSlides::share),
                          wire::field("download", &AudienceSlides::download),
                          wire::field("downloadAtEnd", &AudienceSlides::downloadAtEnd)};
    }
    friend bool operator==(const AudienceSlides& a, const AudienceSlides& b) { return wire::equal(a, b); }
};

}  // namespace tetherkit
