/*
 * Pins the text form of the protocol's enumerations: which raw text belongs to which case, and in
 * what order the cases stand. One generic check takes an enumeration with its expected names and
 * runs them through rawValue, fromRawValue, wire::encode and wire::decode, so one list covers both
 * directions. Near misses must give nullopt from fromRawValue and a json::DecodeError from
 * wire::decode. A second test checks the allCases lists and, at compile time, which enumerations
 * offer one.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TetherKit/Protocol/AnnotationColor.hpp"
#include "TetherKit/Protocol/AnnotationKind.hpp"
#include "TetherKit/Protocol/AnnotationObject.hpp"
#include "TetherKit/Protocol/MediaKey.hpp"
#include "TetherKit/Protocol/MouseButton.hpp"
#include "TetherKit/Protocol/QuizStatus.hpp"
#include "TetherKit/Protocol/ScreenRequest.hpp"
#include "TetherKit/Protocol/SystemCommand.hpp"
#include "TetherKit/Protocol/Wire.hpp"

using namespace tetherkit;
using json::Json;

namespace {

// Every case of E: its raw text is the expected name, it encodes as that bare JSON string and
// decodes back; texts that differ in any way name no case.
template <class E>
void expectCases(const std::vector<std::string_view>& names) {
    // A fatal check, because the loop below relies on equal sizes. It leaves only this helper, so
    // the calling test still goes on to its next enumeration.
    ASSERT_EQ(RawValues<E>::texts.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The index is cast straight to the enumerator, so names must be listed by value, counting
        // from 0 without gaps: for MouseButton, 2 has to be "middle".
        auto value = static_cast<E>(i);
        EXPECT_EQ(rawValue(value), names[i]);
        EXPECT_EQ(fromRawValue<E>(names[i]), value);
        EXPECT_EQ(wire::encode(value), Json(std::string(names[i])));
        EXPECT_EQ(wire::decode<E>(Json(std::string(names[i]))), value);

        std::string upper(names[i]);
        // Needs a non-empty name that starts with a lowercase ASCII letter: 'l' is 108, and 108 -
        // 97 + 65 = 76 is 'L', so "left" becomes "Left".
        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
        EXPECT_EQ(fromRawValue<E>(upper), std::nullopt) << upper;
        EXPECT_EQ(fromRawValue<E>(" " + std::string(names[i])), std::nullopt);
        EXPECT_THROW(wire::decode<E>(Json(upper)), json::DecodeError) << upper;
        // Cases travel only as their text, never as their position.
        EXPECT_THROW(wire::decode<E>(Json(i)), json::DecodeError);
    }
    EXPECT_EQ(fromRawValue<E>(""), std::nullopt);
    EXPECT_THROW(wire::decode<E>(Json()), json::DecodeError);
    // A valid name wrapped in an array must be refused, not unwrapped.
    EXPECT_THROW(wire::decode<E>(Json::array({std::string(names[0])})), json::DecodeError);
}

TEST(TextEnumeration, CasesAndRawTexts) {
    expectCases<MouseButton>({"left", "right", "middle"});
    expectCases<MediaKey>({"playPause", "next", "previous", "volumeUp", "volumeDown", "mute", "brightnessUp",
                           "brightnessDown"});
    expectCases<SystemCommand>({"lockScreen", "displaySleep", "sleep", "missionControl", "showDesktop", "launchpad"});
    expectCases<AnnotationKind>({"pen", "highlighter", "laser", "spotlight"});
    expectCases<AnnotationColor>({"red", "yellow", "green", "blue", "white", "black"});
    expectCases<AnnotationObject::Kind>({"rectangle", "ellipse", "text", "arrow"});
    expectCases<QuizStatus::Phase>({"idle", "lobby", "question", "reveal", "podium"});
    expectCases<ScreenRequest::Mode>({"once", "start", "stop"});

    // The check by position would still pass if two enumerators swapped places while the texts
    // kept their order; these lines tie the text to the enumerator itself.
    EXPECT_EQ(fromRawValue<MediaKey>("brightnessUp"), MediaKey::brightnessUp);
    EXPECT_EQ(fromRawValue<MediaKey>("brightnessDown"), MediaKey::brightnessDown);
    EXPECT_THROW(wire::decode<AnnotationKind>(Json("marker")), json::DecodeError);
}

// Only some enumerations offer the list of all cases.
template <class E>
concept HasAllCases = requires { allCases<E>; };

TEST(TextEnumeration, AllCasesInDeclarationOrder) {
    EXPECT_EQ(allCases<MediaKey>,
              (std::array{MediaKey::playPause, MediaKey::next, MediaKey::previous, MediaKey::volumeUp,
                          MediaKey::volumeDown, MediaKey::mute, MediaKey::brightnessUp, MediaKey::brightnessDown}));
    EXPECT_EQ(allCases<SystemCommand>,
              (std::array{SystemCommand::lockScreen, SystemCommand::displaySleep, SystemCommand::sleep,
                          SystemCommand::missionControl, SystemCommand::showDesktop, SystemCommand::launchpad}));
    EXPECT_EQ(allCases<AnnotationColor>,
              (std::array{AnnotationColor::red, AnnotationColor::yellow, AnnotationColor::green, AnnotationColor::blue,
                          AnnotationColor::white, AnnotationColor::black}));
    static_assert(HasAllCases<MediaKey> && HasAllCases<SystemCommand> && HasAllCases<AnnotationColor>);
    // The concept turns a missing list into false, so giving one of these enumerations an allCases
    // stops the build here.
    static_assert(!HasAllCases<MouseButton> && !HasAllCases<AnnotationKind> && !HasAllCases<QuizStatus::Phase>);
}

}  // namespace
