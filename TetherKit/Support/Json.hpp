#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "TetherKit/Support/Bytes.hpp"

/// Checked reading and writing of JSON. Values from outside are read only through these
/// functions: nlohmann's own conversions truncate 2.5 to 2, wrap 70000 into a uint16 and write
/// NaN as null, all of which must fail here instead.
namespace tetherkit::json {

using Json = nlohmann::json;

/// A JSON value without the shape the reader expects (the message names the key where known).
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A value that has no JSON form: a floating value that is NaN or infinite.
class EncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Parses JSON text; a syntax error is a DecodeError.
Json parse(std::string_view text);

/// Compact JSON text. Every string in `value` must be valid UTF-8 (texts are repaired where
/// outside bytes become text); a broken one is a programming error reported as EncodeError.
std::string dump(const Json& value);

/// The value itself when it is an object, else DecodeError naming `what`.
const Json& object(const Json& value, std::string_view what = "value");

/// The member `key` of `object`; missing or null is a DecodeError.
const Json& required(const Json& object, std::string_view key);

/// The member `key` of `object`, or nullptr when it is missing or null.
const Json* optional(const Json& object, std::string_view key);

/// Whole number within T's range. Floating JSON numbers are accepted only when whole.
template <std::integral T>
    requires(!std::same_as<T, bool>)
T integer(const Json& value);

/// Any JSON number, as a double.
double number(const Json& value);
bool boolean(const Json& value);
std::string string(const Json& value);
/// Strict standard Base64 text.
Bytes bytes(const Json& value);

/// A string that is exactly one of `names`; gives the index as E.
template <class E, std::size_t N>
E enumeration(const Json& value, const std::array<std::string_view, N>& names) {
    if (!value.is_string()) throw DecodeError("expected an enumeration text");
    const auto& text = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == text) return static_cast<E>(i);
    throw DecodeError("unknown enumeration case '" + text + "'");
}

/// Checked JSON form of a double: EncodeError when it is NaN or infinite.
Json finite(double value);

/// Appends `value` to `out` as json::dump writes it (the shortest text that reads back as the
/// same value, with ".0" on whole numbers); EncodeError when it is NaN or infinite.
void appendNumber(std::string& out, double value);

/// Appends the JSON string of `text`, which must be valid UTF-8, escaped as json::dump escapes:
/// quotation mark, backslash and control characters, nothing else.
void appendString(std::string& out, std::string_view text);

/// Reads a typed member: `read<int64_t>(obj, "count")`. Missing or null fails.
template <class T>
T read(const Json& object, std::string_view key);

/// Reads an optional member: missing or null gives nullopt, anything else must have the type.
template <class T>
std::optional<T> readOptional(const Json& object, std::string_view key);

// ---- implementation of the templates ----

namespace detail {
[[noreturn]] void rangeError(std::string_view type);
[[noreturn]] void keyError(std::string_view key, const std::exception& cause);
}  // namespace detail

template <std::integral T>
    requires(!std::same_as<T, bool>)
T integer(const Json& value) {
    using Limits = std::numeric_limits<T>;
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(Limits::max())) detail::rangeError("integer");
        return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (v < 0 || static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(Limits::max()))
                detail::rangeError("integer");
        } else {
            if (v < static_cast<std::int64_t>(Limits::min()) || v > static_cast<std::int64_t>(Limits::max()))
                detail::rangeError("integer");
        }
        return static_cast<T>(v);
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        // Both bounds are exact doubles: min() is 0 or -2^n, and 2^digits is one past max().
        const double lower = static_cast<double>(Limits::min());
        const double upperExclusive = std::ldexp(1.0, Limits::digits);
        if (!std::isfinite(d) || std::trunc(d) != d || d < lower || d >= upperExclusive)
            detail::rangeError("integer");
        return static_cast<T>(d);
    }
    throw DecodeError("expected an integer");
}

template <class T>
T readValue(const Json& value) {
    if constexpr (std::same_as<T, bool>) return boolean(value);
    else if constexpr (std::integral<T>) return integer<T>(value);
    else if constexpr (std::same_as<T, double>) return number(value);
    else if constexpr (std::same_as<T, std::string>) return string(value);
    else if constexpr (std::same_as<T, Bytes>) return bytes(value);
    else static_assert(sizeof(T) == 0, "no checked reader for this type");
}

template <class T>
T read(const Json& object, std::string_view key) {
    const Json& member = required(object, key);
    try {
        return readValue<T>(member);
    } catch (const DecodeError& e) {
        detail::keyError(key, e);
    }
}

template <class T>
std::optional<T> readOptional(const Json& object, std::string_view key) {
    const Json* member = optional(object, key);
    if (!member) return std::nullopt;
    try {
        return readValue<T>(*member);
    } catch (const DecodeError& e) {
        detail::keyError(key, e);
    }
}

}  // namespace tetherkit::json
