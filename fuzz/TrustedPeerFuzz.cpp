// The stored peers list comes from a file anyone with the user's rights may have edited: decoding
// must refuse bad input cleanly, and whatever decodes must survive being written and read again.
#include <cstdint>
#include <cstdlib>

#include "TetherKit/Link/TrustedPeer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tetherkit::ByteView input(reinterpret_cast<const std::byte*>(data), size);
    std::vector<tetherkit::TrustedPeer> peers;
    try {
        peers = tetherkit::TrustedPeer::decodeList(input);
    } catch (const tetherkit::json::DecodeError&) {
        return 0;
    }
    if (tetherkit::TrustedPeer::decodeList(tetherkit::TrustedPeer::encodeList(peers)) != peers) std::abort();
    return 0;
}
