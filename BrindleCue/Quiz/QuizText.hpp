#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brindlecue {

/// Titles, questions, options and nicknames of the quiz: control and format characters go
/// (tabs and line breaks included, without leaving a space), runs of U+0020 shrink to one and
/// leave both ends, and at most `limit` user-perceived characters stay. Other white space (such
/// as U+00A0) stays inside the words.
std::string cleanQuizText(std::string_view text, std::size_t limit);

/// The form under which two nicknames count as the same: the default lower-case mapping of
/// Unicode (full, independent of any locale, without the final-sigma rule), compared by
/// canonical equivalence.
std::string nicknameKey(std::string_view name);

}  // namespace brindlecue
