#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

#include "BrindleCue/Audience/Http/AudienceHTTP.hpp"

namespace brindlecue {

using Json = nlohmann::json;

/// The form of every JSON answer of the audience routes: the object, compact, as UTF-8 with
/// content type "application/json; charset=utf-8"; "{}" when it cannot be written.
AudienceHTTPResponse jsonAnswer(int status, const Json& object);
/// {"error": word}
AudienceHTTPResponse refusalAnswer(int status, std::string_view word);
/// {"ok": true}
AudienceHTTPResponse okAnswer();

/// A request body as a JSON object; none when it is empty, not JSON or not an object.
std::optional<Json> parseJSONObject(std::string_view body);

}  // namespace brindlecue
