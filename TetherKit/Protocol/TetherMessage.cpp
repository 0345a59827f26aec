/*
 * Binds the message type to the generic wire templates: a compile-time table answers the name and
 * key lookups, while the wire functions do the comparing, encoding and decoding. The lookups cast
 * between enumerators and table positions, so the enumeration and the payload variant must list
 * the cases in the same order.
 */
#include "TetherKit/Protocol/TetherMessage.hpp"

#include "TetherKit/Protocol/WireText.hpp"
#include "TetherKit/Support/JsonTape.hpp"

namespace tetherkit {

namespace {
using Table = wire::CaseTable<TetherMessage::Payload>;

static_assert(Table::size == 64);
// `pong` is the last enumerator, with value 63, so a case added to only one of the two lists stops
// the build here.
static_assert(static_cast<std::size_t>(TetherMessage::Case::pong) + 1 == Table::size);
// Spot check at position 38, where the computer's cases begin: it catches a shift between the
// lists that leaves their lengths equal, but not two cases swapped elsewhere.
static_assert(Table::names[static_cast<std::size_t>(TetherMessage::Case::hostInfo)] == "hostInfo");
}  // namespace

bool operator==(const TetherMessage& a, const TetherMessage& b) { return wire::equal(a, b); }

std::string_view caseName(TetherMessage::Case kind) { return Table::names.at(static_cast<std::size_t>(kind)); }

std::optional<TetherMessage::Case> caseNamed(std::string_view text) {
    if (auto index = Table::find(text)) return static_cast<TetherMessage::Case>(*index);
    return std::nullopt;
}

std::span<const std::string_view> payloadKeys(TetherMessage::Case kind) {
    return Table::keys.at(static_cast<std::size_t>(kind));
}

std::optional<std::string_view> payloadKey(TetherMessage::Case kind, std::string_view text) {
    return Table::findKey(static_cast<std::size_t>(kind), text);
}

json::Json encodeMessage(const TetherMessage& message) { return wire::encode(message); }

TetherMessage decodeMessage(const json::Json& value) { return wire::decode<TetherMessage>(value); }

std::string encodeMessageText(const TetherMessage& message) { return wire::jsontext::encode(message); }

TetherMessage decodeMessageText(std::string_view text) {
    // The fast road takes what it can read and check; every other text, valid or not, goes the
    // reference road, so a failure always carries the reference's own error.
    {
        // The inner block destroys the tape before the reference parse starts, so the two parsed
        // forms never exist together.
        json::Tape tape;
        if (tape.read(text)) {
            // Only `GiveUp` leads to the second road; any other exception leaves the function at
            // once.
            try {
                return wire::jsontext::read<TetherMessage>(tape, 0);
            } catch (const wire::jsontext::GiveUp&) {
            }
        }
    }
    // Starts over from the whole text, keeping nothing from the first attempt.
    return decodeMessage(json::parse(text));
}

}  // namespace tetherkit
