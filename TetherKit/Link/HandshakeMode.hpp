#pragma once

#include <optional>
#include <string_view>

namespace tetherkit {

/// How the two sides of a link prove themselves: by the six-digit pairing code on first contact,
/// or by their long-term signatures when the phone is already trusted.
enum class HandshakeMode { pair, connect };

/// The text a mode travels as in a hello ("pair", "connect").
constexpr std::string_view rawValue(HandshakeMode mode) {
    return mode == HandshakeMode::pair ? "pair" : "connect";
}

/// The mode whose text is exactly `text` (letter case included), or nothing.
constexpr std::optional<HandshakeMode> handshakeMode(std::string_view text) {
    if (text == rawValue(HandshakeMode::pair)) return HandshakeMode::pair;
    if (text == rawValue(HandshakeMode::connect)) return HandshakeMode::connect;
    return std::nullopt;
}

}  // namespace tetherkit
