#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>

#include "TetherKit/Protocol/Wire.hpp"

namespace tetherkit {

/// One player in a quiz ranking.
struct QuizEntry {
    std::string name;
    std::int64_t score{};

    static constexpr auto fields() {
        return std::tuple{wire::field("name", &QuizEntry::name), wire::field("score", &QuizEntry::score)};
    }
    friend bool operator==(const QuizEntry& a, const QuizEntry& b) { return wire::equal(a, b); }
};

}  // namespace tetherkit

/// Hashes the name, then the score; names that are canonically equivalent hash alike, as they
/// compare equal.
template <>
struct std::hash<tetherkit::QuizEntry> {
    std::size_t operator()(const tetherkit::QuizEntry& entry) const;
};
