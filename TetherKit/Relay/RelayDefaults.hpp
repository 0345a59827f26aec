#pragma once

#include <string_view>

namespace tetherkit {

/// The built-in relay address. Its host lies under the reserved ".invalid" domain, so the
/// default never reaches anybody's server: a real relay is always configured explicitly.
struct RelayDefaults {
    /// The default relay host.
    static constexpr std::string_view host = "relay.brindlecue.invalid";
    /// "wss://" and the default host, with no port, path or query.
    static constexpr std::string_view url = "wss://relay.brindlecue.invalid";

    /// True when `urlText` parses as an absolute URL whose host is exactly the default host;
    /// false when it does not parse, has no host or has another one.
    static bool isDefaultHost(std::string_view urlText);
};

}  // namespace tetherkit
