// What the relay sends on the computer's control socket. Nothing may crash; a session id is only
// ever 32 lower-case hexadecimal digits, and only a text message can announce one.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "TetherKit/Link/RelayLink.hpp"

using namespace tetherkit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* first = reinterpret_cast<const std::byte*>(data);
    WebSocketTask::Message message{WebSocketTask::Message::Kind::text, Bytes(first, first + size)};

    if (auto id = RelayLink::incomingSessionID(message)) {
        if (id->size() != 32) std::abort();
        if (!std::all_of(id->begin(), id->end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
            std::abort();
    }
    message.kind = WebSocketTask::Message::Kind::binary;
    if (RelayLink::incomingSessionID(message)) std::abort();
    return 0;
}
