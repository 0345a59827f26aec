/*
 * Defines quiz command equality and guards its case list.
 */
#include "TetherKit/Protocol/QuizCommand.hpp"

namespace tetherkit {

// close is 4, so 4 + 1 matches five payloads.
static_assert(static_cast<std::size_t>(QuizCommand::Case::close) + 1 == std::variant_size_v<QuizCommand::Payload>);

bool operator==(const QuizCommand& a, const QuizCommand& b) { return wire::equal(a, b); }

}  // namespace tetherkit
