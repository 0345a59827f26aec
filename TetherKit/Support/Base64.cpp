#include "TetherKit/Support/Base64.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace tetherkit::base64 {
namespace {

constexpr char standardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char urlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Encoding looks up twelve bits at a time: two output characters per table entry.
using PairTable = std::array<std::array<char, 2>, 4096>;

constexpr PairTable pairs(const char* alphabet) {
    PairTable table{};
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = {alphabet[i >> 6], alphabet[i & 63]};
    return table;
}

// Decoding looks up each character in the table of its position within the group of four: the
// value comes out already shifted into place, so a group is four lookups ORed together. A
// character outside the alphabet (padding included) sets bit 24, which no valid group reaches.
constexpr std::uint32_t invalid = 1u << 24;
using QuadTables = std::array<std::array<std::uint32_t, 256>, 4>;

constexpr QuadTables quads(const char* alphabet) {
    QuadTables tables{};
    for (auto& table : tables)
        for (auto& v : table) v = invalid;
    for (std::uint32_t i = 0; i < 64; ++i) {
        auto c = static_cast<unsigned char>(alphabet[i]);
        tables[0][c] = i << 18;
        tables[1][c] = i << 12;
        tables[2][c] = i << 6;
        tables[3][c] = i;
    }
    return tables;
}

struct Alphabet {
    PairTable pairs;
    QuadTables quads;
};

constexpr Alphabet standard{pairs(standardAlphabet), quads(standardAlphabet)};
constexpr Alphabet url{pairs(urlAlphabet), quads(urlAlphabet)};

inline std::uint32_t load24(const unsigned char* p) {
    return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]};
}

// The eight bytes at `p` as one big-endian number.
inline std::uint64_t loadBigEndian64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

inline void put2(char* out, const std::array<char, 2>& pair) { std::memcpy(out, pair.data(), 2); }

std::size_t encodedSize(std::size_t size, bool pad) {
    const std::size_t rest = size % 3;
    return size / 3 * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1);
}

// Writes the encoding of `bytes` to `o`, which has room for exactly encodedSize characters.
void encodeTo(ByteView bytes, char* o, const PairTable& table, bool pad) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    // Six bytes make eight characters; the 64-bit load reads two bytes beyond them, so the
    // loop stops while eight bytes are left.
    for (; i + 8 <= size; i += 6, o += 8) {
        std::uint64_t v = loadBigEndian64(in + i) >> 16;
        put2(o, table[v >> 36 & 0xFFF]);
        put2(o + 2, table[v >> 24 & 0xFFF]);
        put2(o + 4, table[v >> 12 & 0xFFF]);
        put2(o + 6, table[v & 0xFFF]);
    }
    for (; i + 3 <= size; i += 3, o += 4) {
        std::uint32_t v = load24(in + i);
        put2(o, table[v >> 12]);
        put2(o + 2, table[v & 0xFFF]);
    }
    const std::size_t rest = size - i;
    if (rest == 1) {
        std::uint32_t v = std::uint32_t{in[i]} << 4;
        put2(o, table[v]);
        if (pad) std::memcpy(o + 2, "==", 2);
    } else if (rest == 2) {
        std::uint32_t v = (std::uint32_t{in[i]} << 8 | in[i + 1]) << 2;
        put2(o, table[v >> 6]);
        o[2] = table[v & 63][1];
        if (pad) o[3] = '=';
    }
}

std::string encodeWith(ByteView bytes, const Alphabet& alphabet, bool pad) {
    std::string out(encodedSize(bytes.size(), pad), '\0');
    encodeTo(bytes, out.data(), alphabet.pairs, pad);
    return out;
}

inline std::uint32_t group(const QuadTables& t, const unsigned char* p) {
    return t[0][p[0]] | t[1][p[1]] | t[2][p[2]] | t[3][p[3]];
}

// Decodes `groups` whole groups of four characters and then the short last group of `tail`
// characters (none, 2 or 3), whose unused low bits must be zero so that no two texts decode
// alike.
std::optional<Bytes> decodeGroups(const unsigned char* in, std::size_t groups, std::size_t tail, const QuadTables& t) {
    Bytes out(groups * 3 + (tail == 0 ? 0 : tail - 1));
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    std::uint32_t seen = 0;  // every group ORed together: bit 24 tells of a character outside the alphabet
    std::size_t g = 0;
    for (; g + 2 <= groups; g += 2, in += 8, o += 6) {
        std::uint32_t a = group(t, in);
        std::uint32_t b = group(t, in + 4);
        seen |= a | b;
        o[0] = static_cast<unsigned char>(a >> 16);
        o[1] = static_cast<unsigned char>(a >> 8);
        o[2] = static_cast<unsigned char>(a);
        o[3] = static_cast<unsigned char>(b >> 16);
        o[4] = static_cast<unsigned char>(b >> 8);
        o[5] = static_cast<unsigned char>(b);
    }
    for (; g < groups; ++g, in += 4, o += 3) {
        std::uint32_t a = group(t, in);
        seen |= a;
        o[0] = static_cast<unsigned char>(a >> 16);
        o[1] = static_cast<unsigned char>(a >> 8);
        o[2] = static_cast<unsigned char>(a);
    }
    if (tail == 2) {
        std::uint32_t a = t[0][in[0]] | t[1][in[1]];
        if (a & 0xFFFF) return std::nullopt;  // the second character's low four bits are unused
        seen |= a;
        o[0] = static_cast<unsigned char>(a >> 16);
    } else if (tail == 3) {
        std::uint32_t a = t[0][in[0]] | t[1][in[1]] | t[2][in[2]];
        if (a & 0xFF) return std::nullopt;  // the third character's low two bits are unused
        seen |= a;
        o[0] = static_cast<unsigned char>(a >> 16);
        o[1] = static_cast<unsigned char>(a >> 8);
    }
    if (seen & invalid) return std::nullopt;
    return out;
}

std::optional<Bytes> decodePadded(std::string_view text, const Alphabet& alphabet) {
    if (text.size() % 4 != 0) return std::nullopt;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t groups = text.size() / 4;
    std::size_t tail = 0;
    // Padding only ends the last group: "xx==" or "xxx=". An "=" anywhere else, also a third
    // one, is a character outside the alphabet.
    if (groups > 0 && text.back() == '=') {
        --groups;
        tail = text[text.size() - 2] == '=' ? 2 : 3;
    }
    return decodeGroups(in, groups, tail, alphabet.quads);
}

std::optional<Bytes> decodeUnpadded(std::string_view text, const Alphabet& alphabet) {
    if (text.size() % 4 == 1) return std::nullopt;
    return decodeGroups(reinterpret_cast<const unsigned char*>(text.data()), text.size() / 4, text.size() % 4,
                        alphabet.quads);
}

}  // namespace

std::string encode(ByteView bytes) { return encodeWith(bytes, standard, true); }

void appendEncoded(std::string& out, ByteView bytes) {
    const std::size_t start = out.size();
    out.resize(start + encodedSize(bytes.size(), true));
    encodeTo(bytes, out.data() + start, standard.pairs, true);
}
std::optional<Bytes> decode(std::string_view text) { return decodePadded(text, standard); }
std::string encodeURL(ByteView bytes) { return encodeWith(bytes, url, false); }
std::optional<Bytes> decodeURL(std::string_view text) { return decodeUnpadded(text, url); }

}  // namespace tetherkit::base64
