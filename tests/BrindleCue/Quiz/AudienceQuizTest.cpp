// The quiz game over a manual clock: commands in each phase, question checks, the question's
// clock, scoring and ranking, joins with unique nicknames, answers with their refusals, the
// all-answered reveal, the throttled status and each visitor's view of the game.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BrindleCue/Quiz/QuizText.hpp"
#include "QuizTestSupport.hpp"
#include "TetherKit/Support/Text.hpp"

namespace brindlecue::testing {
namespace {

using Phase = tetherkit::QuizStatus::Phase;
using std::chrono::milliseconds;
using tetherkit::QuizCommand;

// The body is parsed already, so tests compare JSON values and the order of keys does not matter.
struct Reply {
    int status = 0;
    Json body;
};

// One game wired to fakes. The order of the members matters: the quiz is built on the clock, the
// timers and the overlay, so they have to be constructed before it and outlive it. Tests have two
// ways to let time pass: clock.advance moves the time and leaves due timers waiting, while
// timers.advance also runs them.
struct QuizFixture : ::testing::Test {
    tetherkit::ManualClock clock;
    ManualMainTimers timers{clock};
    FakeQuizOverlay overlay;
    AudienceQuiz quiz{clock, timers, overlay};
    std::vector<tetherkit::QuizStatus> statuses;

    QuizFixture() {
        // A fatal assertion expands to a return, which a constructor body does not accept but this
        // void lambda does. A message of another kind fails here instead of being dereferenced.
        quiz.send = [this](const tetherkit::TetherMessage& message) {
            const auto* status = message.getIf<tetherkit::message::QuizStatus>();
            ASSERT_NE(status, nullptr);
            statuses.push_back(status->value);
        };
    }

    Reply post(const std::string& path, const Json& body) { return postRaw(path, body.dump()); }
    // Takes raw text, so malformed JSON can be sent too. A reply that is not JSON makes parse
    // throw, which fails the test.
    Reply postRaw(const std::string& path, const std::string& body) {
        AudienceHTTPRequest request;
        request.method = "POST";
        request.path = path;
        request.body = body;
        auto response = quiz.handleRequest(request);
        EXPECT_EQ(response.contentType, "application/json; charset=utf-8");
        return {response.status, Json::parse(*response.body)};
    }
    Reply join(const std::string& visitor, const std::string& name) {
        return post("/quiz/join", Json{{"v", visitor}, {"name", name}});
    }
    // The option is a Json value, so a test may send something other than an integer. Without an
    // id the current question's is used, which needs an ask accepted earlier; that question is
    // still there after the reveal.
    Reply answer(const std::string& visitor, const Json& option, std::optional<std::string> id = std::nullopt) {
        return post("/quiz/answer", Json{{"v", visitor}, {"q", id ? *id : quiz.ask()->id}, {"option", option}});
    }
    // Forgets what was recorded, so later counts cover just the next step. The game and its
    // pending timers stay as they are.
    void reset() {
        statuses.clear();
        overlay.calls.clear();
    }
    /// Brings the game to `phase` with two players, "a" and "b".
    void reach(Phase phase) {
        // Each stage builds on the one before, so this expects a game that is still idle: podium
        // means open, two joins, ask, reveal, podium. What was sent and shown on the way stays
        // recorded; call reset() before counting.
        if (phase == Phase::idle) return;
        quiz.handleCommand(openCommand("Quiz"));
        EXPECT_EQ(join("a", "Ana").status, 200);
        EXPECT_EQ(join("b", "Bia").status, 200);
        if (phase == Phase::lobby) return;
        quiz.handleCommand(askCommand(question("q1")));
        if (phase == Phase::question) return;
        quiz.handleCommand(QuizCommand::Reveal{});
        if (phase == Phase::reveal) return;
        quiz.handleCommand(QuizCommand::Podium{});
    }
};

// Tabs and newlines are removed, not turned into spaces, while a plain space inside stays: "Quiz
// ", "da" and "turma" join into "Quiz daturma". The zero-width joiners of the family emoji are
// format characters, so it falls apart into three people.
TEST(QuizText, Cleaning) {
    struct Case {
        std::string in;
        std::size_t limit;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"  Quiz \tda\nturma  ", 80, "Quiz daturma"},
        {"a\u00a0b \u3000 c", 80, "a\u00a0b \u3000 c"},  // other white space stays inside the words
        {"so\u00adft\u200bhy", 80, "softhy"},               // format characters go
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 80, "\U0001F468\U0001F469\U0001F467"},
        {std::string(25, 'x'), 20, std::string(20, 'x')},
        {"   \t\n  ", 20, ""},
        // The limit counts user-perceived characters: flags and skin tones stay whole.
        {"\U0001F1E7\U0001F1F7\U0001F44D\U0001F3FD\U0001F1F5\U0001F1F9", 2, "\U0001F1E7\U0001F1F7\U0001F44D\U0001F3FD"},
        {"e\u0301e\u0301e\u0301", 2, "e\u0301e\u0301"},
    };
    // In the flag row the limit of 2 keeps one flag and one thumb with its skin tone, four code
    // points together, and drops the second flag.
    for (const auto& c : cases) EXPECT_EQ(cleanQuizText(c.in, c.limit), c.out) << c.in;
}

TEST(QuizText, NicknamesCompareLowerCasedAndCanonically) {
    struct Case {
        std::string a;
        std::string b;
        bool same;
    };
    const std::vector<Case> cases = {
        {"ana", "ANA", true},
        {"Jos\u00e9", "JOSE\u0301", true},     // precomposed and decomposed
        {"\u0130stanbul", "i\u0307stanbul", true},  // the one letter with a two-character lower case
        {"\u0130stanbul", "istanbul", false},
        {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c3", true},  // no final-sigma rule
        {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2", false},
        {"\U0001F98A", "\U0001F98A", true},
        {"\u00c5ngstr\u00f6m", "\u212bngstro\u0308m", true},  // the Ångström sign is canonically Å
        {"ana", "ana ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(nicknameKey(c.a) == nicknameKey(c.b), c.same) << c.a << " / " << c.b;
}

// ---- commands ----

TEST_F(QuizFixture, CommandsInEachPhase) {
    // A row gives the starting phase and the command, then the phase afterwards, the number of
    // statuses sent and the overlay calls in order. No status and no overlay call mean the command
    // was ignored; a reveal with nothing to reveal still sends one status.
    struct Case {
        Phase from;
        std::string command;
        Phase to;
        std::size_t statuses;
        std::vector<std::string> overlay;
    };
    const std::vector<Case> cases = {
        {Phase::idle, "open", Phase::lobby, 1, {"animate:lobby"}},
        {Phase::lobby, "open", Phase::lobby, 1, {"animate:lobby"}},
        {Phase::question, "open", Phase::lobby, 1, {"animate:lobby"}},
        {Phase::podium, "open", Phase::lobby, 1, {"animate:lobby"}},
        {Phase::idle, "ask", Phase::idle, 0, {}},
        {Phase::lobby, "ask", Phase::question, 1, {"animate:question"}},
        {Phase::question, "ask", Phase::question, 1, {"animate:question"}},
        {Phase::reveal, "ask", Phase::question, 1, {"animate:question"}},
        {Phase::podium, "ask", Phase::question, 1, {"animate:question"}},
        {Phase::lobby, "bad ask", Phase::lobby, 0, {}},
        {Phase::question, "bad ask", Phase::question, 0, {}},
        {Phase::idle, "reveal", Phase::idle, 1, {}},
        {Phase::lobby, "reveal", Phase::lobby, 1, {}},
        {Phase::question, "reveal", Phase::reveal, 2, {"animate:reveal"}},
        {Phase::reveal, "reveal", Phase::reveal, 1, {}},
        {Phase::podium, "reveal", Phase::podium, 1, {}},
        {Phase::idle, "podium", Phase::idle, 0, {}},
        {Phase::lobby, "podium", Phase::podium, 1, {"animate:podium"}},
        {Phase::question, "podium", Phase::podium, 2, {"animate:reveal", "animate:podium"}},
        {Phase::reveal, "podium", Phase::podium, 1, {"animate:podium"}},
        {Phase::podium, "podium", Phase::podium, 1, {"animate:podium"}},
        {Phase::idle, "close", Phase::idle, 1, {"hide"}},
        {Phase::lobby, "close", Phase::idle, 1, {"hide"}},
        {Phase::question, "close", Phase::idle, 1, {"hide"}},
        {Phase::reveal, "close", Phase::idle, 1, {"hide"}},
        {Phase::podium, "close", Phase::idle, 1, {"hide"}},
    };
    for (const auto& c : cases) {
        tetherkit::ManualClock caseClock;
        ManualMainTimers caseTimers{caseClock};
        FakeQuizOverlay caseOverlay;
        // A fresh game per row: the fixture's helpers drive it.
        AudienceQuiz fresh(caseClock, caseTimers, caseOverlay);
        std::vector<tetherkit::QuizStatus> sent;
        fresh.send = [&](const tetherkit::TetherMessage& m) {
            sent.push_back(m.getIf<tetherkit::message::QuizStatus>()->value);
        };
        auto request = [&](const std::string& path, const Json& body) {
            AudienceHTTPRequest r;
            r.method = "POST";
            r.path = path;
            r.body = body.dump();
            return fresh.handleRequest(r).status;
        };
        // Walks the game to the starting phase with real commands. Its one player does not answer
        // and no time passes, so neither the all-answered reveal nor the question's clock can
        // change the phase unasked.
        if (c.from != Phase::idle) {
            fresh.handleCommand(openCommand("Quiz"));
            request("/quiz/join", Json{{"v", "a"}, {"name", "Ana"}});
            if (c.from != Phase::lobby) fresh.handleCommand(askCommand(question("q1")));
            if (c.from == Phase::reveal || c.from == Phase::podium) fresh.handleCommand(QuizCommand::Reveal{});
            if (c.from == Phase::podium) fresh.handleCommand(QuizCommand::Podium{});
        }
        ASSERT_EQ(fresh.phase(), c.from);
        sent.clear();
        caseOverlay.calls.clear();
        const auto askedBefore = fresh.ask();

        if (c.command == "open") fresh.handleCommand(openCommand("Outro"));
        if (c.command == "ask") fresh.handleCommand(askCommand(question("q2")));
        // Options are counted from 0, so a correct index of 2 points past the two given and the
        // ask is refused.
        if (c.command == "bad ask") fresh.handleCommand(askCommand(question("q2", {"A", "B"}, 2)));
        if (c.command == "reveal") fresh.handleCommand(QuizCommand::Reveal{});
        if (c.command == "podium") fresh.handleCommand(QuizCommand::Podium{});
        if (c.command == "close") fresh.handleCommand(QuizCommand::Close{});

        const std::string row = c.command + " from phase " + std::to_string(static_cast<int>(c.from));
        EXPECT_EQ(fresh.phase(), c.to) << row;
        EXPECT_EQ(sent.size(), c.statuses) << row;
        if (!sent.empty()) {
            EXPECT_EQ(sent.back().phase, c.to) << row;
        }
        // Order counts: podium during a question has to show the reveal first, then the podium,
        // which is also why that row expects two statuses.
        EXPECT_EQ(caseOverlay.words(), c.overlay) << row;
        // The question's clock may run in the question phase alone; one left running after open,
        // podium or close could end a later question early.
        EXPECT_EQ(fresh.clockRunning(), c.to == Phase::question) << row;
        if (c.command == "bad ask") { EXPECT_EQ(fresh.ask(), askedBefore) << row; }
    }
}

TEST_F(QuizFixture, QuestionsAreCleanedCheckedAndClamped) {
    quiz.handleCommand(openCommand("  Quiz \tda\nturma  "));
    EXPECT_EQ(quiz.title(), "Quiz daturma");
    ASSERT_EQ(overlay.take().front().update->value,
              QuizOverlayUpdate(QuizOverlayUpdate::ShowLobby{"Quiz daturma"}).value);
    reset();

    // Six options keep the first four.
    quiz.handleCommand(askCommand(question("six", {"1", "2", "3", "4", "5", "6"}, 3, 1, "  Seis\topções ")));
    // ASSERT, because the lines below dereference the question. The correct index 3 is still valid
    // after the cut: it names the last of the four options kept.
    ASSERT_TRUE(quiz.ask());
    EXPECT_EQ(quiz.ask()->options, (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(quiz.ask()->text, "Seisopções");
    // Seconds are clamped to the range 5 to 60: 1 becomes 5 here, and 100 becomes 60 below.
    EXPECT_EQ(quiz.ask()->seconds, 5);
    EXPECT_EQ(quiz.ask()->index, 1);
    EXPECT_EQ(quiz.ask()->count, 3);
    // An option of only spaces stays, empty.
    quiz.handleCommand(askCommand(question("blank", {"A", "   "}, 1, 100)));
    EXPECT_EQ(quiz.ask()->id, "blank");
    EXPECT_EQ(quiz.ask()->options, (std::vector<std::string>{"A", ""}));
    EXPECT_EQ(quiz.ask()->seconds, 60);
    EXPECT_EQ(statuses.size(), 2u);

    // Ignored without a trace.
    const std::vector<tetherkit::QuizAsk> ignored = {
        question("x", {"A", "B", "C", "D"}, 4),
        question("x", {"A", "B"}, -1),
        question("x", {"A"}, 0),
        question("x", {"A", "B", "C", "D", "E"}, 4),  // the fifth option is dropped first
        question("x", {"A", "B"}, 0, 10, " \t\n "),
    };
    // Each of these fails one check: the correct index lies outside the options kept, there are
    // fewer than two options, or the text is empty after cleaning. "blank" has to stay the current
    // question throughout.
    for (const auto& ask : ignored) {
        reset();
        quiz.handleCommand(askCommand(ask));
        EXPECT_EQ(quiz.ask()->id, "blank");
        EXPECT_TRUE(statuses.empty());
        EXPECT_TRUE(overlay.calls.empty());
    }
}

// The limit is the clamped number of seconds plus 400 ms: 1 is raised to 5 and ends at 5400 ms,
// 100 is lowered to 60 and ends at 60400, 12 stays and ends at 12400.
TEST_F(QuizFixture, TheQuestionsClockEndsItAfterItsTimeAndAGrace) {
    struct Case {
        std::int64_t seconds;
        milliseconds fires;
    };
    for (const auto& c : std::vector<Case>{{1, milliseconds(5400)}, {100, milliseconds(60400)}, {12, milliseconds(12400)}}) {
        quiz.handleCommand(openCommand("Quiz"));
        quiz.handleCommand(askCommand(question("q", {"A", "B"}, 0, c.seconds)));
        // Stops one millisecond short, so the next step pins the exact moment, and the reset in
        // between leaves just the reveal's own status and overlay call to count.
        timers.advance(c.fires - milliseconds(1));
        EXPECT_EQ(quiz.phase(), Phase::question) << c.seconds;
        reset();
        timers.advance(milliseconds(1));
        EXPECT_EQ(quiz.phase(), Phase::reveal) << c.seconds;
        EXPECT_EQ(statuses.size(), 1u);
        EXPECT_EQ(overlay.words(), std::vector<std::string>{"animate:reveal"});
    }
    // A new question stops the old clock: only the new one ends it.
    quiz.handleCommand(askCommand(question("first", {"A", "B"}, 0, 5)));
    timers.advance(milliseconds(3000));
    // The first clock was due at 5400 ms, which is 2400 ms from here. Advancing 5399 ms goes past
    // that, so a clock that had not been stopped would show as an early reveal.
    quiz.handleCommand(askCommand(question("second", {"A", "B"}, 0, 5)));
    timers.advance(milliseconds(5399));
    EXPECT_EQ(quiz.phase(), Phase::question);
    timers.advance(milliseconds(1));
    EXPECT_EQ(quiz.phase(), Phase::reveal);
    EXPECT_EQ(timers.pending(), 0u);
}

// ---- scoring and ranking ----

TEST(QuizScoring, PointsByAnswerTime) {
    // The expected values follow 1000 * (1 - time / seconds / 2), rounded: 3 s of 8 gives 812.5
    // and so 813, and 59.9 s of 60 gives 500.83 and so 501. A correct answer after the time still
    // gets the 500 of one at the last moment; the wrong ones get 0.
    struct Case {
        bool correct;
        double time;
        std::int64_t seconds;
        std::int64_t points;
    };
    const std::vector<Case> cases = {
        {true, 0, 8, 1000}, {true, 1, 8, 938},  // 937.5: halves away from zero
        {true, 3, 8, 813},  {true, 4, 8, 750},  {true, 8, 8, 500},  {true, 8.4, 8, 500},
        {false, 0, 8, 0},   {false, 8, 8, 0},   {true, 59.9, 60, 501},
    };
    for (const auto& c : cases) EXPECT_EQ(AudienceQuiz::points(c.correct, c.time, c.seconds), c.points) << c.time;
}

TEST(QuizScoring, RankingOrder) {
    using Player = AudienceQuiz::Player;
    // Sets the three fields the ranking is expected to compare; the name just tells the players
    // apart.
    auto player = [](std::int64_t order, std::int64_t score, double fastTime) {
        Player p;
        p.name = "p" + std::to_string(order);
        p.order = order;
        p.score = score;
        p.fastTime = fastTime;
        return p;
    };
    // sortByRank takes players by visitor id and returns the ids, best first. A map walks its keys
    // in order, so the row with "z", "a" and "m" would come out differently if the ids decided the
    // tie.
    struct Case {
        std::map<std::string, Player> players;
        std::vector<std::string> ranked;
    };
    const std::vector<Case> cases = {
        {{{"a", player(1, 500, 3)}, {"b", player(2, 900, 1)}}, {"b", "a"}},
        // Equal scores: the smaller summed time first.
        {{{"a", player(1, 900, 2.5)}, {"b", player(2, 900, 1.5)}}, {"b", "a"}},
        // Equal scores and times: the earlier join first, whatever the visitor ids.
        {{{"z", player(1, 900, 2)}, {"a", player(3, 900, 2)}, {"m", player(2, 900, 2)}}, {"z", "m", "a"}},
        {{{"x", player(2, 0, 0)}, {"y", player(1, 0, 0)}}, {"y", "x"}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(AudienceQuiz::sortByRank(c.players), c.ranked);
}

TEST_F(QuizFixture, AnswersAreScoredByTimeAndRanked) {
    quiz.handleCommand(openCommand("Quiz"));
    // Four players but three answers, so the all-answered reveal stays out of the way and the
    // command does the reveal.
    for (const std::string v : {"a", "b", "c", "d"}) ASSERT_EQ(join(v, "P" + v).status, 200);
    quiz.handleCommand(askCommand(question("q1", {"A", "B", "C"}, 1, 8)));
    EXPECT_EQ(answer("c", 0).status, 200);  // wrong, at once
    clock.advance(milliseconds(1000));
    EXPECT_EQ(answer("a", 1).status, 200);  // correct after 1 s: 938
    clock.advance(milliseconds(2000));
    EXPECT_EQ(answer("b", 1).status, 200);  // correct after 3 s: 813
    // "d" does not answer.
    quiz.handleCommand(QuizCommand::Reveal{});
    const auto& players = quiz.players();
    EXPECT_EQ(players.at("a").score, 938);
    EXPECT_EQ(players.at("a").last, 938);
    EXPECT_TRUE(players.at("a").lastCorrect);
    // fastTime sums the seconds taken by correct answers and breaks ties between equal scores, the
    // smaller sum first.
    EXPECT_DOUBLE_EQ(players.at("a").fastTime, 1.0);
    EXPECT_EQ(players.at("b").score, 813);
    EXPECT_DOUBLE_EQ(players.at("b").fastTime, 3.0);
    EXPECT_EQ(players.at("c").score, 0);
    EXPECT_FALSE(players.at("c").lastCorrect);
    EXPECT_DOUBLE_EQ(players.at("c").fastTime, 0.0);  // a wrong answer adds no time
    EXPECT_EQ(players.at("d").last, 0);
    // "c" and "d" tie with 0 points and no time, so the join order puts "c" third.
    EXPECT_EQ(quiz.ranks(), (std::map<std::string, std::int64_t>{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}));
    const std::vector<tetherkit::QuizEntry> top = {{"Pa", 938}, {"Pb", 813}, {"Pc", 0}, {"Pd", 0}};
    EXPECT_EQ(quiz.top(), top);
    // One count per option, in the order of the options: "c" chose the first, "a" and "b" the
    // second, nobody the third.
    EXPECT_EQ(quiz.answerCounts(), (std::vector<std::int64_t>{1, 2, 0}));
    // Searches backwards, because the open and the ask were animated too; the newest "animate"
    // call is the reveal's.
    const auto revealUpdate = std::find_if(overlay.calls.rbegin(), overlay.calls.rend(),
                                           [](const auto& call) { return call.how == "animate"; });
    EXPECT_EQ(revealUpdate->update->value,
              QuizOverlayUpdate(QuizOverlayUpdate::ShowReveal{{1, 2, 0}, top, 3}).value);

    // The next question: only "a" answers, correctly, after 3 s.
    quiz.handleCommand(askCommand(question("q2", {"A", "B"}, 0, 8)));
    // A new question clears the result of the last one, while score and fastTime carry on, as the
    // sums below show.
    for (const auto& [v, player] : quiz.players()) {
        EXPECT_EQ(player.last, 0) << v;
        EXPECT_FALSE(player.lastCorrect) << v;
    }
    clock.advance(milliseconds(3000));
    EXPECT_EQ(answer("a", 0).status, 200);  // 813
    quiz.handleCommand(QuizCommand::Reveal{});
    EXPECT_EQ(quiz.players().at("a").score, 938 + 813);
    EXPECT_DOUBLE_EQ(quiz.players().at("a").fastTime, 4.0);
    EXPECT_EQ(quiz.top().front(), (tetherkit::QuizEntry{"Pa", 1751}));
    // Points are kept after the close and shown by the status sent then.
    statuses.clear();
    quiz.handleCommand(QuizCommand::Close{});
    // The close's status still counts the four players although its question id is already empty.
    // The visitor's view, by contrast, is gone as soon as the game is idle.
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].players, 4);
    EXPECT_EQ(statuses[0].questionID, "");
    EXPECT_EQ(quiz.players().at("a").score, 1751);
    EXPECT_FALSE(quiz.stateJSON("a").has_value());
    // The next game starts empty.
    const auto round = quiz.round();
    // Opening, not closing, is what drops the players and the ranking and raises the round.
    quiz.handleCommand(openCommand("Outro"));
    EXPECT_EQ(quiz.round(), round + 1);
    EXPECT_TRUE(quiz.players().empty());
    EXPECT_TRUE(quiz.ranks().empty());
    EXPECT_TRUE(quiz.top().empty());
    EXPECT_EQ(quiz.joined(), 0);
}

TEST_F(QuizFixture, EqualScoresRankBySummedTimeThenJoinOrder) {
    quiz.handleCommand(openCommand("Quiz"));
    for (const std::string v : {"a", "b", "c", "d", "e", "f", "g"}) ASSERT_EQ(join(v, "P" + v).status, 200);
    // Nobody answers correctly: the top 5 is the first five in join order, with 0 points.
    quiz.handleCommand(askCommand(question("q1", {"A", "B"}, 0, 10)));
    // A wrong answer earns nothing and adds no time, so "g" stays last by join order. It falls
    // outside the top 5, but ranks() still holds its place.
    EXPECT_EQ(answer("g", 1).status, 200);
    quiz.handleCommand(QuizCommand::Reveal{});
    const std::vector<tetherkit::QuizEntry> firstFive = {{"Pa", 0}, {"Pb", 0}, {"Pc", 0}, {"Pd", 0}, {"Pe", 0}};
    EXPECT_EQ(quiz.top(), firstFive);
    EXPECT_EQ(quiz.ranks().at("g"), 7);

    // "e" scores 750 at half of a 10-second question, "c" 750 at half of a 20-second one: equal
    // scores, and "e" has the smaller summed time. The rest tie on both and keep join order.
    quiz.handleCommand(askCommand(question("q2", {"A", "B"}, 0, 10)));
    clock.advance(milliseconds(5000));
    EXPECT_EQ(answer("e", 0).status, 200);
    quiz.handleCommand(QuizCommand::Reveal{});
    quiz.handleCommand(askCommand(question("q3", {"A", "B"}, 0, 20)));
    clock.advance(milliseconds(10000));
    EXPECT_EQ(answer("c", 0).status, 200);
    quiz.handleCommand(QuizCommand::Reveal{});
    EXPECT_EQ(quiz.players().at("c").score, quiz.players().at("e").score);
    // The sums are 5 s for "e" and 10 s for "c", so "e" leads although "c" joined earlier. The
    // full order is e, c, a, b, d, f, g, which leaves "g" at 7.
    const std::vector<tetherkit::QuizEntry> expected = {{"Pe", 750}, {"Pc", 750}, {"Pa", 0}, {"Pb", 0}, {"Pd", 0}};
    EXPECT_EQ(quiz.top(), expected);
    EXPECT_EQ(quiz.ranks().at("g"), 7);

    // Two answers after the time both earn 500; the one sent sooner ranks first.
    quiz.handleCommand(openCommand("Quiz"));
    for (const std::string v : {"x", "y"}) ASSERT_EQ(join(v, "P" + v).status, 200);
    quiz.handleCommand(askCommand(question("late", {"A", "B"}, 0, 10)));
    // The question's clock is due at 10.4 s, but moving the time alone does not run it, so the
    // question stays open. The points stop falling at 500 while the summed time goes on: 10.4 s
    // for "y" beats 10.45 s for "x", who joined first.
    clock.advance(milliseconds(10'400));
    EXPECT_EQ(answer("y", 0).status, 200);
    clock.advance(milliseconds(50));
    EXPECT_EQ(answer("x", 0).status, 200);
    quiz.handleCommand(QuizCommand::Reveal{});
    EXPECT_EQ(quiz.top(), (std::vector<tetherkit::QuizEntry>{{"Py", 500}, {"Px", 500}}));
}

// ---- joins ----

TEST_F(QuizFixture, UniqueNicknames) {
    quiz.handleCommand(openCommand("Quiz"));
    // The rows share one game and run in order, so a row depends on the names taken above it:
    // "Ana" becomes "Ana 3" because "ana" and "ANA 2" are there. The suffix goes on the name as
    // typed, while the comparison ignores case.
    struct Case {
        std::string visitor;
        Json name;
        int status;
        Json body;
    };
    const std::string fox = "\U0001F98A";
    // Holds 22 foxes, two over the limit. A fox takes 4 bytes in UTF-8, so substr(0, 80) is the
    // first twenty.
    const std::string twentyFoxes = [&] {
        std::string s;
        for (int i = 0; i < 22; ++i) s += fox;
        return s;
    }();
    const std::vector<Case> cases = {
        {"v1", "ana", 200, {{"ok", true}, {"name", "ana"}}},
        {"v2", "ANA", 200, {{"ok", true}, {"name", "ANA 2"}}},
        {"v3", "Ana", 200, {{"ok", true}, {"name", "Ana 3"}}},
        {"v1", "ana", 200, {{"ok", true}, {"name", "ana"}}},  // its own name: no suffix
        {"v4", "Jos\u00e9", 200, {{"ok", true}, {"name", "Jos\u00e9"}}},
        {"v5", "jose\u0301", 200, {{"ok", true}, {"name", "jose\u0301 2"}}},  // canonically the same
        {"v6", fox, 200, {{"ok", true}, {"name", fox}}},
        {"v7", " " + fox + " ", 200, {{"ok", true}, {"name", fox + " 2"}}},
        // Twenty emoji kept whole; the suffix is not counted against the limit.
        {"v8", twentyFoxes, 200, {{"ok", true}, {"name", twentyFoxes.substr(0, 80)}}},
        {"v9", twentyFoxes.substr(0, 80), 200, {{"ok", true}, {"name", twentyFoxes.substr(0, 80) + " 2"}}},
        // A joiner between emoji is a format character: it goes.
        {"v10", "\U0001F468\u200D\U0001F469", 200, {{"ok", true}, {"name", "\U0001F468\U0001F469"}}},
        {"v11", "<b>x</b>", 200, {{"ok", true}, {"name", "<b>x</b>"}}},
        {"v12", " \t\n ", 400, {{"error", "empty"}}},
        {"v12", 42, 400, {{"error", "empty"}}},
        {"v12", nullptr, 400, {{"error", "empty"}}},
    };
    for (const auto& c : cases) {
        // The name is a Json value, so rows can pass a number or null. Both count as an empty
        // name, not as a malformed request.
        const auto reply = post("/quiz/join", Json{{"v", c.visitor}, {"name", c.name}});
        EXPECT_EQ(reply.status, c.status) << c.visitor << " " << c.name;
        EXPECT_EQ(reply.body, c.body) << c.visitor << " " << c.name;
    }
    // Visitors "v1" to "v11": the second join of "v1" adds nobody, and "v12" was refused three
    // times.
    EXPECT_EQ(quiz.players().size(), 11u);
    EXPECT_EQ(quiz.joined(), 11);
    // A name absent from the body counts as empty.
    EXPECT_EQ(post("/quiz/join", Json{{"v", "v13"}}).body, (Json{{"error", "empty"}}));
}

TEST_F(QuizFixture, ARenameKeepsThePlaceAndAddsNoChip) {
    reach(Phase::question);
    EXPECT_EQ(answer("a", 0).status, 200);
    quiz.handleCommand(QuizCommand::Reveal{});
    // A copy, because the join below changes this player and the test compares the two.
    const auto before = quiz.players().at("a");
    reset();
    EXPECT_EQ(join("a", "Bia").body, (Json{{"ok", true}, {"name", "Bia 2"}}));
    const auto& after = quiz.players().at("a");
    EXPECT_EQ(after.name, "Bia 2");
    EXPECT_EQ(after.order, before.order);
    EXPECT_EQ(after.score, before.score);
    EXPECT_EQ(quiz.top().front().name, "Ana");  // the ranking of the last reveal stays
    EXPECT_TRUE(overlay.calls.empty());
    EXPECT_EQ(quiz.joined(), 2);
    // A join in the reveal: a new player, the chip, and rank 0 until the next reveal.
    EXPECT_EQ(join("c", "Caio").status, 200);
    EXPECT_EQ(overlay.words(), std::vector<std::string>{"apply:addPlayer"});
    EXPECT_EQ(overlay.calls[0].update->value, QuizOverlayUpdate(QuizOverlayUpdate::AddPlayer{"Caio", 3}).value);
    EXPECT_EQ(quiz.players().at("c").order, 3);
    EXPECT_EQ((*quiz.stateJSON("c"))["me"]["rank"], 0);
}

TEST_F(QuizFixture, ThePlayerCap) {
    quiz.handleCommand(openCommand("Quiz"));
    // The same nickname 3000 times, so each join needs the next free suffix: the first is "P" and
    // the last, "v2999", is "P 3000". This fills the game exactly to its cap.
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(join("v" + std::to_string(i), "P").status, 200) << i;
    EXPECT_EQ(quiz.players().at("v2999").name, "P 3000");
    const auto newcomer = join("late", "Zé");
    EXPECT_EQ(newcomer.status, 429);
    EXPECT_EQ(newcomer.body, (Json{{"error", "full"}}));
    EXPECT_FALSE(quiz.players().contains("late"));
    // A player already in may still change its nickname.
    EXPECT_EQ(join("v7", "Sete").body, (Json{{"ok", true}, {"name", "Sete"}}));
    // A nickname that cleans to nothing is refused before the cap is considered.
    EXPECT_EQ(join("late", "  ").body, (Json{{"error", "empty"}}));
}

// ---- answers ----

TEST_F(QuizFixture, RequestRefusalsInOrder) {
    // Together the rows fix the order of the checks: first a readable body with a valid "v", then
    // the phase and the question id, then whether the visitor has joined, then the option, then
    // whether the visitor has already answered. It shows in rows that break two rules, such as the
    // stranger whose option is "x" and who is told "join".
    struct Case {
        std::string setup;  // "idle", "lobby", "question", "reveal", "answered"
        std::string path;
        std::string body;
        int status;
        Json reply;
    };
    // One over the limit of 64 for "v". The limit counts characters, not bytes: the 64 emoji
    // accepted below take 256 bytes.
    const std::string longV = std::string(65, 'x');
    const std::vector<Case> cases = {
        {"question", "/quiz/join", "not json", 400, {{"error", "bad"}}},
        {"question", "/quiz/join", "[1,2]", 400, {{"error", "bad"}}},
        {"question", "/quiz/join", "", 400, {{"error", "bad"}}},
        {"question", "/quiz/join", R"({"name":"x"})", 400, {{"error", "bad"}}},
        {"question", "/quiz/join", R"({"v":"","name":"x"})", 400, {{"error", "bad"}}},
        {"question", "/quiz/join", R"({"v":7,"name":"x"})", 400, {{"error", "bad"}}},
        {"question", "/quiz/join", R"({"v":")" + longV + R"(","name":"x"})", 400, {{"error", "bad"}}},
        // 64 emoji are 64 characters: accepted.
        {"lobby", "/quiz/join", R"({"v":")" + [] {
             std::string s;
             for (int i = 0; i < 64; ++i) s += "\U0001F600";
             return s;
         }() + R"(","name":"x"})",
         200, {{"ok", true}, {"name", "x"}}},
        // Idle: closed, whatever the nickname; but a bad "v" is found first.
        {"idle", "/quiz/join", R"({"v":"n","name":"  "})", 409, {{"error", "closed"}}},
        {"idle", "/quiz/answer", R"({"v":"a","q":"q1","option":9})", 409, {{"error", "closed"}}},
        {"idle", "/quiz/join", R"({"v":"","name":"x"})", 400, {{"error", "bad"}}},
        {"lobby", "/quiz/answer", R"({"v":"a","q":"q1","option":0})", 409, {{"error", "closed"}}},
        {"reveal", "/quiz/answer", R"({"v":"a","q":"q1","option":0})", 409, {{"error", "closed"}}},
        {"question", "/quiz/answer", R"({"v":"a","q":"old","option":0})", 409, {{"error", "closed"}}},
        {"question", "/quiz/answer", R"({"v":"a","option":0})", 409, {{"error", "closed"}}},
        {"question", "/quiz/answer", R"({"v":"a","q":1,"option":0})", 409, {{"error", "closed"}}},
        // A stranger is refused before the option is read.
        {"question", "/quiz/answer", R"({"v":"stranger","q":"q1","option":"x"})", 403, {{"error", "join"}}},
        {"question", "/quiz/answer", R"({"v":"a","q":"q1","option":-1})", 400, {{"error", "bad"}}},
        {"question", "/quiz/answer", R"({"v":"a","q":"q1","option":4})", 400, {{"error", "bad"}}},
        {"question", "/quiz/answer", R"({"v":"a","q":"q1","option":"1"})", 400, {{"error", "bad"}}},
        {"question", "/quiz/answer", R"({"v":"a","q":"q1","option":true})", 400, {{"error", "bad"}}},
        {"question", "/quiz/answer", R"({"v":"a","q":"q1"})", 400, {{"error", "bad"}}},
        {"question", "/quiz/answer", R"({"v":"a","q":"q1","option":1e300})", 400, {{"error", "bad"}}},
        {"question", "/quiz/answer", R"({"v":"a","q":"q1","option":18446744073709551615})", 400, {{"error", "bad"}}},
        {"question", "/quiz/answer", R"({"v":"a","q":"q1","option":1.9})", 200, {{"ok", true}}},
        {"question", "/quiz/answer", R"({"v":"a","q":"q1","option":-0.5})", 200, {{"ok", true}}},
        // A repeat answers "already"; the option is still checked before that.
        {"answered", "/quiz/answer", R"({"v":"a","q":"q1","option":3})", 200, {{"ok", true}, {"already", true}}},
        {"answered", "/quiz/answer", R"({"v":"a","q":"q1","option":7})", 400, {{"error", "bad"}}},
    };
    for (const auto& c : cases) {
        tetherkit::ManualClock caseClock;
        ManualMainTimers caseTimers{caseClock};
        FakeQuizOverlay caseOverlay;
        AudienceQuiz fresh(caseClock, caseTimers, caseOverlay);
        std::size_t sent = 0;
        fresh.send = [&](const tetherkit::TetherMessage&) { ++sent; };
        auto run = [&](const std::string& path, const std::string& body) {
            AudienceHTTPRequest r;
            r.method = "POST";
            r.path = path;
            r.body = body;
            return fresh.handleRequest(r);
        };
        // Two players, so that the single answer of the "answered" setup does not complete the
        // question and start the all-answered reveal.
        if (c.setup != "idle") {
            fresh.handleCommand(openCommand("Quiz"));
            run("/quiz/join", R"({"v":"a","name":"Ana"})");
            run("/quiz/join", R"({"v":"b","name":"Bia"})");
        }
        if (c.setup == "question" || c.setup == "reveal" || c.setup == "answered")
            fresh.handleCommand(askCommand(question("q1")));
        if (c.setup == "reveal") fresh.handleCommand(QuizCommand::Reveal{});
        if (c.setup == "answered") run("/quiz/answer", R"({"v":"a","q":"q1","option":2})");
        // A status after a join or an answer may be held back for up to 0.3 s. Letting it go out
        // now keeps it out of the count for the request under test. A question lasts at least 5 s,
        // so it is still open afterwards.
        caseTimers.advance(std::chrono::milliseconds(300));  // the setup's own statuses
        sent = 0;
        caseOverlay.calls.clear();
        const auto answersBefore = fresh.answers().size();
        const auto playersBefore = fresh.players().size();

        const auto response = run(c.path, c.body);
        const std::string row = c.setup + " " + c.path + " " + c.body;
        EXPECT_EQ(response.status, c.status) << row;
        // With exceptions off, a reply that is not JSON becomes a discarded value, which fails the
        // comparison and names the row instead of ending the loop.
        EXPECT_EQ(Json::parse(*response.body, nullptr, false), c.reply) << row;
        // A repeat is answered with 200 but has to leave as little trace as a refusal.
        if (c.status != 200 || c.reply.contains("already")) {
            // A refusal changes nothing and tells no one.
            EXPECT_EQ(fresh.answers().size(), answersBefore) << row;
            EXPECT_EQ(fresh.players().size(), playersBefore) << row;
            EXPECT_TRUE(caseOverlay.calls.empty()) << row;
            // Longer than the 0.3 s a status may be held back, so a scheduled one would show in
            // the count.
            caseTimers.advance(std::chrono::seconds(1));
            EXPECT_EQ(sent, 0u) << row;
        }
        if (c.setup == "answered") { EXPECT_EQ(fresh.answers().at("a").option, 2) << row; }
        // Fractions are cut towards zero: 1.9 picks option 1 and -0.5 picks option 0, although -1
        // is refused. The huge numbers in the rows are refused and must not wrap round into a
        // valid index.
        if (c.body.find("1.9") != std::string::npos) { EXPECT_EQ(fresh.answers().at("a").option, 1); }
        if (c.body.find("-0.5") != std::string::npos) { EXPECT_EQ(fresh.answers().at("a").option, 0); }
    }
}

TEST_F(QuizFixture, LateAnswersAndTheGrace) {
    reach(Phase::lobby);
    // A third player, so the answers of "a" and "b" leave the question open for the late one of
    // "c".
    ASSERT_EQ(join("c", "Caio").status, 200);
    quiz.handleCommand(askCommand(question("q1", {"A", "B"}, 0, 10)));
    // The GUI thread was busy: time passed but the question's clock has not run yet.
    clock.advance(milliseconds(10'400));
    EXPECT_EQ(answer("a", 0).status, 200);  // after the time, within the half second: 500 points
    clock.advance(milliseconds(100));
    EXPECT_EQ(answer("b", 0).status, 200);  // exactly 0.5 s after: still in time
    clock.advance(milliseconds(1));
    const auto late = answer("c", 0);
    EXPECT_EQ(late.status, 409);
    EXPECT_EQ(late.body, (Json{{"error", "late"}}));
    // A repeated answer is "already", even when late.
    EXPECT_EQ(answer("a", 1).body, (Json{{"ok", true}, {"already", true}}));
    EXPECT_EQ(quiz.answers().at("a").option, 0);
    // Once the clock runs, the question is over: "closed".
    timers.advance(milliseconds(0));
    EXPECT_EQ(quiz.phase(), Phase::reveal);
    EXPECT_EQ(answer("c", 0).body, (Json{{"error", "closed"}}));
    EXPECT_EQ(quiz.players().at("a").score, 500);
    EXPECT_EQ(quiz.players().at("b").score, 500);
    EXPECT_EQ(quiz.players().at("c").score, 0);
}

TEST_F(QuizFixture, AllAnsweredRevealsAMomentLater) {
    reach(Phase::question);
    reset();
    EXPECT_EQ(answer("a", 0).status, 200);
    EXPECT_EQ(overlay.words(), std::vector<std::string>{"apply:answered"});
    // The second of two players completes the question and starts a wait of 800 ms before the
    // reveal.
    EXPECT_EQ(answer("b", 1).status, 200);
    timers.advance(milliseconds(799));
    EXPECT_EQ(quiz.phase(), Phase::question);
    timers.advance(milliseconds(1));
    EXPECT_EQ(quiz.phase(), Phase::reveal);
    EXPECT_EQ(quiz.players().at("a").score, 1000);

    // Everyone answers, and the phone asks again with the same id within the moment: the new
    // question runs its course.
    quiz.handleCommand(askCommand(question("same", {"A", "B"}, 0, 10)));
    EXPECT_EQ(answer("a", 0).status, 200);
    EXPECT_EQ(answer("b", 0).status, 200);
    timers.advance(milliseconds(500));
    // Had the old wait survived this ask, it would end 300 ms from here, and the 400 ms below go
    // past that. The id is the same for both asks, so it cannot be what tells a stale wait from a
    // current one.
    quiz.handleCommand(askCommand(question("same", {"A", "B"}, 0, 10)));
    timers.advance(milliseconds(400));
    EXPECT_EQ(quiz.phase(), Phase::question);
    EXPECT_TRUE(quiz.answers().empty());
    // A join makes the count short again; its answer completes it.
    EXPECT_EQ(join("c", "Caio").status, 200);
    EXPECT_EQ(answer("a", 1).status, 200);
    EXPECT_EQ(answer("b", 1).status, 200);
    timers.advance(milliseconds(900));
    EXPECT_EQ(quiz.phase(), Phase::question);
    EXPECT_EQ(answer("c", 1).status, 200);
    timers.advance(milliseconds(800));
    EXPECT_EQ(quiz.phase(), Phase::reveal);
}

// ---- status ----

TEST_F(QuizFixture, UnforcedStatusesAreThrottled) {
    quiz.handleCommand(openCommand("Quiz"));
    timers.advance(std::chrono::seconds(5));
    statuses.clear();
    ASSERT_EQ(join("a", "Ana").status, 200);  // long after the last: at once
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].players, 1);
    timers.advance(milliseconds(100));
    ASSERT_EQ(join("b", "Bia").status, 200);  // scheduled for 0.3 s after the first
    timers.advance(milliseconds(50));
    ASSERT_EQ(join("c", "Caio").status, 200);  // already scheduled: nothing more
    EXPECT_EQ(statuses.size(), 1u);
    // No question clock runs in the lobby, so the one pending timer is the scheduled status.
    EXPECT_EQ(timers.pending(), 1u);
    // 100 + 50 + 149 makes 299 ms since the first status; the next millisecond reaches the 300.
    timers.advance(milliseconds(149));
    EXPECT_EQ(statuses.size(), 1u);
    timers.advance(milliseconds(1));
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[1].players, 3);  // the state of that moment

    // A forced status does not cancel a scheduled one: both go out.
    ASSERT_EQ(join("d", "Duda").status, 200);
    quiz.handleCommand(QuizCommand::Reveal{});  // forced, nothing to reveal in the lobby
    EXPECT_EQ(statuses.size(), 3u);
    timers.advance(milliseconds(300));
    EXPECT_EQ(statuses.size(), 4u);
    EXPECT_EQ(statuses[3].players, 4);
    // Without a way to the phones, statuses are dropped.
    quiz.send = nullptr;
    quiz.handleCommand(QuizCommand::Close{});
    EXPECT_EQ(statuses.size(), 4u);
}

TEST_F(QuizFixture, StatusInEachPhase) {
    reach(Phase::question);
    EXPECT_EQ(answer("a", 2).status, 200);
    auto s = quiz.status();
    EXPECT_EQ(s.phase, Phase::question);
    EXPECT_EQ(s.questionID, "q1");
    EXPECT_EQ(s.players, 2);
    EXPECT_EQ(s.answered, 1);
    // While the question is open the status tells how many have answered, but neither which
    // options they chose nor the ranking.
    EXPECT_TRUE(s.counts.empty());
    EXPECT_TRUE(s.top.empty());
    // Podium during a question reveals it first, which fills in the counts and the top.
    quiz.handleCommand(QuizCommand::Podium{});
    s = quiz.status();
    EXPECT_EQ(s.phase, Phase::podium);
    EXPECT_EQ(s.questionID, "q1");
    EXPECT_EQ(s.counts, (std::vector<std::int64_t>{0, 0, 1, 0}));  // still the last question's
    EXPECT_EQ(s.top, (std::vector<tetherkit::QuizEntry>{{"Ana", 0}, {"Bia", 0}}));
    EXPECT_EQ(statuses.back(), s);
}

// ---- the visitor's view ----

TEST_F(QuizFixture, TheVisitorsViewInEachPhase) {
    EXPECT_FALSE(quiz.stateJSON("a").has_value());
    reach(Phase::lobby);
    auto lobby = *quiz.stateJSON("a");
    EXPECT_EQ(lobby, (Json{{"phase", "lobby"},
                           {"title", "Quiz"},
                           {"players", 2},
                           {"round", 1},
                           {"me", {{"name", "Ana"}, {"score", 0}, {"rank", 0}, {"last", 0}, {"correct", false}}}}));
    // A visitor who has not joined gets the game without "me"; an empty id counts as such a
    // visitor.
    EXPECT_FALSE(quiz.stateJSON("stranger")->contains("me"));
    EXPECT_FALSE(quiz.stateJSON("")->contains("me"));

    quiz.handleCommand(askCommand(question("q1", {"Rio", "<b>Recife</b>"}, 1, 8, "Capital?")));
    // Answering 2 s into 8 s earns 875 points at the reveal: 1000 * (1 - 2 / 8 / 2).
    clock.advance(milliseconds(2000));
    ASSERT_EQ(answer("a", 1).status, 200);
    clock.advance(milliseconds(1000));
    // "remaining" is in milliseconds while "seconds" is in seconds: 8 s less the 3 s gone is 5000.
    // The option with tags comes back as it was sent, without escaping.
    auto asking = *quiz.stateJSON("a");
    EXPECT_EQ(asking["phase"], "question");
    EXPECT_EQ(asking["q"], (Json{{"id", "q1"},
                                 {"index", 1},
                                 {"count", 3},
                                 {"text", "Capital?"},
                                 {"options", {"Rio", "<b>Recife</b>"}},
                                 {"seconds", 8},
                                 {"remaining", 5000},
                                 {"askCount", 1}}));
    // Visitors see their own answer, but the correct option, the counts and the ranking are held
    // back until the reveal.
    EXPECT_EQ(asking["answer"], 1);
    EXPECT_FALSE(asking.contains("correct"));
    EXPECT_FALSE(asking.contains("counts"));
    EXPECT_FALSE(asking.contains("top"));
    EXPECT_FALSE(quiz.stateJSON("b")->contains("answer"));
    // That makes 10 s of 8: the remaining time stops at 0 and does not go negative.
    clock.advance(milliseconds(7000));  // past the time, before the clock ran
    EXPECT_EQ((*quiz.stateJSON("a"))["q"]["remaining"], 0);

    quiz.handleCommand(QuizCommand::Reveal{});
    auto revealed = *quiz.stateJSON("a");
    EXPECT_EQ(revealed["q"]["remaining"], 0);
    // At the top level "correct" is the index of the right option; inside "me" it says whether the
    // visitor got it right.
    EXPECT_EQ(revealed["correct"], 1);
    EXPECT_EQ(revealed["counts"], (Json{0, 1}));
    EXPECT_EQ(revealed["answer"], 1);
    EXPECT_EQ(revealed["me"], (Json{{"name", "Ana"}, {"score", 875}, {"rank", 1}, {"last", 875}, {"correct", true}}));
    EXPECT_EQ(revealed["top"], (Json{{{"name", "Ana"}, {"score", 875}}, {{"name", "Bia"}, {"score", 0}}}));
    EXPECT_EQ((*quiz.stateJSON("b"))["me"]["rank"], 2);

    quiz.handleCommand(QuizCommand::Podium{});
    auto podium = *quiz.stateJSON("a");
    EXPECT_EQ(podium["phase"], "podium");
    EXPECT_FALSE(podium.contains("q"));
    EXPECT_FALSE(podium.contains("counts"));
    EXPECT_EQ(podium["top"], revealed["top"]);

    quiz.handleCommand(QuizCommand::Close{});
    EXPECT_FALSE(quiz.stateJSON("a").has_value());
    // An empty title is accepted. "a" has not joined this second game but gets a view of it all
    // the same.
    quiz.handleCommand(openCommand(""));
    EXPECT_EQ((*quiz.stateJSON("a"))["round"], 2);
    EXPECT_EQ((*quiz.stateJSON("a"))["title"], "");
}

// A page tells one ask from the next only by its count: the phone may ask again under the same
// id, with the same or a shorter time, and each ask empties the answers.
TEST_F(QuizFixture, EveryAskHasACountOfItsOwnInTheVisitorsView) {
    reach(Phase::lobby);
    // Falls back to null when a field is absent instead of throwing, so a missing count shows as a
    // failed check in the helper below.
    const auto askCount = [&](const std::string& visitor) {
        auto state = *quiz.stateJSON(visitor);
        EXPECT_TRUE(state.contains("q")) << state.dump();
        return state.value("q", Json::object()).value("askCount", Json());
    };
    std::vector<Json> counts;
    // Asks, then stores the count that "a" sees. The views of "b" and of a stranger have to show
    // the same one, since the question part does not depend on who is looking.
    const auto ask = [&](tetherkit::QuizAsk asked) {
        quiz.handleCommand(askCommand(std::move(asked)));
        ASSERT_EQ(quiz.phase(), Phase::question);
        counts.push_back(askCount("a"));
        EXPECT_TRUE(counts.back().is_number_integer()) << counts.back();
        EXPECT_EQ(askCount("b"), counts.back()) << "every visitor sees the same count";
        EXPECT_EQ(askCount("stranger"), counts.back());
    };
    ask(question("q1", {"A", "B"}, 0, 30));
    ASSERT_EQ(answer("a", 1).status, 200);
    EXPECT_EQ(askCount("a"), counts.back()) << "an answer is no new ask";
    ask(question("q1", {"A", "B"}, 0, 30));                       // the very same ask again
    // The answer of "a" to the previous ask must not show under this one, although the id is the
    // same.
    EXPECT_FALSE(quiz.stateJSON("a")->contains("answer"));
    ask(question("q1", {"A", "B"}, 0, 10));                       // again, with less time
    quiz.handleCommand(askCommand(question("q1", {"only one"})));  // refused: changes nothing
    EXPECT_EQ(askCount("a"), counts.back());
    quiz.handleCommand(QuizCommand::Reveal{});
    EXPECT_EQ(askCount("a"), counts.back()) << "the reveal shows the ask it ends";
    ask(question("q1", {"A", "B"}, 0, 10));                       // asked again after its reveal
    ask(question("q2"));
    quiz.handleCommand(openCommand("Outra"));                     // a new game goes on counting
    // Opening dropped the players, so "a" joins again; "b" does not, and sees the count as a
    // stranger would.
    ASSERT_EQ(join("a", "Ana").status, 200);
    ask(question("q1"));
    ASSERT_EQ(counts.size(), 6u);
    // Checked first, because reading a null count as an integer would throw.
    for (const auto& count : counts) ASSERT_TRUE(count.is_number_integer());
    // Asks for growth, not for steps of one: a count has to be greater than the one before, also
    // across games.
    for (std::size_t i = 1; i < counts.size(); ++i)
        EXPECT_GT(counts[i].get<std::int64_t>(), counts[i - 1].get<std::int64_t>()) << "ask " << i;
}

}  // namespace
}  // namespace brindlecue::testing
