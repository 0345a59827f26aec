/*
 * Runs a live quiz as a state machine: commands move it from idle to lobby, question, reveal and
 * podium, while visitors join and answer through HTTP requests. Answers are only collected during
 * a question; reveal() turns them into scores, ranks and the top list, which the overlay, the
 * status messages and the visitors' JSON then read. A question ends by command, by its clock, or
 * shortly after everyone has answered. No method here takes a lock and the timers fire on the GUI
 * thread, so commands and requests must run there too.
 */
#include "BrindleCue/Quiz/AudienceQuiz.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>

#include "BrindleCue/Quiz/QuizText.hpp"
#include "TetherKit/Support/Text.hpp"

namespace brindlecue {

namespace text = tetherkit::text;
using tetherkit::QuizAsk;
using tetherkit::QuizCommand;
using tetherkit::QuizEntry;
using tetherkit::QuizStatus;

namespace {

constexpr std::size_t titleLimit = 80;
constexpr std::size_t questionLimit = 240;
constexpr std::size_t optionLimit = 80;
constexpr std::size_t nicknameLimit = 20;
// Options past the fourth are dropped before the correct index is checked, so a question whose
// correct option is the fifth is refused.
constexpr std::size_t optionsKept = 4;
constexpr std::size_t visitorLimit = 64;
constexpr std::int64_t fewestSeconds = 5;
constexpr std::int64_t mostSeconds = 60;

// The enumerator's value is the index into the table, so the phases must count from zero in the
// same order as the texts.
std::string_view phaseName(QuizStatus::Phase phase) {
    return tetherkit::RawValues<QuizStatus::Phase>::texts[static_cast<std::size_t>(phase)];
}

double seconds(tetherkit::Clock::Duration duration) { return std::chrono::duration<double>(duration).count(); }

/// The quiz's option: any finite number, its fraction cut toward zero, within 64 bits.
std::optional<std::int64_t> optionValue(const Json& value) {
    // Unsigned values must be tested first, because is_number_integer() is true for them as well
    // and a value above the signed maximum would then be converted without this range check.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (!value.is_number_float()) return std::nullopt;
    const double number = value.get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    // Cutting comes before the range test, so 2.9 gives option 2 and -0.5 gives option 0, while
    // -1.0 stays negative and is refused by answer().
    const double cut = std::trunc(number);
    // [-2^63, 2^63): both ends are exact doubles.
    if (cut < -9223372036854775808.0 || cut >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(cut);
}

/// The visitor id of a request body: a string of 1 to 64 characters, else none.
std::optional<std::string> visitorOf(const Json& body) {
    auto found = body.find("v");
    if (found == body.end() || !found->is_string()) return std::nullopt;
    const auto& value = found->get_ref<const std::string&>();
    // The length is counted in graphemes, not bytes. The id is then normalized to NFC because it
    // is the key of players_ and answers_; stateJSON() normalizes its argument the same way, or a
    // visitor could miss their own entry.
    if (value.empty() || text::graphemeCount(value) > visitorLimit) return std::nullopt;
    return text::nfc(value);
}

}  // namespace

// startedAt_ gets a first value only so that it is never unset; askQuestion() overwrites it before
// the question phase, the one phase in which elapsed time is read.
AudienceQuiz::AudienceQuiz(const tetherkit::Clock& clock, MainTimers& timers, QuizOverlayPort& overlay, Options options)
    : time_(clock), timers_(timers), overlay_(overlay), options_(options), startedAt_(clock.now()) {}

// ---- commands ----

void AudienceQuiz::handleCommand(const QuizCommand& command) {
    // Only Open, Ask, Reveal, Podium and Close are acted on; another payload type would compile
    // and be ignored.
    std::visit(
        [this](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, QuizCommand::Open>) {
                open(payload.title);
            } else if constexpr (std::is_same_v<T, QuizCommand::Ask>) {
                askQuestion(payload.value);
            } else if constexpr (std::is_same_v<T, QuizCommand::Reveal>) {
                // Does nothing outside the question phase, so it cannot be relied on to send the
                // status itself.
                reveal();
                publishStatus(true);  // the phone always hears back, in every phase
            } else if constexpr (std::is_same_v<T, QuizCommand::Podium>) {
                podium();
            } else if constexpr (std::is_same_v<T, QuizCommand::Close>) {
                close();
            }
        },
        command.payload());
}

void AudienceQuiz::open(const std::string& title) {
    // A running question is abandoned without a reveal.
    stopClock();
    phase_ = Phase::lobby;
    // The round number is never reset, so a visitor's page sees a different "round" after each
    // opening even if the title is the same.
    round_ += 1;
    title_ = cleanQuizText(title, titleLimit);
    players_.clear();
    // Join order restarts with each game, since it only breaks ties among the current players.
    joined_ = 0;
    ask_.reset();
    answers_.clear();
    ranks_.clear();
    top_.clear();
    overlay_.animate({QuizOverlayUpdate::ShowLobby{title_}});
    publishStatus(true);
}

// Checks and cleans the question completely before touching any state. A refused question
// therefore leaves a running one, its answers and its clock as they were, and sends no status. A
// valid one replaces a running question without scoring it.
void AudienceQuiz::askQuestion(const QuizAsk& question) {
    if (phase_ == Phase::idle) return;
    std::vector<std::string> options;
    for (std::size_t i = 0; i < question.options.size() && i < optionsKept; ++i)
        options.push_back(cleanQuizText(question.options[i], optionLimit));
    std::string questionText = cleanQuizText(question.text, questionLimit);
    const auto optionCount = static_cast<std::int64_t>(options.size());
    if (optionCount < 2 || question.correct < 0 || question.correct >= optionCount || questionText.empty()) return;

    QuizAsk cleaned = question;
    cleaned.text = std::move(questionText);
    cleaned.options = std::move(options);
    // The time is forced into 5 to 60 seconds: 3 becomes 5 and 90 becomes 60. The lower bound also
    // keeps points() from dividing by zero.
    cleaned.seconds = std::clamp(question.seconds, fewestSeconds, mostSeconds);
    ask_ = std::move(cleaned);
    // Tells this ask from an earlier one with the same id, both for the pending all-answered
    // reveal and for the visitors' pages.
    askGeneration_ += 1;
    answers_.clear();
    // reveal() only updates players who answered, so without this reset a player who skips the
    // question would still show the points of the previous one.
    for (auto& [visitor, player] : players_) {
        player.last = 0;
        player.lastCorrect = false;
    }
    startedAt_ = time_.now();
    phase_ = Phase::question;
    stopClock();
    // The reveal comes clockGrace after the question's own time: with 20 seconds and a grace of 2,
    // at 22 seconds. Answers still in transit can arrive in that gap. The handle in clock_ cancels
    // the task when it is replaced or destroyed, which is what lets the task capture this.
    clock_ = timers_.after(tetherkit::seconds(static_cast<double>(ask_->seconds)) + options_.clockGrace,
                           [this] { reveal(); });
    overlay_.animate(
        {QuizOverlayUpdate::ShowQuestion{*ask_, startedAt_, static_cast<std::int64_t>(players_.size())}});
    publishStatus(true);
}

void AudienceQuiz::podium() {
    if (phase_ == Phase::idle) return;
    // Scores a running question first; otherwise its points would be missing from the podium,
    // because top_ is only rebuilt in reveal().
    if (phase_ == Phase::question) reveal();
    stopClock();
    phase_ = Phase::podium;
    overlay_.animate({QuizOverlayUpdate::ShowPodium{top_}});
    publishStatus(true);
}

void AudienceQuiz::close() {
    stopClock();
    // Players, ranks and the top list stay in memory until the next open(), but in this phase
    // handleRequest() refuses everything and stateJSON() gives none.
    phase_ = Phase::idle;
    ask_.reset();
    answers_.clear();
    overlay_.hide();
    publishStatus(true);
}

// ---- reveal and scoring ----

std::int64_t AudienceQuiz::points(bool correct, double time, std::int64_t questionSeconds) {
    if (!correct) return 0;
    // A correct answer earns 500 points plus up to 500 for speed. With a 20 second question, an
    // answer after 5 seconds has a share of 0.75 and wins 875. The share stops at zero, so a
    // correct answer in the grace time still wins 500.
    const double share = std::max(0.0, 1.0 - time / static_cast<double>(questionSeconds));
    return static_cast<std::int64_t>(std::round(500.0 + 500.0 * share));  // halves away from zero
}

// Ranks by higher score, then by less total time over correct answers, then by earlier joining.
// Join numbers are unique within a game, so no two players tie and the result does not depend on
// the sort being stable. The rows point into the map, which must not change while they are in use.
std::vector<std::string> AudienceQuiz::sortByRank(const std::map<std::string, Player>& players) {
    std::vector<std::pair<const std::string*, const Player*>> rows;
    rows.reserve(players.size());
    for (const auto& [visitor, player] : players) rows.emplace_back(&visitor, &player);
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        const Player& x = *a.second;
        const Player& y = *b.second;
        if (x.score != y.score) return x.score > y.score;
        if (x.fastTime != y.fastTime) return x.fastTime < y.fastTime;
        return x.order < y.order;
    });
    std::vector<std::string> ranked;
    ranked.reserve(rows.size());
    for (const auto& row : rows) ranked.push_back(*row.first);
    return ranked;
}

void AudienceQuiz::reveal() {
    // The command, the clock, the all-answered timer and podium() can all end the same question.
    // The first one changes the phase, so later calls stop here and no answer is scored twice.
    if (phase_ != Phase::question || !ask_) return;
    stopClock();
    phase_ = Phase::reveal;
    for (const auto& [visitor, given] : answers_) {
        auto player = players_.find(visitor);
        if (player == players_.end()) continue;
        const bool correct = given.option == ask_->correct;
        const auto won = points(correct, given.time, ask_->seconds);
        player->second.score += won;
        player->second.last = won;
        player->second.lastCorrect = correct;
        // Only correct answers add time, so a slow wrong answer does not worsen a player's
        // tie-break.
        if (correct) player->second.fastTime += given.time;
    }
    const auto ranked = sortByRank(players_);
    ranks_.clear();
    top_.clear();
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        // Ranks start at 1, which leaves 0 free for players without a rank in stateJSON().
        ranks_[ranked[i]] = static_cast<std::int64_t>(i + 1);
        if (i < 5) {
            const Player& player = players_.at(ranked[i]);
            top_.push_back(QuizEntry{player.name, player.score});
        }
    }
    overlay_.animate({QuizOverlayUpdate::ShowReveal{answerCounts(), top_, static_cast<std::int64_t>(answers_.size())}});
    publishStatus(true);
}

// Does nothing when no question is held or another id is current, so a delayed call cannot end a
// different question.
void AudienceQuiz::revealIfCurrent(const std::string& questionID) {
    if (ask_ && text::canonicallyEqual(ask_->id, questionID)) reveal();
}

std::vector<std::int64_t> AudienceQuiz::answerCounts() const {
    if (!ask_) return {};
    // Every option gets a slot, also when nobody chose it: with four options and the answers 1, 1
    // and 3, the result is 0, 2, 0, 1.
    std::vector<std::int64_t> counts(ask_->options.size(), 0);
    for (const auto& [visitor, given] : answers_)
        if (given.option >= 0 && given.option < static_cast<std::int64_t>(counts.size()))
            counts[static_cast<std::size_t>(given.option)] += 1;
    return counts;
}

// ---- status ----

QuizStatus AudienceQuiz::status() const {
    QuizStatus result;
    result.phase = phase_;
    result.questionID = ask_ ? ask_->id : std::string();
    result.players = static_cast<std::int64_t>(players_.size());
    result.answered = static_cast<std::int64_t>(answers_.size());
    // Counts and the top list are left out while the question is open, so a status sent then shows
    // how many answered but not what they chose.
    if (phase_ == Phase::reveal || phase_ == Phase::podium) {
        result.counts = answerCounts();
        result.top = top_;
    }
    return result;
}

void AudienceQuiz::sendStatus() {
    if (send) send(tetherkit::message::QuizStatus{status()});
}

// Limits how often the status goes out when many visitors join or answer at once. Forced calls,
// made on phase changes, skip the limit but still restart the interval.
void AudienceQuiz::publishStatus(bool force) {
    const auto now = time_.now();
    // Before the first send the interval counts as already passed, so that send is immediate.
    const auto elapsed = lastStatus_ ? now - *lastStatus_ : options_.statusInterval;
    if (force || elapsed >= options_.statusInterval) {
        lastStatus_ = now;
        sendStatus();
        return;
    }
    if (statusPending_) return;  // the scheduled send carries the newest state
    // The send is put off for the rest of the interval: with an interval of 500 ms and the last
    // send 200 ms ago, it goes out in 300 ms. The status is built when the timer fires, so changes
    // made meanwhile are included.
    statusPending_ = true;
    // Not cancelled by a forced send: both go out.
    statusSend_ = timers_.after(options_.statusInterval - elapsed, [this] {
        statusPending_ = false;
        lastStatus_ = time_.now();
        sendStatus();
    });
}

// ---- routes ----

double AudienceQuiz::elapsedSeconds() const { return seconds(time_.now() - startedAt_); }

AudienceHTTPResponse AudienceQuiz::handleRequest(const AudienceHTTPRequest& request) {
    // A malformed body or visitor id gets 400 even when no quiz is open; only well-formed requests
    // learn that it is closed. Every path other than "/quiz/join" is treated as an answer.
    auto body = parseJSONObject(request.body);
    if (!body) return refusalAnswer(400, "bad");
    auto visitor = visitorOf(*body);
    if (!visitor) return refusalAnswer(400, "bad");
    if (phase_ == Phase::idle) return refusalAnswer(409, "closed");
    if (request.path == "/quiz/join") return join(*visitor, *body);
    return answer(*visitor, *body);
}

std::string AudienceQuiz::uniqueName(const std::string& nickname, const std::string& visitor) const {
    // One pass over the other players; each candidate is then one look-up.
    std::unordered_set<std::string_view> taken;
    taken.reserve(players_.size());
    // The visitor's own entry is skipped, so joining again under the same name keeps it instead of
    // adding a number. The views point at the players' stored keys, so players_ must not change
    // before the search ends.
    for (const auto& [id, player] : players_)
        if (id != visitor) taken.insert(player.nameKey);
    if (!taken.contains(nicknameKey(nickname))) return nickname;
    // Numbering starts at 2: if "Ann" and "Ann 2" are taken, the next one becomes "Ann 3".
    for (std::size_t n = 2;; ++n) {
        std::string candidate = nickname + " " + std::to_string(n);
        if (!taken.contains(nicknameKey(candidate))) return candidate;
    }
}

AudienceHTTPResponse AudienceQuiz::join(const std::string& visitor, const Json& body) {
    auto name = body.find("name");
    const std::string wanted =
        name != body.end() && name->is_string() ? name->get_ref<const std::string&>() : std::string();
    const std::string nickname = cleanQuizText(wanted, nicknameLimit);
    if (nickname.empty()) return refusalAnswer(400, "empty");
    auto known = players_.find(visitor);
    // The limit applies to new visitors only; someone already in a full game can still rename.
    if (known == players_.end() && players_.size() >= options_.playerLimit) return refusalAnswer(429, "full");
    std::string unique = uniqueName(nickname, visitor);
    if (known != players_.end()) {
        // A rename: the place in the game stays, and the screen keeps its chips.
        known->second.name = unique;
        known->second.nameKey = nicknameKey(unique);
    } else {
        joined_ += 1;
        Player player;
        player.name = unique;
        player.order = joined_;
        player.nameKey = nicknameKey(unique);
        players_.emplace(visitor, std::move(player));
        overlay_.apply({QuizOverlayUpdate::AddPlayer{unique, static_cast<std::int64_t>(players_.size())}});
    }
    publishStatus(false);
    return jsonAnswer(200, Json{{"ok", true}, {"name", unique}});
}

AudienceHTTPResponse AudienceQuiz::answer(const std::string& visitor, const Json& body) {
    if (phase_ != Phase::question || !ask_) return refusalAnswer(409, "closed");
    auto quoted = body.find("q");
    // An answer that names another question is refused as closed, so a late answer to the previous
    // question is not counted for the current one.
    if (quoted == body.end() || !quoted->is_string() ||
        !text::canonicallyEqual(quoted->get_ref<const std::string&>(), ask_->id))
        return refusalAnswer(409, "closed");
    if (!players_.contains(visitor)) return refusalAnswer(403, "join");
    auto given = body.find("option");
    const auto option = given == body.end() ? std::nullopt : optionValue(*given);
    if (!option || *option < 0 || *option >= static_cast<std::int64_t>(ask_->options.size()))
        return refusalAnswer(400, "bad");
    // The first answer stands. A repeated request gets a success reply with "already", and neither
    // the choice nor the time changes.
    if (answers_.contains(visitor)) return jsonAnswer(200, Json{{"ok", true}, {"already", true}});
    const double elapsed = elapsedSeconds();
    // The server's own clock decides, not a time sent by the visitor. With 20 seconds and a
    // lateLimit of 1, an answer at 20.4 seconds counts and one at 21.2 is refused.
    if (elapsed > static_cast<double>(ask_->seconds) + seconds(options_.lateLimit)) return refusalAnswer(409, "late");

    answers_[visitor] = Answer{*option, elapsed};
    overlay_.apply({QuizOverlayUpdate::SetAnswered{static_cast<std::int64_t>(answers_.size())}});
    publishStatus(false);
    // A handle stays true after its task has run, so this schedules at most one early reveal per
    // ask, also when someone joins and answers after the others were done.
    if (answers_.size() >= players_.size() && !(allAnswered_ && allAnsweredGeneration_ == askGeneration_)) {
        // The delayed reveal carries the question's generation as well as its id: the phone
        // may ask again with the same id meanwhile, and that new question must run its course.
        allAnsweredGeneration_ = askGeneration_;
        allAnswered_ = timers_.after(options_.allAnsweredDelay, [this, id = ask_->id, generation = askGeneration_] {
            if (generation == askGeneration_) revealIfCurrent(id);
        });
    }
    return okAnswer();
}

// ---- the visitor's view ----

std::optional<Json> AudienceQuiz::stateJSON(const std::string& visitorID) {
    if (phase_ == Phase::idle) return std::nullopt;
    Json quiz{{"phase", phaseName(phase_)},
              {"title", title_},
              {"players", static_cast<std::int64_t>(players_.size())},
              {"round", round_}};
    // Must match the form visitorOf() stores, since the look-ups below compare the keys exactly.
    const std::string visitor = text::nfc(visitorID);
    if (auto player = players_.find(visitor); player != players_.end()) {
        // Ranks are only computed at a reveal, so a player who joined after the last one, or
        // before the first, gets rank 0.
        auto rank = ranks_.find(visitor);
        quiz["me"] = Json{{"name", player->second.name},
                          {"score", player->second.score},
                          {"rank", rank == ranks_.end() ? std::int64_t{0} : rank->second},
                          {"last", player->second.last},
                          {"correct", player->second.lastCorrect}};
    }
    if ((phase_ == Phase::question || phase_ == Phase::reveal) && ask_) {
        std::int64_t remaining = 0;
        if (phase_ == Phase::question) {
            // Milliseconds left, cut to a whole number: 20 seconds with 12.3456 elapsed gives
            // 7654. During the grace time the value is negative and becomes 0, though answers may
            // still be accepted.
            const double left = (static_cast<double>(ask_->seconds) - elapsedSeconds()) * 1000.0;
            remaining = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::trunc(left)));
        }
        // "askCount" tells the pages one ask from the next, also when the phone asks again
        // under the same id: each ask empties the answers and restarts the clock.
        quiz["q"] = Json{{"id", ask_->id},
                         {"index", ask_->index},
                         {"count", ask_->count},
                         {"text", ask_->text},
                         {"options", ask_->options},
                         {"seconds", ask_->seconds},
                         {"remaining", remaining},
                         {"askCount", static_cast<std::int64_t>(askGeneration_)}};
        if (auto given = answers_.find(visitor); given != answers_.end()) quiz["answer"] = given->second.option;
        // The correct option and the counts are added only after the question has ended, so a page
        // cannot show them while others are still answering.
        if (phase_ == Phase::reveal) {
            quiz["correct"] = ask_->correct;
            quiz["counts"] = answerCounts();
        }
    }
    if (phase_ == Phase::reveal || phase_ == Phase::podium) {
        Json top = Json::array();
        for (const auto& entry : top_) top.push_back(Json{{"name", entry.name}, {"score", entry.score}});
        quiz["top"] = std::move(top);
    }
    return quiz;
}

}  // namespace brindlecue
