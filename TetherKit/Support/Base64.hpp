#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "TetherKit/Support/Bytes.hpp"

/// Strict Base64 (RFC 4648). Decoding accepts exactly what encoding produces: no white space,
/// no missing or extra padding, no non-zero bits in the last group's unused positions.
namespace tetherkit::base64 {

/// Standard alphabet ("+", "/"), padded with "=".
std::string encode(ByteView bytes);
/// Appends the standard encoding of `bytes` to `out`: how a byte field is written straight into
/// a JSON text (the alphabet and padding never need escaping there).
void appendEncoded(std::string& out, ByteView bytes);
std::optional<Bytes> decode(std::string_view text);

/// URL-safe alphabet ("-", "_"), without padding.
std::string encodeURL(ByteView bytes);
std::optional<Bytes> decodeURL(std::string_view text);

}  // namespace tetherkit::base64
