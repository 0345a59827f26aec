#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "TetherKit/Support/Uuid.hpp"

namespace tetherkit {

/// One slide of a presentation script: what the presenter says on it and how long.
struct ScriptSlide {
    Uuid id = Uuid::random();
    std::string title;
    std::string text;
    /// Planned speaking time in minutes; always finite.
    double minutes = 0;
    /// Left out of the presenter's own sequence on the phone; stays in the script.
    bool hidden = false;

    /// Field by field; texts compare by canonical equivalence, minutes numerically.
    friend bool operator==(const ScriptSlide& a, const ScriptSlide& b);
};

}  // namespace tetherkit

template <>
struct std::hash<tetherkit::ScriptSlide> {
    std::size_t operator()(const tetherkit::ScriptSlide& slide) const noexcept;
};
