#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "TetherKit/Protocol/AudienceSlides.hpp"
#include "TetherKit/Protocol/QuizCommand.hpp"
#include "TetherKit/Protocol/TaggedUnion.hpp"
#include "TetherKit/Protocol/Wire.hpp"

namespace tetherkit {

/// One step of the features that involve the audience: QR card, questions, polls, slide
/// sharing, reactions, the quiz and caption translations.
class AudienceCommand : public TaggedUnion<AudienceCommand> {
public:
    /// Shows or hides the QR code of the audience page.
    struct ShowQR {
        static constexpr std::string_view caseName = "showQR";
        bool value{};
        static constexpr auto fields() { return std::tuple{wire::field("_0", &ShowQR::value)}; }
    };
    /// Shows the audience question with this identifier; without one, no question is shown.
    struct ShowQuestion {
        static constexpr std::string_view caseName = "showQuestion";
        std::optional<std::string> id;
        static constexpr auto fields() { return std::tuple{wire::field("id", &ShowQuestion::id)}; }
    };
    /// Dismisses the audience question with this identifier.
    struct DismissQuestion {
        static constexpr std::string_view caseName = "dismissQuestion";
        std::string id;
        static constexpr auto fields() { return std::tuple{wire::field("id", &DismissQuestion::id)}; }
    };
    /// Starts a poll with this question and these options, in this order.
    struct StartPoll {
        static constexpr std::string_view caseName = "startPoll";
        std::string question;
        std::vector<std::string> options;
        static constexpr auto fields() {
            return std::tuple{wire::field("question", &StartPoll::question), wire::field("options", &StartPoll::options)};
        }
    };
    /// Shows or hides the poll's results.
    struct ShowPollResults {
        static constexpr std::string_view caseName = "showPollResults";
        bool value{};
        static constexpr auto fields() { return std::tuple{wire::field("_0", &ShowPollResults::value)}; }
    };
    /// Ends the poll.
    struct EndPoll {
        static constexpr std::string_view caseName = "endPoll";
        static constexpr auto fields() { return std::tuple{}; }
    };
    /// The slide-sharing settings of the audience page.
    struct Slides {
        static constexpr std::string_view caseName = "slides";
        AudienceSlides value;
        static constexpr auto fields() { return std::tuple{wire::field("_0", &Slides::value)}; }
    };
    /// Switches the audience's emoji reactions on or off.
    struct Reactions {
        static constexpr std::string_view caseName = "reactions";
        bool value{};
        static constexpr auto fields() { return std::tuple{wire::field("_0", &Reactions::value)}; }
    };
    /// A quiz step.
    struct Quiz {
        static constexpr std::string_view caseName = "quiz";
        QuizCommand value;
        static constexpr auto fields() { return std::tuple{wire::field("_0", &Quiz::value)}; }
    };
    /// The current caption translated into this language.
    struct CaptionTranslation {
        static constexpr std::string_view caseName = "captionTranslation";
        std::string language;
        std::string text;
        static constexpr auto fields() {
            return std::tuple{wire::field("language", &CaptionTranslation::language),
                              wire::field("text", &CaptionTranslation::text)};
        }
    };
    /// The caption's source language and the languages no translation can be made for.
    struct TranslationInfo {
        static constexpr std::string_view caseName = "translationInfo";
        std::string source;
        std::vector<std::string> unavailable;
        static constexpr auto fields() {
            return std::tuple{wire::field("source", &TranslationInfo::source),
                              wire::field("unavailable", &TranslationInfo::unavailable)};
        }
    };

    using Payload = std::variant<ShowQR, ShowQuestion, DismissQuestion, StartPoll, ShowPollResults, EndPoll, Slides,
                                 Reactions, Quiz, CaptionTranslation, TranslationInfo>;
    enum class Case {
        showQR,
        showQuestion,
        dismissQuestion,
        startPoll,
        showPollResults,
        endPoll,
        slides,
        reactions,
        quiz,
        captionTranslation,
        translationInfo
    };
    static constexpr std::string_view typeName = "AudienceCommand";

    template <class T>
        requires wire::Alternative<T, Payload>
    AudienceCommand(T payload) : payload_(std::move(payload)) {}

    Case kind() const noexcept { return static_cast<Case>(payload_.index()); }
    const Payload& payload() const noexcept { return payload_; }

    friend bool operator==(const AudienceCommand& a, const AudienceCommand& b);

private:
    Payload payload_;
};

}  // namespace tetherkit
