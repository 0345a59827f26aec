/*
 * Compiles real XKB keymaps by layout name and checks which key code and Shift state they give for
 * a character. The table tests build from group 0 and look up one character each, and a further
 * test covers choosing the group to build from. The last test goes through a KeyLayout object
 * instead, whose fake sink supplies the layout and its identifier, and counts how often the table
 * is built.
 */
#include "BrindleCue/Host/KeyLayout.hpp"

#include <gtest/gtest.h>

#include "BrindleCue/Host/InputFakes.hpp"

namespace brindlecue {
namespace {

struct LayoutCase {
    const char* layout;
    const char* character;
    // Empty means that the table has no key for the character, so the caller has no key code to
    // press.
    std::optional<KeyLayout::Hit> expected;
};

std::ostream& operator<<(std::ostream& out, const LayoutCase& c) {
    return out << c.layout << " '" << c.character << "'";
}

// These are X key codes, which are the evdev codes plus 8: the key for "a" on a US board is evdev
// 30, so 38 here.
KeyLayout::Hit plain(std::uint8_t code) { return {XKeyCode{code}, false}; }
KeyLayout::Hit shifted(std::uint8_t code) { return {XKeyCode{code}, true}; }

class CompiledLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(CompiledLayouts, FindTheKeyOfACharacter) {
    const auto& c = GetParam();
    auto keymap = test::compiledKeymap(c.layout);
    ASSERT_TRUE(keymap) << "xkb-data has no layout " << c.layout;
    const auto table = KeyLayout::build(keymap.get(), 0);
    auto hit = KeyLayout::find(table, c.character);
    // Stops the test on a mismatch, because the block below dereferences both optionals after
    // testing only one.
    ASSERT_EQ(hit.has_value(), c.expected.has_value());
    if (hit) {
        EXPECT_EQ(hit->code.value, c.expected->code.value);
        EXPECT_EQ(hit->needsShift, c.expected->needsShift);
    }
}

// A longer string is looked up by its first character, so "ab" gives the key of "a".
INSTANTIATE_TEST_SUITE_P(
    Table, CompiledLayouts,
    ::testing::Values(
        // US: the lower-case form first, so a capital letter is its unshifted key.
        LayoutCase{"us", "a", plain(38)}, LayoutCase{"us", "A", plain(38)}, LayoutCase{"us", "?", shifted(61)},
        LayoutCase{"us", "/", plain(61)}, LayoutCase{"us", " ", plain(65)}, LayoutCase{"us", "1", plain(10)},
        LayoutCase{"us", "!", shifted(10)}, LayoutCase{"us", "\t", std::nullopt},
        LayoutCase{"us", "\r", std::nullopt}, LayoutCase{"us", "\n", std::nullopt},
        LayoutCase{"us", "😀", std::nullopt}, LayoutCase{"us", "", std::nullopt},
        LayoutCase{"us", "ab", plain(38)},
        // Brazilian ABNT2: ç has a key; accents are dead keys and are not found.
        LayoutCase{"br", "ç", plain(47)}, LayoutCase{"br", "Ç", plain(47)}, LayoutCase{"br", "é", std::nullopt},
        LayoutCase{"br", "´", std::nullopt}, LayoutCase{"br", "~", std::nullopt}, LayoutCase{"br", "a", plain(38)},
        // French AZERTY: digits need Shift.
        LayoutCase{"fr", "a", plain(24)}, LayoutCase{"fr", "q", plain(38)}, LayoutCase{"fr", "é", plain(11)},
        LayoutCase{"fr", "1", shifted(10)}, LayoutCase{"fr", "?", shifted(58)},
        // German QWERTZ.
        LayoutCase{"de", "z", plain(29)}, LayoutCase{"de", "y", plain(52)}, LayoutCase{"de", "ß", plain(20)},
        LayoutCase{"de", "?", shifted(20)}, LayoutCase{"de", "ü", plain(34)}));

TEST(KeyLayout, PicksTheGroupThatTypesLatinLetters) {
    auto russianFirst = test::compiledKeymap("ru,us");
    ASSERT_TRUE(russianFirst);
    // Groups count from zero in the order of the layout list, so "ru,us" has Russian at 0 and US
    // at 1, and the search moves on from the preferred 0.
    EXPECT_EQ(KeyLayout::asciiCapableGroup(russianFirst.get(), 0), 1u);
    auto table = KeyLayout::build(russianFirst.get(), KeyLayout::asciiCapableGroup(russianFirst.get(), 0));
    ASSERT_TRUE(KeyLayout::find(table, "a"));
    EXPECT_EQ(KeyLayout::find(table, "a")->code.value, 38);

    auto usFirst = test::compiledKeymap("us,ru");
    EXPECT_EQ(KeyLayout::asciiCapableGroup(usFirst.get(), 0), 0u);
    // A selected Latin group stays selected.
    auto twoLatin = test::compiledKeymap("us,fr");
    EXPECT_EQ(KeyLayout::asciiCapableGroup(twoLatin.get(), 1), 1u);
}

TEST(KeyLayout, RebuildsOnlyWhenTheLayoutChanges) {
    test::FakeInputSink sink;
    KeyLayout layout(sink);
    // This call builds the table and the next one reuses it, hence one build and one layout read.
    ASSERT_TRUE(layout.hit("a"));
    EXPECT_EQ(layout.hit("a")->code.value, 38);
    EXPECT_EQ(layout.builds(), 1);
    EXPECT_EQ(sink.layoutReads, 1);

    // French moves "a" from key 38 to 24, so a stale table would show up as the old code.
    sink.useLayout("fr", "evdev/pc105/fr//:0");
    EXPECT_EQ(layout.hit("a")->code.value, 24);
    EXPECT_EQ(layout.builds(), 2);
    EXPECT_EQ(layout.currentIdentifier(), "evdev/pc105/fr//:0");

    // Returning to an earlier layout is a third build, since the first table is not kept for
    // reuse.
    sink.useLayout("us", "evdev/pc105/us//:0");
    EXPECT_EQ(layout.hit("a")->code.value, 38);
    EXPECT_EQ(layout.builds(), 3);
}

}  // namespace
}  // namespace brindlecue
