// The phone's first frame is the first thing a stranger on the network gets to say. Whatever the
// bytes, the host's handshake either accepts them as a hello or refuses them with a TetherError;
// a refused hello changes nothing, and an accepted one leaves a bounded name and a full key set.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "TetherKit/Link/Handshake.hpp"
#include "TetherKit/Protocol/TetherError.hpp"
#include "TetherKit/Support/Text.hpp"

using namespace tetherkit;

namespace {
Bytes filled(std::uint8_t value) { return Bytes(32, std::byte{value}); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView frame(reinterpret_cast<const std::byte*>(data), size);
    const auto mode = Handshake::peekMode(frame);

    static const Identity identity = Identity::fromRawRepresentation(filled(7));
    Handshake host(Handshake::Role::host, mode.value_or(HandshakeMode::pair), identity, std::string("Estúdio"),
                   crypto::X25519KeyPair::fromRawPrivateKey(filled(9)));
    host.makeHello();
    try {
        host.receive(frame);
    } catch (const TetherError& error) {
        if (error.kind() != TetherError::Kind::handshake) std::abort();
        if (!mode && error.detail() != "versão incompatível") std::abort();
        if (!host.transcript().empty() || host.peerStaticKey() || host.peerDeviceName()) std::abort();
        return 0;
    }
    if (!mode || host.transcript().size() != 32 || !host.peerStaticKey()) std::abort();
    if (const auto& name = host.peerDeviceName()) {
        if (!text::isValidUTF8(*name) || text::graphemeCount(*name) > Handshake::maxPeerNameLength) std::abort();
    }
    host.makeCipher();
    host.makeProof(std::string("000000"));
    return 0;
}
