#include "TetherKit/Support/Base64.hpp"

#include <array>
#include <cstdint>

namespace tetherkit::base64 {
namespace {

constexpr char standardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char urlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<int8_t, 256> reverse(const char* alphabet) {
    std::array<int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr auto standardReverse = reverse(standardAlphabet);
constexpr auto urlReverse = reverse(urlAlphabet);

std::string encodeWith(ByteView bytes, const char* alphabet, bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = std::to_integer<uint32_t>(bytes[i]) << 16 | std::to_integer<uint32_t>(bytes[i + 1]) << 8 |
                     std::to_integer<uint32_t>(bytes[i + 2]);
        out.push_back(alphabet[v >> 18 & 63]);
        out.push_back(alphabet[v >> 12 & 63]);
        out.push_back(alphabet[v >> 6 & 63]);
        out.push_back(alphabet[v & 63]);
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        uint32_t v = std::to_integer<uint32_t>(bytes[i]) << 16;
        out.push_back(alphabet[v >> 18 & 63]);
        out.push_back(alphabet[v >> 12 & 63]);
        if (pad) out.append("==");
    } else if (rest == 2) {
        uint32_t v = std::to_integer<uint32_t>(bytes[i]) << 16 | std::to_integer<uint32_t>(bytes[i + 1]) << 8;
        out.push_back(alphabet[v >> 18 & 63]);
        out.push_back(alphabet[v >> 12 & 63]);
        out.push_back(alphabet[v >> 6 & 63]);
        if (pad) out.push_back('=');
    }
    return out;
}

std::optional<Bytes> decodeWith(std::string_view text, const std::array<int8_t, 256>& table, bool padded) {
    std::size_t padding = 0;
    if (padded) {
        if (text.size() % 4 != 0) return std::nullopt;
        while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
        text.remove_suffix(padding);
    } else if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    Bytes out;
    out.reserve(text.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int8_t v = table[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;  // also rejects '=' in the middle
        acc = acc << 6 | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::byte>(acc >> bits & 0xFF));
        }
    }
    // The leftover bits of an incomplete group must be zero, or two texts would decode alike.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    if (padded && padding > 0 && (text.size() + padding) % 4 != 0) return std::nullopt;
    if (padded && ((text.size() % 4 == 2 && padding != 2) || (text.size() % 4 == 3 && padding != 1) ||
                   (text.size() % 4 == 0 && padding != 0)))
        return std::nullopt;
    return out;
}

}  // namespace

std::string encode(ByteView bytes) { return encodeWith(bytes, standardAlphabet, true); }
std::optional<Bytes> decode(std::string_view text) { return decodeWith(text, standardReverse, true); }
std::string encodeURL(ByteView bytes) { return encodeWith(bytes, urlAlphabet, false); }
std::optional<Bytes> decodeURL(std::string_view text) { return decodeWith(text, urlReverse, false); }

}  // namespace tetherkit::base64
