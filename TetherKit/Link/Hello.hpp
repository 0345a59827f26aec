#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "TetherKit/Link/HandshakeMode.hpp"
#include "TetherKit/Support/Bytes.hpp"
#include "TetherKit/Support/Json.hpp"

namespace tetherkit {

/// The first, plain JSON frame each side of a link sends.
///
/// Decoding checks only the shape: the four required keys with their JSON types, a known mode,
/// strict Base64 keys (of any length) and an optional text name. Whether the version and the key
/// lengths are acceptable is the handshake's decision, so that the host can learn the mode of a
/// hello it will refuse later.
struct Hello {
    std::int64_t version = 0;
    HandshakeMode mode = HandshakeMode::pair;
    /// The sender's X25519 public key for this exchange (32 bytes when valid).
    Bytes ephemeral;
    /// The sender's long-term Ed25519 public key (32 bytes when valid).
    Bytes staticKey;
    /// The sender's name; left out of the JSON when absent.
    std::optional<std::string> deviceName;

    /// Throws json::DecodeError when `frame` is not a hello: not JSON, not an object, a required
    /// key missing or of the wrong type, a mode other than "pair" and "connect", keys that are not
    /// strict Base64, or a device name that is not a string. Unknown keys are ignored.
    static Hello decode(ByteView frame);

    /// Compact JSON; throws json::EncodeError when the device name is not valid UTF-8.
    Bytes encode() const;
};

}  // namespace tetherkit
