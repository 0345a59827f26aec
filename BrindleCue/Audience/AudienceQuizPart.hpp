#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "BrindleCue/Audience/Http/AudienceHTTP.hpp"
#include "TetherKit/Protocol/QuizCommand.hpp"

namespace brindlecue {

/// What the live features hand to the quiz: its commands, its two routes ("/quiz/join" and
/// "/quiz/answer") and its part of the state document. Without a quiz, the routes are not
/// found, the state's "quiz" is null and quiz commands are ignored.
class AudienceQuizPart {
public:
    virtual ~AudienceQuizPart() = default;
    virtual void handleCommand(const tetherkit::QuizCommand& command) = 0;
    virtual AudienceHTTPResponse handleRequest(const AudienceHTTPRequest& request) = 0;
    /// The visitor's "quiz" object, or none for null.
    virtual std::optional<nlohmann::json> stateJSON(const std::string& visitor) = 0;
    /// True while the quiz is in its idle phase.
    virtual bool isIdle() const = 0;
};

}  // namespace brindlecue
