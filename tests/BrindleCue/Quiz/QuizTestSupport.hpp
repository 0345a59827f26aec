#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BrindleCue/Quiz/AudienceQuiz.hpp"
#include "TetherKit/Protocol/QuizCommand.hpp"

namespace brindlecue::testing {

/// Records what the game asks of its overlay.
struct FakeQuizOverlay final : QuizOverlayPort {
    struct Call {
        std::string how;  // "animate", "apply" or "hide"
        std::optional<QuizOverlayUpdate> update;
    };
    std::vector<Call> calls;

    void animate(const QuizOverlayUpdate& update) override { calls.push_back({"animate", update}); }
    void apply(const QuizOverlayUpdate& update) override { calls.push_back({"apply", update}); }
    void hide() override { calls.push_back({"hide", std::nullopt}); }

    /// The calls as short words, "animate:lobby", "apply:addPlayer", "hide".
    std::vector<std::string> words() const {
        // Indexed by the update variant's index(), so the words must stand in the order of its
        // alternatives; a new alternative needs its word here.
        static const char* const names[] = {"lobby", "question", "reveal", "podium", "addPlayer", "answered"};
        std::vector<std::string> out;
        for (const auto& call : calls)
            out.push_back(call.update ? call.how + ":" + names[call.update->value.index()] : call.how);
        return out;
    }
    // Hands over the calls so far and leaves the record empty, so the next check sees later calls
    // only.
    std::vector<Call> take() { return std::exchange(calls, {}); }
};

inline tetherkit::QuizCommand openCommand(std::string title) { return tetherkit::QuizCommand::Open{std::move(title)}; }

inline tetherkit::QuizAsk question(std::string id, std::vector<std::string> options = {"A", "B", "C", "D"},
                                   std::int64_t correct = 0, std::int64_t seconds = 10,
                                   std::string text = "Qual é a capital?") {
    return tetherkit::QuizAsk{std::move(id), 1, 3, std::move(text), std::move(options), correct, seconds};
}

inline tetherkit::QuizCommand askCommand(tetherkit::QuizAsk ask) { return tetherkit::QuizCommand::Ask{std::move(ask)}; }

}  // namespace brindlecue::testing
