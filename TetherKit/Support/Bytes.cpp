/*
 * Turns bytes into lower-case hex text, two digits for each byte, high half first: 0xA5 becomes
 * "a5".
 */
#include "TetherKit/Support/Bytes.hpp"

namespace tetherkit {

std::string hexLower(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::byte b : bytes) {
        auto v = std::to_integer<unsigned>(b);
        out.push_back(digits[v >> 4]);
        out.push_back(digits[v & 0xF]);
    }
    return out;
}

}  // namespace tetherkit
