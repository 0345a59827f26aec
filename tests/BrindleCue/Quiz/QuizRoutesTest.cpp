// The quiz through the real audience server on 127.0.0.1: the phone's quiz commands through the
// hub, joins and answers posted over HTTP with their refusal words, the quiz part of "/state" in
// each phase, and the phone's quiz status.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BrindleCue/Audience/AudienceHub.hpp"
#include "BrindleCue/Audience/AudienceLive.hpp"
#include "BrindleCue/Audience/LoopbackHttp.hpp"
#include "BrindleCue/Audience/ReactionStage.hpp"
#include "QuizTestSupport.hpp"
#include "TetherKit/Protocol/AudienceCommand.hpp"

namespace brindlecue::testing {
namespace {

using tetherkit::AudienceCommand;
using tetherkit::QuizCommand;
using std::chrono::milliseconds;

/// The hub, the live features and the game on a manual clock, served on 127.0.0.1 at a port
/// the system picks; the phone's messages are recorded.
struct QuizServer : ::testing::Test {
    tetherkit::ManualClock clock;
    ManualMainTimers timers{clock};
    FakeQuizOverlay quizOverlay;
    // The game is built from the clock, the timers and the overlay. Members are constructed in the
    // order they are declared and destroyed in reverse, so these three must stay above it.
    AudienceQuiz quiz{clock, timers, quizOverlay};
    std::unique_ptr<ReactionStage> stage;
    std::unique_ptr<AudienceLive> live;
    std::unique_ptr<AudienceOverlay> overlay;
    std::unique_ptr<AudienceHub> hub;
    std::vector<tetherkit::QuizStatus> statuses;

    // Builds from the inside out: the stage, then the live features with a pointer to the game,
    // then the overlay, and last the hub, which is handed both. The game's own messages are routed
    // through the hub's send hook, so they land in the same record.
    void SetUp() override {
        stage = std::make_unique<ReactionStage>(clock, timers, nullptr, 7);
        AudienceLive::Services services;
        services.quiz = &quiz;
        live = std::make_unique<AudienceLive>(clock, timers, *stage, services);
        overlay = std::make_unique<AudienceOverlay>(timers);
        AudienceHub::Options options;
        options.server.bindAddress = boost::asio::ip::make_address("127.0.0.1");
        options.server.basePort = 0;
        hub = std::make_unique<AudienceHub>(
            clock, timers, *overlay, *live, [] { return std::optional<std::string>("127.0.0.1"); },
            [] { return std::make_shared<const std::string>("<!doctype html>"); }, options);
        hub->send = [this](const tetherkit::TetherMessage& message) {
            if (const auto* status = message.getIf<tetherkit::message::QuizStatus>()) statuses.push_back(status->value);
        };
        quiz.send = [this](const tetherkit::TetherMessage& message) { hub->send(message); };
        hub->start();
        // http() dereferences the port, so no test may start before the server has one. A fatal
        // failure here makes GoogleTest skip the test body.
        ASSERT_TRUE(spinUntil([&] { return hub->port().has_value(); }));
    }
    // The hub was handed the live features, so it goes before them; the stage and the game they
    // were given still exist at that point.
    void TearDown() override {
        hub.reset();
        live.reset();
    }

    void phone(QuizCommand command) { hub->handle(AudienceCommand(AudienceCommand::Quiz{std::move(command)})); }
    HttpReply http(const std::string& method, const std::string& target, const std::string& body = "") {
        return exchange(*hub->port(), request(method, target, body));
    }
    Json post(const std::string& path, const Json& body, int expectedStatus) {
        auto reply = http("POST", path, body.dump());
        EXPECT_EQ(reply.status, expectedStatus) << path << " " << body.dump() << " -> " << reply.body;
        // Parsing without exceptions turns a malformed reply into a discarded value, which fails
        // the caller's comparison instead of ending the test with a throw.
        return Json::parse(reply.body, nullptr, false);
    }
    /// The "quiz" key of the visitor's state document.
    Json state(const std::string& visitor) {
        auto reply = http("GET", "/state?v=" + visitor);
        EXPECT_EQ(reply.status, 200);
        auto document = Json::parse(reply.body, nullptr, false);
        EXPECT_TRUE(document.is_object());
        // value() below gives null for a missing key as well, so this check is what tells "no
        // game", a null under the key, from a document that lacks the key.
        EXPECT_TRUE(document.contains("quiz"));
        return document.value("quiz", Json());
    }
};

TEST_F(QuizServer, AGameOverLoopback) {
    EXPECT_TRUE(state("ana").is_null());
    phone(openCommand("  Quiz\tda turma "));
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().phase, tetherkit::QuizStatus::Phase::lobby);
    // The outer spaces are trimmed and the tab is removed without a space in its place: "
    // Quiz\tda turma " becomes "Quizda turma".
    EXPECT_EQ(state("ana"), (Json{{"phase", "lobby"}, {"title", "Quizda turma"}, {"players", 0}, {"round", 1}}));

    EXPECT_EQ(post("/quiz/join", Json{{"v", "ana"}, {"name", "Ana"}}, 200), (Json{{"ok", true}, {"name", "Ana"}}));
    // The name is trimmed to "ana", which clashes with "Ana" regardless of case, so it comes back
    // numbered as "ana 2".
    EXPECT_EQ(post("/quiz/join", Json{{"v", "bia"}, {"name", " ana "}}, 200), (Json{{"ok", true}, {"name", "ana 2"}}));
    EXPECT_EQ(state("ana")["me"], (Json{{"name", "Ana"}, {"score", 0}, {"rank", 0}, {"last", 0}, {"correct", false}}));
    EXPECT_EQ(state("ana")["players"], 2);
    EXPECT_FALSE(state("ana").contains("q"));

    phone(askCommand(question("q1", {"Lisboa", "Porto", "Braga"}, 0, 10, "Capital de Portugal?")));
    clock.advance(milliseconds(2000));
    EXPECT_EQ(post("/quiz/answer", Json{{"v", "ana"}, {"q", "q1"}, {"option", 0}}, 200), (Json{{"ok", true}}));
    auto asking = state("ana");
    EXPECT_EQ(asking["phase"], "question");
    EXPECT_EQ(asking["q"]["remaining"], 8000);
    EXPECT_EQ(asking["q"]["options"], (Json{"Lisboa", "Porto", "Braga"}));
    EXPECT_EQ(asking["answer"], 0);
    EXPECT_FALSE(state("bia").contains("answer"));
    // A second answer is no error but changes nothing: option 2 is ignored, as the counts {1, 1,
    // 0} at the reveal show.
    EXPECT_EQ(post("/quiz/answer", Json{{"v", "ana"}, {"q", "q1"}, {"option", 2}}, 200),
              (Json{{"ok", true}, {"already", true}}));

    // The last player answers: the reveal follows a moment later, on the game's own timer.
    EXPECT_EQ(post("/quiz/answer", Json{{"v", "bia"}, {"q", "q1"}, {"option", 1.7}}, 200), (Json{{"ok", true}}));
    timers.advance(milliseconds(800));
    auto revealed = state("bia");
    EXPECT_EQ(revealed["phase"], "reveal");
    EXPECT_EQ(revealed["answer"], 1);
    EXPECT_EQ(revealed["correct"], 0);
    EXPECT_EQ(revealed["counts"], (Json{1, 1, 0}));
    EXPECT_EQ(revealed["q"]["remaining"], 0);
    EXPECT_EQ(revealed["me"], (Json{{"name", "ana 2"}, {"score", 0}, {"rank", 2}, {"last", 0}, {"correct", false}}));
    // Ana answered right 2 seconds into the 10 and has 900; bia's option 1 is wrong and gets 0,
    // hence rank 2. The list runs from the highest score down.
    EXPECT_EQ(revealed["top"], (Json{{{"name", "Ana"}, {"score", 900}}, {{"name", "ana 2"}, {"score", 0}}}));
    EXPECT_EQ(statuses.back().phase, tetherkit::QuizStatus::Phase::reveal);
    EXPECT_EQ(statuses.back().counts, (std::vector<std::int64_t>{1, 1, 0}));

    phone(QuizCommand::Podium{});
    auto podium = state("ana");
    EXPECT_EQ(podium["phase"], "podium");
    EXPECT_FALSE(podium.contains("q"));
    EXPECT_EQ(podium["top"], revealed["top"]);
    EXPECT_EQ(podium["me"]["rank"], 1);

    phone(QuizCommand::Close{});
    EXPECT_TRUE(state("ana").is_null());
    EXPECT_EQ(statuses.back().phase, tetherkit::QuizStatus::Phase::idle);
    EXPECT_EQ(statuses.back().players, 2);
}

// Each table runs in one phase of the game, and its rows pin down which refusal wins when several
// apply. The bodies are raw text so that broken JSON can be sent too.
TEST_F(QuizServer, RefusalWordsInTheirOrder) {
    struct Case {
        std::string method;
        std::string path;
        std::string body;
        int status;
        Json reply;
    };
    auto check = [&](const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            auto reply = http(c.method, c.path, c.body);
            EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path << " " << c.body;
            EXPECT_EQ(Json::parse(reply.body, nullptr, false), c.reply) << c.method << " " << c.path << " " << c.body;
            EXPECT_EQ(reply.headers["content-type"], "application/json; charset=utf-8");
            EXPECT_EQ(reply.headers["connection"], "close");
        }
    };
    // No game: a bad visitor still comes first; then "closed" whatever else is wrong.
    check({
        {"GET", "/quiz/join", "", 405, {{"error", "method"}}},
        {"PUT", "/quiz/answer", R"({"v":"a"})", 405, {{"error", "method"}}},
        {"POST", "/quiz/join", "{", 400, {{"error", "bad"}}},
        {"POST", "/quiz/join", R"(["v","a"])", 400, {{"error", "bad"}}},
        {"POST", "/quiz/join", R"({"v":""})", 400, {{"error", "bad"}}},
        {"POST", "/quiz/join", R"({"v":"a","name":""})", 409, {{"error", "closed"}}},
        {"POST", "/quiz/answer", R"({"v":"a","q":"q1","option":"x"})", 409, {{"error", "closed"}}},
        {"POST", "/quiz/other", R"({"v":"a"})", 404, {{"error", "notfound"}}},
    });
    phone(openCommand("Quiz"));
    // The blank name is "empty" only now: without a game, an empty name was "closed". An answer
    // while no question has been asked is still "closed".
    check({
        {"POST", "/quiz/join", R"({"v":"a","name":" \t "})", 400, {{"error", "empty"}}},
        {"POST", "/quiz/join", R"({"v":"a","name":"Ana"})", 200, {{"ok", true}, {"name", "Ana"}}},
        {"POST", "/quiz/answer", R"({"v":"a","q":"q1","option":0})", 409, {{"error", "closed"}}},
    });
    phone(askCommand(question("q1", {"A", "B"}, 1, 5)));
    // The player is checked before the option: visitor z has not joined and also sends option 9,
    // and gets "join". With two options the valid numbers are 0 and 1, so 2 is "bad".
    check({
        {"POST", "/quiz/answer", R"({"v":"a","q":"q0","option":0})", 409, {{"error", "closed"}}},
        {"POST", "/quiz/answer", R"({"v":"z","q":"q1","option":9})", 403, {{"error", "join"}}},
        {"POST", "/quiz/answer", R"({"v":"a","q":"q1","option":2})", 400, {{"error", "bad"}}},
        {"POST", "/quiz/answer", R"({"v":"a","q":"q1","option":null})", 400, {{"error", "bad"}}},
    });
    // The clock has not run yet (the GUI thread was busy): later than half a second is "late".
    clock.advance(milliseconds(5501));
    check({
        {"POST", "/quiz/answer", R"({"v":"a","q":"q1","option":1})", 409, {{"error", "late"}}},
        {"POST", "/quiz/join", R"({"v":"b","name":"Bia"})", 200, {{"ok", true}, {"name", "Bia"}}},
    });
    // Advancing by nothing runs the timer that is already due; the question closes and the refusal
    // changes from "late" to "closed".
    timers.advance(milliseconds(0));
    check({{"POST", "/quiz/answer", R"({"v":"b","q":"q1","option":1})", 409, {{"error", "closed"}}}});
    EXPECT_TRUE(quiz.answers().empty());
}

}  // namespace
}  // namespace brindlecue::testing
