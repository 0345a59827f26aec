#include "TetherKit/Relay/RelayDefaults.hpp"

#include <boost/url/parse.hpp>

namespace tetherkit {

static_assert(RelayDefaults::url.substr(0, 6) == "wss://" && RelayDefaults::url.substr(6) == RelayDefaults::host);

bool RelayDefaults::isDefaultHost(std::string_view urlText) {
    auto parsed = boost::urls::parse_uri(urlText);
    if (!parsed || !parsed->has_authority()) return false;
    return parsed->encoded_host() == host;
}

}  // namespace tetherkit
