/*
 * Builds the audience routes' JSON answers, with refusals and plain successes both going through
 * jsonAnswer, and reads request bodies into objects.
 */
#include "BrindleCue/Audience/AudienceJSON.hpp"

#include "TetherKit/Support/Json.hpp"

namespace brindlecue {

AudienceHTTPResponse jsonAnswer(int status, const Json& object) {
    std::string body;
    try {
        body = tetherkit::json::dump(object);
    } catch (const std::exception&) {
        body = "{}";
    }
    return AudienceHTTPResponse(status, "application/json; charset=utf-8", std::move(body));
}

AudienceHTTPResponse refusalAnswer(int status, std::string_view word) {
    return jsonAnswer(status, Json{{"error", word}});
}

AudienceHTTPResponse okAnswer() { return jsonAnswer(200, Json{{"ok", true}}); }

std::optional<Json> parseJSONObject(std::string_view body) {
    if (body.empty()) return std::nullopt;
    // The false argument turns exceptions off, so malformed text comes back as a discarded value
    // instead of throwing.
    auto value = Json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

}  // namespace brindlecue
