#include <gtest/gtest.h>

#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "AudienceHarness.hpp"

namespace brindlecue {
namespace {

using namespace std::chrono_literals;
using testing::AudienceHarness;
using testing::FakeDeck;
using tetherkit::AudienceCommand;

/// A PDF of `pages` pages in `folder`.
std::filesystem::path writeDeck(const QTemporaryDir& folder, int pages) {
    const auto path = folder.filePath("deck.pdf").toStdString();
    QPdfWriter writer(QString::fromStdString(path));
    writer.setPageSize(QPageSize(QPageSize::A5));
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
        if (i) writer.newPage();
        painter.drawText(100, 100, QString("Slide %1").arg(i + 1));
    }
    painter.end();
    return path;
}

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The text behind %XX escapes (the escapes only; anything else as it stands).
std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

TEST(AudienceLive, ContentDispositionTable) {
    struct Row {
        std::string name, value;
    };
    const Row rows[] = {
        {"Q&A / 2025", "attachment; filename=\"Q&A - 2025.pdf\"; filename*=UTF-8''Q%26A%20%2D%202025%2Epdf"},
        {"Apresentação 2025",
         "attachment; filename=\"Apresenta__o 2025.pdf\"; filename*=UTF-8''Apresenta%C3%A7%C3%A3o%202025%2Epdf"},
        {"a\"b\\c\x7F", "attachment; filename=\"a_b_c_.pdf\"; filename*=UTF-8''a%22b%5Cc%7F%2Epdf"},
        {"slides", "attachment; filename=\"slides.pdf\"; filename*=UTF-8''slides%2Epdf"},
    };
    for (const auto& row : rows) EXPECT_EQ(AudienceLive::contentDisposition(row.name), row.value) << row.name;
}

// The deck download over loopback, with a name outside ASCII: both forms of the file name, and
// the bytes of the file itself.
TEST(AudienceLive, DeckDownloadWithANonASCIIName) {
    QTemporaryDir folder;
    FakeDeck deck;
    deck.pdf = writeDeck(folder, 3);
    deck.name = "Apresentação Q&A / 2025";
    AudienceHarness harness(true, &deck);
    EXPECT_EQ(harness.http("GET", "/slides.pdf").status, 404);
    harness.hub->handle(AudienceCommand(AudienceCommand::Slides{{false, true, false}}));
    ASSERT_TRUE(testing::spinUntil([&] { return harness.live->pdfLoaded(); }));
    auto reply = harness.http("GET", "/slides.pdf");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers["content-type"], "application/pdf");
    EXPECT_EQ(reply.headers["content-disposition"],
              "attachment; filename=\"Apresenta__o Q&A - 2025.pdf\"; "
              "filename*=UTF-8''Apresenta%C3%A7%C3%A3o%20Q%26A%20%2D%202025%2Epdf");
    // Read back as a browser does: the UTF-8 form is the deck's own name, the plain one ASCII.
    const auto& disposition = reply.headers["content-disposition"];
    const auto star = disposition.find("filename*=UTF-8''");
    ASSERT_NE(star, std::string::npos);
    EXPECT_EQ(percentDecoded(disposition.substr(star + 17)), "Apresentação Q&A - 2025.pdf");
    EXPECT_TRUE(std::all_of(disposition.begin(), disposition.end(),
                            [](char c) { return c >= 0x20 && c < 0x7F; }));
    EXPECT_EQ(reply.body, fileBytes(*deck.pdf));
    EXPECT_EQ(reply.headers["content-length"], std::to_string(reply.body.size()));
    auto state = Json::parse(harness.http("GET", "/state").body);
    EXPECT_EQ(state["slides"], Json({{"on", false}, {"n", 0}, {"total", 0}, {"v", 0}, {"download", true},
                                     {"name", "Apresentação Q&A / 2025"}}));
    harness.hub->handle(AudienceCommand(AudienceCommand::Slides{{false, false, false}}));
    EXPECT_EQ(harness.http("GET", "/slides.pdf").body, R"({"error":"none"})");
}

// The state document through a sequence of changes: each key as the page reads it.
TEST(AudienceLive, StateDocumentThroughASequenceOfChanges) {
    QTemporaryDir folder;
    FakeDeck deck;
    deck.pdf = writeDeck(folder, 4);
    deck.name = "Deck";
    deck.slide = {2, 4, ""};
    AudienceHarness harness(false, &deck);
    auto state = [&](const std::string& query = "") { return harness.route("GET", "/state" + query).second; };

    EXPECT_EQ(state("?v=me"), Json::parse(R"({"captions":null,"poll":null,"quiz":null,"reactions":false,"slides":null,"voted":false})"));

    harness.hub->handle(AudienceCommand(AudienceCommand::StartPoll{"Q", {"A", "B", "C"}}));
    const auto id = harness.hub->poll()->id;
    EXPECT_EQ(state("?v=me")["poll"], Json({{"id", id}, {"question", "Q"}, {"options", {"A", "B", "C"}},
                                            {"votes", {0, 0, 0}}, {"total", 0}}));
    for (auto [voter, option] : {std::pair{"me", 2}, std::pair{"b", 0}, std::pair{"c", 2}})
        harness.route("POST", "/vote", Json{{"voter", voter}, {"poll", id}, {"option", option}}.dump());
    EXPECT_EQ(state("?v=me")["poll"]["votes"], Json({1, 0, 2}));
    EXPECT_EQ(state("?v=me")["poll"]["total"], 3);
    EXPECT_EQ(state("?v=me")["voted"], true);
    EXPECT_EQ(state("?v=other")["voted"], false);
    EXPECT_EQ(state()["voted"], false);
    harness.hub->handle(AudienceCommand(AudienceCommand::EndPoll{}));
    EXPECT_EQ(state("?v=me")["poll"], nullptr);
    EXPECT_EQ(state("?v=me")["voted"], false);

    // Slides shared: the first visit probes at once; page 2 of the deck is rendered.
    harness.hub->handle(AudienceCommand(AudienceCommand::Slides{{true, false, true}}));
    EXPECT_TRUE(harness.live->hasTracker());
    state();
    ASSERT_TRUE(testing::spinUntil([&] { return harness.live->slideVersion() == 1; }));
    EXPECT_EQ(state()["slides"], Json({{"on", true}, {"n", 2}, {"total", 4}, {"v", 1}, {"download", false}, {"name", "Deck"}}));
    auto slide = harness.hub->route(*parseHTTPRequest("GET /slide.jpg?v=1 HTTP/1.1\r\n\r\n").request());
    EXPECT_EQ(slide.status, 200);
    EXPECT_EQ(slide.contentType, "image/jpeg");
    EXPECT_EQ(slide.body->substr(0, 2), "\xFF\xD8");
    // The presentation reaches its last slide: download-at-end opens.
    deck.slide = {4, 4, ""};
    harness.timers.advance(1500ms);
    ASSERT_TRUE(testing::spinUntil([&] { return harness.live->pdfLoaded() && harness.live->slideVersion() == 2; }));
    EXPECT_EQ(state()["slides"]["download"], true);
    EXPECT_EQ(state()["slides"]["n"], 4);

    harness.hub->handle(AudienceCommand(AudienceCommand::Reactions{true}));
    EXPECT_EQ(state()["reactions"], true);

    harness.live->setCaption("Bom dia");
    harness.hub->handle(AudienceCommand(AudienceCommand::TranslationInfo{"pt-BR", {"ja"}}));
    EXPECT_EQ(state("?v=1&lang=en")["captions"], Json({{"text", "Bom dia"}, {"src", "pt-BR"}}));
    harness.hub->handle(AudienceCommand(AudienceCommand::CaptionTranslation{"en", "Good morning"}));
    harness.hub->handle(AudienceCommand(AudienceCommand::CaptionTranslation{"xx", "ignored"}));
    EXPECT_EQ(state("?v=1&lang=en")["captions"], Json({{"text", "Bom dia"}, {"src", "pt-BR"}, {"tr", "Good morning"}}));
    EXPECT_EQ(state("?v=2&lang=ja")["captions"], Json({{"text", "Bom dia"}, {"src", "pt-BR"}, {"unavailable", true}}));
    EXPECT_EQ(state("?v=3&lang=xx")["captions"], Json({{"text", "Bom dia"}, {"src", "pt-BR"}}));
    // A new caption keeps the old translation until the phone sends the new one.
    harness.live->setCaption("Boa tarde");
    EXPECT_EQ(state("?v=1&lang=en")["captions"]["tr"], "Good morning");

    harness.hub->handle(AudienceCommand(AudienceCommand::Slides{{false, false, true}}));
    EXPECT_EQ(state()["slides"], nullptr);
    EXPECT_FALSE(harness.live->hasTracker());
    EXPECT_EQ(harness.route("GET", "/slide.jpg").first, 404);
    EXPECT_EQ(state().size(), 6u);
}

TEST(AudienceLive, ScreenFallbackOnlyWhenNothingWouldShowInThePicture) {
    FakeDeck deck;  // no deck: the screen is the slide
    deck.slide = {0, 0, ""};
    deck.screen = std::string("\xFF\xD8screen-1");
    AudienceHarness harness(false, &deck);
    harness.hub->handle(AudienceCommand(AudienceCommand::Slides{{true, false, true}}));
    ASSERT_TRUE(testing::spinUntil([&] { return harness.live->deckState() == AudienceLive::DeckState::missing; }));
    auto tick = [&] {
        harness.route("GET", "/state");  // a page keeps polling
        ASSERT_TRUE(testing::spinUntil([&] { return !harness.live->probing(); }));
        harness.timers.advance(1500ms);
        ASSERT_TRUE(testing::spinUntil([&] { return !harness.live->probing(); }));
    };
    // The first visit probes at once (tick 1, odd: no capture); tick 2 captures the screen.
    harness.route("GET", "/state");
    ASSERT_TRUE(testing::spinUntil([&] { return !harness.live->probing(); }));
    EXPECT_EQ(harness.live->slideVersion(), 0);
    harness.timers.advance(1500ms);
    ASSERT_TRUE(testing::spinUntil([&] { return !harness.live->probing(); }));
    EXPECT_EQ(harness.live->slideVersion(), 1);
    // The same picture again does not bump the version.
    tick();
    tick();
    EXPECT_EQ(harness.live->slideVersion(), 1);
    // An unchanged screen does not bump the version; a card on screen stops the capture.
    harness.hub->handle(AudienceCommand(AudienceCommand::ShowQR{true}));
    deck.screen = std::string("\xFF\xD8screen-2");
    for (int i = 0; i < 4; ++i) tick();
    EXPECT_EQ(harness.live->slideVersion(), 1);
    harness.hub->handle(AudienceCommand(AudienceCommand::ShowQR{false}));
    tick();
    tick();
    EXPECT_EQ(harness.live->slideVersion(), 2);
}

TEST(AudienceLive, ReactionBucketsTable) {
    AudienceHarness harness(false);
    harness.hub->handle(AudienceCommand(AudienceCommand::Reactions{true}));
    auto react = [&](const std::string& visitor, const std::string& ip) {
        return harness.route("POST", "/react", Json{{"r", 0}, {"v", visitor}}.dump(), ip).first;
    };
    // One visitor: six at once, the seventh refused; 0.4 s later one more token.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(react("one", "10.0.0.1"), 200);
    EXPECT_EQ(react("one", "10.0.0.1"), 429);
    harness.timers.advance(400ms);
    EXPECT_EQ(react("one", "10.0.0.1"), 200);
    // Thirteen visitors behind one address: twelve pass.
    harness.timers.advance(10s);
    int accepted = 0;
    for (int i = 0; i < 13; ++i) accepted += react("n" + std::to_string(i), "10.0.0.2") == 200;
    EXPECT_EQ(accepted, 12);
    // The global bucket: 60 at once from everywhere.
    harness.timers.advance(10s);
    accepted = 0;
    for (int i = 0; i < 70; ++i) accepted += react("g" + std::to_string(i), "10.1." + std::to_string(i) + ".1") == 200;
    EXPECT_EQ(accepted, 60);
}

// A flood of fresh visitor ids that the address bucket refuses keeps the table bounded.
TEST(AudienceLive, BucketTableStaysBoundedUnderAFlood) {
    AudienceHarness harness(false);
    harness.hub->handle(AudienceCommand(AudienceCommand::Reactions{true}));
    std::size_t largest = 0;
    for (int i = 0; i < 30000; ++i) {
        harness.route("POST", "/react", Json{{"r", 1}, {"v", "flood" + std::to_string(i)}}.dump(), "10.6.6.6");
        harness.clock.advance(1ms);
        largest = std::max(largest, harness.live->bucketCount());
    }
    EXPECT_LE(largest, 2 * 10001u + 2);
    EXPECT_LT(largest, 30000u);
}

TEST(ReactionStage, SpawnsBumpsAndTheNinePerSecondLimit) {
    tetherkit::ManualClock clock;
    ManualMainTimers timers(clock);
    ReactionStage stage(clock, timers, nullptr, 1);
    // Three taps of one emoji 0.3 s apart: one bubble counting 3.
    for (int i = 0; i < 3; ++i) {
        stage.show(0);
        clock.advance(300ms);
    }
    ASSERT_EQ(stage.bubbles().size(), 1u);
    EXPECT_EQ(stage.bubbles()[0].count, 3);
    clock.advance(900ms);  // 0.9 s after the last: a new bubble
    stage.show(0);
    EXPECT_EQ(stage.bubbles().size(), 2u);
    timers.advance(5s);  // all expired; the hide prunes them
    EXPECT_TRUE(stage.bubbles().empty());
    // Six at once, and again 0.9 s later: three spawn (nine in the last second), three bump.
    for (int i = 0; i < 6; ++i) stage.show(i);
    clock.advance(900ms);
    for (int i = 0; i < 6; ++i) stage.show(i);
    EXPECT_EQ(stage.bubbles().size(), 9u);
    for (int i = 3; i < 6; ++i) EXPECT_EQ(stage.bubbles()[static_cast<std::size_t>(i)].count, 2) << i;
    for (const auto& bubble : stage.bubbles()) {
        EXPECT_GE(bubble.side, 64);
        EXPECT_LE(bubble.side, 86);
        EXPECT_EQ(bubble.tilt > 0, bubble.sway > 0);
    }
}

}  // namespace
}  // namespace brindlecue
