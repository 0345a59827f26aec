#include "BrindleCue/Quiz/QuizText.hpp"

#include "TetherKit/Support/Text.hpp"

namespace brindlecue {

namespace text = tetherkit::text;

std::string cleanQuizText(std::string_view input, std::size_t limit) {
    std::string kept;
    kept.reserve(input.size());
    for (char32_t c : text::codePoints(input)) {
        if (c != U' ' && text::isControlOrFormat(c)) continue;
        text::appendUTF8(kept, c);
    }
    std::string joined;
    joined.reserve(kept.size());
    std::size_t start = 0;
    while (start <= kept.size()) {
        const auto end = std::min(kept.find(' ', start), kept.size());
        if (end > start) {
            if (!joined.empty()) joined += ' ';
            joined.append(kept, start, end - start);
        }
        start = end + 1;
    }
    return text::graphemePrefix(joined, limit);
}

std::string nicknameKey(std::string_view name) {
    // The simple mappings cover every letter but one: the capital I with dot above is the only
    // letter whose unconditional lower case is two characters (i and a combining dot above).
    std::string expanded;
    expanded.reserve(name.size() + 2);
    for (char32_t c : text::codePoints(text::nfc(name))) {
        if (c == U'\u0130') {
            expanded += 'i';
            text::appendUTF8(expanded, U'\u0307');
        } else {
            text::appendUTF8(expanded, c);
        }
    }
    return text::nfc(text::lowerCased(expanded));
}

}  // namespace brindlecue
