#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "BrindleCue/Audience/AudienceJSON.hpp"
#include "BrindleCue/Audience/AudienceQuizPart.hpp"
#include "BrindleCue/Platform/MainTimers.hpp"
#include "BrindleCue/Quiz/QuizOverlayPort.hpp"
#include "TetherKit/Protocol/QuizStatus.hpp"
#include "TetherKit/Protocol/TetherMessage.hpp"
#include "TetherKit/Support/Clock.hpp"

namespace brindlecue {

/// The limits of `AudienceQuiz`, each with its usual value.
struct AudienceQuizOptions {
    /// The question's clock ends it this long after its time is up.
    tetherkit::Clock::Duration clockGrace = std::chrono::milliseconds(400);
    /// Answers later than this after the question's time are refused as late.
    tetherkit::Clock::Duration lateLimit = std::chrono::milliseconds(500);
    /// Once every player answered, the question is revealed this much later.
    tetherkit::Clock::Duration allAnsweredDelay = std::chrono::milliseconds(800);
    /// Unforced status messages to the phone are at least this far apart.
    tetherkit::Clock::Duration statusInterval = std::chrono::milliseconds(300);
    std::size_t playerLimit = 3000;
};

/// The live multiple-choice quiz the presenter runs from the phone: phases, joins, answers,
/// scoring, ranking, the status for the phone and each visitor's view of the game. Plain logic
/// on the GUI thread: time comes from the injected clock, delays from the injected timers, and
/// the room sees the game through the overlay port.
class AudienceQuiz final : public AudienceQuizPart {
public:
    using Phase = tetherkit::QuizStatus::Phase;
    using TimePoint = tetherkit::Clock::TimePoint;
    using Options = AudienceQuizOptions;

    struct Player {
        /// The unique nickname.
        std::string name;
        /// 1 for the first player of a game, 2 for the second, and so on.
        std::int64_t order = 0;
        /// Points over every revealed question of this game.
        std::int64_t score = 0;
        /// Seconds summed over the correct answers.
        double fastTime = 0;
        /// Points of the last revealed question.
        std::int64_t last = 0;
        bool lastCorrect = false;
        /// `name` as nicknames are compared (kept so a join need not recompute it for everyone).
        std::string nameKey;
    };
    struct Answer {
        std::int64_t option = 0;
        /// Seconds after the question started.
        double time = 0;
    };

    AudienceQuiz(const tetherkit::Clock& clock, MainTimers& timers, QuizOverlayPort& overlay, Options options = {});

    /// How the status reaches the phones; unset, it is dropped.
    std::function<void(const tetherkit::TetherMessage&)> send;

    // The live features' hand-over.
    void handleCommand(const tetherkit::QuizCommand& command) override;
    AudienceHTTPResponse handleRequest(const AudienceHTTPRequest& request) override;
    std::optional<Json> stateJSON(const std::string& visitor) override;
    bool isIdle() const override { return phase_ == Phase::idle; }

    /// Ends the running question: scores it, ranks the players, shows the reveal and sends the
    /// status. Nothing outside a question.
    void reveal();
    /// `reveal` when the current question has this id.
    void revealIfCurrent(const std::string& questionID);
    /// Sends the status at once when forced or when the last one is old enough; otherwise once,
    /// at the end of the interval, with the state of that moment.
    void publishStatus(bool force);

    tetherkit::QuizStatus status() const;
    /// Answers per option of the current question; empty without a question.
    std::vector<std::int64_t> answerCounts() const;

    /// Visitor ids from first to last place: score, then the summed time of the correct
    /// answers, then the join order.
    static std::vector<std::string> sortByRank(const std::map<std::string, Player>& players);
    /// 500 to 1,000 points for a correct answer after `time` of `seconds`; 0 for a wrong one.
    static std::int64_t points(bool correct, double time, std::int64_t seconds);
    /// `nickname` when no other player has it (compared as `nicknameKey`), otherwise the first
    /// free one of "nickname 2", "nickname 3", …
    std::string uniqueName(const std::string& nickname, const std::string& visitor) const;

    Phase phase() const { return phase_; }
    const std::string& title() const { return title_; }
    const std::map<std::string, Player>& players() const { return players_; }
    std::int64_t joined() const { return joined_; }
    std::int64_t round() const { return round_; }
    const std::optional<tetherkit::QuizAsk>& ask() const { return ask_; }
    TimePoint startedAt() const { return startedAt_; }
    const std::map<std::string, Answer>& answers() const { return answers_; }
    const std::map<std::string, std::int64_t>& ranks() const { return ranks_; }
    const std::vector<tetherkit::QuizEntry>& top() const { return top_; }
    bool clockRunning() const { return static_cast<bool>(clock_); }

private:
    void open(const std::string& title);
    void askQuestion(const tetherkit::QuizAsk& question);
    void podium();
    void close();
    void stopClock() { clock_.cancel(); }
    void sendStatus();
    AudienceHTTPResponse join(const std::string& visitor, const Json& body);
    AudienceHTTPResponse answer(const std::string& visitor, const Json& body);
    double elapsedSeconds() const;

    const tetherkit::Clock& time_;
    MainTimers& timers_;
    QuizOverlayPort& overlay_;
    Options options_;

    Phase phase_ = Phase::idle;
    std::string title_;
    std::map<std::string, Player> players_;
    std::int64_t joined_ = 0;
    std::int64_t round_ = 0;
    std::optional<tetherkit::QuizAsk> ask_;
    /// Counts accepted questions since the start, never reset: a delayed reveal never meets a
    /// question asked after it, and the pages see each ask as its own (the state's "askCount").
    std::uint64_t askGeneration_ = 0;
    TimePoint startedAt_;
    std::map<std::string, Answer> answers_;
    std::map<std::string, std::int64_t> ranks_;
    std::vector<tetherkit::QuizEntry> top_;
    MainTimers::Handle clock_;
    MainTimers::Handle allAnswered_;
    std::uint64_t allAnsweredGeneration_ = 0;
    bool statusPending_ = false;
    std::optional<TimePoint> lastStatus_;  // none: the distant past
    MainTimers::Handle statusSend_;
};

}  // namespace brindlecue
