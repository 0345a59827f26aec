/*
 * Pins down the text helpers on UTF-8 input: validation and repair, canonical comparison, counting
 * and cutting by grapheme cluster, and two kinds of trimming. Most cases are tables run through a
 * loop, and related functions are checked against each other on the same row. The trimming tests
 * differ in one point: one function removes line breaks at the ends, the other stops at them.
 */
#include <gtest/gtest.h>

#include "TetherKit/Support/Text.hpp"

using namespace tetherkit;

namespace {

TEST(Text, ValidityAndRepairOfInvalidUTF8) {
    struct Case {
        std::string input;
        bool valid;
        std::string repaired;
    };
    // In these rows each rejected byte becomes its own U+FFFD, so the three-byte surrogate gives
    // three. The literal is split after \xff because a following b would be read as another hex
    // digit, and the explicit length 3 keeps the text after the embedded NUL.
    const Case cases[] = {
        {"Olá", true, "Olá"},
        {"", true, ""},
        {"a\xff" "b", false, "a\uFFFDb"},              // byte that never starts a sequence
        {"\xc3", false, "\uFFFD"},                     // truncated two-byte sequence
        {"\xc0\xaf", false, "\uFFFD\uFFFD"},            // overlong encoding of '/'
        {"\xed\xa0\x80", false, "\uFFFD\uFFFD\uFFFD"},  // UTF-16 surrogate
        {"\xf4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {std::string("a\0b", 3), true, std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::isValidUTF8(c.input), c.valid) << c.repaired;
        auto repaired = text::repairUTF8(c.input);
        EXPECT_EQ(repaired, c.repaired);
        // Repair must end in valid text, including for rows whose input was already valid.
        EXPECT_TRUE(text::isValidUTF8(repaired));
    }
}

TEST(Text, CanonicalEquivalence) {
    EXPECT_TRUE(text::canonicallyEqual("\u00e9", "e\u0301"));           // precomposed vs decomposed é
    EXPECT_TRUE(text::canonicallyEqual("\u1e69", "s\u0323\u0307"));     // reordered combining marks
    EXPECT_TRUE(text::canonicallyEqual("\u212b", "\u00c5"));            // Ångström sign is canonically Å
    EXPECT_FALSE(text::canonicallyEqual("\ufb01", "fi"));               // ligature: compatibility only
    EXPECT_FALSE(text::canonicallyEqual("e", "E"));
    EXPECT_FALSE(text::canonicallyEqual("é", "e"));
    // The comparisons above only give yes or no; this checks the composed form itself.
    EXPECT_EQ(text::nfc("e\u0301"), "\u00e9");
}

TEST(Text, GraphemeClustersAreCountedAndCutWhole) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t count;
    };
    const Case cases[] = {
        {"ascii", "abc", 3},
        {"empty", "", 0},
        {"combining", "e\u0301e\u0301", 2},
        {"family ZWJ", "\U0001F468\u200D\U0001F469\u200D\U0001F467x", 2},
        {"flags", "\U0001F1E7\U0001F1F7\U0001F1F5\U0001F1F9", 2},
        {"skin tone", "\U0001F44D\U0001F3FD!", 2},
        {"CRLF", "a\r\nb", 3},
        {"hangul jamo", "\u1100\u1161\u11A8", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text::graphemeCount(c.text), c.count);
        // Asking for exactly the number of clusters, or for more than exist, gives back the whole
        // text, also when it is empty.
        EXPECT_EQ(text::graphemePrefix(c.text, c.count), c.text);
        EXPECT_EQ(text::graphemePrefix(c.text, c.count + 5), c.text);
    }
    // One cluster here is five code points held together by joiners; only the trailing x is cut
    // off.
    EXPECT_EQ(text::graphemePrefix("\U0001F468\u200D\U0001F469\u200D\U0001F467x", 1),
              "\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // Regional indicators pair up from the start, so four of them are two flags and the cut falls
    // after the second.
    EXPECT_EQ(text::graphemePrefix("\U0001F1E7\U0001F1F7\U0001F1F5\U0001F1F9", 1), "\U0001F1E7\U0001F1F7");
    EXPECT_EQ(text::graphemePrefix("e\u0301x", 1), "e\u0301");
    EXPECT_EQ(text::graphemePrefix("abc", 0), "");
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(text::trimWhiteSpace("  a b \n\t"), "a b");
    EXPECT_EQ(text::trimWhiteSpace("\u00a0\u2003x\u3000"), "x");
    EXPECT_EQ(text::trimWhiteSpace(" \r\n "), "");
    EXPECT_EQ(text::trimWhiteSpace("\u200bx"), "\u200bx");  // zero-width space is not White_Space
    EXPECT_EQ(text::trimWhiteSpace("é "), "é");
}

}  // namespace

TEST(Text, TrimSpacesKeepsLineBreaks) {
    struct Row {
        const char* in;
        const char* out;
    };
    for (auto [in, out] : {Row{" \t a b \t", "a b"}, Row{"\u00a0\u2003x\u202f\u3000", "x"}, Row{"\nx\n", "\nx\n"},
                           Row{" \r", "\r"}, Row{"\u2028 x \u0085", "\u2028 x \u0085"}, Row{"\v\f", "\v\f"},
                           Row{" \t\u3000", ""}}) {
        EXPECT_EQ(text::trimSpaces(in), out) << in;
    }
    EXPECT_TRUE(text::isSpace(U'\t'));
    EXPECT_FALSE(text::isSpace(U'\n'));
}
