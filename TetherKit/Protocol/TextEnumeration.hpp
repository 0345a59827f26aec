#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

namespace tetherkit {

/// The raw texts of a closed enumeration that travels as text, in declaration order (the
/// enumerator with value i has the text `texts[i]`). Specialised next to each enumeration with
/// `static constexpr std::array<std::string_view, N> texts` and `static constexpr bool enumerable`
/// (whether the type offers `allCases`).
template <class E>
struct RawValues;

template <class E>
concept TextEnumeration = std::is_enum_v<E> && requires {
    { RawValues<E>::texts.size() } -> std::convertible_to<std::size_t>;
    { RawValues<E>::enumerable } -> std::convertible_to<bool>;
};

/// The case's text, as it travels on the wire.
template <TextEnumeration E>
constexpr std::string_view rawValue(E value) {
    return RawValues<E>::texts[static_cast<std::size_t>(value)];
}

/// The case whose text is exactly `text` (case-sensitive, no trimming), or nothing.
template <TextEnumeration E>
constexpr std::optional<E> fromRawValue(std::string_view text) {
    const auto& texts = RawValues<E>::texts;
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (texts[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

/// Every case in declaration order, for the enumerations that offer the list.
template <TextEnumeration E>
    requires(RawValues<E>::enumerable)
inline constexpr auto allCases = [] {
    std::array<E, RawValues<E>::texts.size()> cases{};
    for (std::size_t i = 0; i < cases.size(); ++i) cases[i] = static_cast<E>(i);
    return cases;
}();

}  // namespace tetherkit
