/*
 * Checks how the text that comes back from the presentation program becomes a script. The parser
 * runs on a table of answers, the AppleScript source is checked as text, and a fake runner then
 * takes answers through the whole import. An import yields a fresh script and leaves the store
 * alone; storing it is a separate call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "BrindleCue/Scripts/HostScripts.hpp"
#include "BrindleCue/Scripts/ScriptsTestSupport.hpp"
#include "TetherKit/Scripts/ScriptSync.hpp"

using namespace brindlecue;
using namespace brindlecue::testing;
using tetherkit::Script;

namespace {

struct Slide {
    std::string title;
    std::string text;
    friend bool operator==(const Slide&, const Slide&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Slide& s) { return out << "[" << s.title << "|" << s.text << "]"; }
};

struct Row {
    const char* what;
    std::string answer;
    std::optional<std::string> name;  // none: no script
    std::vector<Slide> slides;
};

class KeynoteOutput : public ::testing::TestWithParam<Row> {};

TEST_P(KeynoteOutput, Table) {
    const Row& row = GetParam();
    // The stamp is in seconds: 1000.0004 s is 1'000'000.4 ms, which the check below expects
    // rounded to 1'000'000.
    auto script = HostScripts::parseKeynoteOutput(row.answer, 1000.0004);
    if (!row.name) {
        EXPECT_FALSE(script) << row.what;
        return;
    }
    ASSERT_TRUE(script) << row.what;
    EXPECT_EQ(script->name, *row.name);
    std::vector<Slide> got;
    for (const auto& s : script->slides) {
        got.push_back({s.title, s.text});
        EXPECT_EQ(s.minutes, 0);
        EXPECT_FALSE(s.hidden);
    }
    EXPECT_EQ(got, row.slides) << row.what;
    EXPECT_FALSE(script->deleted);
    EXPECT_EQ(script->modifiedMilliseconds(), 1'000'000);
}

// \x1E separates the name and the slide records, and the first \x1F in a record parts title from
// notes: "T\x1Fa\x1Fb" gives the title T and the notes a\x1Fb. An empty record is dropped, but one
// holding just \x1F is a slide with two empty parts. Some literals are split in two because a hex
// escape takes in the hex digits that follow it, such as the F of "First".
INSTANTIATE_TEST_SUITE_P(
    HostScripts, KeynoteOutput,
    ::testing::Values(
        Row{"nothing running or no document: the empty text", "", std::nullopt, {}},
        Row{"only separators", "\x1E\x1E", std::nullopt, {}},
        Row{"a document without slides", "Deck\x1E", std::nullopt, {}},
        Row{"one slide", "Deck\x1ETitle\x1FNotes\x1E", "Deck", {{"Title", "Notes"}}},
        Row{"slides without a title placeholder", "Deck\x1E\x1F" "First notes\x1E\x1FSecond\x1E", "Deck",
            {{"", "First notes"}, {"", "Second"}}},
        Row{"a title on two lines becomes one line", "Deck\x1ELine one\nLine two\x1F\x1E", "Deck", {{"Line one Line two", ""}}},
        Row{"notes trimmed at both ends, inner breaks kept", "Deck\x1ET\x1F\n\n  first\n\n second \n\n\x1E", "Deck",
            {{"T", "first\n\n second"}}},
        Row{"notes containing the unit separator keep it", "Deck\x1ET\x1F" "a\x1F" "b\x1E", "Deck", {{"T", "a\x1F" "b"}}},
        Row{"a record without a separator is a title only", "Deck\x1EOnly title\x1E", "Deck", {{"Only title", ""}}},
        Row{"empty parts are dropped, a missing last separator is fine", "Deck\x1E\x1E\x1ET\x1FN", "Deck", {{"T", "N"}}},
        Row{"the name is kept as it is", "  My deck \x1E\x1F\x1E", "  My deck ", {{"", ""}}},
        Row{"broken bytes become replacement characters", "D\xff\x1ET\xfe\x1FN\x1E", "D\uFFFD", {{"T\uFFFD", "N"}}}),
    [](const auto& rowInfo) { return "row" + std::to_string(rowInfo.index); });

TEST(KeynoteImport, SourceAsksSystemEventsBeforeEverAddressingTheApplication) {
    const std::string& source = HostScripts::keynoteSource();
    const auto firstLine = source.substr(0, source.find('\n'));
    EXPECT_NE(firstLine.find("System Events"), std::string::npos);
    EXPECT_NE(firstLine.find("(name of processes) contains \"Keynote\""), std::string::npos);
    // `find` gives the first match, so the program is first addressed on the line straight after
    // the guard. The order matters because `tell application` can start a program that is not
    // running.
    EXPECT_EQ(source.find("tell application \"Keynote\""), source.find("if not isRunning then return \"\"") +
                                                                  std::string("if not isRunning then return \"\"\n").size());
    // 30 and 31 are 0x1E and 0x1F, the separators the parser splits on.
    EXPECT_NE(source.find("character id 30"), std::string::npos);
    EXPECT_NE(source.find("character id 31"), std::string::npos);
    EXPECT_EQ(std::count(source.begin(), source.end(), '\n') + 1, 26);
}

class KeynoteImportThroughRunner : public TemporaryRoot {
protected:
    TemporaryFolders folders{root};
    FakeScriptRunner runner;
};

TEST_F(KeynoteImportThroughRunner, NoAnswerGivesNothingAndAnAnswerGivesAFreshScriptEachTime) {
    double now = 1'765'900'000.25;
    HostScripts store(folders, runner, [&] { return now; });
    EXPECT_FALSE(store.importFromKeynote());  // the application did not answer
    ASSERT_EQ(runner.sources().size(), 1u);
    EXPECT_EQ(runner.sources()[0], HostScripts::keynoteSource());

    // An empty answer is a different case from no answer, but it too gives no script.
    runner.answer = "";
    EXPECT_FALSE(store.importFromKeynote());

    runner.answer = "Quarterly\x1EWelcome\x1FSay hello\x1E\x1FNo title here\x1E";
    // Callers run it off the GUI thread; it does not touch the store.
    auto first = std::async(std::launch::async, [&] { return store.importFromKeynote(); }).get();
    auto second = store.importFromKeynote();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->name, "Quarterly");
    // A quarter of a second is 250 whole milliseconds, so rounding leaves this stamp as it is.
    EXPECT_EQ(first->modified(), 1'765'900'000.25);
    // Same answer, new identifier: without it the second upsert below would replace the first
    // script instead of adding one.
    EXPECT_NE(first->id, second->id);
    EXPECT_TRUE(store.scripts().empty());

    // Stored both: two scripts. What the phone would get is a one-element list.
    store.upsert(*first);
    store.upsert(*second);
    EXPECT_EQ(store.visible().size(), 2u);
    auto reply = tetherkit::ScriptSync::decode(tetherkit::ScriptSync::encode({*first}));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 1u);
    EXPECT_EQ(reply->front().slides.size(), 2u);
}

}  // namespace
