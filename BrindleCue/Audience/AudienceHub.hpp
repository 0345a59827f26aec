#pragma once

#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "BrindleCue/Audience/AudienceJSON.hpp"
#include "BrindleCue/Audience/AudienceOverlay.hpp"
#include "BrindleCue/Audience/Http/AudienceHTTPServer.hpp"
#include "BrindleCue/Host/HostComponents.hpp"
#include "BrindleCue/Platform/MainTimers.hpp"
#include "TetherKit/Protocol/AudienceCommand.hpp"
#include "TetherKit/Protocol/TetherMessage.hpp"
#include "TetherKit/Support/Clock.hpp"

namespace brindlecue {

class AudienceLive;

/// The limits of `AudienceHub`, each with its usual value.
struct AudienceHubOptions {
    /// The server's listening address and first port; the rest of its limits.
    AudienceHTTPServer::Options server;
    tetherkit::Clock::Duration questionInterval = std::chrono::seconds(5);
    std::size_t questionAddressTableLimit = 2000;
    std::size_t questionsKept = 500;
    std::size_t textLimit = 280;
    std::size_t authorLimit = 40;
    std::size_t pollOptionLimit = 10;
    std::size_t voterIDLimit = 64;
    std::size_t votersLimit = 20000;
    tetherkit::Clock::Duration pollResultsInterval = std::chrono::milliseconds(250);
};

/// The audience feature's controller on the GUI thread: owns the HTTP server, publishes the
/// audience address, routes every request, keeps the questions and the poll, and applies the
/// phone's audience commands.
class AudienceHub : public QObject, public AudienceFeatures {
    Q_OBJECT
public:
    using TimePoint = tetherkit::Clock::TimePoint;

    struct Question {
        std::string id;
        std::string text;
        std::string author;
        TimePoint date;
    };
    struct Poll {
        std::string id;
        std::string question;
        std::vector<std::string> options;
        std::vector<std::int64_t> votes;
        std::unordered_set<std::string> voters;
    };

    using Options = AudienceHubOptions;

    /// `localIPv4Address` gives the LAN address to advertise (none without one); `page` gives
    /// the audience page's bytes.
    AudienceHub(const tetherkit::Clock& clock, MainTimers& timers, AudienceOverlay& overlay, AudienceLive& live,
                std::function<std::optional<std::string>()> localIPv4Address,
                std::function<std::shared_ptr<const std::string>()> page, Options options = {},
                QObject* parent = nullptr);
    ~AudienceHub() override;

    /// How messages reach the phones; unset, they are dropped.
    std::function<void(const tetherkit::TetherMessage&)> send;

    void setSend(BroadcastFunction function) override { send = std::move(function); }
    /// Makes and starts the server when there is none; once it is ready, sends the address.
    void start() override;
    /// Applies one of the phone's audience commands.
    void handle(const tetherkit::AudienceCommand& command) override;
    /// The answer to one request.
    AudienceHTTPResponse route(const AudienceHTTPRequest& request);

    std::optional<std::uint16_t> port() const { return port_; }
    /// "http://<LAN address>:<port>/", the port 8765 while unknown; "" without an address.
    std::string audienceAddress() const;
    bool hasServer() const { return server_ != nullptr; }

    /// {"poll": …, "voted": …} for one visitor.
    Json pollState(const std::string& visitor) const;
    /// The whole state document for one request.
    Json stateDocument(const AudienceHTTPRequest& request);

    const std::map<std::string, Question>& questions() const { return questions_; }
    const std::deque<std::string>& questionOrder() const { return questionOrder_; }
    const std::optional<Poll>& poll() const { return poll_; }
    AudienceOverlay& overlay() { return overlay_; }

Q_SIGNALS:
    /// The port changed (ready on a port, or cleared after a failure).
    void portChanged();

private:
    void serverReady(std::uint16_t port);
    void serverFailed();
    void deliver(const tetherkit::TetherMessage& message);

    AudienceHTTPResponse postQuestion(const AudienceHTTPRequest& request);
    AudienceHTTPResponse postVote(const AudienceHTTPRequest& request);
    void showQuestion(const std::optional<std::string>& id);
    void dismissQuestion(const std::string& id);
    void startPoll(const std::string& question, const std::vector<std::string>& options);
    void endPoll();
    void schedulePollResults();
    void flushPollResults(const std::string& pollID);
    void setOverlayPoll();

    const tetherkit::Clock& clock_;
    MainTimers& timers_;
    AudienceOverlay& overlay_;
    AudienceLive& live_;
    std::function<std::optional<std::string>()> localIPv4Address_;
    std::function<std::shared_ptr<const std::string>()> page_;
    Options options_;

    std::shared_ptr<AudienceHTTPServer> server_;
    std::optional<std::uint16_t> port_;
    std::map<std::string, Question> questions_;
    std::deque<std::string> questionOrder_;
    std::unordered_map<std::string, TimePoint> lastQuestionByIP_;
    std::optional<Poll> poll_;
    std::optional<TimePoint> lastResultsSent_;  // none: the distant past
    bool resultsPending_ = false;
    MainTimers::Handle resultsFlush_;
};

}  // namespace brindlecue
