#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TetherKit/Scripts/Script.hpp"
#include "TetherKit/Scripts/ScriptSlide.hpp"
#include "TetherKit/Support/Bytes.hpp"

/// The script-list functions shared by the phone and the computer: the JSON form of a whole list,
/// the merge of two copies and the import of pasted plain text. Pure; callable from any thread.
namespace tetherkit::ScriptSync {

/// The compact JSON document of the list. Never fails: a list without a JSON form (a number that
/// is not finite) gives "[]".
Bytes encode(const std::vector<Script>& scripts);

/// The list written in `document`, or nullopt unless it is a JSON array whose every element is a
/// complete, well-typed script object. One bad element fails the whole document.
std::optional<std::vector<Script>> decode(ByteView document);

/// Combines this side's list with a received one: per identifier the copy with the strictly later
/// stamp wins (ties keep the local copy), tombstones merge like any change, nothing is removed.
/// Local identifiers keep their order; new ones follow in the order they first appear remotely.
std::vector<Script> merge(const std::vector<Script>& local, const std::vector<Script>& remote);

/// Slides from pasted text: separated by "---"/"===" lines or "# Title" headings when the text
/// uses them, otherwise by blank lines. Every slide is new, 0 minutes, not hidden.
std::vector<ScriptSlide> parseSlides(std::string_view text);

/// One slide from one group of lines; nullopt when the group holds only blank lines.
std::optional<ScriptSlide> slideFromLines(const std::vector<std::string>& lines);

}  // namespace tetherkit::ScriptSync
