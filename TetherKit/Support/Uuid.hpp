#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tetherkit {

/// A 128-bit identifier. Written as five groups of 8, 4, 4, 4 and 12 hexadecimal digits in
/// upper case; read in either case.
class Uuid {
public:
    /// The all-zero identifier (never produced by `random`).
    Uuid() = default;
    explicit Uuid(const std::array<std::byte, 16>& bytes) : bytes_(bytes) {}

    /// A fresh random identifier (version 4, variant 10) from the secure random source.
    static Uuid random();

    /// The identifier written in `text`, or nullopt unless it is exactly 36 characters of
    /// hexadecimal digits with "-" at positions 8, 13, 18 and 23.
    static std::optional<Uuid> parse(std::string_view text);

    /// Upper-case text, 36 characters.
    std::string text() const;

    const std::array<std::byte, 16>& bytes() const { return bytes_; }

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::byte, 16> bytes_{};
};

/// A fresh random identifier's text: `Uuid::random().text()`.
std::string makeUUIDString();

}  // namespace tetherkit

template <>
struct std::hash<tetherkit::Uuid> {
    std::size_t operator()(const tetherkit::Uuid& id) const noexcept {
        // The bytes are random already: fold them.
        std::size_t h = 0;
        for (auto b : id.bytes()) h = h * 131 + static_cast<std::size_t>(b);
        return h;
    }
};
