#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "TetherKit/Protocol/QuizAsk.hpp"
#include "TetherKit/Protocol/QuizEntry.hpp"
#include "TetherKit/Support/Clock.hpp"

namespace brindlecue {

/// One change the game makes to what the room sees of the quiz.
struct QuizOverlayUpdate {
    /// A new game: its title, no players yet.
    struct ShowLobby {
        std::string title;
        friend bool operator==(const ShowLobby&, const ShowLobby&) = default;
    };
    /// A new question, started at `startedAt`, with the number of players.
    struct ShowQuestion {
        tetherkit::QuizAsk ask;
        tetherkit::Clock::TimePoint startedAt;
        std::int64_t players = 0;
        friend bool operator==(const ShowQuestion&, const ShowQuestion&) = default;
    };
    /// The end of a question: answers per option, the top 5 and the number of answers.
    struct ShowReveal {
        std::vector<std::int64_t> counts;
        std::vector<tetherkit::QuizEntry> top;
        std::int64_t answered = 0;
        friend bool operator==(const ShowReveal&, const ShowReveal&) = default;
    };
    /// The podium for the ranking of the last reveal.
    struct ShowPodium {
        std::vector<tetherkit::QuizEntry> top;
        friend bool operator==(const ShowPodium&, const ShowPodium&) = default;
    };
    /// A player joined; the number of players after the join.
    struct AddPlayer {
        std::string name;
        std::int64_t players = 0;
        friend bool operator==(const AddPlayer&, const AddPlayer&) = default;
    };
    /// The number of answers to the current question.
    struct SetAnswered {
        std::int64_t answered = 0;
        friend bool operator==(const SetAnswered&, const SetAnswered&) = default;
    };

    std::variant<ShowLobby, ShowQuestion, ShowReveal, ShowPodium, AddPlayer, SetAnswered> value;

    friend bool operator==(const QuizOverlayUpdate&, const QuizOverlayUpdate&) = default;
};

/// How the game reaches its on-screen overlay. GUI thread only.
class QuizOverlayPort {
public:
    virtual ~QuizOverlayPort() = default;
    /// Applies the update with the overlay's animation, showing the overlay first when hidden.
    virtual void animate(const QuizOverlayUpdate& update) = 0;
    /// Applies the update to what is shown, without ever showing a hidden overlay (joins and
    /// answers).
    virtual void apply(const QuizOverlayUpdate& update) = 0;
    /// Fades the overlay out; its content goes at once.
    virtual void hide() = 0;
};

}  // namespace brindlecue
