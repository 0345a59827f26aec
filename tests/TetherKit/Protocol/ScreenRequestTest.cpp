/*
 * Checks three small wire types: ScreenRequest, WaitingScreenInfo and AppEntry. The helper
 * decodeText folds parse and decode failures into an empty optional, so a test can compare a good
 * result directly or ask that a bad text gives none. Good values are also encoded and compared
 * with parsed literals. Beyond the JSON forms, the tests fix how absent values, signed zeros, NaN
 * and Unicode names take part in equality.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "TetherKit/Protocol/AppEntry.hpp"
#include "TetherKit/Protocol/ScreenRequest.hpp"
#include "TetherKit/Protocol/WaitingScreenInfo.hpp"
#include "TetherKit/Protocol/Wire.hpp"

using namespace tetherkit;
using json::Json;
using Mode = ScreenRequest::Mode;

namespace {

// Only DecodeError becomes nullopt; any other exception reaches the test and fails it. An optional
// that holds a value can be compared with a plain T, while an empty one is unequal to every T.
template <class T>
std::optional<T> decodeText(std::string_view text) {
    try {
        return wire::decode<T>(json::parse(text));
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

TEST(ScreenRequest, JsonForm) {
    const ScreenRequest h264{Mode::start, 1280, 0.6, 10, "h264"};
    EXPECT_EQ(decodeText<ScreenRequest>(R"({"mode":"start","maxWidth":1280,"quality":0.6,"fps":10,"codec":"h264"})"),
              h264);
    EXPECT_EQ(wire::encode(h264), json::parse(R"({"mode":"start","maxWidth":1280,"quality":0.6,"fps":10,"codec":"h264"})"));

    // Without a codec there is no key at all, and reading it back gives no codec.
    const ScreenRequest once{Mode::once, 800, 0.7, 1, std::nullopt};
    Json encoded = wire::encode(once);
    EXPECT_FALSE(encoded.contains("codec"));
    EXPECT_EQ(wire::decode<ScreenRequest>(encoded), once);
    // A missing codec, a null codec and an unknown extra member in another order all give the same
    // request.
    for (const char* text : {R"({"mode":"once","maxWidth":800,"quality":0.7,"fps":1})",
                             R"({"mode":"once","maxWidth":800,"quality":0.7,"fps":1,"codec":null})",
                             R"({"fps":1,"quality":0.7,"maxWidth":800,"mode":"once","other":"x"})"}) {
        auto decoded = decodeText<ScreenRequest>(text);
        ASSERT_TRUE(decoded) << text;
        EXPECT_FALSE(decoded->codec.has_value());
        EXPECT_EQ(*decoded, once);
    }
    // Whole numbers are accepted for quality and fps, which are floating values, and a width of
    // zero is still a valid integer.
    EXPECT_EQ(decodeText<ScreenRequest>(R"({"mode":"stop","maxWidth":0,"quality":1,"fps":10})")->fps, 10.0);

    // A width of 800.5 is refused because it is not whole, and "800" because it is text. Mode
    // names are case-sensitive and have no numeric form, and a codec, though optional, must be
    // text when it is given.
    for (const char* bad : {
             R"({"mode":"START","maxWidth":800,"quality":0.7,"fps":1})",
             R"({"mode":"once","maxWidth":800.5,"quality":0.7,"fps":1})",
             R"({"mode":"once","maxWidth":"800","quality":0.7,"fps":1})",
             R"({"mode":"once","maxWidth":800,"quality":null,"fps":1})",
             R"({"mode":"once","maxWidth":800,"quality":0.7})",
             R"({"mode":"once","maxWidth":800,"quality":0.7,"fps":1,"codec":264})",
             R"({"mode":0,"maxWidth":800,"quality":0.7,"fps":1})",
         }) {
        EXPECT_FALSE(decodeText<ScreenRequest>(bad)) << bad;
    }
}

TEST(ScreenRequest, Equality) {
    const ScreenRequest base{Mode::start, 1280, 0.6, 10, std::nullopt};
    // Each comparison starts from a copy of base and changes one field, so an inequality can come
    // only from that field. No codec differs from "h264", and "h264" from "jpeg".
    ScreenRequest withCodec = base;
    withCodec.codec = "h264";
    EXPECT_NE(base, withCodec);
    ScreenRequest otherCodec = withCodec;
    otherCodec.codec = "jpeg";
    EXPECT_NE(withCodec, otherCodec);
    EXPECT_EQ(withCodec, withCodec);
    ScreenRequest positiveZero = base;
    positiveZero.quality = 0.0;
    ScreenRequest negativeZero = base;
    negativeZero.quality = -0.0;
    // 0.0 and -0.0 have different bits but are equal as numbers, so fields may not be compared
    // byte by byte.
    EXPECT_EQ(negativeZero, positiveZero);
    ScreenRequest nan = base;
    nan.fps = std::numeric_limits<double>::quiet_NaN();
    // A request with NaN is unequal even to itself, and the next line requires that it cannot be
    // written, since JSON has no NaN.
    EXPECT_NE(nan, nan);
    EXPECT_THROW(wire::encode(nan), json::EncodeError);
    ScreenRequest stop = base;
    stop.mode = Mode::stop;
    EXPECT_NE(base, stop);
}

TEST(WaitingScreenInfo, JsonForm) {
    const WaitingScreenInfo info{"Palestra", 300, true};
    EXPECT_EQ(decodeText<WaitingScreenInfo>(R"({"title":"Palestra","secondsLeft":300,"showQR":true})"), info);
    EXPECT_EQ(wire::encode(info), json::parse(R"({"title":"Palestra","secondsLeft":300,"showQR":true})"));
    // An empty title, zero seconds and a false flag are ordinary values and must not be taken for
    // missing ones.
    EXPECT_EQ(decodeText<WaitingScreenInfo>(R"({"title":"","secondsLeft":0,"showQR":false})")->secondsLeft, 0.0);
    // No field has a default.
    EXPECT_FALSE(decodeText<WaitingScreenInfo>(R"({"title":"Palestra","secondsLeft":300})"));
    // A null does not stand for false: for a required field it is the same as leaving the key out.
    EXPECT_FALSE(decodeText<WaitingScreenInfo>(R"({"title":"Palestra","secondsLeft":300,"showQR":null})"));
    EXPECT_FALSE(decodeText<WaitingScreenInfo>(R"({"title":"Palestra","secondsLeft":"300","showQR":true})"));
    EXPECT_NE(info, (WaitingScreenInfo{"Palestra", 299, true}));
}

TEST(AppEntry, IdentityEqualityAndHash) {
    const AppEntry keynote{"Keynote", "com.apple.iWork.Keynote"};
    EXPECT_EQ(decodeText<AppEntry>(R"({"name":"Keynote","bundleID":"com.apple.iWork.Keynote"})"), keynote);
    EXPECT_EQ(wire::encode(keynote), json::parse(R"({"name":"Keynote","bundleID":"com.apple.iWork.Keynote"})"));
    EXPECT_FALSE(decodeText<AppEntry>(R"({"name":"Keynote"})"));

    // Same identity, yet a different entry.
    const AppEntry renamed{"Apresentações", "com.apple.iWork.Keynote"};
    // The id stays the same when only the name changes, whereas equality looks at the name as
    // well. Code that asks whether an entry is the same app and code that asks whether it has
    // changed therefore need different comparisons.
    EXPECT_EQ(renamed.id(), keynote.id());
    EXPECT_NE(renamed, keynote);
    // Canonically equivalent names are the same name, and hash alike.
    const AppEntry composed{"Caf\u00e9", "x"};
    const AppEntry decomposed{"Cafe\u0301", "x"};
    EXPECT_EQ(composed, decomposed);
    // Follows from the equality above: a hash taken over the raw bytes would differ for these two
    // names and break lookups in unordered containers.
    EXPECT_EQ(std::hash<AppEntry>{}(composed), std::hash<AppEntry>{}(decomposed));
}

}  // namespace
