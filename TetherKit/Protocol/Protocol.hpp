#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tetherkit {

/// The link's constants; no other copy of these values exists.
struct Protocol {
    /// The version each side's handshake hello carries.
    static constexpr std::int64_t helloVersion = 1;
    /// The Mac's protocol version, sent as decimal text in `hostInfo`.
    static constexpr std::int64_t hostInfoVersion = 19;
    /// The DNS-SD service type of the link.
    static constexpr std::string_view serviceType = "_pocketsteer._tcp";
    /// The largest frame payload the framed transport accepts, in bytes.
    static constexpr std::size_t maxFrameSize = 1'048'576;
};

}  // namespace tetherkit
