/*
 * Checks the typed readers that sit on top of the parsed JSON. Most cases go through readV, which
 * wraps a value in a small object and reads it back as the wanted type, so that a refusal shows as
 * nullopt. The rest covers missing and null members, enumerations stored as text, and values that
 * cannot be written. Reading problems surface as DecodeError and writing problems as EncodeError.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "TetherKit/Support/Json.hpp"

using namespace tetherkit;
using json::Json;

namespace {

// Reads {"v": <text>} with the checked reader for T; nullopt when it must fail.
template <class T>
std::optional<T> readV(const char* value) {
    // The value is pasted in as JSON text, so a string needs its own quotes. Parsing stays outside
    // the try: a malformed test value then fails the test and is not counted as a refusal.
    auto object = json::parse(std::string("{\"v\":") + value + "}");
    try {
        return json::read<T>(object, "v");
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

TEST(Json, IntegersMustBeWholeAndInRange) {
    EXPECT_EQ(readV<std::int64_t>("2"), 2);
    EXPECT_EQ(readV<std::int64_t>("-7"), -7);
    EXPECT_EQ(readV<std::int64_t>("2.0"), 2);  // a whole number written with a fraction
    EXPECT_EQ(readV<std::int64_t>("1e3"), 1000);
    EXPECT_FALSE(readV<std::int64_t>("2.5"));
    EXPECT_EQ(readV<std::int64_t>("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    EXPECT_FALSE(readV<std::int64_t>("9223372036854775808"));   // 2^63: unsigned in nlohmann
    // As a double this is exactly 2^63, one past the largest value; converting it unchecked would
    // be undefined.
    EXPECT_FALSE(readV<std::int64_t>("9.223372036854775808e18"));
    EXPECT_FALSE(readV<std::int64_t>("1e300"));
    EXPECT_EQ(readV<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_FALSE(readV<std::int64_t>("\"2\""));
    EXPECT_FALSE(readV<std::int64_t>("true"));

    EXPECT_EQ(readV<std::uint16_t>("65535"), 65535);
    // Cutting 70000 to sixteen bits would give 4464, a believable but wrong number.
    EXPECT_FALSE(readV<std::uint16_t>("70000"));
    EXPECT_FALSE(readV<std::uint16_t>("65536"));
    EXPECT_FALSE(readV<std::uint16_t>("-1"));
    // Truncation would turn -0.5 into 0, which is in range, so the fraction has to be checked as
    // well.
    EXPECT_FALSE(readV<std::uint16_t>("-0.5"));
    EXPECT_EQ(readV<std::uint32_t>("4294967295"), 4294967295u);
    EXPECT_FALSE(readV<std::uint32_t>("4294967296"));
    EXPECT_FALSE(readV<std::uint32_t>("-1"));
}

TEST(Json, NumbersStringsBooleansAndBytes) {
    EXPECT_EQ(readV<double>("1"), 1.0);
    EXPECT_EQ(readV<double>("-2.5e-3"), -2.5e-3);
    // A double cannot hold 2^64 - 1. Both sides round to 2^64, so a large integer is accepted with
    // rounding.
    EXPECT_EQ(readV<double>("18446744073709551615"), 18446744073709551615.0);
    EXPECT_FALSE(readV<double>("\"1\""));
    EXPECT_EQ(readV<bool>("false"), false);
    EXPECT_FALSE(readV<bool>("0"));
    EXPECT_EQ(readV<std::string>("\"Olá\""), "Olá");
    EXPECT_FALSE(readV<std::string>("1"));
    EXPECT_EQ(readV<Bytes>("\"AAE=\""), (Bytes{std::byte{0}, std::byte{1}}));
    EXPECT_EQ(readV<Bytes>("\"\""), Bytes{});
    // The missing padding is refused, as the strict base64 decoder does.
    EXPECT_FALSE(readV<Bytes>("\"AAE\""));
    EXPECT_FALSE(readV<Bytes>("\"AA E=\""));
}

TEST(Json, MissingAndNullMembers) {
    auto object = json::parse(R"({"a":null,"b":3})");
    EXPECT_THROW(json::read<std::int64_t>(object, "a"), json::DecodeError);
    EXPECT_THROW(json::read<std::int64_t>(object, "missing"), json::DecodeError);
    // Null and absent mean the same to readOptional. A member that is present with the wrong type
    // still throws, as the string read of 3 below shows.
    EXPECT_EQ(json::readOptional<std::int64_t>(object, "a"), std::nullopt);
    EXPECT_EQ(json::readOptional<std::int64_t>(object, "missing"), std::nullopt);
    EXPECT_EQ(json::readOptional<std::int64_t>(object, "b"), 3);
    EXPECT_THROW(json::readOptional<std::string>(object, "b"), json::DecodeError);
    EXPECT_THROW(json::read<std::int64_t>(json::parse("[1]"), "a"), json::DecodeError);
    try {
        json::read<std::uint16_t>(json::parse(R"({"code":70000})"), "code");
        FAIL() << "70000 read as a uint16";
    } catch (const json::DecodeError& e) {
        // The message must name the member, so that a bad document can be traced to its field.
        EXPECT_NE(std::string(e.what()).find("code"), std::string::npos) << e.what();
    }
}

TEST(Json, EnumerationsAreExactTexts) {
    enum class Button { left, right, middle };
    // The position in the list is the enumerator's value: "middle" at index 2 becomes
    // Button::middle. The two orders must stay the same.
    constexpr std::array<std::string_view, 3> names{"left", "right", "middle"};
    EXPECT_EQ(json::enumeration<Button>(Json("middle"), names), Button::middle);
    EXPECT_THROW(json::enumeration<Button>(Json("Left"), names), json::DecodeError);
    // The number 1 is refused although it is the index of "right"; only the text counts.
    EXPECT_THROW(json::enumeration<Button>(Json(1), names), json::DecodeError);
}

TEST(Json, NonFiniteFloatsCannotBeWrittenAndBadTextIsAnError) {
    EXPECT_THROW(json::finite(std::nan("")), json::EncodeError);
    EXPECT_THROW(json::finite(std::numeric_limits<double>::infinity()), json::EncodeError);
    EXPECT_THROW(json::finite(-std::numeric_limits<double>::infinity()), json::EncodeError);
    // Both the sign and the fraction are kept, so the text reads back as a floating negative zero
    // and not as an integer.
    EXPECT_EQ(json::dump(json::finite(-0.0)), "-0.0");
    EXPECT_EQ(json::parse(json::dump(json::finite(0.1))).get<double>(), 0.1);
    // The byte ff is never valid UTF-8. The Json value can be built with it, and the error comes
    // when it is written.
    EXPECT_THROW(json::dump(Json(std::string("\xff"))), json::EncodeError);
    EXPECT_THROW(json::parse("{\"a\":"), json::DecodeError);
    EXPECT_THROW(json::parse(""), json::DecodeError);
}

}  // namespace
