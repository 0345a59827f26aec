/*
 * Checks how a peer record is read from stored JSON, written back and dated. Single records go
 * through decode(), which parses and then converts, so a failure of either step reaches the test
 * as json::DecodeError; whole lists pass through decodeList and encodeList as bytes. The last test
 * ties ReferenceClock, whose count is a double of seconds, to system_clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "TetherKit/Link/TrustedPeer.hpp"
#include "TetherKit/Support/Json.hpp"

using namespace tetherkit;
using Clock = TrustedPeer::ReferenceClock;

namespace {

TrustedPeer decode(std::string_view text) { return TrustedPeer::fromJson(json::parse(text)); }

// AQID is Base64 for the bytes 1, 2, 3. The fractions .25 and .5 are exact in a double, so the
// counts can be compared with ==. The unknown member "extra" must not disturb the record, and a
// null token counts as no token.
TEST(TrustedPeer, DecodesTheStoredForm) {
    const auto peer = decode(R"({"key":"AQID","name":"Ana","pairedAt":790000000.25,"relayToken":"abc","extra":[1]})");
    EXPECT_EQ(peer.key, (Bytes{std::byte(1), std::byte(2), std::byte(3)}));
    EXPECT_EQ(peer.name, "Ana");
    EXPECT_EQ(peer.pairedAt.time_since_epoch().count(), 790000000.25);
    EXPECT_EQ(peer.relayToken, "abc");

    EXPECT_EQ(decode(R"({"key":"AQID","name":"Ana","pairedAt":790000000})").relayToken, std::nullopt);
    EXPECT_EQ(decode(R"({"key":"AQID","name":"Ana","pairedAt":1,"relayToken":null})").relayToken, std::nullopt);
    EXPECT_EQ(decode(R"({"key":"AQID","name":"Ana","pairedAt":-5.5})").pairedAt.time_since_epoch().count(), -5.5);
}

TEST(TrustedPeer, RefusesRecordsWithoutTheirRequiredShape) {
    const char* cases[] = {
        R"({"name":"Ana","pairedAt":1})",                         // no key
        R"({"key":"AQID","pairedAt":1})",                         // no name
        R"({"key":"AQID","name":"Ana"})",                         // no pairedAt
        R"({"key":"AQID","name":"Ana","pairedAt":null})",         // null is missing
        R"({"key":"AQI","name":"Ana","pairedAt":1})",             // Base64 without padding
        R"({"key":"AQ ID","name":"Ana","pairedAt":1})",           // white space in Base64
        R"({"key":"AQID","name":7,"pairedAt":1})",                // name not text
        R"({"key":"AQID","name":"Ana","pairedAt":"1"})",          // date as text
        R"({"key":"AQID","name":"Ana","pairedAt":1e400})",        // beyond the double range
        R"({"key":"AQID","name":"Ana","pairedAt":1,"relayToken":5})",
        R"(["AQID","Ana",1])",
    };
    for (const char* text : cases) EXPECT_THROW(decode(text), json::DecodeError) << text;
    // A list must be an array: a lone record and a cut-off text are errors, while an empty array
    // is a valid list without peers.
    EXPECT_THROW(TrustedPeer::decodeList(asBytes(R"({"key":"AQID"})")), json::DecodeError);
    EXPECT_THROW(TrustedPeer::decodeList(asBytes("[")), json::DecodeError);
    EXPECT_TRUE(TrustedPeer::decodeList(asBytes("[]")).empty());
}

TEST(TrustedPeer, EncodingLeavesOutAMissingTokenAndRoundTripsExactly) {
    TrustedPeer peer{Bytes(32, std::byte(0xfb)), "Bruno \xF0\x9F\x93\xB1", Clock::time_point(Clock::duration(790123456.123456789)),
                     std::nullopt};
    const auto json = peer.toJson();
    EXPECT_FALSE(json.contains("relayToken"));
    // 32 bytes make ten groups of three with two left over: ten times "+/v7", then "+/s=" with one
    // padding sign.
    EXPECT_EQ(json.at("key"), "+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/s=");
    const auto again = TrustedPeer::decodeList(TrustedPeer::encodeList({peer}));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], peer);

    peer.relayToken = "tok";
    EXPECT_EQ(peer.toJson().at("relayToken"), "tok");
    EXPECT_NE(again[0], peer);

    // JSON has no form for infinity, so writing such a date must throw instead of storing a record
    // that could not be read back.
    peer.pairedAt = Clock::time_point(Clock::duration(std::numeric_limits<double>::infinity()));
    EXPECT_THROW(peer.toJson(), json::EncodeError);
}

TEST(TrustedPeer, ReferenceClockCountsFrom2001) {
    using namespace std::chrono;
    // 978307200 seconds are the 11323 days from the start of 1970 to the start of 2001.
    const system_clock::time_point start2001{seconds(978307200)};
    EXPECT_EQ(Clock::fromSystem(start2001).time_since_epoch().count(), 0.0);
    EXPECT_EQ(Clock::toSystem(Clock::time_point(Clock::duration(86400.5))), start2001 + milliseconds(86400500));
    // Any stored value converts, however far out.
    EXPECT_EQ(Clock::toSystem(Clock::time_point(Clock::duration(1e300))), system_clock::time_point::max());
    EXPECT_EQ(Clock::toSystem(Clock::time_point(Clock::duration(-1e300))), system_clock::time_point::min());
    const auto now = system_clock::now();
    // Near 8e8 seconds neighbouring doubles lie about 1.2e-7 apart, so a finer system time cannot
    // return exactly; hence a tolerance of a millisecond.
    EXPECT_LT(std::abs(duration<double>(Clock::toSystem(Clock::fromSystem(now)) - now).count()), 1e-3);
}

}  // namespace
