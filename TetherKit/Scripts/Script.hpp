#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "TetherKit/Scripts/ScriptSlide.hpp"
#include "TetherKit/Support/Uuid.hpp"

namespace tetherkit {

/// One presentation script. `modified` decides which copy wins a merge; `deleted` is a
/// tombstone that stays in the list so that the deletion reaches the other side.
class Script {
public:
    /// Seconds since 1970-01-01 00:00:00 UTC.
    using Seconds = double;

    Script(Uuid id, std::string name, std::vector<ScriptSlide> slides, Seconds modified, bool deleted);

    /// The current wall-clock time in seconds since 1970.
    static Seconds now();

    /// A script read from its JSON form: the stamp in milliseconds is kept exactly as received,
    /// unrounded, until the next local change.
    static Script decoded(Uuid id, std::string name, std::vector<ScriptSlide> slides,
                          double modifiedMilliseconds, bool deleted);

    Uuid id;
    std::string name;
    std::vector<ScriptSlide> slides;
    bool deleted = false;

    /// The stamp in seconds.
    Seconds modified() const { return modifiedMilliseconds_ / 1000.0; }
    /// Stores the stamp rounded to the nearest whole millisecond, halves away from zero.
    void setModified(Seconds seconds);
    /// The stamp as held: milliseconds, whole unless it was decoded with a fraction.
    double modifiedMilliseconds() const { return modifiedMilliseconds_; }

    /// Sum of the planned minutes of the slides that are not hidden.
    double totalMinutes() const;

    /// Field by field: the stamps exactly, the slide lists position by position.
    friend bool operator==(const Script& a, const Script& b);

private:
    Script() = default;
    // Kept in milliseconds so that a decoded value is written back bit for bit.
    double modifiedMilliseconds_ = 0;
};

}  // namespace tetherkit

template <>
struct std::hash<tetherkit::Script> {
    std::size_t operator()(const tetherkit::Script& script) const noexcept;
};
