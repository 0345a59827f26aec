// What a relay or a phone app hands the relay code: start-up replies, refusal reasons, relay
// addresses, query values and hardware addresses. None of it may crash, and each result keeps
// its shape.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "TetherKit/Client/WakeOnLAN.hpp"
#include "TetherKit/Protocol/TetherError.hpp"
#include "TetherKit/Relay/RelayDefaults.hpp"
#include "TetherKit/Relay/RelayEndpoint.hpp"
#include "TetherKit/Relay/WebSocketTransport.hpp"

using namespace tetherkit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    auto reply = WebSocketTransport::readStartReply(text);
    if (reply.kind != WebSocketTransport::StartReply::Kind::refused && !reply.reason.empty()) std::abort();
    if (reply.kind == WebSocketTransport::StartReply::Kind::refused) {
        auto error = WebSocketTransport::relayErrorText(reply.reason);
        if (error.kind() != TetherError::Kind::relay || error.description().empty()) std::abort();
    }

    auto encoded = RelayEndpoint::percentEncoded(text);
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~';
        if (!plain && c != '%') std::abort();
    }

    // The same bytes as a base address and as the room.
    RelayEndpoint endpoint{std::string(text), std::string(text), ""};
    try {
        auto url = endpoint.makeURL("/session", {{"id", std::string(text)}});
        if (!url.encoded_query().starts_with("room=") || url.encoded_path() != "/session") std::abort();
    } catch (const TetherError& error) {
        if (error.description() != "Endereço do servidor inválido.") std::abort();
    }
    (void)RelayDefaults::isDefaultHost(text);

    if (auto packet = WakeOnLAN::packet(text)) {
        if (packet->size() != WakeOnLAN::packetSize) std::abort();
        for (std::size_t i = 0; i < 6; ++i)
            if ((*packet)[i] != std::byte{0xFF}) std::abort();
        for (std::size_t i = 12; i < packet->size(); ++i)
            if ((*packet)[i] != (*packet)[i - 6]) std::abort();
    }
    return 0;
}
