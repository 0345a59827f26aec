/*
 * Defines command equality through wire::equal and checks Case against Payload.
 */
#include "TetherKit/Protocol/AnnotationCommand.hpp"

namespace tetherkit {

// kind() casts the variant index, so both lists must match.
static_assert(static_cast<std::size_t>(AnnotationCommand::Case::remove) + 1 ==
              std::variant_size_v<AnnotationCommand::Payload>);

bool operator==(const AnnotationCommand& a, const AnnotationCommand& b) { return wire::equal(a, b); }

}  // namespace tetherkit
