#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "TetherKit/Protocol/TextEnumeration.hpp"
#include "TetherKit/Support/Base64.hpp"
#include "TetherKit/Support/Bytes.hpp"
#include "TetherKit/Support/Json.hpp"
#include "TetherKit/Support/Text.hpp"

/// The one JSON codec of the protocol's values. Every payload type describes itself once, as an
/// ordered list of {key, member} fields (`static constexpr auto fields()`); encoding, decoding
/// and equality of every record, list, optional and tagged union follow from these lists:
///
/// - records are objects keyed by their field names; every key is written, optional members
///   only when present; when read, every key is required except optionals (missing or null
///   gives nothing) and unknown keys are ignored;
/// - text enumerations are their raw texts; bytes are strict standard Base64;
/// - a tagged union is an object with exactly one known key, the case name, whose value is the
///   object of the case's fields (empty for a case without fields);
/// - floating values compare numerically (0.0 == -0.0, NaN equals nothing), texts by canonical
///   equivalence, everything else by value, member by member in field order.
namespace tetherkit::wire {

using json::Json;

/// One field of a record: its JSON key and the member that holds it.
template <class Owner, class T>
struct Field {
    using Type = T;
    std::string_view key;
    T Owner::*member;
};

template <class Owner, class T>
constexpr Field<Owner, T> field(std::string_view key, T Owner::*member) {
    return {key, member};
}

/// A record: a plain aggregate whose `fields()` lists every data member in declaration order.
template <class T>
concept Record = requires { T::fields(); };

/// A tagged union: one of a fixed list of records (`Payload`, a std::variant), each of which
/// names its case (`static constexpr std::string_view caseName`).
template <class T>
concept Union = requires(const T& value) {
    typename T::Payload;
    { value.payload() } -> std::same_as<const typename T::Payload&>;
    { T::typeName } -> std::convertible_to<std::string_view>;
};

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T, class Variant>
struct IsAlternative : std::false_type {};
template <class T, class... Cases>
struct IsAlternative<T, std::variant<Cases...>> : std::bool_constant<(std::same_as<T, Cases> || ...)> {};

template <class>
inline constexpr bool unsupported = false;

/// Runs `read`, naming `key` in the error it may throw, so that a failure says where it is.
template <class F>
auto inKey(std::string_view key, F&& read) -> decltype(read()) {
    try {
        return read();
    } catch (const json::DecodeError& e) {
        throw json::DecodeError("key '" + std::string(key) + "': " + e.what());
    }
}

template <class F>
auto atIndex(std::size_t index, F&& read) -> decltype(read()) {
    try {
        return read();
    } catch (const json::DecodeError& e) {
        throw json::DecodeError("element " + std::to_string(index) + ": " + e.what());
    }
}

/// Every text that reaches the wire is valid UTF-8: texts are repaired where outside bytes
/// become text, and a text that slipped through is repaired here rather than making the JSON
/// writer fail and the whole message be lost.
inline Json encodeText(const std::string& value) {
    if (text::isValidUTF8(value)) return Json(value);
    return Json(text::repairUTF8(value));
}

}  // namespace detail

template <class T, class Variant>
concept Alternative = detail::IsAlternative<T, Variant>::value;

/// The JSON keys of a record, in field order.
template <Record T>
inline constexpr auto keysOf = std::apply(
    [](const auto&... fields) { return std::array<std::string_view, sizeof...(fields)>{fields.key...}; },
    T::fields());

/// The case names of a tagged union's payload variant, with a lookup by text and each case's
/// payload keys.
template <class Payload>
struct CaseTable {
    static constexpr std::size_t size = std::variant_size_v<Payload>;

    static constexpr std::array<std::string_view, size> names = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<std::string_view, size>{std::variant_alternative_t<I, Payload>::caseName...};
    }(std::make_index_sequence<size>{});

    static constexpr std::array<std::span<const std::string_view>, size> keys =
        []<std::size_t... I>(std::index_sequence<I...>) {
            return std::array<std::span<const std::string_view>, size>{
                std::span<const std::string_view>(keysOf<std::variant_alternative_t<I, Payload>>)...};
        }(std::make_index_sequence<size>{});

    static constexpr auto sorted = [] {
        std::array<std::pair<std::string_view, std::size_t>, size> table{};
        for (std::size_t i = 0; i < size; ++i) table[i] = {names[i], i};
        std::sort(table.begin(), table.end());
        return table;
    }();

    static constexpr bool unique = [] {
        for (std::size_t i = 1; i < size; ++i)
            if (sorted[i - 1].first == sorted[i].first) return false;
        return true;
    }();
    static_assert(unique, "two cases share a name");

    static std::optional<std::size_t> exactly(std::string_view text) {
        auto it = std::lower_bound(sorted.begin(), sorted.end(), text,
                                   [](const auto& entry, std::string_view t) { return entry.first < t; });
        if (it != sorted.end() && it->first == text) return it->second;
        return std::nullopt;
    }

    /// The case named `text`, matched like any text: by canonical equivalence. The names are
    /// ASCII, so only a text with other characters can need composing first (a KELVIN SIGN is
    /// canonically a "K").
    static std::optional<std::size_t> find(std::string_view text) {
        if (auto index = exactly(text)) return index;
        if (std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            return std::nullopt;
        return exactly(text::nfc(text));
    }

    /// The key of case `index` that `text` names (by canonical equivalence), or nothing.
    static std::optional<std::string_view> findKey(std::size_t index, std::string_view text) {
        for (std::string_view key : keys[index])
            if (text::canonicallyEqual(key, text)) return key;
        return std::nullopt;
    }
};

// ---- encoding ----

template <class T>
Json encode(const T& value);

template <class Owner, class Member>
void encodeField(Json& object, const Owner& owner, const Field<Owner, Member>& descriptor) {
    const Member& member = owner.*(descriptor.member);
    if constexpr (detail::IsOptional<Member>::value) {
        if (member) object.emplace(std::string(descriptor.key), encode(*member));  // absent: no member at all
    } else {
        object.emplace(std::string(descriptor.key), encode(member));
    }
}

template <Record T>
Json encodeRecord(const T& value) {
    Json object = Json::object();
    std::apply([&](const auto&... fields) { (encodeField(object, value, fields), ...); }, T::fields());
    return object;
}

template <Union U>
Json encodeUnion(const U& value) {
    return std::visit(
        [](const auto& alternative) {
            using Case = std::remove_cvref_t<decltype(alternative)>;
            Json object = Json::object();
            object.emplace(std::string(Case::caseName), encodeRecord(alternative));
            return object;
        },
        value.payload());
}

/// The JSON form of a protocol value. Throws json::EncodeError when a floating value is NaN or
/// infinite; nothing partial is ever returned.
template <class T>
Json encode(const T& value) {
    if constexpr (std::same_as<T, double>) {
        return json::finite(value);
    } else if constexpr (std::same_as<T, bool>) {
        return Json(value);
    } else if constexpr (std::integral<T>) {
        return Json(value);
    } else if constexpr (std::same_as<T, std::string>) {
        return detail::encodeText(value);
    } else if constexpr (std::same_as<T, Bytes>) {
        return Json(base64::encode(value));
    } else if constexpr (TextEnumeration<T>) {
        return Json(std::string(rawValue(value)));
    } else if constexpr (detail::IsVector<T>::value) {
        Json array = Json::array();
        auto& elements = array.template get_ref<Json::array_t&>();
        elements.reserve(value.size());
        for (const auto& element : value) elements.push_back(encode(element));
        return array;
    } else if constexpr (Record<T>) {
        return encodeRecord(value);
    } else if constexpr (Union<T>) {
        return encodeUnion(value);
    } else {
        static_assert(detail::unsupported<T>, "no JSON form for this type");
    }
}

// ---- decoding ----

template <class T>
T decode(const Json& value);

template <class Member>
Member decodeMember(const Json& object, std::string_view key) {
    if constexpr (detail::IsOptional<Member>::value) {
        const Json* member = json::optional(object, key);
        if (!member) return std::nullopt;
        return detail::inKey(key, [&] { return decode<typename Member::value_type>(*member); });
    } else {
        const Json& member = json::required(object, key);
        return detail::inKey(key, [&] { return decode<Member>(member); });
    }
}

namespace detail {

/// Keys are matched as text by canonical equivalence. Only three ASCII characters have another,
/// non-ASCII spelling ("K", ";" and "`"); a record whose keys avoid them can find its members by
/// their exact bytes, which is what decoding does.
template <std::size_t N>
constexpr bool exactLookupSuffices(const std::array<std::string_view, N>& keys) {
    for (std::string_view key : keys)
        if (key.find_first_of("K;`") != std::string_view::npos) return false;
    return true;
}

}  // namespace detail

template <Record T>
T decodeRecord(const Json& value) {
    static_assert(detail::exactLookupSuffices(keysOf<T>), "a key needs lookup by canonical equivalence");
    const Json& object = json::object(value, "a record");
    // Braced initialisation reads the fields in order; fields() lists every member in order.
    return std::apply(
        [&](const auto&... fields) {
            return T{decodeMember<typename std::remove_cvref_t<decltype(fields)>::Type>(object, fields.key)...};
        },
        T::fields());
}

namespace detail {

template <Union U, std::size_t I>
U decodeCase(const Json& payload) {
    using Case = std::variant_alternative_t<I, typename U::Payload>;
    return U(inKey(Case::caseName, [&] { return decodeRecord<Case>(payload); }));
}

template <Union U, std::size_t... I>
U decodeCaseAt(std::size_t index, const Json& payload, std::index_sequence<I...>) {
    using Decoder = U (*)(const Json&);
    static constexpr Decoder decoders[] = {&decodeCase<U, I>...};
    return decoders[index](payload);
}

}  // namespace detail

/// The description of a tagged union's object that holds no known case name, or several.
inline constexpr std::string_view invalidNumberOfKeys = "Invalid number of keys found, expected one.";

template <Union U>
U decodeUnion(const Json& value) {
    using Table = CaseTable<typename U::Payload>;
    if (!value.is_object()) throw json::DecodeError("expected an object for " + std::string(U::typeName));
    std::size_t count = 0;
    std::size_t index = 0;
    const Json* payload = nullptr;
    for (auto it = value.begin(); it != value.end(); ++it) {
        auto found = Table::find(it.key());
        if (!found) continue;
        if (++count > 1) break;
        index = *found;
        payload = &it.value();
    }
    if (count != 1) throw json::DecodeError(std::string(invalidNumberOfKeys));
    return detail::decodeCaseAt<U>(index, *payload, std::make_index_sequence<Table::size>{});
}

/// Reads a protocol value from its JSON form; json::DecodeError on any mismatch.
template <class T>
T decode(const Json& value) {
    if constexpr (std::same_as<T, double>) {
        double number = json::number(value);
        // A parsed JSON number is always finite; a value built in memory might not be, and
        // accepting it would give a message that cannot be encoded again.
        if (!std::isfinite(number)) throw json::DecodeError("expected a finite number");
        return number;
    } else if constexpr (std::same_as<T, bool>) {
        return json::boolean(value);
    } else if constexpr (std::integral<T>) {
        return json::integer<T>(value);
    } else if constexpr (std::same_as<T, std::string>) {
        return json::string(value);
    } else if constexpr (std::same_as<T, Bytes>) {
        return json::bytes(value);
    } else if constexpr (TextEnumeration<T>) {
        return json::enumeration<T>(value, RawValues<T>::texts);
    } else if constexpr (detail::IsVector<T>::value) {
        if (!value.is_array()) throw json::DecodeError("expected an array");
        T result;
        result.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i)
            result.push_back(detail::atIndex(i, [&] { return decode<typename T::value_type>(value[i]); }));
        return result;
    } else if constexpr (Record<T>) {
        return decodeRecord<T>(value);
    } else if constexpr (Union<T>) {
        return decodeUnion<T>(value);
    } else {
        static_assert(detail::unsupported<T>, "no JSON form for this type");
    }
}

// ---- equality ----

/// Equality of protocol values: member-wise in field order, floating values numerically, texts
/// by canonical equivalence, two absent optionals equal.
template <class T>
bool equal(const T& a, const T& b) {
    if constexpr (std::same_as<T, std::string>) {
        return text::canonicallyEqual(a, b);
    } else if constexpr (std::same_as<T, Bytes>) {
        return a == b;
    } else if constexpr (detail::IsVector<T>::value) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!equal(a[i], b[i])) return false;
        return true;
    } else if constexpr (detail::IsOptional<T>::value) {
        if (!a || !b) return !a && !b;
        return equal(*a, *b);
    } else if constexpr (Record<T>) {
        return std::apply([&](const auto&... fields) { return (equal(a.*(fields.member), b.*(fields.member)) && ...); },
                          T::fields());
    } else if constexpr (Union<T>) {
        const auto& left = a.payload();
        const auto& right = b.payload();
        if (left.index() != right.index()) return false;
        return std::visit(
            [&](const auto& alternative) {
                using Case = std::remove_cvref_t<decltype(alternative)>;
                return equal(alternative, *std::get_if<Case>(&right));
            },
            left);
    } else if constexpr (std::same_as<T, double> || std::integral<T> || std::is_enum_v<T>) {
        return a == b;  // IEEE 754 for doubles: 0.0 == -0.0, NaN unequal to everything
    } else {
        static_assert(detail::unsupported<T>, "no equality for this type");
    }
}

}  // namespace tetherkit::wire
