// Strict Base64 is a bijection: whatever decodes must encode back to the very same text. The
// table-driven codec is also checked against a plain one, six bits at a time, written for
// clarity only: the same texts accepted, the same bytes, the same encoding of any bytes.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "TetherKit/Support/Base64.hpp"
#include "TetherKit/Support/Text.hpp"

namespace {

using tetherkit::Bytes;
using tetherkit::ByteView;

constexpr std::string_view standardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view urlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string plainEncode(ByteView bytes, std::string_view alphabet, bool pad) {
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::byte b : bytes) {
        acc = acc << 8 | std::to_integer<std::uint32_t>(b);
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(alphabet[acc >> bits & 63]);
        }
    }
    if (bits > 0) out.push_back(alphabet[acc << (6 - bits) & 63]);
    while (pad && out.size() % 4 != 0) out.push_back('=');
    return out;
}

std::optional<Bytes> plainDecode(std::string_view text, std::string_view alphabet, bool pad) {
    if (pad) {
        if (text.size() % 4 != 0) return std::nullopt;
        std::size_t padding = 0;
        while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
        text.remove_suffix(padding);  // one "=" leaves three characters of a group, two leave two
    }
    if (text.size() % 4 == 1) return std::nullopt;
    Bytes out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        auto at = alphabet.find(c);
        if (at == std::string_view::npos) return std::nullopt;
        acc = acc << 6 | static_cast<std::uint32_t>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::byte>(acc >> bits & 0xFF));
        }
    }
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;  // unused bits must be zero
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto bytes = tetherkit::base64::decode(text);
    if (bytes)
        if (tetherkit::base64::encode(*bytes) != text) std::abort();
    if (bytes != plainDecode(text, standardAlphabet, true)) std::abort();
    auto urlBytes = tetherkit::base64::decodeURL(text);
    if (urlBytes)
        if (tetherkit::base64::encodeURL(*urlBytes) != text) std::abort();
    if (urlBytes != plainDecode(text, urlAlphabet, false)) std::abort();
    // Any bytes encode like the plain encoder does.
    ByteView raw(reinterpret_cast<const std::byte*>(data), size);
    if (tetherkit::base64::encode(raw) != plainEncode(raw, standardAlphabet, true)) std::abort();
    if (tetherkit::base64::encodeURL(raw) != plainEncode(raw, urlAlphabet, false)) std::abort();
    // The text helpers take any bytes: repaired text is valid, and cutting keeps a prefix.
    auto repaired = tetherkit::text::repairUTF8(text);
    if (!tetherkit::text::isValidUTF8(repaired)) std::abort();
    auto count = tetherkit::text::graphemeCount(repaired);
    if (tetherkit::text::graphemePrefix(repaired, count) != repaired) std::abort();
    if (count > 0 && tetherkit::text::graphemeCount(tetherkit::text::graphemePrefix(repaired, count - 1)) != count - 1)
        std::abort();
    return 0;
}
