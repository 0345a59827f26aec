#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "TetherKit/Protocol/QuizEntry.hpp"
#include "TetherKit/Protocol/TextEnumeration.hpp"
#include "TetherKit/Protocol/Wire.hpp"

namespace tetherkit {

/// The state of the quiz, as the computer reports it to the phone.
struct QuizStatus {
    enum class Phase { idle, lobby, question, reveal, podium };

    Phase phase{};
    /// The current question's identifier; empty without a question.
    std::string questionID;
    /// Players who joined.
    std::int64_t players{};
    /// Answers to the current question.
    std::int64_t answered{};
    /// Answers per option of the current question, in option order.
    std::vector<std::int64_t> counts;
    /// The leading players, best first.
    std::vector<QuizEntry> top;

    static constexpr auto fields() {
        return std::tuple{wire::field("phase", &QuizStatus::phase),     wire::field("questionID", &QuizStatus::questionID),
                          wire::field("players", &QuizStatus::players), wire::field("answered", &QuizStatus::answered),
                          wire::field("counts", &QuizStatus::counts),   wire::field("top", &QuizStatus::top)};
    }
    friend bool operator==(const QuizStatus& a, const QuizStatus& b) { return wire::equal(a, b); }
};

template <>
struct RawValues<QuizStatus::Phase> {
    static constexpr std::array<std::string_view, 5> texts{"idle", "lobby", "question", "reveal", "podium"};
    static constexpr bool enumerable = false;
};

}  // namespace tetherkit
