// Strict Base64 is a bijection: whatever decodes must encode back to the very same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "TetherKit/Support/Base64.hpp"
#include "TetherKit/Support/Text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto bytes = tetherkit::base64::decode(text))
        if (tetherkit::base64::encode(*bytes) != text) std::abort();
    if (auto bytes = tetherkit::base64::decodeURL(text))
        if (tetherkit::base64::encodeURL(*bytes) != text) std::abort();
    // The text helpers take any bytes: repaired text is valid, and cutting keeps a prefix.
    auto repaired = tetherkit::text::repairUTF8(text);
    if (!tetherkit::text::isValidUTF8(repaired)) std::abort();
    auto count = tetherkit::text::graphemeCount(repaired);
    if (tetherkit::text::graphemePrefix(repaired, count) != repaired) std::abort();
    if (count > 0 && tetherkit::text::graphemeCount(tetherkit::text::graphemePrefix(repaired, count - 1)) != count - 1)
        std::abort();
    return 0;
}
