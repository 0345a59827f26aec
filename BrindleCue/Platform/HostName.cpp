/*
 * Finds a name to show for the computer. displayName asks a HostName and falls back to a fixed
 * word. Independently, prettyHostName goes through a text line by line, and passes the value after
 * its key through unquote, UTF-8 repair and trimming.
 */
#include "BrindleCue/Platform/HostName.hpp"

#include "TetherKit/Support/Text.hpp"

namespace brindlecue {

std::string displayName(const HostName& host) {
    auto name = host.localizedName();
    return name ? *name : std::string("Mac");
}

namespace {

// One value of an env-style file: 'single' quotes are literal, "double" quotes and bare words
// take backslash escapes. Returns nullopt on an unterminated quote.
std::optional<std::string> unquote(std::string_view raw) {
    std::string out;
    char quote = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (quote == '\'') {
            if (c == '\'') quote = 0;
            else out.push_back(c);
        } else if (c == '\\' && i + 1 < raw.size()) {
            // Takes the next character as it stands, even a quote or #. A backslash that ends the
            // text has nothing to escape and is kept.
            out.push_back(raw[++i]);
        } else if (quote == '"') {
            if (c == '"') quote = 0;
            else out.push_back(c);
        } else if (c == '"' || c == '\'') {
            // Quotes may open in mid-value and are dropped: a"b c"d gives ab cd.
            quote = c;
        } else if (c == '#' && (i == 0 || raw[i - 1] == ' ' || raw[i - 1] == '\t')) {
            break;  // a comment after the value
        } else {
            out.push_back(c);
        }
    }
    if (quote) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::string> prettyHostName(std::string_view machineInfo) {
    std::optional<std::string> found;
    std::size_t start = 0;
    while (start <= machineInfo.size()) {
        auto end = machineInfo.find('\n', start);
        if (end == std::string_view::npos) end = machineInfo.size();
        auto line = tetherkit::text::trimWhiteSpace(machineInfo.substr(start, end - start));
        constexpr std::string_view key = "PRETTY_HOSTNAME=";
        if (std::string_view(line).starts_with(key)) {
            auto value = unquote(std::string_view(line).substr(key.size()));
            // The last readable assignment wins. An unterminated quote leaves the earlier value,
            // but a later blank one replaces it and gives nullopt below.
            if (value) found = tetherkit::text::trimWhiteSpace(tetherkit::text::repairUTF8(*value));
        }
        start = end + 1;
    }
    if (found && found->empty()) return std::nullopt;
    return found;
}

}  // namespace brindlecue
