/*
 * Creates, reads and writes 16-byte identifiers. `parse` and `text` agree on the dash layout, so
 * parsing what `text` wrote gives back the same bytes, while lower-case input comes back in upper
 * case.
 */
#include "TetherKit/Support/Uuid.hpp"

#include "TetherKit/Support/Crypto.hpp"

namespace tetherkit {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isDashPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

Uuid Uuid::random() {
    std::array<std::byte, 16> bytes{};
    crypto::randomBytes(bytes);
    // Fixes the version and variant bits and leaves the other 122 random: AB in byte 6 becomes 4B,
    // and FF in byte 8 becomes BF.
    bytes[6] = (bytes[6] & std::byte{0x0F}) | std::byte{0x40};
    bytes[8] = (bytes[8] & std::byte{0x3F}) | std::byte{0x80};
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::array<std::byte, 16> bytes{};
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (isDashPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int high = hexValue(text[i]);
        // Every group has an even length, so pairs never straddle a dash. The last pair sits at 34
        // and 35, which keeps `i + 1` in range and fills exactly 16 bytes.
        int low = isDashPosition(i + 1) ? -1 : hexValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[out++] = static_cast<std::byte>(high * 16 + low);
        i += 2;
    }
    return Uuid(bytes);
}

std::string Uuid::text() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // Two digits per byte put these dashes at text positions 8, 13, 18 and 23.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        auto v = static_cast<unsigned>(bytes_[i]);
        out.push_back(digits[v >> 4]);
        out.push_back(digits[v & 0xF]);
    }
    return out;
}

std::string makeUUIDString() { return Uuid::random().text(); }

}  // namespace tetherkit
