#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "TetherKit/Protocol/Wire.hpp"

namespace tetherkit {

/// One quiz question as the phone sends it; the message layer does not validate it.
struct QuizAsk {
    std::string id;
    /// The question's position in the quiz (shown as its number).
    std::int64_t index{};
    /// The number of questions in the quiz.
    std::int64_t count{};
    std::string text;
    /// The answer options, in display order.
    std::vector<std::string> options;
    /// Position of the correct option in `options`, from 0.
    std::int64_t correct{};
    /// Time allowed for answering, in seconds.
    std::int64_t seconds{};

    static constexpr auto fields() {
        return std::tuple{wire::field("id", &QuizAsk::id),           wire::field("index", &QuizAsk::index),
                          wire::field("count", &QuizAsk::count),     wire::field("text", &QuizAsk::text),
                          wire::field("options", &QuizAsk::options), wire::field("correct", &QuizAsk::correct),
                          wire::field("seconds", &QuizAsk::seconds)};
    }
    friend bool operator==(const QuizAsk& a, const QuizAsk& b) { return wire::equal(a, b); }
};

}  // namespace tetherkit
