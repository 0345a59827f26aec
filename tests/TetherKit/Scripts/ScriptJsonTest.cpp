/*
 * Tests the JSON form in which ScriptSync exchanges lists of Script, along with the value rules of
 * Script and Uuid that this form depends on. Most tests push a list through encode, decode or
 * both, then compare text, fields, equality or hash with the expected result. Decoding is all or
 * nothing: one bad value anywhere yields nullopt for the whole document. Stamps are rounded to
 * whole milliseconds when set locally but keep their fraction when decoded, so several tests turn
 * on which route a Script took.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <set>

#include "TetherKit/Scripts/ScriptSync.hpp"

using namespace tetherkit;

namespace {

// Dereferences the parse result without a check, so the text must be a well-formed identifier; an
// empty optional here would be undefined behaviour.
Uuid id(const char* text) { return *Uuid::parse(text); }

ScriptSlide slide(const char* slideId, std::string title, std::string text, double minutes = 0, bool hidden = false) {
    ScriptSlide s;
    s.id = id(slideId);
    s.title = std::move(title);
    s.text = std::move(text);
    s.minutes = minutes;
    s.hidden = hidden;
    return s;
}

// Lets a test write its JSON as a literal; nullopt means the document was refused, which differs
// from an accepted empty list.
std::optional<std::vector<Script>> decodeText(std::string_view text) { return ScriptSync::decode(asBytes(text)); }

// A set drops the order of the keys, so a comparison fails only when a key is absent or an extra
// one is written.
std::set<std::string> keysOf(const nlohmann::json& object) {
    std::set<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.insert(it.key());
    return keys;
}

TEST(ScriptJson, RoundTripWritesExactlyTheFiveKeysCompactly) {
    // The name holds quotes, the text a line break and the title a non-ASCII letter, so the
    // expected output shows that the first two are escaped while the letter stays as plain UTF-8.
    Script talk(id("a1b2c3d4-0000-4000-8000-00000000000a"), "Palestra \"A\"",
                {slide("a1b2c3d4-0000-4000-8000-0000000000b1", "Título", "Linha 1\nLinha 2", 1.5, true),
                 slide("a1b2c3d4-0000-4000-8000-0000000000b2", "", "")},
                1'700'000'000.123, false);
    // 0.0125 s is 12.5 ms, which the constructor rounds to 13; that is the "modified":13 in the
    // expected text.
    Script gone(id("a1b2c3d4-0000-4000-8000-00000000000c"), "Apagado", {}, 0.0125, true);
    const Bytes bytes = ScriptSync::encode({talk, gone});
    const std::string text = toString(bytes);

    // Compact, upper-case identifiers, stamps in whole milliseconds written as integers.
    EXPECT_EQ(text,
              R"([{"deleted":false,"id":"A1B2C3D4-0000-4000-8000-00000000000A","modified":1700000000123,)"
              R"("name":"Palestra \"A\"","slides":[{"hidden":true,"id":"A1B2C3D4-0000-4000-8000-0000000000B1",)"
              R"("minutes":1.5,"text":"Linha 1\nLinha 2","title":"Título"},{"hidden":false,)"
              R"("id":"A1B2C3D4-0000-4000-8000-0000000000B2","minutes":0.0,"text":"","title":""}]},)"
              R"({"deleted":true,"id":"A1B2C3D4-0000-4000-8000-00000000000C","modified":13,"name":"Apagado","slides":[]}])");
    // Checks the key sets apart from the literal above, so a change in the format shows up as a
    // named key and not just as a long text difference.
    const auto document = nlohmann::json::parse(text);
    for (const auto& script : document) {
        EXPECT_EQ(keysOf(script), (std::set<std::string>{"id", "name", "slides", "modified", "deleted"}));
        for (const auto& s : script["slides"])
            EXPECT_EQ(keysOf(s), (std::set<std::string>{"id", "title", "text", "minutes", "hidden"}));
    }

    auto decoded = ScriptSync::decode(bytes);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 2u);
    // Holds because both stamps were already rounded in the constructor; a whole number of
    // milliseconds comes back exactly.
    EXPECT_EQ((*decoded)[0], talk);
    EXPECT_EQ((*decoded)[1], gone);
    EXPECT_EQ(std::hash<Script>{}((*decoded)[0]), std::hash<Script>{}(talk));
}

TEST(ScriptJson, EmptyListIsTwoBytesBothWays) {
    EXPECT_EQ(toString(ScriptSync::encode({})), "[]");
    auto decoded = decodeText("[]");
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->empty());
}

// Rounding happens on the millisecond value: 0.0125 s is 12.5 ms and becomes 13, -0.0125 s becomes
// -13, and 0.0005 s is half a millisecond and becomes 1. Rounding halves to even would give 12,
// -12 and 0 instead.
TEST(ScriptJson, LocalStampsRoundToTheMillisecondHalvesAwayFromZero) {
    struct Row {
        double seconds;
        double milliseconds;
    };
    for (auto [seconds, milliseconds] : {Row{0.0124, 12}, Row{0.0125, 13}, Row{-0.0125, -13}, Row{0.0005, 1},
                                         Row{1'765'900'800.1234, 1'765'900'800'123}}) {
        Script script(Uuid::random(), "s", {}, seconds, false);  // the constructor rounds
        EXPECT_EQ(script.modifiedMilliseconds(), milliseconds) << seconds;
        // Moves the stamp to 7000 ms first, so the next check cannot pass on the value left by the
        // constructor.
        script.setModified(7);
        script.setModified(seconds);  // and so does every later assignment
        EXPECT_EQ(script.modifiedMilliseconds(), milliseconds) << seconds;
        // The getter in seconds is derived from the rounded milliseconds, so 0.0124 reads back as
        // 0.012.
        EXPECT_EQ(script.modified(), milliseconds / 1000) << seconds;
    }
}

TEST(ScriptJson, DecodedStampKeepsItsFractionUntilTheNextLocalChange) {
    // "modified" is in milliseconds, so this is 12.4 ms. Decoding must not round it, or a received
    // script would no longer equal the copy its sender holds.
    auto decoded = decodeText(R"([{"id":"00000000-0000-4000-8000-000000000001","name":"n","slides":[],"modified":12.4,"deleted":false}])");
    ASSERT_TRUE(decoded);
    Script& received = decoded->front();
    EXPECT_EQ(received.modifiedMilliseconds(), 12.4);
    // 0.012 s is exactly 12 ms, so the two scripts differ by 0.4 ms alone, and equality must
    // notice that.
    Script local(received.id, "n", {}, 0.012, false);
    EXPECT_NE(received, local);
    // Written back with the fraction, read back as the same double.
    auto again = ScriptSync::decode(ScriptSync::encode(*decoded));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->front().modifiedMilliseconds(), 12.4);
    // Assigning a stamp its own value still counts as a local change: 0.0124 s goes through the
    // rounding and becomes 12 ms.
    received.setModified(received.modified());
    EXPECT_EQ(received.modifiedMilliseconds(), 12);
}

// Equality treats a precomposed letter and the same letter built from a base and a combining mark
// as one text, for names and slide titles alike. The hash has to follow the same rule, because
// equal values with different hashes would break unordered containers.
TEST(ScriptJson, TextsCompareByCanonicalEquivalence) {
    const Uuid scriptId = Uuid::random();
    const Uuid slideId = Uuid::random();
    // Both identifiers are captured once and reused, so the scripts built here can differ only in
    // their texts.
    auto make = [&](std::string name, std::string title) {
        ScriptSlide s;
        s.id = slideId;
        s.title = std::move(title);
        return Script(scriptId, std::move(name), {s}, 100, false);
    };
    const Script composed = make("Caf\u00e9", "\u00c5ngstr\u00f6m");
    const Script decomposed = make("Cafe\u0301", "A\u030angstro\u0308m");
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(std::hash<Script>{}(composed), std::hash<Script>{}(decomposed));
    // Equivalence does not mean ignoring accents: a plain "e" is still a different name.
    EXPECT_NE(composed, make("Cafe", "\u00c5ngstr\u00f6m"));

    // The phone's decomposed text survives the round trip unchanged (no silent normalisation).
    auto decoded = ScriptSync::decode(ScriptSync::encode({decomposed}));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->front().name, "Cafe\u0301");
}

TEST(ScriptJson, SlideOrderAndEveryFieldCount) {
    ScriptSlide a, b;
    a.title = "a";
    b.title = "b";
    const Uuid scriptId = Uuid::random();
    // Each comparison below changes one thing against this base: slide order, slide count, the
    // tombstone flag, or the stamp by one millisecond (5 s against 5.001 s).
    const Script base(scriptId, "n", {a, b}, 5, false);
    EXPECT_NE(base, Script(scriptId, "n", {b, a}, 5, false));
    EXPECT_NE(base, Script(scriptId, "n", {a}, 5, false));
    EXPECT_NE(base, Script(scriptId, "n", {a, b}, 5, true));
    EXPECT_NE(base, Script(scriptId, "n", {a, b}, 5.001, false));
    // Copying b keeps its identifier, so the flag is the only difference under test.
    ScriptSlide hidden = b;
    hidden.hidden = true;
    EXPECT_NE(base, Script(scriptId, "n", {a, hidden}, 5, false));
    ScriptSlide longer = b;
    longer.minutes = 0.5;
    EXPECT_NE(base, Script(scriptId, "n", {a, longer}, 5, false));
    ScriptSlide negativeZero = b;
    // The two zeros have different bit patterns but compare equal, so a hash taken over the raw
    // bits would break the match checked below.
    negativeZero.minutes = -0.0;  // numerically equal to 0
    EXPECT_EQ(base, Script(scriptId, "n", {a, negativeZero}, 5, false));
    EXPECT_EQ(std::hash<Script>{}(base), std::hash<Script>{}(Script(scriptId, "n", {a, negativeZero}, 5, false)));
}

// Reading is more lenient than writing: unknown keys at either level are skipped, keys may come in
// any order, and an integer such as 3 is accepted for minutes.
TEST(ScriptJson, LowerCaseIdentifiersUnknownKeysAndAnyKeyOrderAreRead) {
    auto decoded = decodeText(
        R"([{"extra":{"nested":[1,2]},"deleted":false,"slides":[{"hidden":false,"minutes":3,"text":"t","title":"x",)"
        R"("id":"9b2c1c4e-6a1d-4e0b-8b7a-2f6f4c2d1e0f","color":"red"}],"modified":1000,"name":"n",)"
        R"("id":"3f2504e0-4f89-41d3-9a0c-0305e82c33ab"}])");
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 1u);
    const Script& script = decoded->front();
    EXPECT_EQ(script.id.text(), "3F2504E0-4F89-41D3-9A0C-0305E82C33AB");
    // The document says 1000 milliseconds, and this getter answers in seconds.
    EXPECT_EQ(script.modified(), 1.0);
    ASSERT_EQ(script.slides.size(), 1u);
    EXPECT_EQ(script.slides[0].minutes, 3);
    const std::string written = toString(ScriptSync::encode(*decoded));
    EXPECT_NE(written.find("\"3F2504E0-4F89-41D3-9A0C-0305E82C33AB\""), std::string::npos) << written;
    EXPECT_NE(written.find("\"9B2C1C4E-6A1D-4E0B-8B7A-2F6F4C2D1E0F\""), std::string::npos) << written;
    // Unknown keys are dropped on reading, so writing the list back does not carry them along.
    EXPECT_EQ(written.find("extra"), std::string::npos);
    EXPECT_EQ(written.find("color"), std::string::npos);
}

TEST(ScriptJson, AnyBadValueFailsTheWholeDocument) {
    // A valid script and slide; each row replaces one piece of the second script.
    const std::string good =
        R"({"id":"00000000-0000-4000-8000-000000000001","name":"ok","slides":[],"modified":1,"deleted":false})";
    // Puts a valid slide before the one under test, so a decoder that stopped after the first
    // slide, or merely skipped bad ones, would be caught.
    auto withSlide = [](std::string slide) {
        return R"({"id":"00000000-0000-4000-8000-000000000002","name":"n","modified":1,"deleted":false,"slides":[)" +
               std::string(R"({"id":"00000000-0000-4000-8000-0000000000A1","title":"t","text":"x","minutes":1,"hidden":false},)") +
               slide + "]}";
    };
    auto withScript = [](std::string fields) { return "{" + fields + "}"; };
    // Holds the fields after the name, so rows that use it vary only the identifier and the name.
    const std::string scriptTail = R"("slides":[],"modified":1,"deleted":false)";
    struct Row {
        const char* what;
        std::string second;
    };
    const std::vector<Row> rows = {
        {"element is not an object", "[]"},
        {"element is a string", R"("script")"},
        {"slide lacks hidden", withSlide(R"({"id":"00000000-0000-4000-8000-0000000000A2","title":"t","text":"x","minutes":1})")},
        {"hidden is a number", withSlide(R"({"id":"00000000-0000-4000-8000-0000000000A2","title":"t","text":"x","minutes":1,"hidden":0})")},
        {"minutes is text", withSlide(R"({"id":"00000000-0000-4000-8000-0000000000A2","title":"t","text":"x","minutes":"1","hidden":false})")},
        {"minutes overflows", withSlide(R"({"id":"00000000-0000-4000-8000-0000000000A2","title":"t","text":"x","minutes":1e400,"hidden":false})")},
        {"title is null", withSlide(R"({"id":"00000000-0000-4000-8000-0000000000A2","title":null,"text":"x","minutes":1,"hidden":false})")},
        {"slide is an array", withSlide("[1]")},
        {"slide id is short", withSlide(R"({"id":"00000000-0000-4000-8000-0000000000A","title":"t","text":"x","minutes":1,"hidden":false})")},
        {"name missing", withScript(R"("id":"00000000-0000-4000-8000-000000000002",)" + scriptTail)},
        {"name is a number", withScript(R"("id":"00000000-0000-4000-8000-000000000002","name":7,)" + scriptTail)},
        {"id has a bad digit", withScript(R"("id":"00000000-0000-4000-8000-00000000000G","name":"n",)" + scriptTail)},
        {"id without dashes", withScript(R"("id":"000000000000400080000000000000020000","name":"n",)" + scriptTail)},
        {"id is a number", withScript(R"("id":2,"name":"n",)" + scriptTail)},
        {"slides is an object", withScript(R"("id":"00000000-0000-4000-8000-000000000002","name":"n","slides":{},"modified":1,"deleted":false)")},
        {"modified is text", withScript(R"("id":"00000000-0000-4000-8000-000000000002","name":"n","slides":[],"modified":"1","deleted":false)")},
        {"modified overflows", withScript(R"("id":"00000000-0000-4000-8000-000000000002","name":"n","slides":[],"modified":-1e999,"deleted":false)")},
        {"deleted is a string", withScript(R"("id":"00000000-0000-4000-8000-000000000002","name":"n","slides":[],"modified":1,"deleted":"false")")},
        {"deleted is null", withScript(R"("id":"00000000-0000-4000-8000-000000000002","name":"n","slides":[],"modified":1,"deleted":null)")},
    };
    // These two controls show that the shared pieces decode on their own. Without them a typing
    // slip in the helpers would make every row below pass for the wrong reason.
    ASSERT_TRUE(decodeText("[" + good + "]"));
    ASSERT_TRUE(decodeText("[" + good + "," + withSlide(R"({"id":"00000000-0000-4000-8000-0000000000A2","title":"t","text":"x","minutes":1,"hidden":false})") + "]"));
    // The valid first script must not be returned by itself; the result is nullopt, not a shorter
    // list.
    for (const auto& row : rows) EXPECT_EQ(decodeText("[" + good + "," + row.second + "]"), std::nullopt) << row.what;

    // Here the fault lies in the document as a whole: empty input, a root that is not an array, a
    // cut-off array, content after the end, or a byte that is not valid UTF-8.
    for (const char* document : {"", "{}", R"({"scripts":[]})", "null", "[", "[] []", "\"[]\"",
                                 "[{\"id\":\"00000000-0000-4000-8000-000000000002\",\"name\":\"\xff\",\"slides\":[],\"modified\":1,\"deleted\":false}]"})
        EXPECT_EQ(decodeText(document), std::nullopt) << document;
}

TEST(ScriptJson, EncodeWithoutAJsonFormGivesTheEmptyList) {
    ScriptSlide broken;
    // JSON has no number for infinity, so a single such slide makes encode give "[]" for the
    // entire list.
    broken.minutes = std::numeric_limits<double>::infinity();
    EXPECT_EQ(toString(ScriptSync::encode({Script(Uuid::random(), "n", {broken}, 1, false)})), "[]");
}

TEST(ScriptJson, FixtureFileIsReadAndWrittenBackByteForByte) {
    // Binary mode keeps line endings untranslated, which the byte comparison at the end needs on
    // Windows.
    std::ifstream in(std::string(BRINDLECUE_TEST_DIR) + "/fixtures/scripts.json", std::ios::binary);
    const std::string fixture{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A file that cannot be opened reads as an empty string, so this stops the test with a clear
    // cause.
    ASSERT_FALSE(fixture.empty());
    auto decoded = ScriptSync::decode(asBytes(fixture));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 2u);
    const Script& talk = (*decoded)[0];
    EXPECT_EQ(talk.name, "Café com dados");
    EXPECT_EQ(talk.modifiedMilliseconds(), 1'765'900'800'123.0);
    ASSERT_EQ(talk.slides.size(), 2u);
    EXPECT_EQ(talk.slides[0].text, "Bom dia a todos.\n  Hoje: números.");
    EXPECT_TRUE(talk.slides[1].hidden);
    // The second slide is hidden, so the total comes from the first one alone.
    EXPECT_EQ(talk.totalMinutes(), 2);
    EXPECT_TRUE((*decoded)[1].deleted);
    EXPECT_EQ((*decoded)[1].modifiedMilliseconds(), 1'765'900'900'000.25);
    // An edited fixture must stay in the exact form encode writes: compact, keys in alphabetical
    // order, upper-case identifiers and no newline at the end.
    EXPECT_EQ(toString(ScriptSync::encode(*decoded)), fixture);
}

TEST(ScriptJson, TotalMinutesCountsVisibleSlidesOnly) {
    ScriptSlide two, hidden, three;
    two.minutes = 2;
    hidden.minutes = 1.5;
    hidden.hidden = true;
    three.minutes = 3;
    // 2 + 3 gives 5; the hidden 1.5 is left out.
    EXPECT_EQ(Script(Uuid::random(), "n", {two, hidden, three}, 0, false).totalMinutes(), 5);
    EXPECT_EQ(Script(Uuid::random(), "n", {}, 0, false).totalMinutes(), 0);
}

TEST(Uuid, ParsesEitherCaseAndWritesUpperCase) {
    auto lower = Uuid::parse("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->text(), "3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    EXPECT_EQ(Uuid::parse("3F2504E0-4F89-41D3-9A0C-0305E82C3301"), lower);
    // Besides wrong lengths, the list has texts of the right length with a wrong separator, a dash
    // one place too early, a leading space and a non-hex digit, so checking the length alone is
    // not enough.
    for (const char* bad : {"", "3f2504e0-4f89-41d3-9a0c-0305e82c330", "3f2504e0-4f89-41d3-9a0c-0305e82c33011",
                            "3f2504e0+4f89-41d3-9a0c-0305e82c3301", "3f2504e0-4f8-941d3-9a0c-0305e82c3301",
                            " f2504e0-4f89-41d3-9a0c-0305e82c3301", "3f2504e0-4f89-41d3-9a0c-0305e82c330x"})
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    const Uuid fresh = Uuid::random();
    EXPECT_NE(fresh, Uuid::random());
    // Index 14 is the first digit of the third group: eight digits, a dash, four digits and a dash
    // come before it.
    EXPECT_EQ(fresh.text()[14], '4');  // version 4
    EXPECT_EQ(Uuid::parse(fresh.text()), fresh);
    const std::string text = makeUUIDString();
    ASSERT_TRUE(Uuid::parse(text));
    EXPECT_EQ(Uuid::parse(text)->text(), text);  // already upper case
}

}  // namespace
