// Whatever decodes as a message encodes again, and the text of that encoding decodes to an
// equal message: decoding never accepts a value the encoder cannot write (a non-finite number,
// broken text) and no field is lost or changed on the way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "TetherKit/Protocol/TetherMessage.hpp"
#include "TetherKit/Support/Json.hpp"

using namespace tetherkit;

namespace {
std::optional<TetherMessage> decodeText(std::string_view text) {
    try {
        return decodeMessage(json::parse(text));
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto message = decodeText(text);
    if (!message) return 0;
    // Decoded values are always finite and valid UTF-8, so neither step may throw.
    std::string encoded = json::dump(encodeMessage(*message));
    auto again = decodeText(encoded);
    if (!again) std::abort();
    // NaN cannot come out of decoding, so equality is reflexive here.
    if (!(*again == *message) || !(*message == *message)) std::abort();
    if (again->kind() != message->kind()) std::abort();
    // Encoding is a function of the value: the second round gives the same text.
    if (json::dump(encodeMessage(*again)) != encoded) std::abort();
    return 0;
}
