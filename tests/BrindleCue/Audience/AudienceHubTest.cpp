/*
 * Checks the HTTP answers, the question queue and the polls of the audience hub. The route test
 * sends its requests over loopback; the other harness tests start no server and call route()
 * directly, which lets them pick the sender's address and run thousands of requests quickly.
 * Commands enter through handle(), and results are read from the answers, the hub's stored
 * questions and poll, and the overlay model. Requests within a test share one hub, so their order
 * matters: an accepted question or vote changes what a later request gets.
 */
#include <gtest/gtest.h>

#include "AudienceHarness.hpp"
#include "BrindleCue/Audience/AudienceText.hpp"

namespace brindlecue {
namespace {

using testing::AudienceHarness;
using tetherkit::AudienceCommand;

struct RouteRow {
    std::string method, target, body;
    int status;
    std::string json;  // the exact JSON answer, or "" for a non-JSON body checked elsewhere
};

// Every route over real loopback HTTP, in one sequence; rows that could match more than one
// refusal show which check comes first.
TEST(AudienceRoutes, OverLoopbackInTheirOrder) {
    AudienceHarness harness;
    // One character over the longest text accepted, 280, which the limits test below sends.
    const std::string long281(281, 'q');
    const std::string author41(41, 'a');
    // The clock stands still through these rows. The refusals before "Primeira?" start no wait, or
    // it would get 429 itself; once it is accepted, the next valid question from this address is
    // refused.
    const RouteRow before[] = {
        {"GET", "/favicon.ico", "", 204, ""},
        {"POST", "/state", "", 405, R"({"error":"method"})"},
        {"GET", "/question", "", 405, R"({"error":"method"})"},
        {"DELETE", "/vote", "", 405, R"({"error":"method"})"},
        {"PUT", "/", "", 405, R"({"error":"method"})"},
        {"GET", "/nowhere", "", 404, R"({"error":"notfound"})"},
        {"POST", "/index.html", "", 404, R"({"error":"notfound"})"},
        {"POST", "/favicon.ico", "", 404, R"({"error":"notfound"})"},
        {"POST", "/question", "[1]", 400, R"({"error":"bad"})"},
        {"POST", "/question", "", 400, R"({"error":"bad"})"},
        {"POST", "/question", R"({"text":" \t\n\r "})", 400, R"({"error":"empty"})"},
        {"POST", "/question", R"({"text":7})", 400, R"({"error":"empty"})"},
        {"POST", "/question", "{\"text\":\"" + long281 + "\"}", 400, R"({"error":"long"})"},
        {"POST", "/question", "{\"text\":\"ok\",\"author\":\"" + author41 + "\"}", 400, R"({"error":"long"})"},
        {"POST", "/question", R"({"text":"Primeira?"})", 200, R"({"ok":true})"},
        // The address waits 5 s; a too long text is refused before the rate is looked at.
        {"POST", "/question", "{\"text\":\"" + long281 + "\"}", 400, R"({"error":"long"})"},
        {"POST", "/question", R"({"text":"Segunda?"})", 429, R"({"error":"rate"})"},
        // No poll: a malformed vote is "bad" before it is "closed".
        {"POST", "/vote", R"({"voter":"","poll":"x","option":0})", 400, R"({"error":"bad"})"},
        {"POST", "/vote", R"({"voter":"a","poll":"x","option":0})", 409, R"({"error":"closed"})"},
        {"POST", "/vote", R"({"voter":"a","poll":"x","option":99})", 409, R"({"error":"closed"})"},
        // Reactions off: "closed" before the body is read.
        {"POST", "/react", "not json", 409, R"({"error":"closed"})"},
        {"GET", "/react", "", 405, R"({"error":"method"})"},
        {"GET", "/slide.jpg", "", 404, R"({"error":"none"})"},
        {"POST", "/slide.jpg", "", 405, R"({"error":"method"})"},
        {"GET", "/slides.pdf", "", 404, R"({"error":"none"})"},
        // The quiz is not built in yet: its routes are not found, other methods refused.
        {"POST", "/quiz/join", "{}", 404, R"({"error":"notfound"})"},
        {"GET", "/quiz/answer", "", 405, R"({"error":"method"})"},
        {"GET", "/state?v=x", "", 200,
         R"({"captions":null,"poll":null,"quiz":null,"reactions":false,"slides":null,"voted":false})"},
    };
    for (const auto& row : before) {
        auto reply = harness.http(row.method, row.target, row.body);
        // The body is cut to 40 characters to keep the 281-character rows readable in a failure.
        SCOPED_TRACE(row.method + " " + row.target + " " + row.body.substr(0, 40));
        EXPECT_EQ(reply.status, row.status);
        // Skips the 204 favicon answer, which is no JSON; its type and empty body are checked
        // after the loop.
        if (!row.json.empty()) {
            EXPECT_EQ(reply.body, row.json);
            EXPECT_EQ(reply.headers["content-type"], "application/json; charset=utf-8");
        }
        // Holds for refusals as well as successes, so these two checks stand outside the condition
        // above.
        EXPECT_EQ(reply.headers["connection"], "close");
        EXPECT_EQ(reply.headers["cache-control"], "no-store");
    }

    auto page = harness.http("GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
    EXPECT_EQ(page.body, "<!doctype html><title>BrindleCue</title>");
    EXPECT_EQ(harness.http("GET", "/index.html").body, page.body);
    auto favicon = harness.http("GET", "/favicon.ico");
    EXPECT_EQ(favicon.headers["content-type"], "text/plain");
    EXPECT_EQ(favicon.body, "");

    // With a poll open and reactions on, the rows below get past "closed" and reach the checks of
    // the body.
    harness.hub->handle(AudienceCommand(AudienceCommand::StartPoll{"Qual?", {"A", "B", "C"}}));
    harness.hub->handle(AudienceCommand(AudienceCommand::Reactions{true}));
    const auto poll = harness.hub->poll()->id;
    // The option is pasted in as raw JSON, so a row can send 1.0, 1e30, true or a quoted "1"
    // exactly as written.
    const auto vote = [&](const std::string& voter, const std::string& option, const std::string& id) {
        return R"({"voter":")" + voter + R"(","poll":")" + id + R"(","option":)" + option + "}";
    };
    // An option must be a JSON number with a whole value from 0 to 2, as the poll has three: 1.0
    // counts as option 1, while 1.5, 3 and -1 are "bad". A voter's second vote is answered with
    // "already" even when it names another option. A well-formed vote for another poll id is
    // "closed".
    const RouteRow during[] = {
        {"POST", "/vote", vote("v1", "1.0", poll), 200, R"({"ok":true})"},
        {"POST", "/vote", vote("v1", "2", poll), 200, R"({"already":true,"ok":true})"},
        {"POST", "/vote", vote("v2", "1.5", poll), 400, R"({"error":"bad"})"},
        {"POST", "/vote", vote("v2", "\"1\"", poll), 400, R"({"error":"bad"})"},
        {"POST", "/vote", vote("v2", "true", poll), 400, R"({"error":"bad"})"},
        {"POST", "/vote", vote("v2", "3", poll), 400, R"({"error":"bad"})"},
        {"POST", "/vote", vote("v2", "-1", poll), 400, R"({"error":"bad"})"},
        {"POST", "/vote", vote("v2", "1e30", poll), 400, R"({"error":"bad"})"},
        {"POST", "/vote", vote("v2", "0", "OTHER"), 409, R"({"error":"closed"})"},
        {"POST", "/vote", vote(std::string(65, 'x'), "0", poll), 400, R"({"error":"bad"})"},
        {"POST", "/react", R"({"r":6})", 400, R"({"error":"bad"})"},
        {"POST", "/react", R"({"r":-1})", 400, R"({"error":"bad"})"},
        {"POST", "/react", R"({"r":"2"})", 400, R"({"error":"bad"})"},
        {"POST", "/react", R"([2])", 400, R"({"error":"bad"})"},
        {"POST", "/react", R"({"r":2.0,"v":"me"})", 200, R"({"ok":true})"},
    };
    for (const auto& row : during) {
        auto reply = harness.http(row.method, row.target, row.body);
        SCOPED_TRACE(row.method + " " + row.target + " " + row.body);
        EXPECT_EQ(reply.status, row.status);
        EXPECT_EQ(reply.body, row.json);
    }
    // Only the first vote of v1 counted, for option 1; its later try for option 2 left the last
    // count at 0.
    EXPECT_EQ(harness.hub->poll()->votes, (std::vector<std::int64_t>{0, 1, 0}));
    auto state = Json::parse(harness.http("GET", "/state?v=v1").body);
    EXPECT_EQ(state["poll"]["votes"], Json({0, 1, 0}));
    EXPECT_EQ(state["voted"], true);
    EXPECT_EQ(state["reactions"], true);
}

// Tabs and line breaks turn into spaces, runs of spaces shrink to one and the ends are trimmed.
// Joiners, soft hyphens and control characters such as the bell vanish without leaving a space, so
// the words around them close up.
TEST(AudienceQuestions, CleaningTable) {
    struct Row {
        std::string in, out;
    };
    const Row rows[] = {
        {"a\tb\n\nc", "a b c"},
        {"  lead and trail \r\n", "lead and trail"},
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", "\U0001F468\U0001F469\U0001F467"},
        {"soft\u00ADhyphen\u0007bell", "softhyphenbell"},
        {"a    b", "a b"},
    };
    for (const auto& row : rows) EXPECT_EQ(cleanCharacters(row.in), row.out) << row.in;
}

TEST(AudienceQuestions, LimitsCountCharactersAndTheRateIsPerAddress) {
    AudienceHarness harness(false);
    std::string family = "\U0001F468\u200D\U0001F469";  // kept as two characters once joiners go
    std::string exactly280;
    // Each é takes two bytes in UTF-8, so this text is 560 bytes long; a limit counted in bytes
    // would refuse it.
    for (int i = 0; i < 280; ++i) exactly280 += "\u00E9";
    EXPECT_EQ(harness.route("POST", "/question", Json{{"text", exactly280}}.dump(), "1.1.1.1").first, 200);
    // Sent at the same instant from a second address, which the first one's wait does not hold
    // back.
    EXPECT_EQ(harness.route("POST", "/question", Json{{"text", "x"}}.dump(), "1.1.1.2").first, 200);
    // 4.9 s is still inside the wait. The next 0.1 s brings it to exactly 5 s, which is enough.
    harness.timers.advance(std::chrono::milliseconds(4900));
    EXPECT_EQ(harness.route("POST", "/question", Json{{"text", "x"}}.dump(), "1.1.1.1").first, 429);
    harness.timers.advance(std::chrono::milliseconds(100));
    // A refused question did not restart the five seconds.
    EXPECT_EQ(harness.route("POST", "/question", Json{{"text", family}}.dump(), "1.1.1.1").first, 200);
    // The refused question was not stored, which leaves the long one, the "x" from the second
    // address and the family. The assertion comes first because back() needs a list that is not
    // empty.
    ASSERT_EQ(harness.hub->questionOrder().size(), 3u);
    const auto& stored = harness.hub->questions().at(harness.hub->questionOrder().back());
    EXPECT_EQ(stored.text, "\U0001F468\U0001F469");
    // 36 characters is the length of a UUID written with its hyphens; the next check wants its
    // letters in upper case.
    EXPECT_EQ(stored.id.size(), 36u);
    EXPECT_EQ(stored.id, QString::fromStdString(stored.id).toUpper().toStdString());
}

TEST(AudienceQuestions, OnlyTheNewest500AreKeptExceptTheOneOnScreen) {
    AudienceHarness harness(false);
    // Each question comes from an address of its own, so the five-second wait refuses none of them
    // and the clock need not move.
    auto post = [&](int i) {
        harness.route("POST", "/question", Json{{"text", "q" + std::to_string(i)}}.dump(), "ip" + std::to_string(i));
    };
    for (int i = 0; i < 500; ++i) post(i);
    // Copied, not referenced: this is the id of q0, and the list is about to be reordered.
    const auto oldest = harness.hub->questionOrder().front();
    harness.hub->handle(AudienceCommand(AudienceCommand::ShowQuestion{oldest}));
    ASSERT_TRUE(harness.overlay->model().question);
    // This makes 501 questions with the shown q0 at the front. It is moved behind q500 instead of
    // being dropped, so the order now runs q1 to q500, then q0.
    post(500);
    // The shown question moved to the newest end; the next one was not dropped yet.
    EXPECT_EQ(harness.hub->questionOrder().size(), 501u);
    EXPECT_EQ(harness.hub->questionOrder().back(), oldest);
    // These are q1 and q2, the next in line to go.
    const auto secondOldest = harness.hub->questionOrder()[0];
    const auto thirdOldest = harness.hub->questionOrder()[1];
    // With q501 there are 502 questions, so two must go: q1 and q2 are dropped from the front, and
    // q0 is safe near the end.
    post(501);
    // The next oldest ones go instead, down to 500.
    EXPECT_EQ(harness.hub->questionOrder().size(), 500u);
    // The order list and the map by id must shrink together; an id left in only one of them would
    // show here.
    EXPECT_EQ(harness.hub->questions().size(), 500u);
    EXPECT_TRUE(harness.hub->questions().contains(oldest));
    EXPECT_FALSE(harness.hub->questions().contains(secondOldest));
    EXPECT_FALSE(harness.hub->questions().contains(thirdOldest));
    // Dismissing the shown question both clears it from the overlay and forgets it, which takes
    // the count from 500 to 499.
    harness.hub->handle(AudienceCommand(AudienceCommand::DismissQuestion{oldest}));
    EXPECT_FALSE(harness.overlay->model().question);
    EXPECT_FALSE(harness.hub->questions().contains(oldest));
    EXPECT_EQ(harness.hub->questionOrder().size(), 499u);
    // A forgotten question cannot be shown.
    harness.hub->handle(AudienceCommand(AudienceCommand::ShowQuestion{secondOldest}));
    EXPECT_FALSE(harness.overlay->model().question);
    harness.hub->handle(AudienceCommand(AudienceCommand::ShowQuestion{"unknown"}));
    EXPECT_FALSE(harness.overlay->model().question);
}

TEST(AudiencePolls, StartKeepsTrimmedOptionsAndAtMostTen) {
    AudienceHarness harness(false);
    // Options are trimmed before the empty ones are dropped, so three entries become the two
    // options A and B.
    harness.hub->handle(AudienceCommand(AudienceCommand::StartPoll{" Q ", {"  A  ", "", "B"}}));
    ASSERT_TRUE(harness.hub->poll());
    EXPECT_EQ(harness.hub->poll()->options, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(harness.hub->poll()->question, "Q");
    const auto first = harness.hub->poll()->id;
    // Both options are blank once trimmed, so no poll starts and the running one keeps its id.
    harness.hub->handle(AudienceCommand(AudienceCommand::StartPoll{"Blank", {" ", "\n"}}));
    EXPECT_EQ(harness.hub->poll()->id, first);
    std::vector<std::string> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back(std::to_string(i));
    harness.hub->handle(AudienceCommand(AudienceCommand::StartPoll{"Many", twelve}));
    EXPECT_EQ(harness.hub->poll()->options.size(), 10u);
    // The first poll's id is stale now that another has replaced it. The vote is refused as closed
    // and not counted for the new poll, although option 0 exists there too.
    EXPECT_EQ(harness.route("POST", "/vote", Json{{"voter", "a"}, {"poll", first}, {"option", 0}}.dump()).first, 409);
}

TEST(AudiencePolls, VotersAreCappedButKnownVotersStillGetAlready) {
    AudienceHarness harness(false);
    harness.hub->handle(AudienceCommand(AudienceCommand::StartPoll{"Q", {"A", "B"}}));
    const auto id = harness.hub->poll()->id;
    // Fills the poll with 20000 different voters, the most it takes. ASSERT stops at the first
    // refusal instead of reporting thousands.
    for (int i = 0; i < 20000; ++i)
        ASSERT_EQ(harness.route("POST", "/vote", Json{{"voter", std::to_string(i)}, {"poll", id}, {"option", i % 2}}.dump()).first, 200);
    // The id and option are valid, so the cap on voters is the one reason left to refuse.
    auto full = harness.route("POST", "/vote", Json{{"voter", "new"}, {"poll", id}, {"option", 0}}.dump());
    EXPECT_EQ(full.first, 429);
    EXPECT_EQ(full.second, Json({{"error", "full"}}));
    // Voter "7" voted in the loop. Known voters are looked up before the cap is applied, so a
    // phone that repeats its vote hears "already" and not "full".
    auto again = harness.route("POST", "/vote", Json{{"voter", "7"}, {"poll", id}, {"option", 0}}.dump());
    EXPECT_EQ(again.second, Json({{"ok", true}, {"already", true}}));
}

}  // namespace
}  // namespace brindlecue
