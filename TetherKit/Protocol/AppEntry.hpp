#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <tuple>

#include "TetherKit/Protocol/Wire.hpp"

namespace tetherkit {

/// One installed application in the list the computer sends to the phone.
struct AppEntry {
    /// The application's display name.
    std::string name;
    /// The identifier the phone uses to open it.
    std::string bundleID;

    /// The identity of an entry is its bundle identifier.
    const std::string& id() const noexcept { return bundleID; }

    static constexpr auto fields() {
        return std::tuple{wire::field("name", &AppEntry::name), wire::field("bundleID", &AppEntry::bundleID)};
    }
    /// Both the name and the bundle identifier must be equal.
    friend bool operator==(const AppEntry& a, const AppEntry& b) { return wire::equal(a, b); }
};

}  // namespace tetherkit

/// Hashes the name, then the bundle identifier; canonically equivalent texts hash alike, as
/// they compare equal.
template <>
struct std::hash<tetherkit::AppEntry> {
    std::size_t operator()(const tetherkit::AppEntry& entry) const;
};
