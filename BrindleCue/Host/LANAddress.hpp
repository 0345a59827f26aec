#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brindlecue {

/// One entry of the system's interface address list, reduced to what the choice needs.
struct InterfaceAddress {
    std::string name;
    bool up = false;
    bool running = false;
    bool loopback = false;
    bool ipv4 = false;
    /// The numeric host text of the address; none when the entry has no address or the
    /// conversion failed.
    std::optional<std::string> address;
};

/// The interface that carries the default IPv4 route, read from the text of /proc/net/route:
/// destination and mask 0, the route up; the lowest metric wins, then the earliest line.
std::optional<std::string> defaultRouteInterface(std::string_view procNetRoute);

/// Whether the interface never carries the address phones should use: containers, virtual
/// machines' bridges, virtual Ethernet pairs and VPN tunnels.
bool isSkippedInterface(std::string_view name);

/// Preference class of an interface name, best first: the default route's interface, en0, en1,
/// other wired and Wi-Fi names (en*, eth*, wl*), any other name, then bridge*, utun*, awdl*, llw*.
int interfacePreference(std::string_view name, std::optional<std::string_view> defaultRoute);

/// Picks the address phones on the local network can reach from an interface list, in its order:
/// up, running, not loopback, IPv4, not link-local (169.254.*) and not 127.*; the lowest
/// preference class wins, the earliest entry within a class.
std::optional<std::string> chooseLANAddress(std::span<const InterfaceAddress> list,
                                            std::optional<std::string_view> defaultRoute);

/// The computer's IPv4 address on the local network as dotted-decimal text, or none.
std::optional<std::string> localIPv4Address();

}  // namespace brindlecue
