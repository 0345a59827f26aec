// What the phone receives for each audience event, through the hub's `send`.
#include <gtest/gtest.h>

#include "AudienceHarness.hpp"
#include "Http/HeldPorts.hpp"

namespace brindlecue {
namespace {

using namespace std::chrono_literals;
using testing::AudienceHarness;
using tetherkit::AudienceCommand;

std::string results(std::vector<int> votes) {
    std::string out = R"({"pollResults":{"votes":[)";
    for (std::size_t i = 0; i < votes.size(); ++i) out += (i ? "," : "") + std::to_string(votes[i]);
    return out + "]}}";
}

TEST(AudiencePhone, AddressWhenReadyAndAgainOnEveryStart) {
    AudienceHarness harness;
    const auto url = "http://127.0.0.1:" + std::to_string(*harness.hub->port()) + "/";
    EXPECT_EQ(harness.takeSent(), std::vector<std::string>{R"({"audienceInfo":{"url":")" + url + R"("}})"});
    EXPECT_EQ(harness.overlay->model().url, url);
    harness.hub->start();
    EXPECT_EQ(harness.takeSent(), std::vector<std::string>{R"({"audienceInfo":{"url":")" + url + R"("}})"});
    harness.address.reset();  // no LAN address: the empty address
    harness.hub->start();
    EXPECT_EQ(harness.takeSent(), std::vector<std::string>{R"({"audienceInfo":{"url":""}})"});
}

TEST(AudiencePhone, StartTwiceBeforeReadyMakesOneServerAndSendsNothing) {
    AudienceHarness harness(false);
    harness.hub->start();
    harness.hub->start();
    EXPECT_TRUE(harness.takeSent().empty());
    ASSERT_TRUE(testing::spinUntil([&] { return harness.hub->port().has_value(); }));
    EXPECT_EQ(harness.takeSent().size(), 1u);
}

// The ten ports taken, then all but the first freed: the phone and the QR card learn that
// there is no address, then the address of the port after the busy first one, because the
// next start begins again at the first port.
TEST(AudiencePhone, NoAddressWhileEveryPortIsTakenThenTheNextFreePort) {
    testing::HeldPorts held;
    ASSERT_EQ(held.sockets.size(), 10u) << "no ten free consecutive loopback ports";
    AudienceHarness harness(false, nullptr, held.first);
    harness.hub->handle(AudienceCommand(AudienceCommand::ShowQR{true}));  // starts the server
    ASSERT_TRUE(testing::spinUntil([&] { return !harness.sent.empty(); }));
    EXPECT_EQ(harness.takeSent(), std::vector<std::string>{R"({"audienceInfo":{"url":""}})"});
    EXPECT_FALSE(harness.hub->hasServer());
    EXPECT_FALSE(harness.hub->port().has_value());
    EXPECT_EQ(harness.overlay->model().url, "");
    EXPECT_TRUE(harness.overlay->model().showQR);

    for (int i = 1; i < 10; ++i) held.sockets[static_cast<std::size_t>(i)]->close();
    harness.hub->start();
    ASSERT_TRUE(testing::spinUntil([&] { return !harness.sent.empty(); }));
    const auto url = "http://127.0.0.1:" + std::to_string(held.first + 1) + "/";
    EXPECT_EQ(harness.takeSent(), std::vector<std::string>{R"({"audienceInfo":{"url":")" + url + R"("}})"});
    EXPECT_EQ(harness.hub->port(), std::optional<std::uint16_t>(held.first + 1));
    EXPECT_EQ(harness.overlay->model().url, url);
    EXPECT_EQ(harness.http("GET", "/favicon.ico").status, 204);
}

TEST(AudiencePhone, QuestionsArriveCleaned) {
    AudienceHarness harness(false);
    harness.route("POST", "/question", R"({"text":"Como\tfunciona?\n\nIsso","author":" Ana\u200B "})");
    auto sent = harness.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    auto message = Json::parse(sent[0]);
    EXPECT_EQ(message["audienceQuestion"]["text"], "Como funciona? Isso");
    EXPECT_EQ(message["audienceQuestion"]["author"], "Ana");
    EXPECT_EQ(message["audienceQuestion"]["id"], harness.hub->questionOrder().front());
}

TEST(AudiencePhone, PollResultsAreThrottledWithATrailingSend) {
    AudienceHarness harness(false);
    harness.hub->handle(AudienceCommand(AudienceCommand::StartPoll{"Q", {"A", "B"}}));
    EXPECT_EQ(harness.takeSent(), std::vector<std::string>{results({0, 0})});
    const auto id = harness.hub->poll()->id;
    auto vote = [&](const std::string& voter, int option) {
        harness.route("POST", "/vote", Json{{"voter", voter}, {"poll", id}, {"option", option}}.dump());
    };
    // Three votes within 0.1 s of the push: one send, 0.25 s after the push, with all three.
    vote("a", 0);
    harness.timers.advance(50ms);
    vote("b", 1);
    harness.timers.advance(50ms);
    vote("c", 1);
    EXPECT_TRUE(harness.takeSent().empty());
    harness.timers.advance(149ms);
    EXPECT_TRUE(harness.takeSent().empty());
    harness.timers.advance(1ms);
    EXPECT_EQ(harness.takeSent(), std::vector<std::string>{results({1, 2})});
    harness.timers.advance(1s);
    vote("d", 0);  // the interval has passed: at once
    EXPECT_EQ(harness.takeSent(), std::vector<std::string>{results({2, 2})});
}

// A new poll right after votes on the old one: the old poll's pending flush neither sends its
// counts nor swallows the new poll's first results.
TEST(AudiencePhone, ResultsRightAfterANewPollAreNeitherLostNorMixed) {
    AudienceHarness harness(false);
    harness.hub->handle(AudienceCommand(AudienceCommand::StartPoll{"Old", {"A", "B"}}));
    const auto old = harness.hub->poll()->id;
    harness.route("POST", "/vote", Json{{"voter", "a"}, {"poll", old}, {"option", 1}}.dump());  // pending flush
    harness.timers.advance(100ms);
    harness.hub->handle(AudienceCommand(AudienceCommand::StartPoll{"New", {"X", "Y", "Z"}}));
    const auto fresh = harness.hub->poll()->id;
    harness.takeSent();
    harness.timers.advance(100ms);
    harness.route("POST", "/vote", Json{{"voter", "b"}, {"poll", fresh}, {"option", 2}}.dump());
    harness.timers.advance(1s);
    EXPECT_EQ(harness.takeSent(), std::vector<std::string>{results({0, 0, 1})});
    harness.hub->handle(AudienceCommand(AudienceCommand::EndPoll{}));
    harness.timers.advance(1s);
    EXPECT_TRUE(harness.takeSent().empty());
}

TEST(AudiencePhone, ReactionCountsZeroOnSwitchOnThenThrottled) {
    AudienceHarness harness(false);
    const std::string zeros = R"({"reactionCounts":{"_0":[0,0,0,0,0,0]}})";
    harness.hub->handle(AudienceCommand(AudienceCommand::Reactions{true}));
    EXPECT_EQ(harness.takeSent(), std::vector<std::string>{zeros});
    // Ten reactions within 0.1 s from ten visitors on ten addresses.
    harness.timers.advance(1s);
    for (int i = 0; i < 10; ++i) {
        harness.route("POST", "/react", Json{{"r", i % 2}, {"v", "v" + std::to_string(i)}}.dump(), "10.0.0." + std::to_string(i));
        harness.timers.advance(10ms);
    }
    EXPECT_EQ(harness.takeSent(), std::vector<std::string>{R"({"reactionCounts":{"_0":[1,0,0,0,0,0]}})"});
    harness.timers.advance(400ms);
    EXPECT_EQ(harness.takeSent(), std::vector<std::string>{R"({"reactionCounts":{"_0":[5,5,0,0,0,0]}})"});
    harness.hub->handle(AudienceCommand(AudienceCommand::Reactions{false}));
    EXPECT_TRUE(harness.takeSent().empty());
    EXPECT_EQ(harness.live->counts(), (std::vector<std::int64_t>{5, 5, 0, 0, 0, 0}));
    harness.hub->handle(AudienceCommand(AudienceCommand::Reactions{true}));
    EXPECT_EQ(harness.takeSent(), std::vector<std::string>{zeros});
}

TEST(AudiencePhone, CaptionLanguagesFromTheVisitorsRequests) {
    AudienceHarness harness(false);
    harness.live->setCaption("Olá a todos");
    harness.hub->handle(AudienceCommand(AudienceCommand::TranslationInfo{"pt", {"ja"}}));
    auto ask = [&](const std::string& visitor, const std::string& lang) {
        return harness.route("GET", "/state?v=" + visitor + "&lang=" + lang).second;
    };
    // Four "en", two "es", two "fr", one "de", and "pt" (the talk's own language).
    const std::pair<const char*, const char*> visitors[] = {{"1", "en"}, {"2", "en"}, {"3", "en"}, {"4", "en"},
                                                            {"5", "es"}, {"6", "es"}, {"7", "fr"}, {"8", "fr"},
                                                            {"9", "de"}, {"10", "pt"}, {"11", "pt"}, {"12", "pt"}};
    ask("0", "en");  // the first request recounts at once
    EXPECT_EQ(harness.takeSent(), std::vector<std::string>{R"({"captionLanguages":{"_0":["en"]}})"});
    for (auto [visitor, lang] : visitors) ask(visitor, lang);
    harness.timers.advance(2001ms);
    ask("13", "fr");
    EXPECT_EQ(harness.takeSent(), std::vector<std::string>{R"({"captionLanguages":{"_0":["en","es","fr"]}})"});
    harness.timers.advance(2001ms);
    ask("14", "fr");  // the same list: nothing sent
    EXPECT_TRUE(harness.takeSent().empty());
    // Invalid languages record nothing and add nothing.
    auto odd = ask("15", "en-US");
    EXPECT_FALSE(odd["captions"].contains("tr"));
    EXPECT_FALSE(odd["captions"].contains("unavailable"));
    // After 20 s without polling, the old requests no longer count.
    harness.timers.advance(21s);
    ask("16", "de");
    EXPECT_EQ(harness.takeSent(), std::vector<std::string>{R"({"captionLanguages":{"_0":["de"]}})"});
    // An empty caption ends captions and withdraws the list.
    harness.live->setCaption("");
    EXPECT_EQ(harness.takeSent(), std::vector<std::string>{R"({"captionLanguages":{"_0":[]}})"});
    EXPECT_EQ(ask("17", "de")["captions"], nullptr);
}

TEST(AudiencePhone, TopThreeByCountThenCodeSentSorted) {
    AudienceHarness harness(false);
    harness.live->setCaption("x");
    harness.route("GET", "/state?v=0&lang=fr");
    harness.takeSent();
    const std::pair<const char*, const char*> visitors[] = {{"1", "de"}, {"2", "ar"}, {"3", "es"}, {"4", "es"}};
    for (auto [visitor, lang] : visitors) harness.route("GET", std::string("/state?v=") + visitor + "&lang=" + lang);
    harness.timers.advance(3s);
    // The key of a request without a visitor id is the address.
    harness.route("GET", "/state?lang=fr", "", "10.9.9.9");
    harness.route("GET", "/state?lang=fr", "", "10.9.9.9");
    // fr 2 (visitor 0 and one address), es 2, ar 1, de 1: es, fr, then ar by code.
    EXPECT_EQ(harness.takeSent(), std::vector<std::string>{R"({"captionLanguages":{"_0":["ar","es","fr"]}})"});
}

std::vector<std::string> notices(std::vector<std::string> sent) {
    std::erase_if(sent, [](const std::string& m) { return !m.starts_with(R"({"notice")"); });
    return sent;
}

TEST(AudiencePhone, MissingDeckSendsOneNotice) {
    AudienceHarness harness(false);
    harness.deck->screenAllowed = false;
    harness.hub->handle(AudienceCommand(AudienceCommand::Slides{{true, false, true}}));
    ASSERT_TRUE(testing::spinUntil([&] { return harness.live->deckState() == AudienceLive::DeckState::missing; }));
    EXPECT_EQ(notices(harness.takeSent()),
              std::vector<std::string>{
                  R"({"notice":{"_0":"Para mostrar o slide à plateia, escolha a apresentação no Mac (“Escolher apresentação…”) ou permita a Gravação de Tela."}})"});
    harness.hub->handle(AudienceCommand(AudienceCommand::Slides{{false, false, true}}));
    harness.hub->handle(AudienceCommand(AudienceCommand::Slides{{true, true, true}}));
    ASSERT_TRUE(testing::spinUntil([&] { return !notices(harness.sent).empty(); }));
    EXPECT_EQ(notices(harness.takeSent()),
              std::vector<std::string>{
                  R"({"notice":{"_0":"Não encontrei a apresentação para a plateia baixar. No Mac, escolha o arquivo em “Escolher apresentação…”."}})"});
}

}  // namespace
}  // namespace brindlecue
