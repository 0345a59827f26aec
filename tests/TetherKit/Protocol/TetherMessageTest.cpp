/*
 * Checks TetherMessage in all its 64 cases, along two roads between a message and its JSON text.
 * The reference road goes through a Json value, with encodeMessage and json::dump one way and
 * json::parse and decodeMessage the other; encodeMessageText and decodeMessageText work on the
 * text directly and must give the same results and the same errors. The samples() table feeds the
 * form, equality and codec tests, and the malformed table is run through both roads. Other tests
 * fix the case names, optional fields, number ranges and Unicode equality.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "TetherKit/Protocol/TetherMessage.hpp"
#include "TetherKit/Protocol/WireText.hpp"
#include "TetherKit/Support/Json.hpp"
#include "TetherKit/Support/JsonTape.hpp"

namespace tetherkit {
// Readable failures: a message prints as its JSON text.
void PrintTo(const TetherMessage& message, std::ostream* out) {
    // GoogleTest finds this function by argument-dependent lookup, so it has to stay in the
    // namespace of TetherMessage. Encoding throws for values such as NaN; the fallback then prints
    // the case name, so that reporting a failure does not raise a second one.
    try {
        *out << json::dump(encodeMessage(message));
    } catch (const json::EncodeError&) {
        *out << "<" << caseName(message.kind()) << " without a JSON form>";
    }
}
}  // namespace tetherkit

using namespace tetherkit;
using json::Json;
using Case = TetherMessage::Case;

namespace {

// std::byte has no implicit conversion from integers, so this lets the tables write plain numbers.
// The cast keeps the low eight bits of each value.
Bytes bytesOf(std::initializer_list<unsigned> values) {
    Bytes out;
    for (unsigned v : values) out.push_back(static_cast<std::byte>(v));
    return out;
}

// A row of the table: the expected case, the message built in C++ and the JSON it must match. The
// case is stated separately so that kind() can be checked against it.
struct Sample {
    Case kind;
    TetherMessage message;
    const char* json;
};

// One ordinary message of every case, in catalogue order, with its exact JSON form. Fields of a
// case hold different values, so that a swapped or dropped field shows.
const std::vector<Sample>& samples() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The position of a row matters: it must equal the numeric value of its case. Byte
    // fields appear as padded Base64, for instance FF D8 as "/9g=" and 00 01 02 as "AAEC".
    static const std::vector<Sample> table = {
        {Case::mouseMove, message::MouseMove{3.5, -2}, R"({"mouseMove":{"dx":3.5,"dy":-2}})"},
        {Case::mouseButton, message::MouseButton{MouseButton::right, true},
         R"({"mouseButton":{"_0":"right","pressed":true}})"},
        {Case::click, message::Click{MouseButton::left, 2}, R"({"click":{"_0":"left","count":2}})"},
        {Case::scroll, message::Scroll{0.5, -1.25}, R"({"scroll":{"dx":0.5,"dy":-1.25}})"},
        {Case::key, message::Key{49, true, 1048576}, R"({"key":{"code":49,"pressed":true,"flags":1048576}})"},
        {Case::text, message::Text{"Olá"}, R"({"text":{"_0":"Olá"}})"},
        {Case::media, message::Media{MediaKey::volumeUp}, R"({"media":{"_0":"volumeUp"}})"},
        {Case::system, message::System{SystemCommand::missionControl}, R"({"system":{"_0":"missionControl"}})"},
        {Case::launchApp, message::LaunchApp{"com.apple.Safari"}, R"({"launchApp":{"bundleID":"com.apple.Safari"}})"},
        {Case::pasteText, message::PasteText{"colar 👍"}, R"({"pasteText":{"_0":"colar 👍"}})"},
        {Case::shortcut, message::Shortcut{"c", 262144}, R"({"shortcut":{"character":"c","flags":262144}})"},
        {Case::mouseTo, message::MouseTo{0.25, 0.75}, R"({"mouseTo":{"x":0.25,"y":0.75}})"},
        {Case::requestClipboard, message::RequestClipboard{}, R"({"requestClipboard":{}})"},
        {Case::setClipboard, message::SetClipboard{"nova área"}, R"({"setClipboard":{"_0":"nova área"}})"},
        {Case::fileBegin, message::FileBegin{"t1", "slides.pdf", 123456},
         R"({"fileBegin":{"id":"t1","name":"slides.pdf","size":123456}})"},
        {Case::fileChunk, message::FileChunk{"t1", 3, bytesOf({0, 1, 2})},
         R"({"fileChunk":{"id":"t1","index":3,"data":"AAEC"}})"},
        {Case::fileEnd, message::FileEnd{"t1"}, R"({"fileEnd":{"id":"t1"}})"},
        {Case::openURL, message::OpenURL{"https://example.com/a?b=c"}, R"({"openURL":{"_0":"https://example.com/a?b=c"}})"},
        {Case::requestSlideInfo, message::RequestSlideInfo{}, R"({"requestSlideInfo":{}})"},
        {Case::startPresentation, message::StartPresentation{}, R"({"startPresentation":{}})"},
        {Case::blackout, message::Blackout{true}, R"({"blackout":{"_0":true}})"},
        {Case::requestDeck, message::RequestDeck{}, R"({"requestDeck":{}})"},
        {Case::requestApps, message::RequestApps{}, R"({"requestApps":{}})"},
        {Case::screenRequest, message::ScreenRequest{{ScreenRequest::Mode::start, 1280, 0.6, 10, "h264"}},
         R"({"screenRequest":{"_0":{"mode":"start","maxWidth":1280,"quality":0.6,"fps":10,"codec":"h264"}}})"},
        {Case::scripts, message::Scripts{toBytes("[]")}, R"({"scripts":{"_0":"W10="}})"},
        {Case::requestKeynoteScript, message::RequestKeynoteScript{}, R"({"requestKeynoteScript":{}})"},
        {Case::cameraRequest, message::CameraRequest{{ScreenRequest::Mode::once, 800, 0.7, 1, std::nullopt}},
         R"({"cameraRequest":{"_0":{"mode":"once","maxWidth":800,"quality":0.7,"fps":1}}})"},
        {Case::annotate,
         message::Annotate{AnnotationCommand::Begin{{AnnotationKind::pen, AnnotationColor::red, 3}, 0.25, 0.5}},
         R"({"annotate":{"_0":{"begin":{"_0":{"kind":"pen","color":"red","width":3},"x":0.25,"y":0.5}}}})"},
        {Case::presentMode, message::PresentMode{false}, R"({"presentMode":{"_0":false}})"},
        {Case::magnify, message::Magnify{0.4, 0.6, 2.5}, R"({"magnify":{"x":0.4,"y":0.6,"scale":2.5}})"},
        {Case::phoneCamera, message::PhoneCamera{bytesOf({0xFF, 0xD8}), 2},
         R"({"phoneCamera":{"jpeg":"/9g=","corner":2}})"},
        {Case::caption, message::Caption{"Bom dia"}, R"({"caption":{"_0":"Bom dia"}})"},
        {Case::audience, message::Audience{AudienceCommand::Quiz{QuizCommand::Podium{}}},
         R"({"audience":{"_0":{"quiz":{"_0":{"podium":{}}}}}})"},
        {Case::presenter, message::Presenter{"Ana", true}, R"({"presenter":{"name":"Ana","takeControl":true}})"},
        {Case::exportAnnotations, message::ExportAnnotations{}, R"({"exportAnnotations":{}})"},
        {Case::waitingScreen, message::WaitingScreen{{"Palestra", 300, true}},
         R"({"waitingScreen":{"_0":{"title":"Palestra","secondsLeft":300,"showQR":true}}})"},
        {Case::closeWaitingScreen, message::CloseWaitingScreen{}, R"({"closeWaitingScreen":{}})"},
        {Case::ping, message::Ping{}, R"({"ping":{}})"},
        {Case::hostInfo, message::HostInfo{"Mac de Ana", "19"}, R"({"hostInfo":{"name":"Mac de Ana","version":"19"}})"},
        {Case::appList,
         message::AppList{{{"Keynote", "com.apple.iWork.Keynote"}, {"Safari", "com.apple.Safari"}}},
         R"({"appList":{"_0":[{"name":"Keynote","bundleID":"com.apple.iWork.Keynote"},)"
         R"({"name":"Safari","bundleID":"com.apple.Safari"}]}})"},
        {Case::screenAspect, message::ScreenAspect{1.6}, R"({"screenAspect":{"_0":1.6}})"},
        {Case::cursorPosition, message::CursorPosition{0.1, 0.9}, R"({"cursorPosition":{"x":0.1,"y":0.9}})"},
        {Case::videoFrame, message::VideoFrame{bytesOf({0, 0, 0, 1, 0x67}), 1920, 1080, true, 0.5, 0.25},
         R"({"videoFrame":{"_0":"AAAAAWc=","width":1920,"height":1080,"keyframe":true,"cursorX":0.5,"cursorY":0.25}})"},
        {Case::screenFrame, message::ScreenFrame{{}, 1280, 720, std::nullopt, std::nullopt},
         R"({"screenFrame":{"_0":"","width":1280,"height":720}})"},
        {Case::keynoteScript, message::KeynoteScript{{}}, R"({"keynoteScript":{"_0":""}})"},
        {Case::cameraFrame, message::CameraFrame{bytesOf({0xFF, 0xD8, 0xFF}), 640, 480},
         R"({"cameraFrame":{"_0":"/9j/","width":640,"height":480}})"},
        {Case::clipboard, message::Clipboard{"texto"}, R"({"clipboard":{"_0":"texto"}})"},
        {Case::wakeInfo, message::WakeInfo{{"a4:83:e7:00:11:22", "a4:83:e7:00:11:23"}},
         R"({"wakeInfo":{"macs":["a4:83:e7:00:11:22","a4:83:e7:00:11:23"]}})"},
        {Case::slideInfo, message::SlideInfo{3, 12, "Notas"},
         R"({"slideInfo":{"number":3,"total":12,"notes":"Notas"}})"},
        {Case::relayCredentials, message::RelayCredentials{"wss://relay.example/ws", "sala", "segredo"},
         R"({"relayCredentials":{"url":"wss://relay.example/ws","room":"sala","token":"segredo"}})"},
        {Case::notice, message::Notice{"PDF salvo"}, R"({"notice":{"_0":"PDF salvo"}})"},
        {Case::deckBegin, message::DeckBegin{"Deck.key", 12}, R"({"deckBegin":{"name":"Deck.key","count":12}})"},
        {Case::permissions, message::Permissions{true, false}, R"({"permissions":{"control":true,"screen":false}})"},
        {Case::showState, message::ShowState{true}, R"({"showState":{"playing":true}})"},
        {Case::deckSlide, message::DeckSlide{1, bytesOf({0xFF, 0xD8})}, R"({"deckSlide":{"index":1,"jpeg":"/9g="}})"},
        {Case::audienceInfo, message::AudienceInfo{"http://192.168.0.2:8765/"},
         R"({"audienceInfo":{"url":"http://192.168.0.2:8765/"}})"},
        {Case::audienceQuestion, message::AudienceQuestion{"q1", "Qual?", "Bia"},
         R"({"audienceQuestion":{"id":"q1","text":"Qual?","author":"Bia"}})"},
        {Case::pollResults, message::PollResults{{3, 0, 7}}, R"({"pollResults":{"votes":[3,0,7]}})"},
        {Case::presenters, message::Presenters{{"Ana", "Bia"}, "Bia"},
         R"({"presenters":{"names":["Ana","Bia"],"controller":"Bia"}})"},
        {Case::activeApp, message::ActiveApp{"com.apple.iWork.Keynote"},
         R"({"activeApp":{"bundleID":"com.apple.iWork.Keynote"}})"},
        {Case::reactionCounts, message::ReactionCounts{{1, 2, 3, 4, 5, 6}},
         R"({"reactionCounts":{"_0":[1,2,3,4,5,6]}})"},
        {Case::quizStatus,
         message::QuizStatus{{QuizStatus::Phase::reveal, "q1", 12, 10, {3, 7}, {{"Ana", 900}, {"Bia", 800}}}},
         R"({"quizStatus":{"_0":{"phase":"reveal","questionID":"q1","players":12,"answered":10,"counts":[3,7],)"
         R"("top":[{"name":"Ana","score":900},{"name":"Bia","score":800}]}}})"},
        {Case::captionLanguages, message::CaptionLanguages{{"en", "es"}}, R"({"captionLanguages":{"_0":["en","es"]}})"},
        {Case::pong, message::Pong{}, R"({"pong":{}})"},
    };
    return table;
}

// Gives the error message, or "decoded" when the text was accepted, so a test can compare messages
// or only ask for a failure. Errors from parsing and from decoding are both DecodeError and arrive
// the same way.
std::string decodeError(std::string_view text) {
    try {
        decodeMessage(json::parse(text));
    } catch (const json::DecodeError& e) {
        return e.what();
    }
    return "decoded";
}

TetherMessage decodeText(std::string_view text) { return decodeMessage(json::parse(text)); }

TEST(TetherMessage, EveryCaseHasItsJsonFormAndSurvivesTheRoundTrip) {
    const auto& table = samples();
    // A new case needs a new row here, and this count must grow with it.
    ASSERT_EQ(table.size(), 64u);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Sample& sample = table[i];
        SCOPED_TRACE(sample.json);
        // The row number is the case's numeric value, so a case inserted in the middle of the enum
        // or of the table shows at the first row that shifts.
        EXPECT_EQ(static_cast<std::size_t>(sample.kind), i);
        EXPECT_EQ(sample.message.kind(), sample.kind);
        Json expected = json::parse(sample.json);
        // Must hold before begin() is used: the outer object has exactly one member, and its key
        // is the case name.
        ASSERT_EQ(expected.size(), 1u);
        EXPECT_EQ(caseName(sample.kind), expected.begin().key());

        Json encoded = encodeMessage(sample.message);
        // Each direction is compared with the literal, not only with the other direction, so an
        // error shared by both would still show.
        EXPECT_EQ(encoded, expected);
        EXPECT_EQ(decodeMessage(expected), sample.message);
        // Through the text, as the channel does it.
        EXPECT_EQ(decodeText(json::dump(encoded)), sample.message);
    }
}

TEST(TetherMessage, CaseNameTable) {
    // The names are written out by hand in enum order, so that this list does not depend on the
    // table it is checked against.
    const std::vector<std::string_view> names = {
        "mouseMove", "mouseButton", "click", "scroll", "key", "text", "media", "system", "launchApp", "pasteText",
        "shortcut", "mouseTo", "requestClipboard", "setClipboard", "fileBegin", "fileChunk", "fileEnd", "openURL",
        "requestSlideInfo", "startPresentation", "blackout", "requestDeck", "requestApps", "screenRequest",
        "scripts", "requestKeynoteScript", "cameraRequest", "annotate", "presentMode", "magnify", "phoneCamera",
        "caption", "audience", "presenter", "exportAnnotations", "waitingScreen", "closeWaitingScreen", "ping",
        "hostInfo", "appList", "screenAspect", "cursorPosition", "videoFrame", "screenFrame", "keynoteScript",
        "cameraFrame", "clipboard", "wakeInfo", "slideInfo", "relayCredentials", "notice", "deckBegin",
        "permissions", "showState", "deckSlide", "audienceInfo", "audienceQuestion", "pollResults", "presenters",
        "activeApp", "reactionCounts", "quizStatus", "captionLanguages", "pong"};
    ASSERT_EQ(names.size(), 64u);
    auto table = TetherMessage::caseNames();
    // Ends the test on a wrong size, because the loop below indexes the table with the positions
    // of names.
    ASSERT_EQ(table.size(), 64u);
    // A set drops repeats, so 64 entries left means that no two cases share a name. With a repeat,
    // caseNamed could not return the right case for both.
    EXPECT_EQ(std::set<std::string_view>(table.begin(), table.end()).size(), 64u);

    std::size_t withoutPayload = 0;
    std::size_t unlabeledFirst = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto kind = static_cast<Case>(i);
        EXPECT_EQ(table[i], names[i]);
        EXPECT_EQ(caseName(kind), names[i]);
        // Lookup by name is the inverse of caseName, checked for every case.
        EXPECT_EQ(caseNamed(names[i]), kind);
        auto keys = payloadKeys(kind);
        // Sorts the cases by their first key: no keys at all, an unlabeled value "_0", or a
        // labeled field. The totals after the loop catch a payload that gains or loses its label.
        if (keys.empty()) ++withoutPayload;
        else if (keys.front() == "_0") ++unlabeledFirst;
        for (std::string_view key : keys) EXPECT_EQ(payloadKey(kind, key), key);
        // No case has a second unlabeled value, so "_1" must be unknown everywhere.
        EXPECT_EQ(payloadKey(kind, "_1"), std::nullopt);
    }
    // With 28 cases starting with "_0", the other 64 - 10 - 28 = 26 start with a labeled field.
    EXPECT_EQ(withoutPayload, 10u);
    EXPECT_EQ(unlabeledFirst, 28u);

    // Lookup is exact about upper and lower case and about spaces, and a payload key such as "_0"
    // is not a case name.
    for (const char* other : {"Ping", "ping ", "", "PING", "mousemove", "_0"})
        EXPECT_EQ(caseNamed(other), std::nullopt) << other;
    // Names match as Unicode text: a KELVIN SIGN is canonically the letter K.
    EXPECT_EQ(caseNamed("request\u212AeynoteScript"), Case::requestKeynoteScript);

    // Keys come in field order, and the optional cursor keys are listed even though a given
    // message may leave them out.
    auto frameKeys = payloadKeys(Case::videoFrame);
    EXPECT_EQ(std::vector<std::string_view>(frameKeys.begin(), frameKeys.end()),
              (std::vector<std::string_view>{"_0", "width", "height", "keyframe", "cursorX", "cursorY"}));
    // Payload keys follow the same strict rule as case names: a capital letter or a trailing space
    // makes the key unknown.
    EXPECT_EQ(payloadKey(Case::key, "flags"), "flags");
    EXPECT_EQ(payloadKey(Case::key, "Flags"), std::nullopt);
    EXPECT_EQ(payloadKey(Case::key, "pressed "), std::nullopt);
}

TEST(TetherMessage, ZeroOrSeveralCaseNamesFailWithTheFixedDescription) {
    // Only recognised names are counted. "Ping", "newerCase", "hello" and "world" count as zero,
    // while "ping" beside "pong" or "mouseMove" counts as two; both situations give the same
    // message.
    for (const char* text : {R"({})", R"({"Ping":{}})", R"({"ping":{},"pong":{}})", R"({"newerCase":{}})",
                             R"({"hello":1,"world":{}})", R"({"mouseMove":{"dx":1,"dy":2},"ping":{}})"}) {
        EXPECT_EQ(decodeError(text), "Invalid number of keys found, expected one.") << text;
    }
}

TEST(TetherMessage, DecodingAcceptsWhatTheFormAllows) {
    // Unknown members beside the one case name, and inside its payload, are ignored.
    EXPECT_EQ(decodeText(R"({"ping":{},"hello":1})"), message::Ping{});
    // A case name this side does not know may stand beside a known one: it is skipped together
    // with its payload, and the known case decides.
    EXPECT_EQ(decodeText(R"({"newerCase":{"a":1},"ping":{}})"), message::Ping{});
    EXPECT_EQ(decodeText(R"({"ping":{"x":1}})"), message::Ping{});
    EXPECT_EQ(decodeText(R"({"text":{"_0":"Olá","extra":[1,2]}})"), message::Text{"Olá"});
    // Whole numbers are floating values too.
    EXPECT_EQ(decodeText(R"({"mouseMove":{"dx":1,"dy":2}})"), (message::MouseMove{1.0, 2.0}));
    // Whole numbers written with a fraction are integers.
    EXPECT_EQ(decodeText(R"({"click":{"_0":"left","count":2.0}})"), (message::Click{MouseButton::left, 2}));
    // The largest values that fit: 65535 is 2^16 - 1 for the code and 4294967295 is 2^32 - 1 for
    // the flags. The malformed table holds 4294967296, one step further, and a code of 70000.
    EXPECT_EQ(decodeText(R"({"key":{"code":65535,"pressed":false,"flags":4294967295}})"),
              (message::Key{65535, false, 4294967295u}));
    // In a raw string the escape stays as typed, so the JSON parser resolves it. Names must
    // therefore be matched after unescaping.
    EXPECT_EQ(decodeText(R"({"request\u212AeynoteScript":{}})"), message::RequestKeynoteScript{});
}

TEST(TetherMessage, OptionalCursorsAreAbsentWhenMissingOrNull) {
    // The expected message for all three texts: both cursors absent, whether their keys are
    // missing, null or a mixture.
    const message::VideoFrame frame{{}, 1, 1, false, std::nullopt, std::nullopt};
    for (const char* text : {R"({"videoFrame":{"_0":"","width":1,"height":1,"keyframe":false}})",
                             R"({"videoFrame":{"_0":"","width":1,"height":1,"keyframe":false,"cursorX":null}})",
                             R"({"videoFrame":{"_0":"","width":1,"height":1,"keyframe":false,"cursorX":null,"cursorY":null}})"}) {
        SCOPED_TRACE(text);
        TetherMessage decoded = decodeText(text);
        // Needed before the dereferences below, since getIf returns null for another case.
        ASSERT_TRUE(decoded.is<message::VideoFrame>());
        EXPECT_FALSE(decoded.getIf<message::VideoFrame>()->cursorX.has_value());
        EXPECT_FALSE(decoded.getIf<message::VideoFrame>()->cursorY.has_value());
        EXPECT_EQ(decoded, frame);
        Json encoded = encodeMessage(decoded);
        // An absent cursor is written by leaving out its key, so a null that was read does not
        // come back as null.
        EXPECT_FALSE(encoded["videoFrame"].contains("cursorX"));
        EXPECT_FALSE(encoded["videoFrame"].contains("cursorY"));
    }
    // Optional does not mean lenient: a cursor given as text fails the whole message, and the
    // error names the key.
    EXPECT_EQ(decodeError(R"({"screenFrame":{"_0":"","width":1,"height":1,"cursorX":"0.5"}})").find("cursorX") !=
                  std::string::npos,
              true);
}

// Texts that fail the whole message, each for another reason.
const char* const malformed[] = {
    R"({"text":"Olá"})",                                       // even one unlabeled value sits under "_0"
    R"({"ping":null})", R"({"ping":true})", R"({"ping":[]})",  // the payload is always an object
    R"({"click":{"_0":"left","count":2.5}})",                  // not a whole number
    R"({"key":{"code":70000,"pressed":true,"flags":0}})",      // outside 16 bits
    R"({"key":{"code":-1,"pressed":true,"flags":0}})",
    R"({"key":{"code":49,"pressed":true,"flags":-1}})",
    R"({"key":{"code":49,"pressed":true,"flags":4294967296}})",
    R"({"key":{"code":49,"pressed":true}})",                   // missing flags
    R"({"key":{"code":49,"pressed":null,"flags":0}})",         // null is missing
    R"({"key":{"code":"49","pressed":true,"flags":0}})",
    R"({"slideInfo":{"number":9223372036854775808,"total":1,"notes":""}})",
    R"({"mouseMove":{"dx":"1","dy":2}})",
    R"({"blackout":{"_0":1}})",
    R"({"fileChunk":{"id":"t","index":0,"data":"AAE"}})",       // unpadded Base64
    R"({"fileChunk":{"id":"t","index":0,"data":"AA E="}})",
    R"({"fileChunk":{"id":"t","index":0,"data":"AA-_"}})",      // URL alphabet
    R"({"media":{"_0":"VolumeUp"}})",
    R"({"mouseButton":{"_0":0,"pressed":true}})",               // buttons travel as text only
    R"({"wakeInfo":{"macs":["a",1]}})",
    R"({"pollResults":{"votes":[1,2.5]}})",
    R"({"appList":{"_0":[{"name":"Keynote"}]}})",
    R"({"annotate":{"_0":{}}})",
    R"({"audience":{"_0":{"quiz":{"_0":{"reveal":{},"close":{}}}}}})",
    R"({"screenRequest":{"_0":{"mode":"START","maxWidth":1,"quality":1,"fps":1}}})",
    R"({"quizStatus":{"_0":{"phase":"ended","questionID":"","players":0,"answered":0,"counts":[],"top":[]}}})",
    R"([{"ping":{}}])", R"("ping")", R"(null)", R"(1)",
};

// Only failure is required of every text here; the message is checked for a few. The text codec
// test later compares the complete messages of both roads for this same table.
TEST(TetherMessage, MalformedPayloadsFailTheWholeMessage) {
    const auto& cases = malformed;
    for (const char* text : cases) {
        std::string error = decodeError(text);
        EXPECT_NE(error, "decoded") << text;
    }
    // A failure deep inside names where it happened.
    EXPECT_NE(decodeError(R"({"click":{"_0":"left","count":2.5}})").find("count"), std::string::npos);
    // Only the outer object's count of case names has the fixed text; nested ones are located.
    EXPECT_NE(decodeError(R"({"annotate":{"_0":{}}})"), "Invalid number of keys found, expected one.");
    // The fixed sentence must appear inside the longer message, so the cause of a nested failure
    // can still be recognised.
    EXPECT_NE(decodeError(R"({"annotate":{"_0":{}}})").find("Invalid number of keys found, expected one."),
              std::string::npos);
}

TEST(TetherMessage, EqualityRules) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const TetherMessage withNaN = message::MouseMove{nan, 1};
    // Both operators are tried, because != has to stay the opposite of == for NaN too. The message
    // is compared with itself, so a shortcut on equal addresses would fail here.
    EXPECT_FALSE(withNaN == withNaN);
    EXPECT_TRUE(withNaN != withNaN);
    // Zero and minus zero are equal although their bits differ. Their JSON texts may differ, which
    // is why the codec tests below compare texts as well.
    EXPECT_EQ(TetherMessage(message::MouseMove{0.0, 1}), TetherMessage(message::MouseMove{-0.0, 1}));
    EXPECT_NE(TetherMessage(message::MouseMove{0.0, 1}), TetherMessage(message::MouseMove{0.0, 2}));

    const message::VideoFrame frame{bytesOf({1}), 2, 3, true, std::nullopt, 0.5};
    message::VideoFrame withCursor = frame;
    // A cursor at 0.0 is a real position and must differ from an absent one.
    withCursor.cursorX = 0.0;
    EXPECT_NE(TetherMessage(frame), TetherMessage(withCursor));
    EXPECT_EQ(TetherMessage(frame), TetherMessage(frame));
    // Changes one byte and leaves the length alone, so byte fields must be compared by content.
    message::VideoFrame otherBytes = frame;
    otherBytes.value = bytesOf({2});
    EXPECT_NE(TetherMessage(frame), TetherMessage(otherBytes));

    // Texts compare as Unicode: precomposed and decomposed "é" are the same text.
    EXPECT_EQ(TetherMessage(message::Text{"caf\u00e9"}), TetherMessage(message::Text{"cafe\u0301"}));
    EXPECT_NE(TetherMessage(message::Text{"cafe"}), TetherMessage(message::Text{"caf\u00e9"}));
    // The Unicode rule also holds for texts inside a list, and the next line requires lists of
    // different length to be unequal.
    EXPECT_EQ(TetherMessage(message::WakeInfo{{"caf\u00e9"}}), TetherMessage(message::WakeInfo{{"cafe\u0301"}}));
    EXPECT_NE(TetherMessage(message::WakeInfo{{"a"}}), TetherMessage(message::WakeInfo{{"a", "b"}}));
    // Application entries need both fields equal.
    EXPECT_NE(TetherMessage(message::AppList{{{"Keynote", "k"}}}), TetherMessage(message::AppList{{{"Pages", "k"}}}));

    // requestApps is recognised by equality: equal to itself only.
    const TetherMessage requestApps = message::RequestApps{};
    EXPECT_EQ(requestApps, TetherMessage(message::RequestApps{}));
    // Compares requestApps with the sample of every other case, including the nine others that
    // also have no payload and so differ by case alone.
    for (const Sample& sample : samples()) {
        if (sample.kind == Case::requestApps) continue;
        EXPECT_NE(requestApps, sample.message) << caseName(sample.kind);
    }
}

TEST(TetherMessage, NonFiniteValuesCannotBeEncoded) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The NaN or infinity sits at different depths: directly in a payload, in an optional cursor,
    // and inside nested annotation, screen and waiting-screen values. One such number anywhere
    // must stop the encoding, since JSON cannot express it.
    const TetherMessage unencodable[] = {
        message::MouseMove{nan, 0},
        message::ScreenAspect{inf},
        message::VideoFrame{{}, 1, 1, false, 0.5, -inf},
        message::Annotate{AnnotationCommand::Begin{{AnnotationKind::laser, AnnotationColor::blue, nan}, 0, 0}},
        message::ScreenRequest{{ScreenRequest::Mode::start, 1, 0.5, inf, std::nullopt}},
        message::WaitingScreen{{"t", nan, false}},
    };
    for (const auto& value : unencodable) {
        // Both encoders must throw the same type, so a caller can change from one to the other
        // without changing its error handling.
        EXPECT_THROW(encodeMessage(value), json::EncodeError);
        EXPECT_THROW(encodeMessageText(value), json::EncodeError);
    }
}

TEST(TetherMessage, BrokenTextIsRepairedOnTheWayOut) {
    // Texts are valid UTF-8 where they enter; one that is not still leaves as valid text, so
    // the JSON writer never fails on it and the message is not lost.
    const TetherMessage notice = message::Notice{std::string("ok \xff\xfe")};
    // Neither 0xFF nor 0xFE can occur in UTF-8, so each is replaced by its own U+FFFD: two bad
    // bytes give two replacement characters.
    std::string text = json::dump(encodeMessage(notice));
    auto decoded = decodeText(text);
    ASSERT_TRUE(decoded.is<message::Notice>());
    EXPECT_EQ(decoded.getIf<message::Notice>()->value, "ok \uFFFD\uFFFD");
    // The text encoder must repair in the same way, or the two roads would send different texts
    // for one message.
    EXPECT_EQ(encodeMessageText(notice), text);
}

TEST(TetherMessage, ReadingACase) {
    TetherMessage m = message::HostInfo{"Mac", "19"};
    EXPECT_TRUE(m.is<message::HostInfo>());
    EXPECT_FALSE(m.is<message::Ping>());
    ASSERT_NE(m.getIf<message::HostInfo>(), nullptr);
    EXPECT_EQ(m.getIf<message::HostInfo>()->version, "19");
    // Asking for a case the message does not hold gives null, not an exception.
    EXPECT_EQ(m.getIf<message::Pong>(), nullptr);
    // visit hands over the payload struct itself, whose caseName names its case. The generic
    // lambda must return one type for all payloads, hence the std::string.
    EXPECT_EQ(m.visit([](const auto& payload) { return std::string(payload.caseName); }), "hostInfo");
    TetherMessage copy = m;
    // Assigning may change the case, and the copy taken before must keep the old one.
    m = message::Ping{};
    EXPECT_EQ(copy.kind(), Case::hostInfo);
    EXPECT_EQ(m.kind(), Case::ping);
}

// ---- the text codec: straight between a message and its JSON text ----

// Ignored members, members in another order, white space, escapes, null cursors, repeated keys:
// texts a peer may send that are not what this side writes.
const char* const unusualButValid[] = {
    R"( { "videoFrame" : { "keyframe" : false , "height" : 1 , "width" : 1 , "_0" : "AAAA" } } )",
    R"({"videoFrame":{"_0":"","width":1,"height":1,"keyframe":false,"cursorX":null,"cursorY":0.5,"x":[{}]}})",
    R"({"newerCase":{"a":[1,2,{"b":null}]},"text":{"_0":"a\"b\\c\n\u00e9\ud83d\ude00"},"z":"\u0000"})",
    R"({"text":{"_0":"first","_0":"second"}})",
    R"({"ping":{},"ping":{"x":1}})",
    R"({"click":{"_0":"left","count":2.0}})",
    R"({"mouseMove":{"dx":1,"dy":-0}})",
    R"({"mouseMove":{"dx":-0.0,"dy":1e-2}})",
    R"({"key":{"code":65535,"pressed":false,"flags":4294967295}})",
    R"({"slideInfo":{"number":-9223372036854775808,"total":9223372036854775807,"notes":""}})",
    R"({"request\u212AeynoteScript":{}})",
    R"({"fileBegin":{"id":"t","name":"a.pdf","size":1e3}})",
    "\xef\xbb\xbf{\"ping\":{}}",                                 // a byte-order mark
    R"({"mouseMove":{"dx":1e-400,"dy":100000000000000000000}})",  // numbers beyond 64 bits
};

// Encoded texts must agree byte for byte, and decoding is tried on both the reference text and the
// sample's literal. For the samples the direct reader is also called by itself, because
// decodeMessageText alone would not show which path produced the result.
TEST(TetherMessage, TheTextCodecWritesAndReadsEveryCaseLikeTheReference) {
    for (const Sample& sample : samples()) {
        SCOPED_TRACE(sample.json);
        const std::string reference = json::dump(encodeMessage(sample.message));
        EXPECT_EQ(encodeMessageText(sample.message), reference);
        EXPECT_EQ(decodeMessageText(reference), sample.message);
        EXPECT_EQ(decodeMessageText(sample.json), sample.message);
        // These take the fast road: the tape reads them and no check gives up.
        json::Tape tape;
        // Reading a message makes sense only from a tape that was filled, so a refusal ends the
        // test here.
        ASSERT_TRUE(tape.read(sample.json));
        EXPECT_EQ(wire::jsontext::read<TetherMessage>(tape, 0), sample.message);
    }
    // For these texts only the result counts; nothing is required of the tape. With a repeated
    // key, as in "first" and "second", both roads must settle on the same member, whichever the
    // reference takes.
    for (const char* text : unusualButValid) {
        SCOPED_TRACE(text);
        // The reference decoder sets the expectation, so these rows need no message written by
        // hand.
        TetherMessage expected = decodeText(text);
        TetherMessage decoded = decodeMessageText(text);
        // Compared through the reference text, so that even -0.0 against 0.0 would show.
        EXPECT_EQ(json::dump(encodeMessage(decoded)), json::dump(encodeMessage(expected)));
    }
}

// Both roads must refuse each text with an identical message, so a caller cannot tell from an
// error which road was taken.
TEST(TetherMessage, TheTextCodecFailsWithTheReferenceErrors) {
    // Copied into a vector so that the texts below can be added and one loop can cover both sets.
    std::vector<std::string> texts(std::begin(malformed), std::end(malformed));
    for (const char* text : {R"({})", R"({"Ping":{}})", R"({"ping":{},"pong":{}})",
                             R"({"requestKeynoteScript":{},"request\u212AeynoteScript":{}})", "", "{", "[1,]",
                             R"({"ping":{}} x)", "\"\xff\"", R"({"text":{"_0":"\ud800"}})",
                             R"({"mouseMove":{"dx":1e400,"dy":0}})", R"({"key":{"code":1e5,"pressed":true,"flags":0}})",
                             R"({"videoFrame":{"_0":"AAAA","width":1,"height":1,"keyframe":false,"cursorX":"0"}})",
                             R"({"videoFrame":{"_0":"AAB=","width":1,"height":1,"keyframe":false}})",
                             R"({"videoFrame":{"_0":"AAAA\u0041","width":1,"height":1,"keyframe":false}})"})
        texts.emplace_back(text);
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // Holds what the reference road says about the text, or "decoded" if it is accepted.
        std::string reference;
        try {
            decodeMessage(json::parse(text));
            reference = "decoded";
        } catch (const json::DecodeError& e) {
            reference = e.what();
        }
        // Guards the table itself: a text that the reference accepts has no error to compare and
        // does not belong here.
        ASSERT_NE(reference, "decoded");
        try {
            decodeMessageText(text);
            // Reached only when decodeMessageText did not throw. It records a failure and lets the
            // loop go on to the next text.
            ADD_FAILURE() << "decoded";
        } catch (const json::DecodeError& e) {
            // The right side is a std::string, so the characters are compared and not the pointer
            // that what() returns.
            EXPECT_EQ(e.what(), reference);
        }
    }
}

TEST(TetherMessage, TheTextCodecCarriesLargePayloads) {
    // 716,802 bytes, which is 238,934 groups of three, so the Base64 has 955,736 characters and no
    // padding. That is still less than Protocol::maxFrameSize.
    Bytes frame(700 * 1024 + 2);
    // Multiplying by the odd number 131 runs through all 256 byte values in every 256 steps, and
    // the shifted term moves the pattern by one after each 512 bytes. Neighbouring blocks
    // therefore differ, and a lost or misplaced block shows.
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::byte>(i * 131 + (i >> 9));
    std::string notes;
    // Each piece mixes characters that JSON must escape, namely quotes, tab, line feed and the
    // control character 1, with letters of two and four UTF-8 bytes. All 20,000 pieces make
    // 488,890 bytes before escaping.
    for (int i = 0; i < 20000; ++i) notes += "Nota \"" + std::to_string(i) + "\"\tcafé 👍\n\x01";
    // Puts the large bytes or the large text into different payload types, with small fields
    // before or after them. One cursor is -0.0: equality takes it for 0.0, so only the comparison
    // of texts would notice a lost sign.
    const TetherMessage messages[] = {
        message::VideoFrame{frame, 1920, 1080, true, 0.5, std::nullopt},
        message::ScreenFrame{frame, 1280, 720, std::nullopt, -0.0},
        message::CameraFrame{frame, 640, 480},
        message::DeckSlide{12, frame},
        message::PhoneCamera{frame, 3},
        message::FileChunk{"t1", 41, frame},
        message::Scripts{frame},
        message::KeynoteScript{frame},
        message::SlideInfo{1, 2, notes},
        message::Clipboard{notes},
    };
    for (const TetherMessage& message : messages) {
        // Traces the case name alone, because the text itself would flood the output with hundreds
        // of kilobytes.
        SCOPED_TRACE(caseName(message.kind()));
        const std::string text = encodeMessageText(message);
        EXPECT_EQ(text, json::dump(encodeMessage(message)));
        EXPECT_EQ(decodeMessageText(text), message);
        json::Tape tape;
        // Large payloads must also pass through the tape, so that the check covers the direct
        // reader and not just the end result of decodeMessageText.
        ASSERT_TRUE(tape.read(text));
        EXPECT_EQ(wire::jsontext::read<TetherMessage>(tape, 0), message);
    }
}

}  // namespace
