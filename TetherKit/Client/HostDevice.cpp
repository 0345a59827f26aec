/*
 * Hashes devices and endpoints for unordered containers by folding each field's hash into one
 * seed. The fields must stay those that the defaulted `==` compares, so that equal values hash
 * equally.
 */
#include "TetherKit/Client/HostDevice.hpp"

namespace {

// The shifted seed makes order count: swapping the values of name and type normally gives another
// hash.
void combine(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

}  // namespace

std::size_t std::hash<tetherkit::HostDevice::Endpoint>::operator()(
    const tetherkit::HostDevice::Endpoint& endpoint) const noexcept {
    std::size_t seed = 0;
    const std::hash<std::string> text;
    combine(seed, text(endpoint.name));
    combine(seed, text(endpoint.type));
    combine(seed, text(endpoint.domain));
    combine(seed, std::hash<int>{}(endpoint.interfaceIndex));
    combine(seed, text(endpoint.hostName));
    combine(seed, text(endpoint.address));
    combine(seed, std::hash<std::uint16_t>{}(endpoint.port));
    return seed;
}

std::size_t std::hash<tetherkit::HostDevice>::operator()(const tetherkit::HostDevice& device) const noexcept {
    std::size_t seed = 0;
    combine(seed, std::hash<std::string>{}(device.name));
    combine(seed, std::hash<tetherkit::HostDevice::Endpoint>{}(device.endpoint));
    return seed;
}
