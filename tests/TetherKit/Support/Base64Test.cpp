/*
 * Checks the base64 codec in its padded standard form and its unpadded URL form. Short fixed
 * vectors and one long known answer pin the encoders, and decoding those texts must give the bytes
 * back. Other tests feed the decoders text that differs slightly from valid output and expect an
 * empty result, so that one byte sequence has one accepted spelling per alphabet. The tests share
 * no state and can run in any order.
 */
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
    // The lengths from 0 to 6 cover the three possible tails: one left-over byte gives two
    // characters and "==", two give three and "=". The last case is there for the alphabets: fb ff
    // splits into the six-bit values 62, 63 and 60, and the first two are where the alphabets
    // differ.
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
    // In "Zh==", 'h' is 33, binary 100001, but one byte needs only its top two bits, so the other
    // four must be zero as in 'g' (32).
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

    // The URL form carries no padding, so even correct padding is refused. A lone "Z" holds six
    // bits, too few for a byte.
    const char* rejectedURL[] = {"Zg==", "+/8", "Z", "Zh", "Zm9v Yg"};
    for (const char* text : rejectedURL) EXPECT_FALSE(base64::decodeURL(text)) << text;
}

TEST(Base64, EveryByteValueSurvives) {
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::byte>(i));
    // Divided by three these lengths leave 1, 2, 0 and 1, so the high byte values also pass
    // through each kind of tail.
    for (std::size_t length : {253u, 254u, 255u, 256u}) {
        ByteView part(all.data(), length);
        EXPECT_EQ(*base64::decode(base64::encode(part)), Bytes(part.begin(), part.end()));
        EXPECT_EQ(*base64::decodeURL(base64::encodeURL(part)), Bytes(part.begin(), part.end()));
    }
}

// Longer known answers (from an independent encoder), long enough for every stride of the
// codec's main loops and for all four tails.
TEST(Base64, LongKnownAnswers) {
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::byte>(i));
    const std::string standard =
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9Q"
        "UVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6Ch"
        "oqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy"
        "8/T19vf4+fr7/P3+/w==";
    const std::string url =
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0-P0BBQkNERUZHSElKS0xNTk9Q"
        "UVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn-AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6Ch"
        "oqOkpaanqKmqq6ytrq-wsbKztLW2t7i5uru8vb6_wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t_g4eLj5OXm5-jp6uvs7e7v8PHy"
        "8_T19vf4-fr7_P3-_w";
    EXPECT_EQ(base64::encode(all), standard);
    EXPECT_EQ(base64::encodeURL(all), url);
    // Comparing the optional itself makes a refused text a plain test failure, with nothing
    // dereferenced.
    EXPECT_EQ(base64::decode(standard), all);
    EXPECT_EQ(base64::decodeURL(url), all);
    EXPECT_EQ(base64::encode(asBytes("The quick brown fox jumps over the lazy dog")),
              "VGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcyBvdmVyIHRoZSBsYXp5IGRvZw==");

    // Every prefix: the first characters of the encoding of a prefix are those of the whole.
    for (std::size_t length = 0; length <= 64; ++length) {
        SCOPED_TRACE(length);
        ByteView part(all.data(), length);
        std::string text = base64::encode(part);
        ASSERT_EQ(text.size(), (length + 2) / 3 * 4);
        // Only whole groups can be compared. For length 4 that is the first 4 of 8 characters: the
        // next group ends in zero bits and padding where the long text already carries bits of the
        // fifth byte.
        EXPECT_EQ(text.substr(0, length / 3 * 4), standard.substr(0, length / 3 * 4));
        EXPECT_EQ(base64::decode(text), Bytes(part.begin(), part.end()));
        std::string urlText = base64::encodeURL(part);
        // Four characters per three bytes, rounded up: length 4 gives (16 + 2) / 3 = 6, against 8
        // with padding.
        EXPECT_EQ(urlText.size(), (length * 4 + 2) / 3);
        EXPECT_EQ(base64::decodeURL(urlText), Bytes(part.begin(), part.end()));
    }
}

TEST(Base64, OneWrongCharacterAnywhereFailsTheWholeText) {
    Bytes data;
    // The cast keeps the low eight bits. 60 is a multiple of three, so both encodings have 80
    // characters and one position serves for both.
    for (int i = 0; i < 60; ++i) data.push_back(static_cast<std::byte>(i * 37 + 11));
    const std::string text = base64::encode(data);  // 80 characters, no padding
    const std::string urlText = base64::encodeURL(data);
    ASSERT_EQ(text.size(), 80u);
    for (std::size_t position = 0; position < text.size(); ++position) {
        // A '=' in the last position could pass as padding. It fails because the last byte is 59 *
        // 37 + 11 = 2194, low eight bits 146, whose top two bits (10) become non-zero unused bits
        // of the character before it.
        for (char wrong : {'*', '=', ' ', '\n', '\0', '\x80', '\xff'}) {
            std::string broken = text;
            broken[position] = wrong;
            EXPECT_FALSE(base64::decode(broken)) << position << " " << int(wrong);
            std::string brokenURL = urlText;
            brokenURL[position] = wrong;
            EXPECT_FALSE(base64::decodeURL(brokenURL)) << position << " " << int(wrong);
        }
        // Each alphabet's own characters are foreign to the other.
        std::string mixed = text;
        mixed[position] = '-';
        EXPECT_FALSE(base64::decode(mixed)) << position;
        std::string mixedURL = urlText;
        mixedURL[position] = '+';
        EXPECT_FALSE(base64::decodeURL(mixedURL)) << position;
    }
}

TEST(Base64, AppendingKeepsWhatIsThere) {
    std::string out = "{\"_0\":\"";
    // Seven bytes make two whole groups and a tail of one, hence "IQ==" at the end.
    base64::appendEncoded(out, asBytes("foobar!"));
    EXPECT_EQ(out, "{\"_0\":\"Zm9vYmFyIQ==");
    base64::appendEncoded(out, {});
    EXPECT_EQ(out, "{\"_0\":\"Zm9vYmFyIQ==");
}

}  // namespace
