#pragma once

#include <optional>
#include <string>

namespace brindlecue {

/// Runs a script in the scripting language of the presentation applications and returns the
/// text of its result. Linux has no such applications, so the stand-in there answers nothing,
/// which every caller already treats as "the application did not answer"; tests inject a fake
/// that plays the applications' answers.
class ScriptRunner {
public:
    virtual ~ScriptRunner() = default;

    /// The text of the script's result; none when the script could not be run, reported an
    /// error or gave no text.
    virtual std::optional<std::string> run(const std::string& source) = 0;
};

}  // namespace brindlecue
