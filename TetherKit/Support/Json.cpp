/*
 * Turns nlohmann's lenient JSON access into checked access that throws DecodeError on reading and
 * EncodeError on writing. Readers look up a member through optional, directly or by way of
 * required, and then pass it to a converter that tests the JSON type before taking the value. The
 * append functions write straight into a caller's string, without building a Json value first.
 */
#include "TetherKit/Support/Json.hpp"

#include <cmath>

#include "TetherKit/Support/Base64.hpp"

namespace tetherkit::json {

namespace detail {
void rangeError(std::string_view type) {
    throw DecodeError("expected a whole number within the range of the " + std::string(type));
}
// Wraps the converter's message for the read templates, giving for example "key 'count': expected
// an integer".
void keyError(std::string_view key, const std::exception& cause) {
    throw DecodeError("key '" + std::string(key) + "': " + cause.what());
}
}  // namespace detail

Json parse(std::string_view text) {
    // With exceptions switched off, the parser marks a syntax error by returning a discarded
    // value, which must not reach a caller.
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) throw DecodeError("not valid JSON");
    return value;
}

std::string dump(const Json& value) {
    try {
        return value.dump();
    } catch (const Json::type_error& e) {
        throw EncodeError(e.what());
    }
}

const Json& object(const Json& value, std::string_view what) {
    if (!value.is_object()) throw DecodeError("expected an object for " + std::string(what));
    return value;
}

const Json& required(const Json& object, std::string_view key) {
    const Json* member = optional(object, key);
    if (!member) throw DecodeError("missing key '" + std::string(key) + "'");
    return *member;
}

const Json* optional(const Json& object, std::string_view key) {
    if (!object.is_object()) throw DecodeError("expected an object");
    auto it = object.find(key);
    // Null counts as missing here, so required rejects it too.
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

double number(const Json& value) {
    if (!value.is_number()) throw DecodeError("expected a number");
    // An integer beyond 2^53 in magnitude may be rounded here.
    return value.get<double>();
}

bool boolean(const Json& value) {
    if (!value.is_boolean()) throw DecodeError("expected true or false");
    return value.get<bool>();
}

std::string string(const Json& value) {
    if (!value.is_string()) throw DecodeError("expected a string");
    return value.get<std::string>();
}

Bytes bytes(const Json& value) {
    if (!value.is_string()) throw DecodeError("expected Base64 text");
    auto decoded = base64::decode(value.get_ref<const std::string&>());
    if (!decoded) throw DecodeError("invalid Base64 text");
    return std::move(*decoded);
}

namespace {
constexpr const char* notFinite = "a floating value that is not finite has no JSON form";
}  // namespace

Json finite(double value) {
    if (!std::isfinite(value)) throw EncodeError(notFinite);
    return Json(value);
}

void appendNumber(std::string& out, double value) {
    if (!std::isfinite(value)) throw EncodeError(notFinite);
    char buffer[64];
    // The result has no terminating zero, so the returned end is what bounds the append.
    char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

void appendString(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The unsigned cast above matters: UTF-8 bytes from 0x80 up would be negative as signed
        // char and be escaped as control characters.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        out.push_back('\\');
        switch (c) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '\b': out.push_back('b'); break;
            case '\f': out.push_back('f'); break;
            case '\n': out.push_back('n'); break;
            case '\r': out.push_back('r'); break;
            case '\t': out.push_back('t'); break;
            default:
                out.append("u00", 3);
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

}  // namespace tetherkit::json
