#pragma once

#include <boost/url/url.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TetherKit/Support/Bytes.hpp"

namespace tetherkit {

/// A relay address with a Mac's room and a phone's relay token; builds the address of each of
/// the relay's endpoints ("/host", "/session", "/phone").
struct RelayEndpoint {
    /// The endpoint's own query items, in the order they are written after `room`.
    using QueryItems = std::vector<std::pair<std::string, std::string>>;

    /// The relay's base address, as a rule a wss URL. Its path and query are replaced when an
    /// endpoint address is built.
    std::string url;
    /// The Mac's room name (`roomName`).
    std::string room;
    /// The phone's relay token; empty on the Mac.
    std::string token;

    /// The base address with its path replaced by `path` and its query replaced by
    /// "room=<room>" followed by `items`, each value percent-encoded outside the unreserved
    /// characters. Scheme, user, host, port and fragment stay. Throws `TetherError::relay` with
    /// "Endereço do servidor inválido." when the base is no absolute URL or the result is none.
    /// `token` is not read here: the phone passes it as the item "token".
    boost::urls::url makeURL(std::string_view path, const QueryItems& items = {}) const;

    /// The Mac's short name on the relay: 32 lower-case hexadecimal characters, the first 16
    /// bytes of SHA-256 over a fixed 17-byte label followed by the Mac's raw public key.
    static std::string roomName(ByteView publicKey);

    /// The fixed label in front of the key. Rooms already handed to phones depend on it.
    static constexpr std::string_view roomLabel = "tetherkit.room.v1";

    /// The query form of one value: unreserved characters as they are, every other byte as
    /// "%XX"; a value that is not valid UTF-8 is written as empty text.
    static std::string percentEncoded(std::string_view value);
};

}  // namespace tetherkit
