/*
 * Cleans in two passes: the first works on code points and replaces or drops them, the second
 * collapses spaces in the resulting bytes.
 */
#include "BrindleCue/Audience/AudienceText.hpp"

#include "TetherKit/Support/Text.hpp"

namespace brindlecue {

std::string cleanCharacters(std::string_view input) {
    namespace text = tetherkit::text;
    std::string kept;
    kept.reserve(input.size());
    for (char32_t c : text::codePoints(input)) {
        if (c == U'\t' || c == U'\n' || c == U'\r') {
            kept += ' ';
            continue;
        }
        if (text::isControlOrFormat(c)) continue;
        text::appendUTF8(kept, c);
    }
    std::string collapsed;
    collapsed.reserve(kept.size());
    for (char c : kept) {
        // Collapsing after the drop matters: "a", space, control character, space, "b" ends with
        // one space.
        if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
        collapsed += c;
    }
    return text::trimWhiteSpace(collapsed);
}

}  // namespace brindlecue
