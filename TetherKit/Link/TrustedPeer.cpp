/*
 * Converts pairing times between the system clock and a reference clock shifted by unixOffset
 * seconds, and turns trusted phones into JSON and back. A list is encoded record by record through
 * toJson() and decoded through fromJson(), where a bad record raises an exception instead of being
 * skipped.
 */
#include "TetherKit/Link/TrustedPeer.hpp"

#include <cmath>

#include "TetherKit/Support/Base64.hpp"

namespace tetherkit {

TrustedPeer::ReferenceClock::time_point TrustedPeer::ReferenceClock::now() {
    return fromSystem(std::chrono::system_clock::now());
}

TrustedPeer::ReferenceClock::time_point TrustedPeer::ReferenceClock::fromSystem(
    std::chrono::system_clock::time_point time) {
    const double unixSeconds = std::chrono::duration<double>(time.time_since_epoch()).count();
    // A moment exactly unixOffset seconds after the Unix epoch becomes 0, one ten seconds later
    // becomes 10, and earlier ones become negative; toSystem() adds the same offset back.
    return time_point(duration(unixSeconds - unixOffset));
}

std::chrono::system_clock::time_point TrustedPeer::ReferenceClock::toSystem(time_point time) {
    using System = std::chrono::system_clock;
    const double unixSeconds = time.time_since_epoch().count() + unixOffset;
    const double limit = std::chrono::duration<double>(System::duration::max()).count();
    // Converting a double beyond the integer range is undefined behaviour: clamp first. The
    // limit itself rounds up to 2^63 ticks, so stay one step inside it.
    if (std::isnan(unixSeconds)) return System::time_point{};
    // Positive infinity also ends here and negative infinity at the next check, so the cast below
    // sees only finite values within range.
    if (unixSeconds >= limit) return System::time_point::max();
    if (unixSeconds <= -limit) return System::time_point::min();
    return System::time_point(
        std::chrono::duration_cast<System::duration>(std::chrono::duration<double>(unixSeconds)));
}

json::Json TrustedPeer::toJson() const {
    json::Json out = json::Json::object();
    out["key"] = base64::encode(key);
    out["name"] = name;
    out["pairedAt"] = json::finite(pairedAt.time_since_epoch().count());
    // A phone without a token gets no "relayToken" key at all, which fromJson() reads back as an
    // empty optional.
    if (relayToken) out["relayToken"] = *relayToken;
    return out;
}

TrustedPeer TrustedPeer::fromJson(const json::Json& value) {
    const auto& object = json::object(value, "trusted peer");
    TrustedPeer peer;
    peer.key = json::read<Bytes>(object, "key");
    peer.name = json::read<std::string>(object, "name");
    // The parser turns a number beyond the double range (1e400) into infinity; such a record
    // could never be written again, so it is refused here.
    const double pairedAt = json::read<double>(object, "pairedAt");
    // Checked before the peer is filled in further, so a time that came in as infinity never
    // reaches a TrustedPeer handed to a caller.
    if (!std::isfinite(pairedAt)) throw json::DecodeError("key 'pairedAt': number out of range");
    peer.pairedAt = ReferenceClock::time_point(ReferenceClock::duration(pairedAt));
    peer.relayToken = json::readOptional<std::string>(object, "relayToken");
    return peer;
}

Bytes TrustedPeer::encodeList(const std::vector<TrustedPeer>& peers) {
    json::Json array = json::Json::array();
    for (const auto& peer : peers) array.push_back(peer.toJson());
    return toBytes(json::dump(array));
}

std::vector<TrustedPeer> TrustedPeer::decodeList(ByteView bytes) {
    const auto value = json::parse(toString(bytes));
    if (!value.is_array()) throw json::DecodeError("expected an array of trusted peers");
    std::vector<TrustedPeer> peers;
    peers.reserve(value.size());
    // List order is kept. An exception from one record leaves the function, so the caller gets the
    // whole list or none of it, and an empty array gives an empty list.
    for (const auto& element : value) peers.push_back(fromJson(element));
    return peers;
}

}  // namespace tetherkit
