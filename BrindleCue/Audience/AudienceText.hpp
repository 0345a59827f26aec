#pragma once

#include <string>
#include <string_view>

namespace brindlecue {

/// Questions and names from the audience: TAB, LF and CR become spaces, other control and
/// format characters go, runs of spaces shrink to one, white space is trimmed at both ends.
std::string cleanCharacters(std::string_view text);

}  // namespace brindlecue
