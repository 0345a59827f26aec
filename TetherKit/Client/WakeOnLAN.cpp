/*
 * Turns written hardware addresses into 102-byte wake packets and broadcasts them over UDP. `send`
 * drives the whole path: it opens the socket, reads the interface list once, lets `destinations`
 * choose the targets and `packet` build each datagram, then closes the socket. `packet` and
 * `destinations` only compute, while everything that touches the system goes through `Network`.
 * `SystemNetwork` holds one descriptor, with -1 for no socket, and must be opened before it can
 * send.
 */
#include "TetherKit/Client/WakeOnLAN.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace tetherkit {
namespace {

using boost::asio::ip::address_v4;

std::optional<int> hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

/// One part as an unsigned hexadecimal byte: digits only, value at most 255.
std::optional<std::byte> hexByte(std::string_view part) {
    // "1ff" grows 1, 31, 511 and is refused at the third digit, while "00a" ends at 10 and passes,
    // since the length is not limited. Checking inside the loop keeps `value` from overflowing on
    // a long part. An empty part would give 0, so the caller has to skip it.
    unsigned value = 0;
    for (char c : part) {
        auto digit = hexDigit(c);
        if (!digit) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(*digit);
        if (value > 255) return std::nullopt;
    }
    return static_cast<std::byte>(value);
}

// The caller must have checked for AF_INET, since the cast reads the address as IPv4. `sin_addr`
// is in network byte order and address_v4 takes a host-order number, hence ntohl.
address_v4 ipv4(const sockaddr* address) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return address_v4(ntohl(in->sin_addr.s_addr));
}

}  // namespace

std::optional<Bytes> WakeOnLAN::packet(std::string_view address) {
    Bytes hardware;
    std::size_t start = 0;
    // `start` may equal the size, which gives one last empty part after a trailing ":". When no
    // ":" is left, `end` becomes the size and `start` moves past it, which ends the loop.
    while (start <= address.size()) {
        auto end = address.find(':', start);
        if (end == std::string_view::npos) end = address.size();
        auto part = address.substr(start, end - start);
        if (!part.empty())
            if (auto byte = hexByte(part)) hardware.push_back(*byte);
        start = end + 1;
    }
    if (hardware.size() != 6) return std::nullopt;
    Bytes result(6, std::byte{0xFF});
    result.reserve(packetSize);
    for (int i = 0; i < 16; ++i) append(result, hardware);
    return result;
}

std::vector<address_v4> WakeOnLAN::destinations(const std::optional<std::vector<InterfaceAddress>>& interfaces) {
    std::vector<address_v4> result{address_v4::broadcast()};
    if (!interfaces) return result;
    for (const auto& entry : *interfaces) {
        if (!entry.isIPv4 || !entry.broadcastFlag || !entry.broadcast) continue;
        // Interfaces on the same subnet share a broadcast address; without this search it would
        // get every packet once per interface.
        if (std::find(result.begin(), result.end(), *entry.broadcast) == result.end())
            result.push_back(*entry.broadcast);
    }
    return result;
}

bool WakeOnLAN::send(const std::vector<std::string>& addresses, Network& network) {
    if (!network.openBroadcastSocket()) return false;
    const auto targets = destinations(network.interfaceAddresses());
    bool sent = false;
    for (const auto& address : addresses) {
        auto datagram = packet(address);
        if (!datagram) continue;
        // Two valid addresses and three targets make 2 * 3 * 2 = 12 sends. A failed send does not
        // stop the others.
        for (const auto& target : targets)
            for (auto port : ports)
                if (network.sendTo(*datagram, target, port) > 0) sent = true;
    }
    network.closeSocket();
    return sent;
}

bool WakeOnLAN::send(const std::vector<std::string>& addresses) {
    SystemNetwork network;
    return send(addresses, network);
}

// ---- the system's network ----

WakeOnLAN::SystemNetwork::~SystemNetwork() { closeSocket(); }

bool WakeOnLAN::SystemNetwork::openBroadcastSocket() {
    // Opening twice would otherwise lose the first descriptor without closing it.
    closeSocket();
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (socket_ < 0) return false;
    int on = 1;
    // Without the option every send fails, which `send` reports as nothing sent.
    (void)::setsockopt(socket_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    return true;
}

std::optional<std::vector<WakeOnLAN::InterfaceAddress>> WakeOnLAN::SystemNetwork::interfaceAddresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::vector<InterfaceAddress> result;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        InterfaceAddress item;
        item.isIPv4 = entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET;
        item.broadcastFlag = (entry->ifa_flags & IFF_BROADCAST) != 0;
        // The flag is tested first because the system uses the same field for the peer address of
        // a point-to-point interface.
        if (item.broadcastFlag && entry->ifa_broadaddr && entry->ifa_broadaddr->sa_family == AF_INET)
            item.broadcast = ipv4(entry->ifa_broadaddr);
        result.push_back(item);
    }
    ::freeifaddrs(list);
    return result;
}

long WakeOnLAN::SystemNetwork::sendTo(ByteView datagram, address_v4 address, std::uint16_t port) {
    if (socket_ < 0) return -1;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(address.to_uint());
    return ::sendto(socket_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                    sizeof target);
}

void WakeOnLAN::SystemNetwork::closeSocket() {
    if (socket_ >= 0) ::close(socket_);
    // Resetting to -1 makes a second close harmless, as when the destructor runs after `send` has
    // already closed the socket.
    socket_ = -1;
}

}  // namespace tetherkit
