// The text codec against the reference path (json::parse then decodeMessage; encodeMessage then
// json::dump): the same texts accepted, the very same message from each (compared through the
// reference writer's text, so that even -0.0 against 0.0 shows), the same error text for every
// refused one, and the same text written for every message, including texts of any bytes.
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

struct Outcome {
    std::optional<TetherMessage> message;
    std::string error;
};

template <class Decode>
Outcome outcome(Decode&& decode) {
    try {
        return {decode(), {}};
    } catch (const json::DecodeError& e) {
        return {std::nullopt, e.what()};
    }
}

std::string referenceText(const TetherMessage& message) { return json::dump(encodeMessage(message)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Outcome reference = outcome([&] { return decodeMessage(json::parse(text)); });
    Outcome fast = outcome([&] { return decodeMessageText(text); });
    if (reference.message.has_value() != fast.message.has_value()) std::abort();
    if (!reference.message) {
        if (fast.error != reference.error) std::abort();
    } else {
        const std::string written = referenceText(*reference.message);
        if (referenceText(*fast.message) != written) std::abort();
        if (encodeMessageText(*fast.message) != written) std::abort();
    }
    // Any bytes as a text field: repaired and escaped alike.
    const TetherMessage notice = message::Notice{std::string(text)};
    if (encodeMessageText(notice) != referenceText(notice)) std::abort();
    return 0;
}
