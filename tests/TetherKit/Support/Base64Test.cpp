#include <gtest/gtest.h>

#include "TetherKit/Support/Base64.hpp"

using namespace tetherkit;

namespace {

struct RoundTrip {
    const char* plain;
    const char* standard;
    const char* url;
};

TEST(Base64, EncodesRfc4648VectorsInBothAlphabets) {
    const RoundTrip cases[] = {
        {"", "", ""},           {"f", "Zg==", "Zg"},         {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"}, {"foob", "Zm9vYg==", "Zm9vYg"}, {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"}, {"\xfb\xff", "+/8=", "-_8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.standard);
        EXPECT_EQ(base64::encode(asBytes(c.plain)), c.standard);
        EXPECT_EQ(base64::encodeURL(asBytes(c.plain)), c.url);
        auto decoded = base64::decode(c.standard);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(toString(*decoded), c.plain);
        auto decodedURL = base64::decodeURL(c.url);
        ASSERT_TRUE(decodedURL);
        EXPECT_EQ(toString(*decodedURL), c.plain);
    }
}

TEST(Base64, StrictDecodingRejectsEverythingEncodingCannotProduce) {
    const char* rejectedStandard[] = {
        "Zg",        // padding missing
        "Zg=",       // padding short
        "Zg===",     // padding long
        "Zm9v====",  // a whole group of padding
        "Z===",      // one character of a group
        "Zh==",      // unused bits set: would decode like "Zg=="
        "Zm9=",      // unused bits set
        "Zm 9v",     // white space
        "Zm9v\n",    // line break
        "Zm=v",      // padding inside
        "-_8=",      // URL alphabet in standard text
        "Zm9v*A==",  // character outside the alphabet
    };
    for (const char* text : rejectedStandard) EXPECT_FALSE(base64::decode(text)) << text;

    const char* rejectedURL[] = {"Zg==", "+/8", "Z", "Zh", "Zm9v Yg"};
    for (const char* text : rejectedURL) EXPECT_FALSE(base64::decodeURL(text)) << text;
}

TEST(Base64, EveryByteValueSurvives) {
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::byte>(i));
    for (std::size_t length : {253u, 254u, 255u, 256u}) {
        ByteView part(all.data(), length);
        EXPECT_EQ(*base64::decode(base64::encode(part)), Bytes(part.begin(), part.end()));
        EXPECT_EQ(*base64::decodeURL(base64::encodeURL(part)), Bytes(part.begin(), part.end()));
    }
}

}  // namespace
