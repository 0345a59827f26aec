#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "TetherKit/Protocol/QuizAsk.hpp"
#include "TetherKit/Protocol/TaggedUnion.hpp"
#include "TetherKit/Protocol/Wire.hpp"

namespace tetherkit {

/// One step of the quiz, sent by the phone inside an audience command.
class QuizCommand : public TaggedUnion<QuizCommand> {
public:
    /// Opens a quiz with this title; players may join.
    struct Open {
        static constexpr std::string_view caseName = "open";
        std::string title;
        static constexpr auto fields() { return std::tuple{wire::field("title", &Open::title)}; }
    };
    /// Asks this question.
    struct Ask {
        static constexpr std::string_view caseName = "ask";
        QuizAsk value;
        static constexpr auto fields() { return std::tuple{wire::field("_0", &Ask::value)}; }
    };
    /// Ends the question and reveals the correct answer.
    struct Reveal {
        static constexpr std::string_view caseName = "reveal";
        static constexpr auto fields() { return std::tuple{}; }
    };
    /// Shows the podium.
    struct Podium {
        static constexpr std::string_view caseName = "podium";
        static constexpr auto fields() { return std::tuple{}; }
    };
    /// Closes the quiz.
    struct Close {
        static constexpr std::string_view caseName = "close";
        static constexpr auto fields() { return std::tuple{}; }
    };

    using Payload = std::variant<Open, Ask, Reveal, Podium, Close>;
    enum class Case { open, ask, reveal, podium, close };
    static constexpr std::string_view typeName = "QuizCommand";

    template <class T>
        requires wire::Alternative<T, Payload>
    QuizCommand(T payload) : payload_(std::move(payload)) {}

    Case kind() const noexcept { return static_cast<Case>(payload_.index()); }
    const Payload& payload() const noexcept { return payload_; }

    friend bool operator==(const QuizCommand& a, const QuizCommand& b);

private:
    Payload payload_;
};

}  // namespace tetherkit
