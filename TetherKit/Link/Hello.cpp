/*
 * Converts the hello between its struct and JSON text, with the mode as a word and both keys as
 * Base64. Encoding and decoding must agree on the key names, which are spelled out in each.
 */
#include "TetherKit/Link/Hello.hpp"

#include <array>

#include "TetherKit/Support/Base64.hpp"

namespace tetherkit {

namespace {
// A name's position here stands for its enumerator's value: "connect" at index 1 is
// HandshakeMode::connect. The assertion stops the build if the enum is reordered, which would
// otherwise swap the modes on decoding.
constexpr std::array<std::string_view, 2> modeNames{rawValue(HandshakeMode::pair), rawValue(HandshakeMode::connect)};
static_assert(static_cast<std::size_t>(HandshakeMode::pair) == 0 && static_cast<std::size_t>(HandshakeMode::connect) == 1);
}  // namespace

Hello Hello::decode(ByteView frame) {
    const auto document = json::parse(toString(frame));
    const auto& object = json::object(document, "hello");
    Hello hello;
    hello.version = json::read<std::int64_t>(object, "version");
    hello.mode = json::enumeration<HandshakeMode>(json::required(object, "mode"), modeNames);
    hello.ephemeral = json::read<Bytes>(object, "ephemeral");
    hello.staticKey = json::read<Bytes>(object, "staticKey");
    hello.deviceName = json::readOptional<std::string>(object, "deviceName");
    return hello;
}

Bytes Hello::encode() const {
    json::Json object = json::Json::object();
    object["version"] = version;
    object["mode"] = std::string(rawValue(mode));
    object["ephemeral"] = base64::encode(ephemeral);
    object["staticKey"] = base64::encode(staticKey);
    if (deviceName) object["deviceName"] = *deviceName;
    return toBytes(json::dump(object));
}

}  // namespace tetherkit
