#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "TetherKit/Protocol/TextEnumeration.hpp"
#include "TetherKit/Protocol/Wire.hpp"
#include "TetherKit/Support/Base64.hpp"
#include "TetherKit/Support/Bytes.hpp"
#include "TetherKit/Support/Json.hpp"
#include "TetherKit/Support/JsonTape.hpp"
#include "TetherKit/Support/Text.hpp"

/// The protocol's values straight to JSON text and back, without building a json::Json on the
/// way: the road of every message through the secure channel, where a picture's bytes are most
/// of the text. Both directions follow the same field lists as Wire.hpp and give exactly what it
/// gives:
///
/// - writing produces the very text that json::dump(wire::encode(value)) produces (members in
///   the order of their keys, numbers spelled alike), and bytes are written as base64 straight
///   into the text, which never needs escaping;
/// - reading accepts exactly what wire::decode<T>(json::parse(text)) accepts, with the same
///   result. It reads through a json::Tape; whenever the tape or a value's check says no, it
///   gives up (`GiveUp`) and the caller runs the reference path, so every failure carries the
///   reference path's own error text and no rule is written twice for the failing side.
namespace tetherkit::wire::jsontext {

// ---- writing ----

namespace detail {

/// Record members are written in the order of their keys, as json::Json keeps them.
template <Record T>
inline constexpr auto memberOrder = [] {
    constexpr auto keys = keysOf<T>;
    std::array<std::size_t, keys.size()> order{};
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return order;
}();

/// Keys and case names are written as they stand: none may need escaping.
constexpr bool plainKey(std::string_view key) {
    for (char c : key)
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

template <Record T>
inline constexpr bool plainKeys = [] {
    for (std::string_view key : keysOf<T>)
        if (!plainKey(key)) return false;
    return true;
}();

inline void appendKey(std::string& out, std::string_view key) {
    out.push_back('"');
    out.append(key);
    out.append("\":", 2);
}

}  // namespace detail

/// Room the text of `value` will take, to reserve it once: exact for bytes, which dominate,
/// and a small over-estimate for everything else.
template <class T>
std::size_t sizeHint(const T& value) {
    if constexpr (std::same_as<T, Bytes>) {
        return (value.size() + 2) / 3 * 4 + 2;
    } else if constexpr (std::same_as<T, std::string>) {
        return value.size() + 2;
    } else if constexpr (wire::detail::IsVector<T>::value) {
        std::size_t size = 2 + value.size();
        for (const auto& element : value) size += sizeHint(element);
        return size;
    } else if constexpr (wire::detail::IsOptional<T>::value) {
        return value ? sizeHint(*value) : 0;
    } else if constexpr (Record<T>) {
        return std::apply(
            [&](const auto&... fields) {
                return (std::size_t{2} + ... + (fields.key.size() + 4 + sizeHint(value.*(fields.member))));
            },
            T::fields());
    } else if constexpr (Union<T>) {
        return std::visit(
            [](const auto& alternative) {
                using Case = std::remove_cvref_t<decltype(alternative)>;
                return Case::caseName.size() + 5 + sizeHint(alternative);
            },
            value.payload());
    } else {
        return 24;  // a number, a Boolean or an enumeration's text
    }
}

template <class T>
void write(std::string& out, const T& value);

template <class Owner, class Member>
void writeField(std::string& out, const Owner& owner, const Field<Owner, Member>& descriptor, bool& first) {
    const Member& member = owner.*(descriptor.member);
    if constexpr (wire::detail::IsOptional<Member>::value) {
        if (!member) return;  // absent: no member at all
    }
    if (!first) out.push_back(',');
    first = false;
    detail::appendKey(out, descriptor.key);
    if constexpr (wire::detail::IsOptional<Member>::value) {
        write(out, *member);
    } else {
        write(out, member);
    }
}

template <Record T>
void writeRecord(std::string& out, const T& value) {
    static_assert(detail::plainKeys<T>, "a key would need escaping");
    static constexpr auto fields = T::fields();
    out.push_back('{');
    bool first = true;
    [&]<std::size_t... K>(std::index_sequence<K...>) {
        (writeField(out, value, std::get<detail::memberOrder<T>[K]>(fields), first), ...);
    }(std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>>{});
    out.push_back('}');
}

/// Appends the JSON text of a protocol value to `out`. Throws json::EncodeError when a floating
/// value is NaN or infinite; `out` then holds a partial text, which callers discard.
template <class T>
void write(std::string& out, const T& value) {
    if constexpr (std::same_as<T, double>) {
        json::appendNumber(out, value);
    } else if constexpr (std::same_as<T, bool>) {
        if (value) out.append("true", 4);
        else out.append("false", 5);
    } else if constexpr (std::integral<T>) {
        char buffer[24];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        out.append(buffer, result.ptr);
    } else if constexpr (std::same_as<T, std::string>) {
        // As in Wire.hpp: a text that is not valid UTF-8 leaves repaired rather than failing.
        if (tetherkit::text::isValidUTF8(value)) json::appendString(out, value);
        else json::appendString(out, tetherkit::text::repairUTF8(value));
    } else if constexpr (std::same_as<T, Bytes>) {
        out.push_back('"');
        base64::appendEncoded(out, value);
        out.push_back('"');
    } else if constexpr (TextEnumeration<T>) {
        json::appendString(out, rawValue(value));
    } else if constexpr (wire::detail::IsVector<T>::value) {
        out.push_back('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first) out.push_back(',');
            first = false;
            write(out, element);
        }
        out.push_back(']');
    } else if constexpr (Record<T>) {
        writeRecord(out, value);
    } else if constexpr (Union<T>) {
        std::visit(
            [&](const auto& alternative) {
                using Case = std::remove_cvref_t<decltype(alternative)>;
                static_assert(detail::plainKey(Case::caseName), "a case name would need escaping");
                out.push_back('{');
                detail::appendKey(out, Case::caseName);
                writeRecord(out, alternative);
                out.push_back('}');
            },
            value.payload());
    } else {
        static_assert(wire::detail::unsupported<T>, "no JSON form for this type");
    }
}

/// The JSON text of a protocol value, the same as json::dump(wire::encode(value)).
template <class T>
std::string encode(const T& value) {
    std::string out;
    out.reserve(sizeHint(value));
    write(out, value);
    return out;
}

// ---- reading ----

/// Thrown inside the reader when it does not take a value; the reference path decides instead.
struct GiveUp {};

[[noreturn]] inline void giveUp() { throw GiveUp{}; }

template <class T>
T read(const json::Tape& tape, std::uint32_t at);

template <class Member>
Member readMember(const json::Tape& tape, std::uint32_t object, std::string_view key) {
    // Missing and null are alike: absent for an optional, a failure for anything else.
    auto at = tape.member(object, key);
    if (at && tape[*at].kind == json::Tape::Kind::null) at.reset();
    if constexpr (wire::detail::IsOptional<Member>::value) {
        if (!at) return std::nullopt;
        return read<typename Member::value_type>(tape, *at);
    } else {
        if (!at) giveUp();
        return read<Member>(tape, *at);
    }
}

template <Record T>
T readRecord(const json::Tape& tape, std::uint32_t at) {
    if (tape[at].kind != json::Tape::Kind::object) giveUp();
    return std::apply(
        [&](const auto&... fields) {
            return T{readMember<typename std::remove_cvref_t<decltype(fields)>::Type>(tape, at, fields.key)...};
        },
        T::fields());
}

namespace detail {

template <Union U, std::size_t I>
U readCase(const json::Tape& tape, std::uint32_t at) {
    return U(readRecord<std::variant_alternative_t<I, typename U::Payload>>(tape, at));
}

template <Union U, std::size_t... I>
U readCaseAt(std::size_t index, const json::Tape& tape, std::uint32_t at, std::index_sequence<I...>) {
    using Reader = U (*)(const json::Tape&, std::uint32_t);
    static constexpr Reader readers[] = {&readCase<U, I>...};
    return readers[index](tape, at);
}

}  // namespace detail

/// One known case name among the object's keys, as Wire.hpp counts them: a key repeated in the
/// text is one member (its last value), two different keys naming cases are two.
template <Union U>
U readUnion(const json::Tape& tape, std::uint32_t at) {
    using Table = CaseTable<typename U::Payload>;
    if (tape[at].kind != json::Tape::Kind::object) giveUp();
    std::optional<std::size_t> found;
    std::string_view foundKey;
    std::uint32_t payload = 0;
    const std::uint32_t end = tape[at].end;
    for (std::uint32_t key = at + 1; key < end; key = tape[key + 1].end) {
        std::string_view name = tape.string(key);
        auto index = Table::find(name);
        if (!index) continue;
        if (found && name != foundKey) giveUp();
        found = index;
        foundKey = name;
        payload = key + 1;
    }
    if (!found) giveUp();
    return detail::readCaseAt<U>(*found, tape, payload, std::make_index_sequence<Table::size>{});
}

/// Reads a protocol value from the tape's value at `at`, with the checks of wire::decode and
/// json::integer; GiveUp wherever one of them would fail.
template <class T>
T read(const json::Tape& tape, std::uint32_t at) {
    using Kind = json::Tape::Kind;
    const json::Tape::Value& value = tape[at];
    if constexpr (std::same_as<T, double>) {
        switch (value.kind) {
            case Kind::unsignedInteger: return static_cast<double>(value.unsignedInteger);
            case Kind::integer: return static_cast<double>(value.integer);
            case Kind::floating: return value.floating;  // the tape holds finite values only
            default: giveUp();
        }
    } else if constexpr (std::same_as<T, bool>) {
        if (value.kind != Kind::boolean) giveUp();
        return value.boolean;
    } else if constexpr (std::integral<T>) {
        using Limits = std::numeric_limits<T>;
        if (value.kind == Kind::unsignedInteger) {
            if (value.unsignedInteger > static_cast<std::uint64_t>(Limits::max())) giveUp();
            return static_cast<T>(value.unsignedInteger);
        }
        if (value.kind == Kind::integer) {
            const std::int64_t v = value.integer;
            if constexpr (std::is_unsigned_v<T>) {
                if (v < 0 || static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(Limits::max())) giveUp();
            } else {
                if (v < static_cast<std::int64_t>(Limits::min()) || v > static_cast<std::int64_t>(Limits::max()))
                    giveUp();
            }
            return static_cast<T>(v);
        }
        if (value.kind == Kind::floating) {
            const double d = value.floating;
            const double lower = static_cast<double>(Limits::min());
            const double upperExclusive = std::ldexp(1.0, Limits::digits);
            if (!std::isfinite(d) || std::trunc(d) != d || d < lower || d >= upperExclusive) giveUp();
            return static_cast<T>(d);
        }
        giveUp();
    } else if constexpr (std::same_as<T, std::string>) {
        if (value.kind != Kind::string) giveUp();
        return std::string(tape.string(at));
    } else if constexpr (std::same_as<T, Bytes>) {
        if (value.kind != Kind::string) giveUp();
        auto bytes = base64::decode(tape.string(at));
        if (!bytes) giveUp();
        return std::move(*bytes);
    } else if constexpr (TextEnumeration<T>) {
        if (value.kind != Kind::string) giveUp();
        auto found = fromRawValue<T>(tape.string(at));
        if (!found) giveUp();
        return *found;
    } else if constexpr (wire::detail::IsVector<T>::value) {
        if (value.kind != Kind::array) giveUp();
        T result;
        for (std::uint32_t element = at + 1; element < value.end; element = tape[element].end)
            result.push_back(read<typename T::value_type>(tape, element));
        return result;
    } else if constexpr (Record<T>) {
        return readRecord<T>(tape, at);
    } else if constexpr (Union<T>) {
        return readUnion<T>(tape, at);
    } else {
        static_assert(wire::detail::unsupported<T>, "no JSON form for this type");
    }
}

}  // namespace tetherkit::wire::jsontext
