/*
 * Answers audience requests and applies the phone's commands, both on the GUI thread. A request
 * goes from the server's handler to route, which serves the page, the state document, questions
 * and votes itself and offers what is left to live_. A command enters through handle, which makes
 * sure a server exists before acting. Both paths work on the same stored questions and current
 * poll, and their effects leave as messages through deliver and as changes to overlay_. Poll
 * counts sent as messages are spaced out by a timer, while the overlay is updated with each
 * counted vote.
 */
#include "BrindleCue/Audience/AudienceHub.hpp"

#include <algorithm>

#include "BrindleCue/Platform/MainThread.hpp"
#include "BrindleCue/Audience/AudienceLive.hpp"
#include "BrindleCue/Audience/AudienceText.hpp"
#include "TetherKit/Support/Json.hpp"
#include "TetherKit/Support/Text.hpp"
#include "TetherKit/Support/Uuid.hpp"

namespace brindlecue {

namespace text = tetherkit::text;
namespace message = tetherkit::message;
using tetherkit::AudienceCommand;

AudienceHub::AudienceHub(const tetherkit::Clock& clock, MainTimers& timers, AudienceOverlay& overlay,
                         AudienceLive& live, std::function<std::optional<std::string>()> localIPv4Address,
                         std::function<std::shared_ptr<const std::string>()> page, Options options, QObject* parent)
    : QObject(parent),
      clock_(clock),
      timers_(timers),
      overlay_(overlay),
      live_(live),
      localIPv4Address_(std::move(localIPv4Address)),
      page_(std::move(page)),
      options_(std::move(options)) {
    live_.attach([this](const tetherkit::TetherMessage& message) { deliver(message); }, &overlay_);
}

AudienceHub::~AudienceHub() {
    if (server_) server_->stop();
}

void AudienceHub::deliver(const tetherkit::TetherMessage& message) {
    if (send) send(message);
}

// ---- server and address ----

void AudienceHub::start() {
    if (!server_) {
        // Each request hops to the GUI thread for routing, the requests of a busy moment in
        // one event; a hub that is gone drops them, and the connections' deadline closes them.
        auto handler = [batch = MainBatch(this)](AudienceHTTPRequest request, AudienceHTTPServer::Respond respond) {
            batch.post([request = std::move(request), respond = std::move(respond)](AudienceHub& hub) {
                respond(hub.route(request));
            });
        };
        server_ = AudienceHTTPServer::create(options_.server, std::move(handler));
        // The callbacks stored in the server hold it weakly, because a strong pointer there would
        // make the server keep itself alive. The pointer also identifies the sender: a report from
        // a server that has since been replaced does not match server_ and is ignored.
        std::weak_ptr<AudienceHTTPServer> made = server_;
        server_->onReady = [main = MainReceiver(this), made](std::uint16_t port) {
            main.post([made, port](AudienceHub& hub) {
                if (hub.server_ == made.lock()) hub.serverReady(port);
            });
        };
        server_->onFailed = [main = MainReceiver(this), made] {
            main.post([made](AudienceHub& hub) {
                if (hub.server_ == made.lock()) hub.serverFailed();
            });
        };
        server_->start();
        return;
    }
    if (!port_) return;  // still starting: the address follows when it is ready
    deliver(message::AudienceInfo{audienceAddress()});
}

void AudienceHub::serverReady(std::uint16_t port) {
    // The port is stored first because audienceAddress reads it; otherwise the message and the
    // overlay would carry the fallback port.
    port_ = port;
    deliver(message::AudienceInfo{audienceAddress()});
    overlay_.set([url = audienceAddress()](AudienceOverlayModel& model) { model.url = url; });
    Q_EMIT portChanged();
}

void AudienceHub::serverFailed() {
    if (server_) server_->stop();
    // With server_ null, the next call to start builds a new server instead of waiting for this
    // one. The empty address sent below withdraws any address announced earlier.
    server_.reset();
    port_.reset();
    deliver(message::AudienceInfo{""});
    overlay_.set([](AudienceOverlayModel& model) { model.url.clear(); });
    Q_EMIT portChanged();
}

std::string AudienceHub::audienceAddress() const {
    auto address = localIPv4Address_ ? localIPv4Address_() : std::nullopt;
    if (!address || address->empty()) return "";
    return "http://" + *address + ":" + std::to_string(port_.value_or(8765)) + "/";
}

// ---- routing ----

AudienceHTTPResponse AudienceHub::route(const AudienceHTTPRequest& request) {
    const auto& method = request.method;
    const auto& path = request.path;
    if (method == "GET" && (path == "/" || path == "/index.html")) {
        auto page = page_ ? page_() : nullptr;
        if (!page) page = std::make_shared<const std::string>();
        return AudienceHTTPResponse(200, "text/html; charset=utf-8", page);
    }
    if (method == "GET" && path == "/state") return jsonAnswer(200, stateDocument(request));
    if (method == "POST" && path == "/question") return postQuestion(request);
    if (method == "POST" && path == "/vote") return postVote(request);
    if (method == "GET" && path == "/favicon.ico") return AudienceHTTPResponse(204, "text/plain", std::string());
    // Reached when the path is known but the method did not fit: a DELETE on /vote gets 405 here.
    // /index.html and /favicon.ico are not in this list, so a POST to either goes on to live_ and
    // ends as 404.
    if (path == "/" || path == "/state" || path == "/question" || path == "/vote") return refusalAnswer(405, "method");
    if (auto answer = live_.route(request)) return std::move(*answer);
    return refusalAnswer(404, "notfound");
}

Json AudienceHub::pollState(const std::string& visitor) const {
    Json state = Json::object();
    if (!poll_) {
        state["poll"] = nullptr;
        state["voted"] = false;
        return state;
    }
    std::int64_t total = 0;
    for (auto count : poll_->votes) total += count;
    state["poll"] = Json{{"id", poll_->id},
                         {"question", poll_->question},
                         {"options", poll_->options},
                         {"votes", poll_->votes},
                         {"total", total}};
    // The id is compared exactly with the voter string stored by postVote, so a page sees its vote
    // as cast only if it sends the same id in both requests. An empty id counts as not having
    // voted.
    state["voted"] = !visitor.empty() && poll_->voters.contains(visitor);
    return state;
}

Json AudienceHub::stateDocument(const AudienceHTTPRequest& request) {
    Json document = pollState(request.queryValue("v"));
    live_.addState(document, request);
    return document;
}

// ---- questions ----

AudienceHTTPResponse AudienceHub::postQuestion(const AudienceHTTPRequest& request) {
    auto body = parseJSONObject(request.body);
    if (!body) return refusalAnswer(400, "bad");
    auto stringField = [&](const char* key) -> std::string {
        auto found = body->find(key);
        return found != body->end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    const auto questionText = cleanCharacters(stringField("text"));
    const auto author = cleanCharacters(stringField("author"));
    // These tests use the cleaned text, and the limits count graphemes rather than bytes. They
    // come before the rate check, so a rejected text does not use up the sender's interval.
    if (questionText.empty()) return refusalAnswer(400, "empty");
    if (text::graphemeCount(questionText) > options_.textLimit) return refusalAnswer(400, "long");
    if (text::graphemeCount(author) > options_.authorLimit) return refusalAnswer(400, "long");

    const auto now = clock_.now();
    const auto& address = request.remoteIP;
    // With the default five seconds, a question at 0 s makes one at 4 s fail with 429 and lets one
    // at 5 s pass. The refusal returns before the time is stored, so early retries do not extend
    // the wait.
    if (auto last = lastQuestionByIP_.find(address);
        last != lastQuestionByIP_.end() && now - last->second < options_.questionInterval)
        return refusalAnswer(429, "rate");
    lastQuestionByIP_[address] = now;
    // Entries at least one interval old would be let through anyway, so removing them changes no
    // answer. Recent ones stay, so the table can remain above the limit during a busy spell.
    if (lastQuestionByIP_.size() > options_.questionAddressTableLimit) {
        std::erase_if(lastQuestionByIP_, [&](const auto& entry) { return now - entry.second >= options_.questionInterval; });
    }

    Question question{tetherkit::makeUUIDString(), questionText, author, now};
    questions_[question.id] = question;
    questionOrder_.push_back(question.id);
    // questions_ and questionOrder_ hold the same ids, so an id dropped from one must leave the
    // other. If the oldest question is on the overlay, it moves to the back and the loop ends,
    // leaving the queue over the limit until a later question resumes with the next oldest.
    while (questionOrder_.size() > options_.questionsKept) {
        auto oldest = questionOrder_.front();
        questionOrder_.pop_front();
        const auto& shown = overlay_.model().question;
        if (shown && shown->id == oldest) {
            questionOrder_.push_back(oldest);  // the one on screen stays
            break;
        }
        questions_.erase(oldest);
    }
    deliver(message::AudienceQuestion{question.id, question.text, question.author});
    return okAnswer();
}

void AudienceHub::showQuestion(const std::optional<std::string>& id) {
    if (!id) {
        overlay_.update([](AudienceOverlayModel& model) { model.question.reset(); });
        return;
    }
    auto found = questions_.find(*id);
    if (found == questions_.end()) return;
    overlay_.update([q = found->second](AudienceOverlayModel& model) {
        model.question = AudienceOverlayModel::ShownQuestion{q.id, q.text, q.author};
    });
}

void AudienceHub::dismissQuestion(const std::string& id) {
    questions_.erase(id);
    std::erase(questionOrder_, id);
    const auto& shown = overlay_.model().question;
    if (shown && shown->id == id) overlay_.update([](AudienceOverlayModel& model) { model.question.reset(); });
}

// ---- polls ----

void AudienceHub::setOverlayPoll() {
    if (!poll_) return;
    overlay_.set([shown = AudienceOverlayModel::ShownPoll{poll_->question, poll_->options, poll_->votes}](
                     AudienceOverlayModel& model) { model.poll = shown; });
}

void AudienceHub::startPoll(const std::string& question, const std::vector<std::string>& options) {
    std::vector<std::string> kept;
    for (const auto& option : options) {
        auto trimmed = text::trimWhiteSpace(option);
        if (!trimmed.empty()) kept.push_back(std::move(trimmed));
    }
    // With no usable option the call returns before touching poll_, so a running poll carries on.
    // The limit applies after blanks are dropped: twelve options, two of them blank, leave ten,
    // which all fit the default limit.
    if (kept.empty()) return;
    if (kept.size() > options_.pollOptionLimit) kept.resize(options_.pollOptionLimit);
    Poll poll;
    // The new id separates this poll from the last: a vote from a page still showing the old one
    // no longer matches and gets 409 in postVote.
    poll.id = tetherkit::makeUUIDString();
    poll.question = text::trimWhiteSpace(question);
    poll.options = std::move(kept);
    poll.votes.assign(poll.options.size(), 0);
    poll_ = std::move(poll);
    // A flush still queued for the old poll must neither send its counts nor swallow the next
    // poll's first results.
    resultsFlush_.cancel();
    resultsPending_ = false;
    // The zero counts sent below are treated as a delivery, so votes arriving within the next
    // interval wait for the timer instead of going out at once.
    lastResultsSent_ = clock_.now();
    deliver(message::PollResults{poll_->votes});
    overlay_.update([shown = AudienceOverlayModel::ShownPoll{poll_->question, poll_->options, poll_->votes}](
                        AudienceOverlayModel& model) { model.poll = shown; });
}

void AudienceHub::endPoll() {
    // Once poll_ is empty, votes get 409 and the state document shows no poll. The overlay keeps
    // its last poll data and just has its display flag turned off.
    poll_.reset();
    resultsFlush_.cancel();
    resultsPending_ = false;
    overlay_.update([](AudienceOverlayModel& model) { model.showPoll = false; });
}

AudienceHTTPResponse AudienceHub::postVote(const AudienceHTTPRequest& request) {
    auto body = parseJSONObject(request.body);
    if (!body) return refusalAnswer(400, "bad");
    auto voter = body->find("voter");
    auto pollID = body->find("poll");
    auto optionValue = body->find("option");
    if (voter == body->end() || !voter->is_string() || pollID == body->end() || !pollID->is_string() ||
        optionValue == body->end())
        return refusalAnswer(400, "bad");
    const auto& voterID = voter->get_ref<const std::string&>();
    const auto voterLength = text::graphemeCount(voterID);
    if (voterLength < 1 || voterLength > options_.voterIDLimit) return refusalAnswer(400, "bad");
    std::int64_t option = 0;
    try {
        option = tetherkit::json::integer<std::int64_t>(*optionValue);
    } catch (const tetherkit::json::DecodeError&) {
        return refusalAnswer(400, "bad");
    }
    if (!poll_ || pollID->get_ref<const std::string&>() != poll_->id) return refusalAnswer(409, "closed");
    // The comparison is signed and comes before the cast to size_t, which would turn -1 into a
    // huge index.
    if (option < 0 || option >= static_cast<std::int64_t>(poll_->options.size())) return refusalAnswer(400, "bad");
    // Checked before the capacity limit, so someone who has voted still gets a success answer when
    // the voter set is full. The first choice stands and the new option is not counted.
    if (poll_->voters.contains(voterID)) return jsonAnswer(200, Json{{"ok", true}, {"already", true}});
    if (poll_->voters.size() >= options_.votersLimit) return refusalAnswer(429, "full");
    poll_->voters.insert(voterID);
    poll_->votes[static_cast<std::size_t>(option)] += 1;
    schedulePollResults();
    return okAnswer();
}

void AudienceHub::schedulePollResults() {
    if (!poll_) return;
    // The overlay is updated at once, while messages are spaced. With the default 250 ms, a vote
    // 100 ms after the last send arms a timer for the remaining 150 ms. Votes before it fires find
    // resultsPending_ set and return, and the flush sends the totals as they stand by then.
    setOverlayPoll();
    const auto now = clock_.now();
    const auto elapsed = lastResultsSent_ ? now - *lastResultsSent_ : options_.pollResultsInterval;
    if (elapsed >= options_.pollResultsInterval) {
        lastResultsSent_ = now;
        deliver(message::PollResults{poll_->votes});
        return;
    }
    if (resultsPending_) return;
    resultsPending_ = true;
    resultsFlush_ = timers_.after(options_.pollResultsInterval - elapsed, [this, id = poll_->id] { flushPollResults(id); });
}

void AudienceHub::flushPollResults(const std::string& pollID) {
    // A flush for a poll that is no longer running leaves the pending flag to the new poll.
    if (!resultsPending_ || !poll_ || poll_->id != pollID) return;
    resultsPending_ = false;
    lastResultsSent_ = clock_.now();
    deliver(message::PollResults{poll_->votes});
}

// ---- commands ----

void AudienceHub::handle(const AudienceCommand& command) {
    start();
    std::visit(
        [this, &command](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, AudienceCommand::ShowQR>) {
                // The address is looked up again before the code is shown, since the machine's
                // address may have changed after serverReady stored it.
                overlay_.set([url = audienceAddress()](AudienceOverlayModel& model) { model.url = url; });
                overlay_.update([on = payload.value](AudienceOverlayModel& model) { model.showQR = on; });
            } else if constexpr (std::is_same_v<T, AudienceCommand::ShowQuestion>) {
                showQuestion(payload.id);
            } else if constexpr (std::is_same_v<T, AudienceCommand::DismissQuestion>) {
                dismissQuestion(payload.id);
            } else if constexpr (std::is_same_v<T, AudienceCommand::StartPoll>) {
                startPoll(payload.question, payload.options);
            } else if constexpr (std::is_same_v<T, AudienceCommand::ShowPollResults>) {
                overlay_.update([on = payload.value](AudienceOverlayModel& model) { model.showPoll = on; });
            } else if constexpr (std::is_same_v<T, AudienceCommand::EndPoll>) {
                endPoll();
            } else {
                // The whole command is passed, not the payload, because live_ visits the variant
                // itself.
                live_.handle(command);
            }
        },
        command.payload());
}

}  // namespace brindlecue
