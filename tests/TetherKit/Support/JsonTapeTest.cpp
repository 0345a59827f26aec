/*
 * Holds the tape reader to json::parse, the reference for what is valid and what it means.
 * Accepted texts are turned from tape into json::Json by toJson and compared strictly by
 * identical. Refused texts must leave an empty tape, and parses tells whether the library would
 * have taken them. Further tests cover what the tape adds: strings that point into the text,
 * lookup of members, deep nesting and reuse.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "TetherKit/Support/Json.hpp"
#include "TetherKit/Support/JsonTape.hpp"

using namespace tetherkit;
using json::Json;
using json::Tape;

namespace {

// The tape's value at `at` as a json::Json built the way json::parse builds one: members
// assigned in text order, so that a repeated key keeps its last value.
Json toJson(const Tape& tape, std::uint32_t at) {
    // A value is followed directly by its contents, and end is the index just past them.
    // {"a":1,"b":[2]} takes six entries: object 0, key 1, value 2, key 3, array 4, element 5;
    // object and array both end at 6.
    const Tape::Value& v = tape[at];
    switch (v.kind) {
        case Tape::Kind::null: return nullptr;
        case Tape::Kind::boolean: return v.boolean;
        case Tape::Kind::integer: return v.integer;
        case Tape::Kind::unsignedInteger: return v.unsignedInteger;
        case Tape::Kind::floating: return v.floating;
        case Tape::Kind::string: return std::string(tape.string(at));
        case Tape::Kind::array: {
            Json array = Json::array();
            // Going to the end of an element skips everything nested in it. An empty array ends at
            // at + 1, so the loop does not run.
            for (std::uint32_t i = at + 1; i < v.end; i = tape[i].end) array.push_back(toJson(tape, i));
            return array;
        }
        case Tape::Kind::object: {
            Json object = Json::object();
            // A key and its value are neighbours: i is the key, i + 1 the value, and the next key
            // stands where that value ends.
            for (std::uint32_t i = at + 1; i < v.end; i = tape[i + 1].end)
                object[std::string(tape.string(i))] = toJson(tape, i + 1);
            return object;
        }
    }
    // Reached only if kind holds none of the listed values.
    return nullptr;
}

// Same shape, same kinds (json::Json's own == takes 1 and 1.0 as equal), same bits.
bool identical(const Json& a, const Json& b) {
    // Comes first because the type also separates signed, unsigned and floating numbers, which ==
    // would convert and call equal.
    if (a.type() != b.type()) return false;
    if (a.is_number_float()) {
        double x = a.get<double>();
        double y = b.get<double>();
        // Compares the bytes because == takes 0.0 and -0.0 as equal.
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    if (a.is_array() || a.is_object()) {
        // With equal sizes the second iterator cannot run past its end in the loop below.
        if (a.size() != b.size()) return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
            if (a.is_object() && i.key() != j.key()) return false;
            if (!identical(*i, *j)) return false;
        }
        return true;
    }
    return a == b;
}

// Calls the library directly with exceptions turned off, so a bad text comes back as a discarded
// value.
bool parses(std::string_view text) { return !Json::parse(text.begin(), text.end(), nullptr, false).is_discarded(); }

TEST(JsonTape, ReadsWhatParseReadsIntoTheSameValues) {
    // Many of these sit on a limit: 18446744073709551615 is the largest unsigned 64-bit number,
    // and 9223372036854775808 is one too large for a signed one. The raw UTF-8 includes U+D7FF and
    // U+E000, the neighbours of the surrogate range, and U+10FFFF, the last code point.
    const std::string texts[] = {
        R"({"a":1,"b":-2,"c":2.5,"d":"x","e":[true,false,null],"f":{},"g":[]})",
        " \t\n\r{ \"a\" : [ 1 , { } , [ ] ] , \"b\" : { \"c\" : null } } \r\n\t ",
        R"("\"\\\/\b\f\n\r\t\u00e9\u00E9\ud83d\ude00\u0000x")",
        "\"Ol\xc3\xa1 \xf0\x9f\x91\x8d \xe2\x82\xac \xed\x9f\xbf \xee\x80\x80 \xf4\x8f\xbf\xbf\x7f\"",
        R"([0,-0,-0.0,0.0,1e2,1E-2,1.5e+3,18446744073709551615,-9223372036854775808,9223372036854775808])",
        R"([0.1,1.7976931348623157e308,5e-324,2.2250738585072014e-308,123456789012345678901234567890.5])",
        R"({"a":1,"a":{"x":2},"b":3,"a":[4]})",
        R"({"":1,"\u0061":2,"a":3})",
        R"({"ping":{},"hello":1})",
        "[[[[[]]]],{\"k\":[{\"l\":[]}]}]",
        "true", "false", "null", "7", "\"\"",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        Tape tape;
        ASSERT_TRUE(tape.read(text));
        EXPECT_TRUE(identical(toJson(tape, 0), json::parse(text)));
        // The root covers the whole tape, with nothing left behind it.
        EXPECT_EQ(tape[0].end, tape.size());
    }
}

TEST(JsonTape, LeavesEveryOtherTextToParse) {
    struct Case {
        std::string text;
        bool valid;  // whether json::parse takes it
    };
    // The byte sequences lie just outside valid UTF-8: c0 80 is an overlong form, ed a0 80 a
    // surrogate, f4 90 80 80 lies past U+10FFFF. The text with a zero byte needs its length of 5
    // given, or the string would end at the zero. Among the valid ones, 18446744073709551616 is
    // one more than 64 bits hold.
    const Case cases[] = {
        // Not JSON.
        {"", false}, {" ", false}, {"{", false}, {"}", false}, {R"({"a"})", false}, {R"({"a":})", false},
        {"[1,]", false}, {R"({"a":1,})", false}, {"[1 2]", false}, {R"({"a" 1})", false}, {"{1:2}", false},
        {"01", false}, {"1.", false}, {".5", false}, {"+1", false}, {"-", false}, {"1e", false}, {"1e+", false},
        {"-a", false}, {"NaN", false}, {"Infinity", false}, {"tru", false}, {"nul", false}, {"True", false},
        {"[1]x", false}, {"{} {}", false}, {"'a'", false}, {"\"abc", false}, {"\"\\", false},
        {"\"\x01\"", false}, {"\"\t\"", false}, {"\"\\x\"", false}, {"\"\\u12\"", false}, {"\"\\u12g4\"", false},
        {R"("\ud800")", false}, {R"("\udc00")", false}, {R"("\ud800\u0041")", false}, {R"("\ud800x")", false},
        {R"("\ud800\ud800")", false}, {"\"\xc0\x80\"", false}, {"\"\xc1\xbf\"", false}, {"\"\xe0\x80\x80\"", false},
        {"\"\xed\xa0\x80\"", false}, {"\"\xf0\x80\x80\x80\"", false}, {"\"\xf4\x90\x80\x80\"", false},
        {"\"\xf5\x80\x80\x80\"", false}, {"\"\x80\"", false}, {"\"\xc3\"", false}, {"\"\xe2\x82\"", false},
        {"\"\xff\"", false}, {std::string("[1,\0]", 5), false}, {"1e400", false}, {"-1e400", false},
        {"/* c */ {}", false},
        // JSON, but read by json::parse alone: its own rules for these stay the only ones.
        {"\xef\xbb\xbf{}", true}, {"18446744073709551616", true}, {"-9223372036854775809", true}, {"1e-400", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Tape tape;
        EXPECT_FALSE(tape.read(c.text));
        // A refused text leaves no partial values that could be taken for a result.
        EXPECT_EQ(tape.size(), 0u);
        EXPECT_EQ(parses(c.text), c.valid);
    }
}

TEST(JsonTape, SpecialBytesAreFoundWhereverTheyFall) {
    // Strings of every length around the reader's sixteen-byte steps, with one special byte or
    // sequence at every position: accepted and refused exactly like json::parse.
    const std::string specials[] = {"\\\"", "\\n", "\\u00e9", "\xc3\xa9", "\xf0\x9f\x91\x8d", "\x1f", "\x7f",
                                    "\xc3", "\xed\xa0\x80", "\"", "\\"};
    // Lengths up to 39 cover two full steps of sixteen and a rest of seven.
    for (std::size_t length = 0; length < 40; ++length) {
        for (std::size_t position = 0; position <= length; ++position) {
            for (const std::string& special : specials) {
                std::string body(length, 'A');
                body.insert(position, special);
                const std::string text = "[\"" + body + "\"]";
                Tape tape;
                const bool read = tape.read(text);
                // The library decides which combinations are valid. A lone backslash at the end,
                // for instance, escapes the closing quote, so the string never ends.
                ASSERT_EQ(read, parses(text)) << text;
                if (read) {
                    ASSERT_TRUE(identical(toJson(tape, 0), json::parse(text))) << text;
                }
            }
        }
    }
}

TEST(JsonTape, StringsWithoutEscapesAreViewsOfTheText) {
    const std::string text = R"({"data":"AAECAw==","note":"a\nb"})";
    Tape tape;
    ASSERT_TRUE(tape.read(text));
    auto data = tape.member(0, "data");
    ASSERT_TRUE(data);
    EXPECT_EQ(tape.string(*data), "AAECAw==");
    // Equal addresses prove that nothing was copied. The text must therefore outlive any use of
    // such a string.
    EXPECT_EQ(tape.string(*data).data(), text.data() + text.find("AAECAw=="));
    auto note = tape.member(0, "note");
    ASSERT_TRUE(note);
    // The text has a backslash and an n where the value has one line break, so this string cannot
    // be a view of the text.
    EXPECT_EQ(tape.string(*note), "a\nb");
    EXPECT_FALSE(tape.member(0, "Data"));
    EXPECT_FALSE(tape.member(0, "data "));
}

TEST(JsonTape, RepeatedKeysKeepTheLastValue) {
    Tape tape;
    // The "a" inside "b" belongs to another object and must not be found; the last "a" of the
    // outer one counts.
    ASSERT_TRUE(tape.read(R"({"a":1,"b":{"a":9},"a":2})"));
    auto a = tape.member(0, "a");
    ASSERT_TRUE(a);
    // A number without a minus sign is stored as unsigned, even when it would fit a signed
    // integer.
    EXPECT_EQ(tape[*a].kind, Tape::Kind::unsignedInteger);
    EXPECT_EQ(tape[*a].unsignedInteger, 2u);
}

TEST(JsonTape, DeepNestingNeedsNoStack) {
    const std::size_t depth = 200000;
    // Each array takes one entry and its closing bracket none, so the size equals the depth and
    // the innermost array ends where the outermost does. The result is checked by index, since
    // toJson calls itself once per level.
    std::string text = std::string(depth, '[') + std::string(depth, ']');
    Tape tape;
    ASSERT_TRUE(tape.read(text));
    EXPECT_EQ(tape.size(), depth);
    EXPECT_EQ(tape[0].end, depth);
    EXPECT_EQ(tape[depth - 1].end, depth);
    // One missing bracket at the very end must still refuse the whole text.
    text.pop_back();
    EXPECT_FALSE(tape.read(text));
}

TEST(JsonTape, ATapeIsReusable) {
    Tape tape;
    ASSERT_TRUE(tape.read(R"({"a":"x\ty"})"));
    // A failure between two good reads, the first with a decoded escape, shows that neither leaves
    // anything behind for the third.
    ASSERT_FALSE(tape.read(R"({"a":)"));
    ASSERT_TRUE(tape.read(R"(["z\"",1])"));
    EXPECT_TRUE(identical(toJson(tape, 0), json::parse(R"(["z\"",1])")));
}

}  // namespace
