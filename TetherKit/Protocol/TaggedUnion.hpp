#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "TetherKit/Protocol/Wire.hpp"

namespace tetherkit {

/// What every tagged union of the protocol offers on top of its own `Payload` variant:
/// asking for a case, reading it, visiting, and the table of case names and payload keys.
///
/// `Derived` declares `using Payload = std::variant<...>` (one record per case, in declaration
/// order, each with `static constexpr std::string_view caseName`), `const Payload& payload() const`,
/// `static constexpr std::string_view typeName`, its `enum class Case` in the same order and
/// `Case kind() const`.
template <class Derived>
class TaggedUnion {
public:
    /// Whether the value holds case `T`.
    template <class T>
    bool is() const noexcept {
        return std::holds_alternative<T>(self().payload());
    }

    /// The payload of case `T`, or nullptr when the value holds another case.
    template <class T>
    const T* getIf() const noexcept {
        return std::get_if<T>(&self().payload());
    }

    /// Position of the case in declaration order.
    std::size_t index() const noexcept { return self().payload().index(); }

    template <class Visitor>
    decltype(auto) visit(Visitor&& visitor) const {
        return std::visit(std::forward<Visitor>(visitor), self().payload());
    }

    /// The case names in declaration order.
    static std::span<const std::string_view> caseNames() { return TableOf<>::names; }

    /// The position of the case named `text` (canonical equivalence, case-sensitive), or nothing.
    static std::optional<std::size_t> caseIndex(std::string_view text) { return TableOf<>::find(text); }

    /// The JSON keys of case `index`'s payload, in field order.
    static std::span<const std::string_view> payloadKeysAt(std::size_t index) { return TableOf<>::keys.at(index); }

    /// The payload key of case `index` that `text` names, or nothing for any other text.
    static std::optional<std::string_view> payloadKeyAt(std::size_t index, std::string_view text) {
        return TableOf<>::findKey(index, text);
    }

protected:
    TaggedUnion() = default;
    ~TaggedUnion() = default;
    TaggedUnion(const TaggedUnion&) = default;
    TaggedUnion(TaggedUnion&&) = default;
    TaggedUnion& operator=(const TaggedUnion&) = default;
    TaggedUnion& operator=(TaggedUnion&&) = default;

private:
    // An alias template, so that it is only formed inside function bodies, where Derived is
    // complete.
    template <class D = Derived>
    using TableOf = wire::CaseTable<typename D::Payload>;

    const Derived& self() const noexcept { return static_cast<const Derived&>(*this); }
};

}  // namespace tetherkit
