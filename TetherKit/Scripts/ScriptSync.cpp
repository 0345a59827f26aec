/*
 * Turns script lists into JSON and back, merges two copies of a list, and cuts pasted text into
 * slides. On the JSON side the read helpers report bad input by throwing, and decode() turns that
 * into nullopt, so a caller gets a whole list or none. Text import first splits the input into
 * lines, then gathers the lines into groups, and slideFromLines() makes at most one slide of each
 * group. No state is kept between calls.
 */
#include "TetherKit/Scripts/ScriptSync.hpp"

#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "TetherKit/Support/Json.hpp"
#include "TetherKit/Support/Text.hpp"

namespace tetherkit::ScriptSync {
namespace {

using json::Json;

// ---- JSON form ----

Json stampJson(double milliseconds) {
    // A stamp set on this side is whole and is written as an integer; a received fraction is
    // written back as a number that reads as the same double. -0.0 keeps its sign.
    if (std::isfinite(milliseconds) && std::trunc(milliseconds) == milliseconds &&
        std::fabs(milliseconds) < 9.2e18 && !(milliseconds == 0 && std::signbit(milliseconds)))
        return Json(static_cast<std::int64_t>(milliseconds));
    // What gets here is a fraction such as 1500.25, -0.0, a value that is not finite, or a
    // magnitude from 9.2e18 up, kept away from the cast because a 64-bit integer ends near
    // 9.22e18.
    return json::finite(milliseconds);
}

Json slideJson(const ScriptSlide& slide) {
    Json out = Json::object();
    out["id"] = slide.id.text();
    out["title"] = slide.title;
    out["text"] = slide.text;
    out["minutes"] = json::finite(slide.minutes);
    out["hidden"] = slide.hidden;
    return out;
}

// A deleted script is written with its name and slides like any other, since readScript() asks for
// the same five keys whatever the flag says.
Json scriptJson(const Script& script) {
    Json slides = Json::array();
    for (const auto& slide : script.slides) slides.push_back(slideJson(slide));
    Json out = Json::object();
    out["id"] = script.id.text();
    out["name"] = script.name;
    out["slides"] = std::move(slides);
    out["modified"] = stampJson(script.modifiedMilliseconds());
    out["deleted"] = script.deleted;
    return out;
}

// Text that does not parse as an identifier becomes a DecodeError, the exception decode() catches.
Uuid readId(const Json& object) {
    auto id = Uuid::parse(json::read<std::string>(object, "id"));
    if (!id) throw json::DecodeError("key 'id': not an identifier");
    return *id;
}

double readFinite(const Json& object, std::string_view key) {
    double value = json::read<double>(object, key);
    // A number too large for a double parses as infinity; it has no JSON form to write back.
    if (!std::isfinite(value)) throw json::DecodeError("key '" + std::string(key) + "': not finite");
    return value;
}

// The result is a reference, not a copy, so the parsed document has to outlive its use.
const Json& readArray(const Json& object, std::string_view key) {
    const Json& value = json::required(object, key);
    if (!value.is_array()) throw json::DecodeError("key '" + std::string(key) + "': expected an array");
    return value;
}

ScriptSlide readSlide(const Json& value) {
    const Json& object = json::object(value, "slide");
    ScriptSlide slide;
    slide.id = readId(object);
    slide.title = json::read<std::string>(object, "title");
    slide.text = json::read<std::string>(object, "text");
    slide.minutes = readFinite(object, "minutes");
    slide.hidden = json::read<bool>(object, "hidden");
    return slide;
}

Script readScript(const Json& value) {
    const Json& object = json::object(value, "script");
    Uuid id = readId(object);
    auto name = json::read<std::string>(object, "name");
    std::vector<ScriptSlide> slides;
    for (const Json& slide : readArray(object, "slides")) slides.push_back(readSlide(slide));
    double modified = readFinite(object, "modified");
    bool deleted = json::read<bool>(object, "deleted");
    // The stamp is passed on in milliseconds and unrounded, so that stampJson() can later write
    // back the number that was received.
    return Script::decoded(id, std::move(name), std::move(slides), modified, deleted);
}

// ---- plain text ----

bool startsWithHash(const std::string& line) { return !line.empty() && line.front() == '#'; }

bool isBlank(const std::string& line) { return text::trimSpaces(line).empty(); }

// The match is exact after trimming: "---" with spaces around it separates, "----" is ordinary
// text.
bool isSeparator(const std::string& line) {
    auto trimmed = text::trimSpaces(line);
    return trimmed == "---" || trimmed == "===";
}

// There is always at least one line, and a final line feed yields an empty last one: "a\r\nb\n"
// gives "a", "b" and "". A carriage return not directly followed by a line feed stays in its line.
std::vector<std::string> splitLines(std::string_view input) {
    std::string text;
    text.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;  // CR LF → LF
        text.push_back(input[i]);
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

Bytes encode(const std::vector<Script>& scripts) {
    try {
        Json document = Json::array();
        for (const auto& script : scripts) document.push_back(scriptJson(script));
        return toBytes(json::dump(document));
    } catch (const json::EncodeError&) {
        // Scripts already added are dropped too, so no partial list gets out. "[]" decodes as an
        // empty list, and merging that in as the remote copy changes nothing.
        return toBytes("[]");
    }
}

std::optional<std::vector<Script>> decode(ByteView document) {
    try {
        Json value = json::parse(toString(document));
        if (!value.is_array()) return std::nullopt;
        std::vector<Script> scripts;
        scripts.reserve(value.size());
        for (const Json& element : value) scripts.push_back(readScript(element));
        return scripts;
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

// Example: local A at 1000 and B at 2000, remote B at 1500, C at 10 and A at 3000 give A at 3000,
// B at 2000, C at 10. Repeats differ by side: among local ones the first stays whatever its stamp,
// among remote ones a later stamp still replaces.
std::vector<Script> merge(const std::vector<Script>& local, const std::vector<Script>& remote) {
    // `held` is in the order of the result: local identifiers first, then new remote ones.
    std::vector<Script> held;
    held.reserve(local.size() + remote.size());
    std::unordered_map<Uuid, std::size_t> index;
    for (const auto& script : local)
        if (index.emplace(script.id, held.size()).second) held.push_back(script);  // first of repeats
    for (const auto& script : remote) {
        // The size before the push is the position the script will take. If the identifier is
        // already known, emplace changes nothing and `it` leads to the position held so far.
        auto [it, added] = index.emplace(script.id, held.size());
        if (added)
            held.push_back(script);
        else if (script.modifiedMilliseconds() > held[it->second].modifiedMilliseconds())
            held[it->second] = script;
    }
    return held;
}

std::vector<ScriptSlide> parseSlides(std::string_view text) {
    const auto lines = splitLines(text);
    // A single marker anywhere switches the whole text to marker mode, where blank lines no longer
    // divide slides but stay in their group. A hash counts only as the very first character of a
    // line, so an indented one is no marker.
    bool markers = false;
    for (const auto& line : lines)
        if (startsWithHash(line) || isSeparator(line)) markers = true;

    // Starts with one empty group so that back() is valid from the first line on. In marker mode
    // "Intro", "# One", "Hi", "---", "Bye" become the groups "Intro", "# One" with "Hi", and
    // "Bye".
    std::vector<std::vector<std::string>> groups(1);
    for (const auto& line : lines) {
        if (!markers) {
            if (isBlank(line)) {
                // Only the first of several blank lines opens a group; for the rest the last group
                // is still empty.
                if (!groups.back().empty()) groups.emplace_back();
            } else {
                groups.back().push_back(line);
            }
        } else if (isSeparator(line)) {
            // The separator itself joins no group. Two in a row leave an empty group, which
            // slideFromLines() later rejects.
            groups.emplace_back();
        } else {
            // A heading right after a separator finds an empty group and uses it instead of
            // opening another.
            if (startsWithHash(line) && !groups.back().empty()) groups.emplace_back();
            groups.back().push_back(line);
        }
    }

    std::vector<ScriptSlide> slides;
    for (const auto& group : groups)
        if (auto slide = slideFromLines(group)) slides.push_back(std::move(*slide));
    return slides;
}

std::optional<ScriptSlide> slideFromLines(const std::vector<std::string>& lines) {
    auto first = lines.begin();
    while (first != lines.end() && isBlank(*first)) ++first;
    if (first == lines.end()) return std::nullopt;

    ScriptSlide slide;
    // Only the first line that is not blank can be the title; without a hash there, the title
    // stays empty and that line belongs to the text.
    if (startsWithHash(*first)) {
        const std::string& heading = *first;
        const auto afterHashes = heading.find_first_not_of('#');
        // "## Plan #2" gives "Plan #2", as only the leading hashes go. A line of hashes alone
        // leaves the title empty but is still consumed, and the slide is still made.
        if (afterHashes != std::string::npos) slide.title = text::trimSpaces(std::string_view(heading).substr(afterHashes));
        ++first;
    }
    std::string body;
    for (auto it = first; it != lines.end(); ++it) {
        if (it != first) body.push_back('\n');
        body += *it;
    }
    // Trimming after the join removes blank lines around the text and keeps those between
    // paragraphs.
    slide.text = text::trimWhiteSpace(body);
    return slide;
}

}  // namespace tetherkit::ScriptSync
