#pragma once

#include <chrono>
#include <optional>
#include <ratio>
#include <string>
#include <vector>

#include "TetherKit/Support/Bytes.hpp"
#include "TetherKit/Support/Json.hpp"

namespace tetherkit {

/// One trusted device: its Ed25519 public key, its device name, when it was paired and the relay
/// token issued to it. Identified by `key`; equal when all four fields are equal.
struct TrustedPeer {
    /// Points in time as the records keep them: seconds since 2001-01-01 00:00:00 UTC, with
    /// fraction, held as a double so that a record read and written again keeps its exact value.
    struct ReferenceClock {
        using rep = double;
        using period = std::ratio<1>;
        using duration = std::chrono::duration<double>;
        using time_point = std::chrono::time_point<ReferenceClock>;
        static constexpr bool is_steady = false;
        /// Seconds between 1970-01-01 and 2001-01-01.
        static constexpr double unixOffset = 978'307'200.0;

        static time_point now();
        static time_point fromSystem(std::chrono::system_clock::time_point time);
        /// Saturates at the system clock's range, so that any stored value converts.
        static std::chrono::system_clock::time_point toSystem(time_point time);
    };

    /// The peer's 32-byte Ed25519 public key.
    Bytes key;
    /// The peer's device name.
    std::string name;
    ReferenceClock::time_point pairedAt{};
    std::optional<std::string> relayToken;

    const Bytes& id() const { return key; }
    friend bool operator==(const TrustedPeer&, const TrustedPeer&) = default;

    /// {"key": Base64, "name": text, "pairedAt": seconds since 2001, "relayToken": text (left out
    /// when there is none)}. Throws json::EncodeError when `pairedAt` is not finite.
    json::Json toJson() const;
    /// Requires "key" (strict Base64), "name" and "pairedAt" (any finite number); "relayToken" may be
    /// missing or null; other keys are ignored. Throws json::DecodeError.
    static TrustedPeer fromJson(const json::Json& value);

    /// The stored form of a list: a JSON array of records.
    static Bytes encodeList(const std::vector<TrustedPeer>& peers);
    /// Throws json::DecodeError unless `bytes` are a JSON array of valid records.
    static std::vector<TrustedPeer> decodeList(ByteView bytes);
};

}  // namespace tetherkit
