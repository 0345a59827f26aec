#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tetherkit {

/// One Mac found on the local network: its DNS-SD instance name and where it was found.
/// Identified by `name` (the same Mac seen on two interfaces is two devices with one identity);
/// equal when name and endpoint are equal.
struct HostDevice {
    /// The DNS-SD service as the browser reported it, resolved to an address: handed unchanged to
    /// the client connection.
    struct Endpoint {
        /// Service instance name, type ("_pocketsteer._tcp") and domain ("local").
        std::string name;
        std::string type;
        std::string domain;
        /// The network interface it was seen on; also the scope of an IPv6 link-local address.
        int interfaceIndex = 0;
        /// The target host and its numeric address (IPv4 or IPv6), and the service's port.
        std::string hostName;
        std::string address;
        std::uint16_t port = 0;
        friend bool operator==(const Endpoint&, const Endpoint&) = default;
    };

    std::string name;
    Endpoint endpoint;

    const std::string& id() const { return name; }
    friend bool operator==(const HostDevice&, const HostDevice&) = default;
};

}  // namespace tetherkit

template <>
struct std::hash<tetherkit::HostDevice::Endpoint> {
    std::size_t operator()(const tetherkit::HostDevice::Endpoint& endpoint) const noexcept;
};

/// Combines the name, then the endpoint.
template <>
struct std::hash<tetherkit::HostDevice> {
    std::size_t operator()(const tetherkit::HostDevice& device) const noexcept;
};
