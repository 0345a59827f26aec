/*
 * Checks the audience commands, the quiz commands nested in them, the quiz status and the list of
 * allowed reactions. Commands and status are encoded with wire::encode and compared with parsed
 * literals, then decoded from the same literals and compared with the original values. The helpers
 * are templates because the same checks run on Command, QuizCommand and QuizStatus. Further tests
 * fix which fields may be absent, which texts must be refused, and when two values count as equal.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "TetherKit/Protocol/AudienceCommand.hpp"
#include "TetherKit/Protocol/AudienceReactions.hpp"
#include "TetherKit/Protocol/QuizStatus.hpp"
#include "TetherKit/Protocol/Wire.hpp"
#include "TetherKit/Support/Bytes.hpp"

using namespace tetherkit;
using json::Json;
using Command = AudienceCommand;

namespace {

template <class T>
T decodeText(std::string_view text) {
    return wire::decode<T>(json::parse(text));
}

// T appears only in the body, so callers have to name it. The result is the error message, or
// "decoded" when the text was accepted; exceptions other than DecodeError pass through to the
// test.
template <class T>
std::string decodeError(std::string_view text) {
    try {
        decodeText<T>(text);
    } catch (const json::DecodeError& e) {
        return e.what();
    }
    return "decoded";
}

// The question used by the form table and the equality test. In order it holds id, index, count,
// text, options, correct and seconds, as the "ask" text below spells out.
const QuizAsk ask{"q1", 1, 5, "?", {"a", "b"}, 1, 20};

TEST(AudienceCommand, JsonForms) {
    struct Form {
        Command command;
        const char* json;
    };
    // An unlabeled value sits under "_0" at every level, so an ask is wrapped twice: quiz, "_0",
    // ask, "_0", then its fields. An absent question id leaves out its key, while empty lists are
    // still written as [].
    const Form forms[] = {
        {Command::ShowQR{true}, R"({"showQR":{"_0":true}})"},
        {Command::ShowQuestion{}, R"({"showQuestion":{}})"},
        {Command::ShowQuestion{"q7"}, R"({"showQuestion":{"id":"q7"}})"},
        {Command::DismissQuestion{"q7"}, R"({"dismissQuestion":{"id":"q7"}})"},
        {Command::StartPoll{"Qual tema?", {"A", "B"}}, R"({"startPoll":{"question":"Qual tema?","options":["A","B"]}})"},
        {Command::StartPoll{"Vazia", {}}, R"({"startPoll":{"question":"Vazia","options":[]}})"},
        {Command::ShowPollResults{false}, R"({"showPollResults":{"_0":false}})"},
        {Command::EndPoll{}, R"({"endPoll":{}})"},
        {Command::Slides{{true, false, true}}, R"({"slides":{"_0":{"share":true,"download":false,"downloadAtEnd":true}}})"},
        {Command::Reactions{true}, R"({"reactions":{"_0":true}})"},
        {Command::Quiz{QuizCommand::Open{"Quiz"}}, R"({"quiz":{"_0":{"open":{"title":"Quiz"}}}})"},
        {Command::Quiz{QuizCommand::Ask{ask}},
         R"({"quiz":{"_0":{"ask":{"_0":{"id":"q1","index":1,"count":5,"text":"?","options":["a","b"],)"
         R"("correct":1,"seconds":20}}}}})"},
        {Command::Quiz{QuizCommand::Reveal{}}, R"({"quiz":{"_0":{"reveal":{}}}})"},
        {Command::Quiz{QuizCommand::Podium{}}, R"({"quiz":{"_0":{"podium":{}}}})"},
        {Command::Quiz{QuizCommand::Close{}}, R"({"quiz":{"_0":{"close":{}}}})"},
        {Command::CaptionTranslation{"en", "Good morning"},
         R"({"captionTranslation":{"language":"en","text":"Good morning"}})"},
        {Command::TranslationInfo{"pt", {}}, R"({"translationInfo":{"source":"pt","unavailable":[]}})"},
    };
    // The trace adds the row's JSON to any failure message, as the assertions themselves are the
    // same for each row.
    for (const auto& form : forms) {
        SCOPED_TRACE(form.json);
        EXPECT_EQ(wire::encode(form.command), json::parse(form.json));
        EXPECT_EQ(decodeText<Command>(form.json), form.command);
    }
}

TEST(AudienceCommand, Decoding) {
    // A null id and a missing id both mean no id. Encoding writes the missing form for both, so a
    // null does not survive a round trip.
    for (const char* absent : {R"({"showQuestion":{"id":null}})", R"({"showQuestion":{}})"}) {
        Command command = decodeText<Command>(absent);
        ASSERT_NE(command.getIf<Command::ShowQuestion>(), nullptr) << absent;
        EXPECT_FALSE(command.getIf<Command::ShowQuestion>()->id.has_value());
        EXPECT_EQ(wire::encode(command), json::parse(R"({"showQuestion":{}})"));
    }
    // Two known names are refused, but "later" below is unknown and is passed over, so a single
    // known name remains. QuizCommand follows the same counting rule when it is decoded on its
    // own.
    EXPECT_EQ(decodeError<Command>(R"({"showQR":{"_0":true},"endPoll":{}})"),
              "Invalid number of keys found, expected one.");
    EXPECT_EQ(decodeError<Command>(R"({})"), "Invalid number of keys found, expected one.");
    EXPECT_EQ(decodeError<QuizCommand>(R"({"reveal":{},"podium":{}})"), "Invalid number of keys found, expected one.");
    EXPECT_EQ(decodeText<Command>(R"({"endPoll":{},"later":{}})"), Command(Command::EndPoll{}));

    // Covers the nested levels too: an ask without "seconds", an index of 1.5 where a whole number
    // is needed, and a quiz object that names no command. A null is refused where a list or a
    // payload object is required, and also as an entry of the options.
    for (const char* bad : {
             R"({"quiz":{"_0":{"ask":{"_0":{"id":"q1","index":1,"count":5,"text":"?","options":["a","b"],"correct":1}}}}})",
             R"({"quiz":{"_0":{"ask":{"_0":{"id":"q1","index":1.5,"count":5,"text":"?","options":["a"],"correct":1,"seconds":2}}}}})",
             R"({"quiz":{"_0":{}}})",
             R"({"endPoll":null})",
             R"({"showQuestion":{"id":7}})",
             R"({"showQR":{"_0":"true"}})",
             R"({"startPoll":{"question":"Q"}})",
             R"({"startPoll":{"question":"Q","options":"A"}})",
             R"({"startPoll":{"question":"Q","options":[null]}})",
             R"({"slides":{"_0":{"share":true,"download":false}}})",
             R"({"captionTranslation":{"language":"en"}})",
             R"({"translationInfo":{"source":"pt","unavailable":null}})",
         }) {
        EXPECT_NE(decodeError<Command>(bad), "decoded") << bad;
    }
}

TEST(AudienceCommand, Equality) {
    EXPECT_EQ(Command(Command::ShowQuestion{}), Command(Command::ShowQuestion{}));
    // No id and an empty id are different values, so the optional must not be flattened to an
    // empty string.
    EXPECT_NE(Command(Command::ShowQuestion{}), Command(Command::ShowQuestion{""}));
    EXPECT_NE(Command(Command::ShowQR{true}), Command(Command::ShowQR{false}));
    // Both carry true under "_0"; the case alone tells them apart.
    EXPECT_NE(Command(Command::ShowQR{true}), Command(Command::Reactions{true}));
    EXPECT_NE(Command(Command::StartPoll{"Q", {"A"}}), Command(Command::StartPoll{"Q", {"A", "B"}}));
    EXPECT_NE(Command(Command::Quiz{QuizCommand::Reveal{}}), Command(Command::Quiz{QuizCommand::Podium{}}));
    // Changes only the correct option, then repeats the comparison with the question wrapped in
    // Ask and Quiz, so the difference must be seen through both layers.
    QuizAsk otherAnswer = ask;
    otherAnswer.correct = 0;
    EXPECT_NE(ask, otherAnswer);
    EXPECT_NE(Command(Command::Quiz{QuizCommand::Ask{ask}}), Command(Command::Quiz{QuizCommand::Ask{otherAnswer}}));
}

TEST(QuizStatus, JsonFormAndEquality) {
    // In order: phase, question id, players, answered, counts and top. Every number is different,
    // so swapped fields would show in the JSON.
    const QuizStatus status{QuizStatus::Phase::reveal, "q1", 12, 10, {3, 7}, {{"Ana", 900}}};
    const char* text = R"({"phase":"reveal","questionID":"q1","players":12,"answered":10,"counts":[3,7],)"
                       R"("top":[{"name":"Ana","score":900}]})";
    EXPECT_EQ(wire::encode(status), json::parse(text));
    EXPECT_EQ(decodeText<QuizStatus>(text), status);

    // An unknown phase, a text among the counts, a missing "top", an entry without a score and a
    // null question id each make the whole status fail.
    for (const char* bad : {
             R"({"phase":"ended","questionID":"q1","players":12,"answered":10,"counts":[3,7],"top":[]})",
             R"({"phase":"reveal","questionID":"q1","players":12,"answered":10,"counts":[3,"7"],"top":[]})",
             R"({"phase":"reveal","questionID":"q1","players":12,"answered":10,"counts":[3,7]})",
             R"({"phase":"reveal","questionID":"q1","players":12,"answered":10,"counts":[],"top":[{"name":"A"}]})",
             R"({"phase":"reveal","questionID":null,"players":12,"answered":10,"counts":[],"top":[]})",
         }) {
        EXPECT_NE(decodeError<QuizStatus>(bad), "decoded") << bad;
    }

    // Players with the same name and different scores are different entries.
    EXPECT_NE((QuizEntry{"Ana", 900}), (QuizEntry{"Ana", 800}));
    // One name uses the single character U+00E9, the other an "e" followed by the combining accent
    // U+0301. Their bytes differ, but they are canonically equivalent and must be equal.
    EXPECT_EQ((QuizEntry{"Jos\u00e9", 1}), (QuizEntry{"Jose\u0301", 1}));
    // Values that compare equal must have equal hashes, otherwise unordered containers would treat
    // them as separate keys.
    EXPECT_EQ(std::hash<QuizEntry>{}({"Jos\u00e9", 1}), std::hash<QuizEntry>{}({"Jose\u0301", 1}));
    QuizStatus fewer = status;
    fewer.top.clear();
    EXPECT_NE(status, fewer);
}

TEST(AudienceReactions, TheSixEmoji) {
    // Has to hold before the loop below indexes six entries, so a wrong size ends the test.
    ASSERT_EQ(AudienceReactions::allowed.size(), 6u);
    const char* expectedHex[] = {"f09f918f", "f09f9882", "f09f94a5", "e29da4efb88f", "f09fa4af", "f09f918d"};
    // Comparing the UTF-8 bytes in hex, position by position, fixes the order of the list as well
    // as its contents.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(hexLower(asBytes(AudienceReactions::allowed[i])), expectedHex[i]);
    // The heart carries the emoji presentation selector; the bare heart is another text.
    EXPECT_NE(AudienceReactions::allowed[3], "\u2764");
}

}  // namespace
