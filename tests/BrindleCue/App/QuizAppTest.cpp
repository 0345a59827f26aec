// The application's own quiz: a paired phone runs a game, the audience joins and answers over
// loopback, the phone hears the status and the quiz shows over the screen.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickWindow>

#include "BrindleCue/App/AppHarness.hpp"
#include "BrindleCue/Audience/AudienceHub.hpp"
#include "BrindleCue/Audience/LoopbackHttp.hpp"
#include "BrindleCue/Host/TestPhone.hpp"

using namespace brindlecue;
using namespace brindlecue::testing;
using tetherkit::AudienceCommand;
using tetherkit::QuizCommand;
using tetherkit::QuizStatus;
namespace message = tetherkit::message;

namespace {

// Keeps the order of arrival, so the last element is the newest status the phone has received.
std::vector<QuizStatus> statusesOf(const TestPhone& phone) {
    std::vector<QuizStatus> out;
    for (const auto& m : phone.received())
        if (const auto* status = m.getIf<message::QuizStatus>()) out.push_back(status->value);
    return out;
}

// Searches everything received so far, not just the newest status, so a phase that has already
// passed by the time of the check still counts.
bool heard(const TestPhone& phone, const std::function<bool(const QuizStatus&)>& match) {
    const auto statuses = statusesOf(phone);
    return std::any_of(statuses.begin(), statuses.end(), match);
}

// Finds the overlay among the application's top-level windows by object name; the result is null
// when there is none.
QQuickWindow* quizWindow() {
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->objectName() == QStringLiteral("quizOverlay")) return qobject_cast<QQuickWindow*>(window);
    return nullptr;
}

// Follows one game from lobby to question, reveal and close, checking at each stage what the phone
// hears, and along the way what the audience's requests return and whether the overlay shows.
TEST_F(AppHarness, ThePhoneRunsAQuizThatTheAudiencePlays) {
    auto app = makeApplication();
    ASSERT_TRUE(processUntil([&] { return ready(*app); }));
    auto* hub = dynamic_cast<AudienceHub*>(app->model()->components().audience.get());
    ASSERT_NE(hub, nullptr);

    TestPhone phone;
    click(panelItem(*app, "startPairing"));
    drainMainQueue();
    ASSERT_TRUE(phone.pair(*app->model()->server()->port(), shownCode(*app)));
    // The port exists only once the phone's connection has started the audience server, so it is
    // awaited before being read.
    ASSERT_TRUE(processUntil([&] { return hub->port().has_value(); }));
    const std::uint16_t port = *hub->port();
    auto post = [port](const std::string& path, const std::string& body) {
        return brindlecue::testing::exchange(port, brindlecue::testing::request("POST", path, body));
    };
    auto quiz = [&](QuizCommand command) {
        phone.send(message::Audience{AudienceCommand(AudienceCommand::Quiz{std::move(command)})});
    };

    quiz(QuizCommand::Open{"Quiz da turma"});
    ASSERT_TRUE(processUntil([&] { return heard(phone, [](const auto& s) { return s.phase == QuizStatus::Phase::lobby; }); }));
    ASSERT_NE(quizWindow(), nullptr);
    EXPECT_TRUE(quizWindow()->isVisible());

    EXPECT_EQ(Json::parse(post("/quiz/join", R"({"v":"v1","name":"Ana"})").body), (Json{{"ok", true}, {"name", "Ana"}}));
    // Names are compared without regard to case: "ana" collides with "Ana", so the second player
    // keeps the typed spelling and gets a number, "ana 2".
    EXPECT_EQ(Json::parse(post("/quiz/join", R"({"v":"v2","name":"ana"})").body),
              (Json{{"ok", true}, {"name", "ana 2"}}));
    ASSERT_TRUE(processUntil([&] { return heard(phone, [](const auto& s) { return s.players == 2; }); }));

    quiz(QuizCommand::Ask{tetherkit::QuizAsk{"q1", 1, 1, "Dois mais dois?", {"3", "4"}, 1, 20}});
    ASSERT_TRUE(processUntil([&] { return heard(phone, [](const auto& s) { return s.questionID == "q1"; }); }));
    // Options count from zero, so the first player picks "4" and the second picks "3".
    EXPECT_EQ(post("/quiz/answer", R"({"v":"v1","q":"q1","option":1})").status, 200);
    EXPECT_EQ(post("/quiz/answer", R"({"v":"v2","q":"q1","option":0})").status, 200);
    // Everyone answered: the reveal follows by itself.
    ASSERT_TRUE(processUntil([&] {
        return heard(phone, [](const auto& s) { return s.phase == QuizStatus::Phase::reveal; });
    }));
    const auto revealed = statusesOf(phone).back();
    // One vote for each option, listed in the order of the options.
    EXPECT_EQ(revealed.counts, (std::vector<std::int64_t>{1, 1}));
    ASSERT_EQ(revealed.top.size(), 2u);
    EXPECT_EQ(revealed.top[0].name, "Ana");
    // Only a lower bound is checked, so the exact score may vary between runs.
    EXPECT_GE(revealed.top[0].score, 500);
    // The voter id in the query decides whose standing comes back under "me"; the second player
    // answered wrongly and ranks behind Ana.
    auto state = Json::parse(brindlecue::testing::exchange(port, brindlecue::testing::request("GET", "/state?v=v2")).body);
    EXPECT_EQ(state["quiz"]["me"]["rank"], 2);

    quiz(QuizCommand::Close{});
    ASSERT_TRUE(processUntil([&] { return heard(phone, [](const auto& s) { return s.phase == QuizStatus::Phase::idle; }); }));
    state = Json::parse(brindlecue::testing::exchange(port, brindlecue::testing::request("GET", "/state")).body);
    EXPECT_TRUE(state["quiz"].is_null());
    // Awaited separately from the phone's idle status. Closing hides the overlay and does not
    // destroy it, so the lookup still finds the window.
    ASSERT_TRUE(processUntil([&] { return !quizWindow()->isVisible(); }));
    phone.close();
}

}  // namespace
