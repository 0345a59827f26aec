/*
 * Defines audience command equality and guards its case list.
 */
#include "TetherKit/Protocol/AudienceCommand.hpp"

namespace tetherkit {

// Fails the build when only one list grows; reordering goes unnoticed.
static_assert(static_cast<std::size_t>(AudienceCommand::Case::translationInfo) + 1 ==
              std::variant_size_v<AudienceCommand::Payload>);

bool operator==(const AudienceCommand& a, const AudienceCommand& b) { return wire::equal(a, b); }

}  // namespace tetherkit
