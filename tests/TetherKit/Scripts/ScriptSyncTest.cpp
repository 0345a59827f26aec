/*
 * Tests how ScriptSync merges a remote list of scripts into a local one and how it cuts plain text
 * into slides. Both parts are table driven: a row holds input and expected result, small helpers
 * turn compact row data into scripts or reduce the outcome to something easy to compare, and one
 * test body runs for each row. Merging picks one whole copy per identifier by stamp, and parsing
 * first decides between marker lines and blank lines as the slide boundary. A few single tests
 * cover what the tables cannot express.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TetherKit/Scripts/ScriptSync.hpp"

using namespace tetherkit;

namespace {

// ---- merge ----

// A script named by one letter (its identity), a version label, a stamp in milliseconds and
// whether it is a tombstone.
struct Copy {
    char who;
    std::string version;
    double ms;
    bool deleted = false;
};

// Stores the letter in the last byte and leaves the others zero, so equal letters give equal
// identifiers and describe can read the letter back.
Uuid idOf(char who) {
    std::array<std::byte, 16> bytes{};
    bytes[15] = static_cast<std::byte>(who);
    return Uuid(bytes);
}

std::vector<Script> list(const std::vector<Copy>& copies) {
    std::vector<Script> out;
    // Script::decoded takes milliseconds and keeps fractions. The ordinary constructor would round
    // 10.25 to 10 and turn the fraction row into a tie.
    for (const auto& c : copies) out.push_back(Script::decoded(idOf(c.who), c.version, {}, c.ms, c.deleted));
    return out;
}

// "A:a1" for a live script, "A:a1†" for a tombstone.
std::string describe(const std::vector<Script>& scripts) {
    std::string out;
    for (const auto& s : scripts) {
        // Writes the separator before every entry but the first, so an empty list gives an empty
        // string.
        if (!out.empty()) out += ' ';
        out += static_cast<char>(s.id.bytes()[15]);
        out += ':' + s.name + (s.deleted ? "†" : "");
    }
    return out;
}

struct MergeRow {
    const char* what;
    std::vector<Copy> local;
    std::vector<Copy> remote;
    const char* expected;
};

class Merge : public ::testing::TestWithParam<MergeRow> {};

// Compares identity, version, tombstone mark and order in one string, then checks the stamps of
// winning remote copies.
TEST_P(Merge, Table) {
    const auto& row = GetParam();
    const auto local = list(row.local);
    const auto merged = ScriptSync::merge(local, list(row.remote));
    EXPECT_EQ(describe(merged), row.expected);
    // The winner is the whole copy, stamp included.
    for (const auto& s : merged) {
        for (const auto& c : row.remote) {
            // The version label tells which copy won, so copies of one identifier within a row
            // need different labels; otherwise a stamp could be checked against the wrong copy.
            // Local winners match no remote label and are passed over.
            if (idOf(c.who) == s.id && c.version == s.name) {
                EXPECT_EQ(s.modifiedMilliseconds(), c.ms);
            }
        }
    }
}

// A remote copy wins only with a strictly later stamp, and it takes the place of the copy it
// beats. With X at 10 locally and remote copies at 9, 12 and 12, the first loses, the second
// replaces the local one and the third only ties, so "newer" stays. Repeated local identifiers are
// folded first without looking at stamps: of 10 and 20 the first is kept, so a remote 15 wins.
// Test names use the row index because GoogleTest does not allow spaces in them.
INSTANTIATE_TEST_SUITE_P(
    ScriptSync, Merge,
    ::testing::Values(
        MergeRow{"equal stamps keep the local copy though the names differ", {{'A', "local", 10}}, {{'A', "remote", 10}}, "A:local"},
        MergeRow{"a later local copy stays", {{'A', "local", 11}}, {{'A', "remote", 10}}, "A:local"},
        MergeRow{"one millisecond later replaces in place", {{'A', "a", 10}, {'B', "b", 10}, {'C', "c", 10}},
                 {{'B', "b2", 11}}, "A:a B:b2 C:c"},
        MergeRow{"the two lists interleave: local order first, then new remote ones",
                 {{'A', "a", 10}, {'B', "b", 10}}, {{'C', "c", 5}, {'B', "b2", 11}, {'D', "d", 5}}, "A:a B:b2 C:c D:d"},
        MergeRow{"new remote scripts keep their remote order", {{'A', "a", 10}}, {{'D', "d", 1}, {'C', "c", 1}, {'A', "a0", 1}},
                 "A:a D:d C:c"},
        MergeRow{"a newer remote tombstone deletes", {{'A', "a", 10}}, {{'A', "gone", 11, true}}, "A:gone†"},
        MergeRow{"an older remote tombstone does not", {{'A', "a", 10}}, {{'A', "gone", 9, true}}, "A:a"},
        MergeRow{"a tombstone with an equal stamp does not", {{'A', "a", 10}}, {{'A', "gone", 10, true}}, "A:a"},
        MergeRow{"a newer live copy revives a local tombstone", {{'A', "a", 10, true}}, {{'A', "back", 12}}, "A:back"},
        MergeRow{"an unknown tombstone is added as a tombstone", {{'A', "a", 10}}, {{'Z', "z", 3, true}}, "A:a Z:z†"},
        MergeRow{"a repeated new identifier folds at its first position; equal stamps keep the first",
                 {}, {{'X', "first", 10}, {'Y', "y", 1}, {'X', "second", 10}}, "X:first Y:y"},
        MergeRow{"the repeat wins only with a strictly later stamp", {}, {{'X', "first", 10}, {'Y', "y", 1}, {'X', "second", 11}},
                 "X:second Y:y"},
        MergeRow{"repeats fold against the local copy too", {{'X', "local", 10}},
                 {{'X', "older", 9}, {'X', "newer", 12}, {'X', "newest-but-equal", 12}}, "X:newer"},
        MergeRow{"an empty remote list changes nothing", {{'A', "a", 10}, {'B', "b", 1, true}}, {}, "A:a B:b†"},
        MergeRow{"into an empty local list", {}, {{'B', "b", 1}, {'A', "a", 2, true}}, "B:b A:a†"},
        MergeRow{"repeated local identifiers keep the first", {{'A', "first", 10}, {'A', "second", 20}}, {}, "A:first"},
        MergeRow{"a remote copy competes with the kept first local one", {{'A', "first", 10}, {'A', "second", 20}},
                 {{'A', "remote", 15}}, "A:remote"},
        MergeRow{"fractions of a millisecond count", {{'A', "a", 10}}, {{'A', "a2", 10.25}}, "A:a2"}),
    [](const auto& rowInfo) { return "row" + std::to_string(rowInfo.index); });

// The copies differ only in their slides, which the table's string form does not show, so this
// compares whole scripts.
TEST(ScriptSyncMerge, EqualStampsKeepLocalContentEvenWithDifferentSlides) {
    ScriptSlide slide;
    slide.title = "remote only";
    const Uuid id = Uuid::random();
    const std::vector<Script> local{Script(id, "same", {}, 100, false)};
    const auto merged = ScriptSync::merge(local, {Script(id, "same", {slide}, 100, false)});
    EXPECT_EQ(merged, local);
}

// ---- plain text ----

struct Slide {
    // Only the texts are kept for comparison, since a row cannot predict the identifiers of new
    // slides.
    std::string title;
    std::string text;
    friend bool operator==(const Slide&, const Slide&) = default;
    // Lets GoogleTest print readable slides when a row fails.
    friend std::ostream& operator<<(std::ostream& out, const Slide& s) { return out << "[" << s.title << "|" << s.text << "]"; }
};

struct ParseRow {
    const char* what;
    std::string input;
    std::vector<Slide> expected;
};

class ParseSlides : public ::testing::TestWithParam<ParseRow> {};

TEST_P(ParseSlides, Table) {
    const auto& row = GetParam();
    const auto slides = ScriptSync::parseSlides(row.input);
    std::vector<Slide> got;
    for (const auto& s : slides) {
        got.push_back({s.title, s.text});
        // Plain text carries no duration or visibility, so each parsed slide must have the neutral
        // values.
        EXPECT_EQ(s.minutes, 0);
        EXPECT_FALSE(s.hidden);
    }
    EXPECT_EQ(got, row.expected) << row.what;
    // Writing i + 1 < size() avoids size() - 1, which would wrap around to a huge number for the
    // rows that yield no slides.
    for (std::size_t i = 0; i + 1 < slides.size(); ++i) EXPECT_NE(slides[i].id, slides[i + 1].id);
}

// A line starting with # or consisting of just --- or === apart from surrounding whitespace
// switches the whole text to marker mode, where blank lines stay inside a slide: "Para 1\n\nPara
// 2\n---\nPara 3" gives two slides, not three. Without such a line, blank lines separate the
// slides. Groups of blank lines are skipped, but a lone # still yields a slide with empty title
// and text.
INSTANTIATE_TEST_SUITE_P(
    ScriptSync, ParseSlides,
    ::testing::Values(
        ParseRow{"empty text", "", {}},
        ParseRow{"blank lines only", "\n \t\n\u3000\n", {}},
        ParseRow{"one blank line between paragraphs", "One\n\nTwo", {{"", "One"}, {"", "Two"}}},
        ParseRow{"three blank lines give the same", "One\n\n\n\nTwo\n", {{"", "One"}, {"", "Two"}}},
        ParseRow{"a paragraph keeps its lines", "a\nb\n\nc", {{"", "a\nb"}, {"", "c"}}},
        ParseRow{"CR LF is a line end", "One\r\n\r\nTwo\r\n", {{"", "One"}, {"", "Two"}}},
        ParseRow{"a lone CR does not split", "One\r\rTwo", {{"", "One\r\rTwo"}}},
        ParseRow{"headings title their groups", "# Intro\nHello\n## Second  \nWorld",
                 {{"Intro", "Hello"}, {"Second", "World"}}},
        ParseRow{"in marker mode blank lines do not split", "Para 1\n\nPara 2\n---\nPara 3",
                 {{"", "Para 1\n\nPara 2"}, {"", "Para 3"}}},
        ParseRow{"two separators in a row make an empty group, skipped", "One\n---\n---\nTwo", {{"", "One"}, {"", "Two"}}},
        ParseRow{"=== surrounded by spaces separates", "One\n  ===\t\nTwo", {{"", "One"}, {"", "Two"}}},
        ParseRow{"four dashes or more text do not separate", "One\n----\n\nTwo\n--- x",
                 {{"", "One\n----"}, {"", "Two\n--- x"}}},
        ParseRow{"an indented # is no heading and no marker", "  # not\n\nx", {{"", "# not"}, {"", "x"}}},
        ParseRow{"several # directly before a word", "###Word\ntext", {{"Word", "text"}}},
        ParseRow{"a group of only a # line gives an empty slide", "#\n---\nx", {{"", ""}, {"", "x"}}},
        ParseRow{"text before the first heading is its own slide", "intro\n# T\nbody", {{"", "intro"}, {"T", "body"}}},
        ParseRow{"a heading right after a separator does not start another group", "a\n---\n# T\nb", {{"", "a"}, {"T", "b"}}},
        ParseRow{"inner indentation stays, the ends are trimmed", "# T\n\n  line 1\n    line 2  \n\n",
                 {{"T", "line 1\n    line 2"}}},
        ParseRow{"line breaks inside a line are trimmed at the ends of the text", "# T\n\u2028text\u2029\u0085",
                 {{"T", "text"}}},
        ParseRow{"a title keeps inner spaces, loses tabs and no-break spaces at the ends", "#\t\u00a0Big  idea\u00a0\nx",
                 {{"Big  idea", "x"}}},
        ParseRow{"groups of blank lines only are skipped", "---\n\n   \n# T\nx",
                 {{"T", "x"}}}),
    [](const auto& rowInfo) { return "row" + std::to_string(rowInfo.index); });

TEST(ScriptSyncSlideFromLines, BlankGroupGivesNothingAndHeadingIsOnlyTheFirstLine) {
    EXPECT_FALSE(ScriptSync::slideFromLines({}));
    EXPECT_FALSE(ScriptSync::slideFromLines({"", " \t"}));
    // The blank first line is passed over, "# A" becomes the title, and "# B" stays in the text
    // with its mark, because one group has at most one heading.
    auto slide = ScriptSync::slideFromLines({" ", "# A", "# B"});
    ASSERT_TRUE(slide);
    EXPECT_EQ(slide->title, "A");
    EXPECT_EQ(slide->text, "# B");
}

}  // namespace
